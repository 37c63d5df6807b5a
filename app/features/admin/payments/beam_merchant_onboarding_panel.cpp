/*
 * Lets a shop ask for its payment account to be connected, and shows how far that request has
 * come. Both buttons go through check(), which refuses or starts a single runCall() coroutine; the
 * reply is written into status_, reviewNote_ or error_, and refresh() turns those fields and busy_
 * into what is seen. Widgets are not changed straight from the reply, so new state belongs in a
 * field that refresh() reads. Demo shops never reach the API from here.
 */
#include "app/features/admin/payments/beam_merchant_onboarding_panel.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/payments/edc_settings_panel.h"
#include "app/features/admin/payments/payments_kit.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

// One message for both a failed field and a missing consent; the lines under the fields say which
// field it was.
const QString kIncomplete = QStringLiteral("กรอกข้อมูลให้ครบและยอมรับการส่งคำขอ");

// The label is also set as the accessible name, because the placeholder is no longer visible once
// something is typed.
QLineEdit* field(const QString& name, const QString& label, int limit, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    edit->setMaxLength(limit);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// Starts hidden so that an untouched form shows no errors; mark() shows it when a check fails.
QLabel* errorLabel(const QString& name, QWidget* parent) {
    QLabel* label = edcText(QString(), PosColors::roseError, 12, 500, parent, name);
    label->hide();
    return label;
}

// Shows message under a field, or hides the line; answers whether it passed.
bool mark(QLabel* line, bool ok, const QString& message) {
    // A field that now passes also has its old message cleared, so validate() can run repeatedly
    // over the same lines.
    line->setText(ok ? QString() : message);
    line->setVisible(!ok);
    return ok;
}

}  // namespace

QString beamOnboardingStatusText(const QString& status) {
    static const QHash<QString, QString> lines{
        {QStringLiteral("not_requested"), QStringLiteral("ยังไม่ได้ส่งคำขอเชื่อมต่อ")},
        {QStringLiteral("pending_review"),
         QStringLiteral("ส่งคำขอแล้ว · รอตรวจสิทธิ์เจ้าของร้านและบัญชี Beam")},
        {QStringLiteral("changes_requested"),
         QStringLiteral("ต้องแก้ไขข้อมูล · ตรวจข้อความจากผู้ดูแลแล้วส่งใหม่")},
        {QStringLiteral("approved_waiting_setup"),
         QStringLiteral("ตรวจคำขอแล้ว · รอตั้งค่าบัญชีบนเซิร์ฟเวอร์")},
        {QStringLiteral("test_ready"), QStringLiteral("พร้อมจับคู่เพื่อทดสอบ · ยังไม่รับเงินจริง")},
        {QStringLiteral("ready"), QStringLiteral("เปิดสิทธิ์ใช้งานแล้ว · จับคู่และตรวจเครื่องก่อนรับชำระ")},
    };
    // Any code not in the table, "unknown" included, falls back to a line asking the user to check
    // the status.
    return lines.value(status, QStringLiteral("กดตรวจสถานะเพื่อดูขั้นตอนของร้านนี้"));
}

// The whole text must match, and the caller trims it first. "0812345678" passes; nine digits, a
// "+66" prefix, inner dashes or Thai digits fail.
bool beamOnboardingPhoneValid(const QString& trimmed) {
    static const QRegularExpression phone(
        QRegularExpression::anchoredPattern(QStringLiteral("0[0-9]{9}")));
    return phone.match(trimmed).hasMatch();
}

BeamMerchantOnboardingPanel::BeamMerchantOnboardingPanel(platform::EngineContext& ctx,
                                                         QString storeId, QString shopName,
                                                         bool maySend,
                                                         std::function<bool()> stillFor,
                                                         QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      storeId_(std::move(storeId)),
      maySend_(maySend),
      stillFor_(std::move(stillFor)) {
    setObjectName(QStringLiteral("beam_onboarding_panel"));
    // Uses the member storeId_, since the parameter has already been moved from.
    QVBoxLayout* column =
        edcPanelFrame(this, DemoShop::isDemo(storeId_), QStringLiteral("เชื่อมต่อ Beam Bolt+"),
                      QStringLiteral("beam_onboarding_demo"));
    // Without a column none of the widgets below are created, and refresh() needs them all.
    // check() turns demo shops away before it could call refresh().
    if (!column) return;
    QWidget* card = column->parentWidget();

    column->addWidget(
        edcText(QStringLiteral("สมัครเชื่อมต่อ Beam / Bolt+"), PosColors::ink, 18, 800, card));
    column->addWidget(edcText(QStringLiteral("1. สมัครร้านค้ากับ Beam\n"
                                             "2. ส่งคำขอเชื่อมต่อ KORVANTA\n"
                                             "3. ตรวจเจ้าของร้านและตั้งค่าบัญชี\n"
                                             "4. จับคู่ Bolt+ ของร้านนี้"),
                              PosColors::ink, 13, 500, card));
    column->addWidget(edcText(
        QStringLiteral("แต่ละร้านใช้บัญชีรับเงินของตนเอง การส่งคำขอนี้ไม่ใช่การสมัคร Beam หรืออนุมัติรับเงินจริง "
                       "ไม่ต้องกรอก API Key ในแอป"),
        PosColors::slate, 12, 400, card));
    auto* copy = new PosButton(PosButtonKind::outlined, QStringLiteral("คัดลอกลิงก์สมัคร Beam"), card);
    copy->setObjectName(QStringLiteral("beam_onboarding_copy"));
    copy->setOnPressed([this] { copySignupLink(); });
    column->addWidget(copy, 0, Qt::AlignLeft);

    statusLine_ =
        edcText(QString(), PosColors::ink, 13, 600, card, QStringLiteral("beam_onboarding_status"));
    statusLine_->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 8px;")
                                   .arg(PosTheme::color(PosColors::page).name()));
    column->addWidget(statusLine_);
    note_ =
        edcText(QString(), PosColors::slate, 13, 400, card, QStringLiteral("beam_onboarding_note"));
    column->addWidget(note_);
    check_ = new PosButton(PosButtonKind::text, QStringLiteral("ตรวจสถานะคำขอ"), card);
    check_->setObjectName(QStringLiteral("beam_onboarding_check"));
    check_->setOnPressed([this] { check(false); });
    column->addWidget(check_, 0, Qt::AlignLeft);

    form_ = new QWidget(card);
    form_->setObjectName(QStringLiteral("beam_onboarding_form"));
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    form->addWidget(edcText(QStringLiteral("ใช้บัญชี Google/Apple ที่ยืนยันอีเมลแล้วของผู้สมัคร "
                                           "ทีมงานจะตรวจเจ้าของร้านก่อนให้สิทธิ์"),
                            PosColors::slate, 12, 400, form_));
    shop_ = field(QStringLiteral("beam_onboarding_shop"), QStringLiteral("ชื่อร้าน"), 120, form_);
    // The length limit is already set, so a shop name longer than 120 characters is cut here.
    shop_->setText(shopName);
    shopError_ = errorLabel(QStringLiteral("beam_onboarding_shop_error"), form_);
    contact_ = field(QStringLiteral("beam_onboarding_contact"),
                     QStringLiteral("ชื่อผู้ติดต่อ / เจ้าของร้าน"), 120, form_);
    contactError_ = errorLabel(QStringLiteral("beam_onboarding_contact_error"), form_);
    phone_ = field(QStringLiteral("beam_onboarding_phone"), QStringLiteral("เบอร์ติดต่อ"), 10, form_);
    // The hint merely suggests a keyboard. Letters can still be typed or pasted, so validate()
    // tests the number itself.
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    phoneError_ = errorLabel(QStringLiteral("beam_onboarding_phone_error"), form_);
    // Optional, so it has no error line and validate() does not look at it.
    mid_ = field(QStringLiteral("beam_onboarding_mid"), QStringLiteral("Beam Merchant ID (ถ้ามี)"),
                 100, form_);
    // Each error line follows its field, so a message appears right under the input it is about.
    // The casts give the braced list one element type, which label and edit pointers would not
    // deduce.
    for (QWidget* w : {static_cast<QWidget*>(shop_), static_cast<QWidget*>(shopError_),
                       static_cast<QWidget*>(contact_), static_cast<QWidget*>(contactError_),
                       static_cast<QWidget*>(phone_), static_cast<QWidget*>(phoneError_),
                       static_cast<QWidget*>(mid_)})
        form->addWidget(w);
    form->addWidget(
        edcText(QStringLiteral("ไม่ใช่ API Key หรือรหัสผ่าน"), PosColors::slate, 12, 400, form_));
    // The box and its wrapped text: a long check box label would widen the page.
    auto* consentRow = new QHBoxLayout;
    consent_ = new QCheckBox(form_);
    consent_->setObjectName(QStringLiteral("beam_onboarding_consent"));
    const QString consentText =
        QStringLiteral("ยินยอมส่งข้อมูลผู้ติดต่อและบัญชีที่ยืนยันแล้วให้ KORVANTA ตรวจคำขอเชื่อมต่อ");
    consent_->setAccessibleName(consentText);
    consentRow->addWidget(consent_, 0, Qt::AlignTop);
    consentRow->addWidget(edcText(consentText, PosColors::ink, 13, 400, form_), 1);
    form->addLayout(consentRow);
    send_ = new PosButton(PosButtonKind::filled, QStringLiteral("ส่งคำขอเชื่อมต่อของร้านนี้"), form_);
    send_->setObjectName(QStringLiteral("beam_onboarding_send"));
    send_->setOnPressed([this] { check(true); });
    form->addWidget(send_);
    column->addWidget(form_);

    noPermission_ = edcText(QStringLiteral("ให้เจ้าของร้านหรือผู้จัดการส่งคำขอเชื่อมต่อ"), PosColors::slate,
                            13, 500, card, QStringLiteral("beam_onboarding_no_permission"));
    column->addWidget(noPermission_);

    progress_ = edcBusyBar(card, QStringLiteral("beam_onboarding_busy"));
    column->addWidget(progress_);
    errorLine_ = edcText(QString(), PosColors::roseError, 13, 600, card,
                         QStringLiteral("beam_onboarding_error"));
    column->addWidget(errorLine_);
    // Gives every widget its first state. The constructor sends no request; the status is asked
    // for when a button is pressed.
    refresh();
}

// Sets everything from the fields, so it can be called after any change and in any order. Fields
// must be written before the call, or the old values stay on screen.
void BeamMerchantOnboardingPanel::refresh() {
    statusLine_->setText(beamOnboardingStatusText(status_));
    note_->setText(reviewNote_);
    note_->setVisible(!reviewNote_.isEmpty());
    // The form is offered while there is something to send: "pending_review" hides it and
    // "changes_requested" brings it back for a new try. "unknown" counts as open too, so a request
    // can be sent without checking the status first.
    const bool open = status_ == QLatin1String("unknown") ||
                      status_ == QLatin1String("not_requested") ||
                      status_ == QLatin1String("changes_requested");
    form_->setVisible(maySend_ && open);
    noPermission_->setVisible(!maySend_);
    check_->setEnabled(!busy_);
    consent_->setEnabled(!busy_);
    send_->setEnabled(!busy_);
    progress_->setVisible(busy_);
    errorLine_->setText(error_);
    errorLine_->setVisible(!error_.isEmpty());
}

// Also repaints everything else, which is why callers write error_ and the reply fields first and
// call this last.
void BeamMerchantOnboardingPanel::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void BeamMerchantOnboardingPanel::copySignupLink() {
    const QString link =
        QString::fromUtf8(settings::kBeamSignupHost) + QStringLiteral("/getstarted");
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(link);
    // The toast needs a notice host, so without one the link is copied with no message.
    if (PosNotice::maybeOf(this)) edcToast(this, QStringLiteral("คัดลอกลิงก์สมัคร Beam แล้ว"));
}

// mark() stands before && ok on purpose: the other way round, the first failure would skip the
// later checks and leave their lines stale. With an empty shop name and a short phone number, both
// messages appear at once. Text made of spaces alone counts as empty.
bool BeamMerchantOnboardingPanel::validate() {
    bool ok = mark(shopError_, !shop_->text().trimmed().isEmpty(), QStringLiteral("กรอกชื่อร้าน"));
    ok =
        mark(contactError_, !contact_->text().trimmed().isEmpty(), QStringLiteral("กรอกชื่อผู้ติดต่อ")) &&
        ok;
    ok = mark(phoneError_, beamOnboardingPhoneValid(phone_->text().trimmed()),
              QStringLiteral("กรอกเบอร์ 10 หลักขึ้นต้นด้วย 0")) &&
         ok;
    return ok;
}

void BeamMerchantOnboardingPanel::check(bool submission) {
    // One call at a time: a press while busy is ignored, which also prevents a request from being
    // sent twice.
    if (busy_ || DemoShop::isDemo(storeId_)) return;
    if (submission) {
        // Run before the consent is looked at, so the field errors show even when the box is not
        // ticked.
        const bool valid = validate();
        if (!valid || !consent_->isChecked()) {
            error_ = kIncomplete;
            refresh();
            return;
        }
    }
    // Cleared before setBusy(), whose refresh() then removes the previous error while the new call
    // runs.
    error_.clear();
    setBusy(true);
    platform::detach(runCall(QPointer<BeamMerchantOnboardingPanel>(this), submission),
                     QStringLiteral("beam onboarding call"));
}

// A QCoro task starts running at once, so self is still valid up to the first co_await and the
// inputs are read before check() returns. Editing a field while waiting does not change the
// request being sent.
QCoro::Task<void> BeamMerchantOnboardingPanel::runCall(QPointer<BeamMerchantOnboardingPanel> self,
                                                       bool submission) {
    RivaVizuApi& api = RivaVizuApi::instance(*self->ctx_);
    // A local copy, so the call does not depend on the panel's member while it is suspended.
    const QString storeId = self->storeId_;
    Json params = Json::object();
    if (submission) {
        params["shopName"] = self->shop_->text().trimmed().toStdString();
        params["contactName"] = self->contact_->text().trimmed().toStdString();
        params["contactPhone"] = self->phone_->text().trimmed().toStdString();
        params["merchantId"] = self->mid_->text().trimmed().toStdString();
        // May be a constant because check() starts a submission only with the box ticked.
        params["consent"] = true;
    }
    std::optional<Json> reply;
    std::exception_ptr failure;
    try {
        reply = co_await api.call(
            submission ? QStringLiteral("onboarding_request") : QStringLiteral("onboarding_status"),
            storeId, std::move(params));
    } catch (...) {
        // Kept instead of handled here, so that success and failure both pass the two checks below
        // before anything is written to the panel.
        failure = std::current_exception();
    }
    // The panel can be destroyed while the call is pending; the QPointer is then null and there is
    // nothing left to update.
    if (!self) co_return;
    // A reply for another actor is dropped.
    if (self->stillFor_ && !self->stillFor_()) {
        // The status and error stay as they were, but busy must still end, or check() would ignore
        // every later press.
        self->setBusy(false);
        co_return;
    }
    if (failure) {
        // status_ and reviewNote_ keep their last values, so a failed call leaves the form open or
        // closed as before.
        self->error_ = edcFailureText(failure);
    } else {
        self->status_ = platform::json::textOr(*reply, "status", QStringLiteral("unknown"));
        // An empty status would match none of the open states in refresh() and hide the form, so
        // it is treated as "unknown".
        if (self->status_.isEmpty()) self->status_ = QStringLiteral("unknown");
        self->reviewNote_ = platform::json::textOr(*reply, "reviewNote");
    }
    self->setBusy(false);
}

}  // namespace korvanta
