/*
 * Shows whether one-time-code login is on for the signed-in shop and runs the flows that turn it
 * on or off. The card redraws from the session and the account store; its button starts a detached
 * coroutine that takes the cloud path when the account has cloudPasswordEnabled and the local path
 * otherwise. Locally, a secret is begun in the store, proved by a code in a dialog, then confirmed
 * or cancelled. In the cloud path the password service must accept the change before the account
 * on this device is saved. Card and dialogs can vanish during a wait, so the coroutines hold them
 * by QPointer and repeat the owner check between steps.
 */
#include "app/features/admin/security/totp_2fa_card.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/totp.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

using Ex = ShopPasswordAuthException;

// Thrown as a StateError message by disableLocally, so the disable dialog shows this text to the
// user word for word.
const QString kOwnerOnly = QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้");
const QString kEnrollLabel = QStringLiteral("สแกน QR เพื่อเปิด 2FA");
// Used for the card button, the dialog title and the dialog's submit button; markBusy also puts it
// back on the button after a run.
const QString kDisableLabel = QStringLiteral("ปิด 2FA");
const QString kSaving = QStringLiteral("กำลังบันทึก…");
const QString kCloudSaveLabel = QStringLiteral("ยืนยันและบันทึก");
// Sizes passed to the PNG maker, not sizes on screen: the enrol dialog draws its code at 220
// logical pixels and the cloud dialog at 180.
constexpr int kLocalQrPx = 280;
constexpr int kCloudQrPx = 220;

// Rethrows the stored exception to sort it by type. A StateError carries a message meant for the
// user; for any other type the caller's text is shown instead, and the callers log the failure
// type. The pointer must not be null, since rethrowing a null one is undefined.
QString stateErrorText(std::exception_ptr error, const QString& otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
        return otherwise;
    }
}

// The QR drawn at side logical pixels with rounded corners.
QLabel* qrImage(const QByteArray& png, int side, QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(side, side);
    QPixmap source;
    // If the bytes are not a readable PNG, source stays null, nothing is drawn and the label is
    // blank at its full size.
    source.loadFromData(png, "PNG");
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    // The pixmap is allocated in device pixels and then told its ratio, so painting still uses
    // logical units. With side 220 on a ratio of 2 it holds 440 x 440 pixels, while the clip and
    // the target rectangle stay 220 x 220. The ratio has to be set before the painter opens.
    QPixmap rounded(QSize(side, side) * dpr);
    rounded.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, and the clip leaves the corners unpainted; without this
    // fill they could show garbage.
    rounded.fill(Qt::transparent);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 12, 12);
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, side, side), source);
    p.end();
    label->setPixmap(rounded);
    return label;
}

// Builds the field for a one-time code: digits only, at most six. The text stays readable, unlike
// in hiddenField, because a code soon expires.
QLineEdit* codeField(QVBoxLayout* layout, QWidget* parent, const QString& label,
                     const QString& name) {
    authkit::FieldOptions field;
    field.label = label;
    field.objectName = name;
    field.digitsOnly = true;
    field.maxLength = 6;
    field.numericKeyboard = true;
    field.noSuggestions = true;
    return authkit::addField(layout, parent, field);
}

// Builds a masked field. With digits left at 0 it takes free text, as for the shop password; a
// positive value limits it to that many digits, so 12 for the owner PIN means up to twelve digits
// and nothing else.
QLineEdit* hiddenField(QVBoxLayout* layout, QWidget* parent, const QString& label,
                       const QString& name, int digits = 0) {
    authkit::FieldOptions field;
    field.label = label;
    field.objectName = name;
    field.hidden = true;
    if (digits > 0) {
        field.digitsOnly = true;
        field.maxLength = digits;
        field.numericKeyboard = true;
    }
    return authkit::addField(layout, parent, field);
}

PosButton* actionButton(QHBoxLayout* row, QWidget* parent, PosButtonKind kind, const QString& text,
                        const QString& name) {
    auto* button = new PosButton(kind, text, parent);
    button->setObjectName(name);
    row->addWidget(button);
    return button;
}

// isVisibleTo asks whether the label would show if root did, so this works even while the dialog
// itself is not on screen. A hidden label counts as no error, whatever old text it still holds.
QString errorOf(const QLabel* label, const QWidget* root) {
    return label->isVisibleTo(root) ? label->text() : QString();
}

// The status box of the card.
QWidget* statusBox(bool on, QWidget* parent) {
    const QRgb ink = on ? 0xFF15803D : 0xFFC2410C;
    const QRgb fill = on ? 0xFFECFDF3 : 0xFFFFF7ED;
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("totp_status_box"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names the box by the object name set above, which keeps the background off the
    // labels inside. Renaming the box means changing the selector too.
    box->setStyleSheet(
        QStringLiteral("QWidget#totp_status_box { background: %1; border-radius: 10px; }")
            .arg(PosTheme::color(fill).name()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto* icon = new QLabel(box);
    icon->setPixmap(materialIconImage(on ? MaterialIcon::verifiedUser : MaterialIcon::shield,
                                      PosTheme::color(ink), 20)
                        .pixmap(20, 20));
    row->addWidget(icon);
    QLabel* text =
        securityText(on ? QStringLiteral("สถานะ: เปิดใช้งานแล้ว") : QStringLiteral("สถานะ: ยังไม่เปิด"),
                     box, 14, 700, ink);
    text->setObjectName(QStringLiteral("totp_status"));
    row->addWidget(text, 1);
    return box;
}

}  // namespace

// ---- card ---------------------------------------------------------------------

Totp2faCard::Totp2faCard(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Both the signed-in session and the stored account decide what the card shows, so a change in
    // either one redraws it. Many of these calls change nothing, and render returns early for
    // them.
    ctx.providers().watch(sessionProvider, this, [this] { render(); });
    connect(&ctx.get<ShopAuthStore>(), &platform::ChangeNotifier::changed, this,
            [this] { render(); });
    render();
}

// Works out the on/off state and rebuilds the content only when that state differs from the one
// shown. Without a session or an account the card shows off.
void Totp2faCard::render() {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    const ShopAuthAccountPtr account =
        session ? ctx_->get<ShopAuthStore>().byStoreId(session->storeId) : nullptr;
    bool on = false;
    // A shop with a cloud password is judged by its cloud flag alone. With cloudPasswordEnabled
    // true, cloudPasswordTotpEnabled false and totpEnabled true, the card shows off.
    if (account)
        on = account->cloudPasswordEnabled ? account->cloudPasswordTotpEnabled
                                           : account->totpEnabled;
    // The test on shown_ lets the first call build the card even though on_ already starts as
    // false.
    if (shown_ && on == on_) return;
    on_ = on;
    if (shown_) {
        // Deletion waits for the event loop because a render may be reached while the old button's
        // handler is still on the call stack. Hiding comes first so that old and new content are
        // not both visible until then.
        shown_->hide();
        shown_->deleteLater();
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(statusBox(on, content));
    if (on) {
        button_ = new PosButton(PosButtonKind::outlined, kDisableLabel, content);
        button_->setObjectName(QStringLiteral("totp_disable"));
        button_->setForegroundColor(PosTheme::color(PosColors::actionRed));
        button_->setOnPressed([this] { disable(); });
    } else {
        button_ = new PosButton(PosButtonKind::filled, kEnrollLabel, content);
        button_->setObjectName(QStringLiteral("totp_enroll"));
        button_->setOnPressed([this] { enroll(); });
    }
    column->addWidget(button_, 0, Qt::AlignLeft);
    shown_ = new SettingsSectionCard(
        QStringLiteral("ยืนยันตัวตน 2 ชั้น (2FA)"),
        on ? QStringLiteral("เปิดอยู่ — ล็อกอินด้วยเบอร์/Google/Apple ต้องกรอกรหัสจากแอป")
           : QStringLiteral("ใช้ Google Authenticator / Microsoft Authenticator"),
        MaterialIcon::security, content);
    layout_->addWidget(shown_);
    // The state can flip in the middle of a run, for instance when the store reports a change
    // before runEnroll has finished. The fresh button knows nothing of that, so the current busy
    // state is applied to it again.
    setBusy(busy_);
}

// Needs button_ to exist, which render ensures by creating it before the call. Only the enrol
// button changes its text while busy; the disable button keeps its label and is just greyed out.
void Totp2faCard::setBusy(bool busy) {
    busy_ = busy;
    button_->setEnabled(!busy);
    if (!on_) button_->setText(busy ? QStringLiteral("กำลังเตรียม…") : kEnrollLabel);
}

// A press during a run is dropped. runEnroll tests busy_ again, since it is the one that sets it.
void Totp2faCard::enroll() {
    if (busy_) return;
    platform::detach(runEnroll(this), QStringLiteral("2FA enrolment"));
}

void Totp2faCard::disable() {
    if (busy_) return;
    platform::detach(runDisable(this), QStringLiteral("2FA disable"));
}

// Static and given a QPointer, because the coroutine can outlive the card: after each wait self
// may be null. The context pointer, session and store id are taken up front so that later steps,
// the clean-up included, need no access to the card.
QCoro::Task<void> Totp2faCard::runEnroll(QPointer<Totp2faCard> self) {
    if (!self || self->busy_) co_return;
    platform::EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    // Checked before the busy state is set, so a refused user leaves the button as it was.
    if (!allowShopOwnerSetting(cells, self, session.get())) co_return;
    self->setBusy(true);
    // This check is handed on to the gate and the store calls, which lets them test it at their
    // own points instead of relying on the answer given here.
    const std::function<bool()> allowed =
        stillAllowedCheck(QPointer<QObject>(self.data()), ctx, *session);
    ShopAuthStore& accounts = ctx->get<ShopAuthStore>();
    const QString storeId = session->storeId;
    // Names the stage under way, so the log line written after a failure tells where the run
    // stopped.
    QString step = QStringLiteral("gate");
    // The exception is stored rather than handled in place because co_await is not permitted
    // inside a catch block, and the clean-up has to wait on the store.
    std::exception_ptr failure;
    try {
        const ShopAuthAccountPtr account = accounts.byStoreId(storeId);
        if (account && account->cloudPasswordEnabled) {
            step = QStringLiteral("cloud");
            co_await changeCloudTotp(self, *session, account, true);
            // This branch returns before the common ending, so it has to clear the busy state
            // itself.
            if (self) self->setBusy(false);
            co_return;
        }
        co_await requireLegacySecurity(ctx, account, allowed);
        step = QStringLiteral("begin");
        std::optional<QString> code;
        {
            // The secret, its link and its QR live only as long as the dialog.
            QString secret = co_await accounts.beginTotpEnroll(allowed, storeId);
            // The session may have changed while the store was working, so the owner check is
            // repeated before the secret is put on screen.
            if (!self || !allowShopOwnerSetting(cells, self, session.get())) {
                if (self) self->setBusy(false);
                co_return;
            }
            // An account without a phone number is labelled by its store id in the link.
            const QString label = account->phone.isEmpty() ? storeId : account->phone;
            const QByteArray png = PromptPayQr::toPng(Totp::otpauthUri(label, secret), kLocalQrPx);
            auto* dialog = new TotpEnrollDialog(*ctx, *session, secret, png);
            dialog->setNoticeContext(self);
            // The dialog received its own copy. This one is emptied before the wait for the user,
            // which can be long.
            secret.clear();
            step = QStringLiteral("dialog");
            const platform::RouteResult answer = co_await authkit::openDialog(self, dialog, false);
            code = platform::resultAs<QString>(answer);
        }
        if (!self || !allowShopOwnerSetting(cells, self, session.get())) {
            if (self) self->setBusy(false);
            co_return;
        }
        // The account is read again rather than reusing the earlier pointer, because it may have
        // changed while the dialog was open, and the gate must judge its present state.
        co_await requireLegacySecurity(ctx, accounts.byStoreId(storeId), allowed);
        // Cancelling closes the dialog with an empty result, so a missing code and an empty one
        // both lead to dropping the pending secret.
        if (code && !code->isEmpty()) {
            step = QStringLiteral("confirm");
            co_await accounts.confirmTotpEnroll(allowed, *code, storeId);
            showSecurityNotice(self, QStringLiteral("เปิด 2FA แล้ว — ล็อกอินครั้งถัดไปต้องกรอกรหัส"));
        } else {
            step = QStringLiteral("cancel");
            co_await accounts.cancelTotpEnroll(allowed, storeId);
            showSecurityNotice(self, QStringLiteral("ยกเลิกการตั้ง 2FA"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("2FA enrolment failed at ") + step + ": " +
                           securityFailureType(failure));
        // No pending secret may stay behind a failed run.
        try {
            // The gate is asked again before the cancel. If it refuses or the cancel fails, that
            // second failure is only logged, and the user still sees the message for the first
            // one.
            co_await requireLegacySecurity(ctx, accounts.byStoreId(storeId), allowed);
            co_await accounts.cancelTotpEnroll(allowed, storeId);
        } catch (...) {
            platform::debugLog(QStringLiteral("2FA enrolment clean-up skipped: ") +
                               securityFailureType(std::current_exception()));
        }
        showSecurityNotice(self, stateErrorText(failure, QStringLiteral("ตั้ง 2FA ไม่สำเร็จ")));
    }
    if (self) self->setBusy(false);
}

namespace {

// The disable dialog's action: the dialog's own check first, then the gate
// and the store's refusals.
QCoro::Task<void> disableLocally(QPointer<Totp2faCard> card, QPointer<TotpDisableDialog> dialog,
                                 platform::EngineContext* ctx, StoreSession session,
                                 QString password, QString code) {
    // Holds weak pointers and its own copy of the session, so it can be called at any point of the
    // wait. It turns false once the card or the dialog is gone, the engine is ending, or another
    // user has become current.
    const std::function<bool()> allowed = [card, dialog, ctx, session] {
        return card && dialog && !ctx->isEnding() && isCurrentShopOwner(ctx->providers(), &session);
    };
    if (!allowed()) throw platform::StateError(kOwnerOnly);
    ShopAuthStore& accounts = ctx->get<ShopAuthStore>();
    co_await requireLegacySecurity(ctx, accounts.byStoreId(session.storeId), allowed);
    // The store takes the code before the password, the reverse of the dialog's order. Both are
    // QString, so the compiler would not notice a swap.
    co_await accounts.disableTotp(allowed, code, password, session.storeId);
}

// The cloud dialog's action.
QCoro::Task<void> changeInCloud(QPointer<Totp2faCard> card, QPointer<CloudTotpDialog> dialog,
                                platform::EngineContext* ctx, StoreSession session,
                                ShopAuthAccountPtr account, bool on, QString secret,
                                QString password, QString pin, QString currentCode,
                                QString newCode) {
    const std::function<bool()> allowed = [card, dialog, ctx, session] {
        return card && dialog && !ctx->isEnding() && isCurrentShopOwner(ctx->providers(), &session);
    };
    if (!allowed()) throw Ex(QLatin1String(Ex::kActorChanged));
    // The current code is sent only if the account already has a cloud one-time code. Otherwise it
    // stays unset, which is not the same as sending an empty string.
    std::optional<QString> current;
    if (account->cloudPasswordTotpEnabled) current = currentCode;
    ShopPasswordSecurityChanges changes;
    // Turning on sends the new secret together with a code made from it, which shows that the
    // authenticator app has taken it in.
    changes.newTotp = on ? ShopPasswordTotp::enable(secret, newCode) : ShopPasswordTotp::disabled();
    const auto service = ctx->get<SecurityServices>().passwordAuth();
    // The server's answer comes before the local save. If this throws, the account on the device
    // has not been touched.
    const ShopPasswordSession confirmed =
        co_await service->updateSecurity(allowed, password, pin, session.storeId, current, changes);
    // The owner may have changed while the server was answering. In that case nothing is saved
    // here under the new user's session.
    if (!allowed()) throw Ex(QLatin1String(Ex::kActorChanged));
    co_await saveCloudSecurity(ctx, session, account, confirmed, allowed, std::nullopt, on, secret);
}

}  // namespace

// Chooses by account: a cloud shop goes through changeCloudTotp, any other through the local gate
// and then the disable dialog. The dialog does the work through its action; this coroutine only
// waits for the answer.
QCoro::Task<void> Totp2faCard::runDisable(QPointer<Totp2faCard> self) {
    if (!self) co_return;
    platform::EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    if (!allowShopOwnerSetting(cells, self, session.get())) co_return;
    const ShopAuthAccountPtr account = ctx->get<ShopAuthStore>().byStoreId(session->storeId);

    if (account && account->cloudPasswordEnabled) {
        if (self->busy_) co_return;
        self->setBusy(true);
        // Kept until the busy state is cleared and then thrown on, so a failure neither locks the
        // button nor gets lost.
        std::exception_ptr failure;
        try {
            co_await changeCloudTotp(self, *session, account, false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) self->setBusy(false);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }

    const std::function<bool()> allowed =
        stillAllowedCheck(QPointer<QObject>(self.data()), ctx, *session);
    // The gate runs before the dialog opens, so a refusal appears as a notice instead of after the
    // user has typed a password. disableLocally asks the gate again on submit, since time has
    // passed by then.
    QString refusal;
    try {
        co_await requireLegacySecurity(ctx, account, allowed);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        platform::debugLog(QStringLiteral("2FA disable gate refused: ") +
                           securityFailureType(failure));
        refusal = stateErrorText(failure, QStringLiteral("ตรวจสถานะรหัสร้านไม่ได้ กรุณาลองใหม่"));
    }
    if (!self) co_return;
    if (!refusal.isEmpty()) {
        showSecurityNotice(self, refusal);
        co_return;
    }
    auto* dialog = new TotpDisableDialog(*ctx, *session);
    QPointer<TotpDisableDialog> weak(dialog);
    // The lambda is a plain function, not a coroutine: it passes its captures by value to
    // disableLocally, whose frame keeps them. The running work therefore does not depend on the
    // lambda staying alive. The dialog is captured weakly because it owns this action.
    dialog->setAction([self, weak, ctx, actor = *session](QString password, QString code) {
        return disableLocally(self, weak, ctx, actor, std::move(password), std::move(code));
    });
    const platform::RouteResult answer = co_await authkit::openDialog(self, dialog, true);
    // The dialog answers true only after the action succeeded. Cancel answers false, and closing
    // without an answer counts as false as well.
    if (self && platform::resultAs<bool>(answer).value_or(false))
        showSecurityNotice(self, QStringLiteral("ปิด 2FA แล้ว"));
}

// Opens the cloud dialog and waits for it to close. Its answer is not read, because the server
// call, the local save and the error display all happen in the dialog's action while it is open.
QCoro::Task<void> Totp2faCard::changeCloudTotp(QPointer<Totp2faCard> self, StoreSession session,
                                               ShopAuthAccountPtr account, bool on) {
    if (!self) co_return;
    platform::EngineContext* ctx = self->ctx_;
    // A new secret is made for each attempt to turn on. Turning off needs neither secret nor QR,
    // so both stay empty.
    QString secret = on ? Totp::generateSecret() : QString();
    const QByteArray png =
        on ? PromptPayQr::toPng(Totp::otpauthUri(session.storeId, secret), kCloudQrPx)
           : QByteArray();
    auto* dialog =
        new CloudTotpDialog(*ctx, session, on, account->cloudPasswordTotpEnabled, secret, png);
    QPointer<CloudTotpDialog> weak(dialog);
    // The action keeps its own copy of the secret, since changeInCloud must send the same one that
    // the QR shows. That is why the local string can be cleared right after this.
    dialog->setAction([self, weak, ctx, session, account, on, secret](
                          QString password, QString pin, QString currentCode, QString newCode) {
        return changeInCloud(self, weak, ctx, session, account, on, secret, std::move(password),
                             std::move(pin), std::move(currentCode), std::move(newCode));
    });
    secret.clear();
    co_await authkit::openDialog(self, dialog, false);
}

// ---- enrol dialog ---------------------------------------------------------------

TotpEnrollDialog::TotpEnrollDialog(platform::EngineContext& ctx, StoreSession actor, QString secret,
                                   const QByteArray& qrPng)
    : OwnerWatchedDialog(ctx, std::move(actor), QStringLiteral("สแกน QR ด้วยแอป Authenticator"), 360,
                         true, QStringLiteral("totp_enroll_dialog")),
      secret_(std::move(secret)) {
    // The secret parameter has been moved into secret_, so the constructor body has to read the
    // member.
    QVBoxLayout* column = form();
    column->addWidget(
        securityText(QStringLiteral("1) เปิด Google Authenticator / Microsoft Authenticator\n"
                                    "2) สแกน QR หรือพิมพ์รหัสลับ\n"
                                    "3) กรอกรหัส 6 หลักเพื่อยืนยัน"),
                     this));
    column->addWidget(qrImage(qrPng, 220, this, QStringLiteral("totp_enroll_qr")), 0,
                      Qt::AlignHCenter);
    auto* shownSecret = new QLabel(Totp::formatSecret(secret_), this);
    shownSecret->setObjectName(QStringLiteral("totp_enroll_secret"));
    shownSecret->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shownSecret->setWordWrap(true);
    shownSecret->setAlignment(Qt::AlignCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    mono.setPixelSize(15);
    shownSecret->setFont(mono);
    column->addWidget(shownSecret);
    auto* copy = new PosButton(PosButtonKind::text, QStringLiteral("คัดลอกรหัสลับ"), this);
    copy->setObjectName(QStringLiteral("totp_enroll_copy"));
    copy->setMaterialIcon(MaterialIcon::contentCopy);
    copy->setOnPressed([this] { copySecret(); });
    column->addWidget(copy, 0, Qt::AlignHCenter);
    code_ = codeField(column, this, QStringLiteral("รหัส 6 หลักจากแอป"),
                      QStringLiteral("totp_enroll_code"));
    connect(code_, &QLineEdit::returnPressed, this, [this] { submit(); });
    error_ = authkit::addErrorLine(column, this, QStringLiteral("totp_enroll_error"));

    // The empty result is what runEnroll reads as a cancelled enrolment.
    actionButton(actions(), this, PosButtonKind::text, QStringLiteral("ยกเลิก"),
                 QStringLiteral("totp_enroll_cancel"))
        ->setOnPressed([this] { authkit::closeDialog(this, platform::RouteResult()); });
    actionButton(actions(), this, PosButtonKind::filled, QStringLiteral("เปิด 2FA"),
                 QStringLiteral("totp_enroll_submit"))
        ->setOnPressed([this] { submit(); });
    code_->setFocus();
}

QString TotpEnrollDialog::errorText() const { return errorOf(error_, this); }

// Copies the secret as stored, not the formatted text of the label.
void TotpEnrollDialog::copySecret() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(secret_);
    showSecurityNotice(noticeContext_ ? noticeContext_.data() : this,
                       QStringLiteral("คัดลอกรหัสลับแล้ว"));
}

// Checks the code on the device first, using the engine's clock, and closes the dialog only with a
// code that passed. A wrong code keeps the dialog open so the user can try the next one.
void TotpEnrollDialog::submit() {
    if (showsAccessChanged()) return;
    const QString code = code_->text().trimmed();
    bool passes = false;
    try {
        passes = Totp::verify(secret_, code, ctx_->clock().nowUtc());
    } catch (const platform::FormatError&) {
        // An unreadable secret leaves passes false, so the user sees the same message as for a
        // wrong code; only the log tells the two apart.
        platform::debugLog(QStringLiteral("2FA enrolment secret unreadable"));
    }
    if (!passes) {
        authkit::showError(error_, QStringLiteral("รหัสไม่ถูกต้องหรือหมดอายุ — ลองรหัสล่าสุดจากแอป"));
        return;
    }
    authkit::closeDialog(this, platform::RouteResult(code));
}

// ---- disable dialog -------------------------------------------------------------

TotpDisableDialog::TotpDisableDialog(platform::EngineContext& ctx, StoreSession actor)
    : OwnerWatchedDialog(ctx, std::move(actor), kDisableLabel, 420, true,
                         QStringLiteral("totp_disable_dialog")) {
    QVBoxLayout* column = form();
    password_ = hiddenField(column, this, QStringLiteral("รหัสผ่านร้าน"),
                            QStringLiteral("totp_disable_password"));
    code_ = codeField(column, this, QStringLiteral("รหัสจาก Authenticator"),
                      QStringLiteral("totp_disable_code"));
    connect(code_, &QLineEdit::returnPressed, this, [this] { submit(); });
    error_ = authkit::addErrorLine(column, this, QStringLiteral("totp_disable_error"));
    cancel_ = actionButton(actions(), this, PosButtonKind::text, QStringLiteral("ยกเลิก"),
                           QStringLiteral("totp_disable_cancel"));
    // Ignored while the action runs, so that the dialog is not cancelled in the middle of a
    // change.
    cancel_->setOnPressed([this] {
        if (!isBusy()) authkit::closeDialog(this, platform::RouteResult(false));
    });
    save_ = actionButton(actions(), this, PosButtonKind::filled, kDisableLabel,
                         QStringLiteral("totp_disable_submit"));
    save_->setOnPressed([this] { submit(); });
    password_->setFocus();
}

QString TotpDisableDialog::errorText() const { return errorOf(error_, this); }

void TotpDisableDialog::markBusy(bool busy) {
    setBusy(busy);
    cancel_->setEnabled(!busy);
    save_->setEnabled(!busy);
    save_->setText(busy ? kSaving : kDisableLabel);
}

// Reached from both the button and the Enter key. Enter still works while the button is disabled,
// so the busy test here is what stops a second run.
void TotpDisableDialog::submit() {
    if (isBusy() || showsAccessChanged()) return;
    platform::detach(runSubmit(this), QStringLiteral("2FA disable dialog"));
}

// Runs the action and turns its outcome into a closed dialog or an error line. Without an action
// it does nothing.
QCoro::Task<void> TotpDisableDialog::runSubmit(QPointer<TotpDisableDialog> self) {
    if (!self || self->isBusy() || !self->action_) co_return;
    self->markBusy(true);
    // A copy in the coroutine frame outlives the dialog, whose own action_ would be destroyed with
    // it during the wait.
    const Action action = self->action_;
    QString failure;
    try {
        // Both texts are read when the action starts, so anything typed during the run does not
        // reach it.
        co_await action(self->password_->text(), self->code_->text());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("2FA disable refused: ") + securityFailureType(error));
        failure = stateErrorText(error, QStringLiteral("ปิด 2FA ไม่สำเร็จ"));
    }
    // The dialog may have been destroyed during the wait; from here on its widgets are used.
    if (!self) co_return;
    self->markBusy(false);
    if (failure.isEmpty()) {
        authkit::closeDialog(self, platform::RouteResult(true));
        co_return;
    }
    authkit::showError(self->error_, failure);
}

// ---- cloud dialog ---------------------------------------------------------------

CloudTotpDialog::CloudTotpDialog(platform::EngineContext& ctx, StoreSession actor, bool turnOn,
                                 bool cloudTotpOn, QString secret, const QByteArray& qrPng)
    : OwnerWatchedDialog(
          ctx, std::move(actor),
          turnOn ? QStringLiteral("เปิด 2FA สำหรับรหัสร้าน") : QStringLiteral("ปิด 2FA สำหรับรหัสร้าน"),
          480, true, QStringLiteral("cloud_totp_dialog")) {
    QVBoxLayout* column = form();
    column->addWidget(
        securityText(QStringLiteral("ระบบจะยืนยันข้อมูลกับเซิร์ฟเวอร์ก่อนเปลี่ยนการตั้งค่าบนเครื่อง"), this));
    password_ = hiddenField(column, this, QStringLiteral("รหัสผ่านร้านปัจจุบัน"),
                            QStringLiteral("cloud_security_password"));
    pin_ = hiddenField(column, this, QStringLiteral("PIN เจ้าของร้าน"),
                       QStringLiteral("cloud_security_pin"), 12);
    // Collects the fields that were really built, so markBusy can switch them all without null
    // tests. Turning on with no cloud code yet gives password, PIN and new code; turning off an
    // active one gives password, PIN and current code. The field left out keeps a null pointer.
    fields_ = {password_, pin_};
    if (cloudTotpOn) {
        current_ = codeField(column, this, QStringLiteral("OTP ปัจจุบัน"),
                             QStringLiteral("cloud_security_current_otp"));
        fields_.append(current_);
    }
    if (turnOn) {
        column->addWidget(qrImage(qrPng, 180, this, QStringLiteral("cloud_security_qr")), 0,
                          Qt::AlignHCenter);
        auto* shownSecret = new QLabel(secret, this);
        shownSecret->setObjectName(QStringLiteral("cloud_security_secret"));
        shownSecret->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
        shownSecret->setAlignment(Qt::AlignCenter);
        shownSecret->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(shownSecret);
        column->addWidget(shownSecret);
        next_ = codeField(column, this, QStringLiteral("OTP จาก QR ใหม่นี้"),
                          QStringLiteral("cloud_security_new_otp"));
        fields_.append(next_);
    }
    error_ = authkit::addErrorLine(column, this, QStringLiteral("cloud_security_error"));
    cancel_ = actionButton(actions(), this, PosButtonKind::text, QStringLiteral("ยกเลิก"),
                           QStringLiteral("cloud_security_cancel"));
    cancel_->setOnPressed([this] {
        if (!isBusy()) authkit::closeDialog(this, platform::RouteResult());
    });
    save_ = actionButton(actions(), this, PosButtonKind::filled, kCloudSaveLabel,
                         QStringLiteral("cloud_security_save"));
    save_->setOnPressed([this] { submit(); });
    password_->setFocus();
}

QString CloudTotpDialog::errorText() const { return errorOf(error_, this); }

// Locks the input fields too, unlike the disable dialog, so the texts on screen stay those that
// were sent.
void CloudTotpDialog::markBusy(bool busy) {
    setBusy(busy);
    for (QLineEdit* field : fields_) field->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    save_->setEnabled(!busy);
    save_->setText(busy ? kSaving : kCloudSaveLabel);
}

void CloudTotpDialog::submit() {
    if (isBusy() || showsAccessChanged()) return;
    platform::detach(runSubmit(this), QStringLiteral("cloud 2FA dialog"));
}

// Works like the disable dialog's run, but tells one failure apart from the rest. The error line
// of an earlier attempt is hidden first, so it does not stand there while a new one is running.
QCoro::Task<void> CloudTotpDialog::runSubmit(QPointer<CloudTotpDialog> self) {
    if (!self || self->isBusy() || !self->action_) co_return;
    self->markBusy(true);
    self->error_->hide();
    const Action action = self->action_;
    // current_ and next_ are null when their field was not built; the action then receives an
    // empty string in that place.
    const auto text = [](QLineEdit* field) { return field ? field->text() : QString(); };
    const QString generic = QStringLiteral("บันทึกไม่สำเร็จ ตรวจรหัสผ่าน PIN และ OTP แล้วลองใหม่");
    bool done = false;
    // Starts with the general text, so a handler needs to set it only for a special case. Success
    // is tracked by done, because this string is never empty.
    QString failure = generic;
    try {
        co_await action(text(self->password_), text(self->pin_), text(self->current_),
                        text(self->next_));
        done = true;
    } catch (const Ex& e) {
        platform::debugLog(QStringLiteral("cloud 2FA change failed: ") + e.toString());
        // Here the server may have made the change although no confirmation arrived. The text asks
        // the user to sign in with the password and current code before trying again, since a
        // blind retry could meet settings that have already changed. Other reasons, a changed user
        // included, keep the general text.
        if (e.reason() == QLatin1String(Ex::kSecurityUpdateMayHaveCompleted))
            failure =
                QStringLiteral("การตั้งค่าอาจเปลี่ยนแล้ว กรุณาเข้าสู่ระบบด้วยรหัสผ่านและ OTP ปัจจุบันก่อนลองอีกครั้ง");
    } catch (...) {
        platform::debugLog(QStringLiteral("cloud 2FA change failed: ") +
                           securityFailureType(std::current_exception()));
    }
    if (!self) co_return;
    self->markBusy(false);
    if (done) {
        authkit::closeDialog(self, platform::RouteResult(true));
        co_return;
    }
    authkit::showError(self->error_, failure);
    co_return;
}

}  // namespace korvanta
