/*
 * Leads an account owner through a deletion in one widget: identity check, shop list, consent,
 * request, and then the receipt's progress. Consent, the running identity check and its failure
 * are the panel's own state, while manifest, receipts and error code are read from the service.
 * Prepare, submit, finalize and cancel run as detached coroutines in OwnerPanelFlows, which hold
 * panel and service through QPointer and test them again after a wait, since either may be
 * destroyed meanwhile. The service's changed signal leads to render(), which works out the whole
 * display afresh. A request is sent only with a manifest, consent and the service's canSubmit().
 */
#include "app/features/auth/privacy/owner_account_deletion_panel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/auth/privacy/privacy_kit.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/async/async.h"
#include "platform/auth/auth_types.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

// Compared as an exact string with the manifest's blockers in render(), where it selects a more
// specific explanation than the general one.
const char* const kSharedAdminBlocker = "shared_platform_admin_reference_cleanup_required";

// Exact, case-sensitive comparison that stops at the first match; an empty list gives false.
bool oneOf(const QString& code, std::initializer_list<const char*> codes) {
    for (const char* c : codes)
        if (code == QLatin1String(c)) return true;
    return false;
}

// Pads to a minimum width of two in base 10, so 7 becomes "07" and 12 stays "12". render() uses it
// for the clock time.
QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

// Status alone does not always settle the wording: processing also looks at the waiting reason,
// completed at the local receipt, and blockedPolicy at canCancel.
QString ownerDeletionStatusText(const AccountDeletionReceipt& r,
                                const std::optional<AccountDeletionLocalReceipt>& local) {
    switch (r.status) {
        case AccountDeletionStatus::pending:
            return QStringLiteral("รับคำขอแล้ว · ยังยกเลิกได้");
        case AccountDeletionStatus::processing:
            return r.waitingReason == QLatin1String(kCustomTokenQuiescence)
                       ? QStringLiteral("กำลังปิดการเข้าถึงจากเครื่องเดิม · ยกเลิกไม่ได้แล้ว")
                       : QStringLiteral("กำลังลบข้อมูล · ยกเลิกไม่ได้แล้ว");
        case AccountDeletionStatus::awaitingIdentityDeletion:
            return QStringLiteral("ข้อมูลร้านถูกลบแล้ว · ยืนยันบัญชีเพื่อดำเนินการขั้นสุดท้าย");
        case AccountDeletionStatus::completed:
            // A completed cloud deletion is not enough for the final text. With no local receipt,
            // or one whose localCleaned is false, the line still says that data on the device is
            // being removed.
            return local && local->localCleaned ? QStringLiteral("ลบบัญชีและข้อมูลตามขอบเขตที่ยืนยันแล้ว")
                                                : QStringLiteral("ลบบัญชีแล้ว · กำลังลบข้อมูลในเครื่อง");
        case AccountDeletionStatus::cancelled:
            return QStringLiteral("ยกเลิกคำขอแล้ว");
        case AccountDeletionStatus::blockedRetryable:
            return QStringLiteral("ดำเนินการยังไม่ครบ ระบบจะตรวจซ้ำ");
        case AccountDeletionStatus::blockedPolicy:
            // The user is told to cancel and check a new list only when the receipt still allows
            // cancelling; otherwise the text says that completion is not confirmed.
            return r.canCancel ? QStringLiteral("ข้อมูลร้านเปลี่ยน กรุณายกเลิกคำขอแล้วตรวจรายชื่อใหม่")
                               : QStringLiteral("ต้องตรวจสอบเพิ่มเติม · ยังไม่ยืนยันว่าลบบัญชีเสร็จ");
    }
    // The switch has no default, so a value outside the listed cases ends here with an empty line.
    return {};
}

// Codes that ask the same thing of the user share one text. The tests are independent of the
// service's state, so the result depends on the code alone.
QString ownerDeletionErrorText(const QString& code) {
    if (oneOf(code, {"canonical_identity_required", "recent_owner_required",
                     "identity_confirmation_failed", "provider_not_linked"}))
        return QStringLiteral("กรุณาเลือก Google หรือ Apple ของบัญชีที่ต้องการลบ");
    if (oneOf(code,
              {"fresh_manifest_confirmation_required", "manifest_expired", "manifest_changed"}))
        return QStringLiteral("รายชื่อร้านเปลี่ยนหรือหมดเวลา กรุณาตรวจรายชื่อใหม่");
    if (code == QLatin1String("identity_changed"))
        return QStringLiteral("บัญชีเปลี่ยนแล้ว กรุณายืนยันและตรวจรายชื่อใหม่");
    if (oneOf(code, {"deletion_intake_not_operational", "deletion_not_operational"}))
        return QStringLiteral("ระบบลบบัญชียังไม่เปิดใช้งาน ยังไม่มีคำขอใหม่ถูกส่ง");
    if (code == QLatin1String("apple_native_finalization_required"))
        return QStringLiteral("บัญชีนี้เชื่อม Apple กรุณาดำเนินการลบต่อบน iPhone, iPad หรือ Mac");
    if (code == QLatin1String("apple_revocation_not_confirmed"))
        return QStringLiteral(
            "ยังยืนยันการยกเลิกสิทธิ์ Apple ไม่ได้ บัญชียังไม่แสดงว่าลบครบ "
            "กรุณาติดต่อทีมงานเพื่อตรวจสอบ");
    if (code == QLatin1String("apple_code_missing"))
        return QStringLiteral("Apple ยังไม่ยืนยันการยกเลิกสิทธิ์ กรุณาลองอีกครั้ง");
    if (code == QLatin1String("request_not_cancellable"))
        return QStringLiteral("เริ่มลบแล้ว จึงยกเลิกคำขอไม่ได้");
    if (code == QLatin1String("local_receipt_not_saved"))
        return QStringLiteral("บันทึกใบรับคำขอในเครื่องไม่ได้ ยังไม่ส่งคำขอใหม่");
    // These codes concern the device after the account itself is gone. The text points to the
    // status button, which render() keeps visible until the local receipt is marked cleaned.
    if (oneOf(code, {"local_cleanup_not_complete", "local_cleanup_data_unreadable",
                     "local_fence_not_saved"}))
        return QStringLiteral("ลบบัญชีแล้ว แต่ข้อมูลในเครื่องยังลบไม่ครบ กดตรวจสถานะเพื่อลองต่อ");
    // An unknown or empty code lands here. The text claims neither success nor failure and steers
    // the user to the existing request instead of a new one.
    return QStringLiteral("ยังยืนยันผลไม่ได้ กดตรวจสถานะเพื่อใช้คำขอเดิมต่อ");
}

// ---- flows -------------------------------------------------------------------------

struct OwnerPanelFlows {
    using Panel = QPointer<OwnerAccountDeletionPanel>;
    using Service = QPointer<AccountDeletionService>;

    // Runs the identity check and then has the service prepare the manifest. The provider id is
    // taken by value because the coroutine outlives the caller's reference once it suspends.
    static QCoro::Task<void> prepare(Panel panel, QString providerId) {
        // confirming_ doubles as a lock: a second press during the identity check returns here,
        // before it can clear state or start another check.
        if (!panel || panel->confirming_) co_return;
        Service service = panel->service_;
        if (!service || service->isBusy()) co_return;
        panel->confirming_ = true;
        // Consent belongs to the list the user has read. Preparing again may bring another list,
        // so the tick is dropped before the first wait, and an old failure message goes with it.
        panel->consent_ = false;
        panel->identityFailed_ = false;
        panel->render();
        // The callback is copied into the coroutine, so the function object stays alive even if
        // the panel that owns the original is destroyed during the wait. An empty callback is
        // skipped and goes straight to the service.
        DeletionIdentitySelector select = panel->selectIdentity_;
        bool failed = false;
        try {
            if (select) co_await select(providerId);
        } catch (...) {
            // The exception stops here and becomes a flag, so the code below still runs and
            // releases confirming_; otherwise the buttons would stay disabled.
            platform::debugLog(QStringLiteral("account deletion identity check failed (%1)")
                                   .arg(platform::errorTypeName(std::current_exception())));
            failed = true;
        }
        // Needs a passed identity check and both objects still alive. The service is the one held
        // from the start, even if setService() has replaced it in the panel since.
        if (!failed && panel && service) co_await service->prepare(providerId);
        if (!panel) co_return;
        if (failed) panel->identityFailed_ = true;
        panel->confirming_ = false;
        panel->render();
    }

    // Asks once more before sending, and sends only if the manifest is still the one the question
    // was about.
    static QCoro::Task<void> submit(Panel panel) {
        if (!panel) co_return;
        Service service = panel->service_;
        if (!service || !service->manifest() || !panel->consent_ || !service->canSubmit())
            co_return;
        // Digest and ids are copied before the dialog opens, because the service can replace its
        // manifest while the question is on screen. The copies fix what the user is agreeing to.
        const QString digest = service->manifest()->manifestDigest;
        const QStringList storeIds = service->manifest()->confirmedStoreIds;
        const bool yes = co_await privacykit::confirmStep(
            panel, QStringLiteral("ลบบัญชี KORVANTA นี้?"),
            QStringLiteral("รวมบัญชีเข้าสู่ระบบและร้านทั้ง ") + QString::number(storeIds.size()) +
                QStringLiteral(" ร้านที่แสดงด้านบน พนักงานจะเข้าใช้ร้านเหล่านี้ไม่ได้เมื่อเริ่มลบแล้ว "));
        // Declining leaves the consent tick as it was, so the user can press the button again
        // without ticking it anew.
        if (!yes || !panel || !service) co_return;
        // A list prepared anew meanwhile was not the one agreed to.
        if (service->manifest() && service->manifest()->manifestDigest == digest)
            co_await service->submit(storeIds);
        if (!panel) co_return;
        // Reached after a send and also when the digest no longer matched. In both cases a further
        // attempt needs fresh consent; a changed list sends nothing.
        panel->consent_ = false;
        panel->render();
    }

    // Shared by finalize and cancel, which differ only in their texts and in the service call made
    // after a yes. Title and body are by value so that they survive the suspension.
    static QCoro::Task<void> confirmed(Panel panel, QString title, QString body, bool finalize) {
        if (!panel || !panel->service_ || panel->service_->isBusy()) co_return;
        const bool yes = co_await privacykit::confirmStep(panel, title, body);
        if (!yes || !panel) co_return;
        // Read from the panel only after the answer, so a service set while the dialog was open is
        // the one that gets the call, and a destroyed one gets none.
        Service service = panel->service_;
        if (!service) co_return;
        if (finalize)
            co_await service->finalize();
        else
            co_await service->cancel();
    }
};

// ---- panel -------------------------------------------------------------------------

OwnerAccountDeletionPanel::OwnerAccountDeletionPanel(AccountDeletionService* service,
                                                     std::optional<QString> currentStoreId,
                                                     DeletionIdentitySelector selectIdentity,
                                                     std::function<void()> onComplete,
                                                     QWidget* parent)
    : QWidget(parent),
      service_(service),
      currentStoreId_(std::move(currentStoreId)),
      selectIdentity_(std::move(selectIdentity)),
      onComplete_(std::move(onComplete)) {
    setObjectName(QStringLiteral("owner_deletion_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    const auto addText = [&](QLayout* layout, const char* name, int weight = 400) {
        QLabel* label = privacykit::text(QString(), this, weight);
        label->setObjectName(QLatin1String(name));
        layout->addWidget(label);
        return label;
    };
    // Buttons are children of the panel at first; adding them to a nested layout moves them under
    // that layout's widget, so hiding the row or box hides them too.
    const auto addButton = [&](QLayout* layout, PosButtonKind kind, const QString& text,
                               const char* name, std::optional<MaterialIcon> icon,
                               std::function<void()> action) {
        auto* button = new PosButton(kind, text, this);
        named(button, name);
        if (icon) button->setMaterialIcon(icon);
        button->setOnPressed(std::move(action));
        layout->addWidget(button);
        return button;
    };

    column->addWidget(privacykit::heading(QStringLiteral("ลบบัญชี KORVANTA"), this));
    column->addWidget(privacykit::text(
        QStringLiteral("ลบบัญชีเข้าสู่ระบบและร้านทั้งหมดที่บัญชีนี้เป็นเจ้าของ ควรส่งออกข้อมูลที่ต้องใช้ก่อน"), this));

    identityRow_ = new QWidget(this);
    auto* identity = new QHBoxLayout(identityRow_);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(12);
    google_ = addButton(identity, PosButtonKind::outlined, QStringLiteral("ยืนยัน Google"),
                        "deletion_google", std::nullopt,
                        [this] { prepare(QLatin1String(platform::kGoogleProviderId)); });
    apple_ =
        addButton(identity, PosButtonKind::outlined, QStringLiteral("ยืนยัน Apple"), "deletion_apple",
                  std::nullopt, [this] { prepare(QLatin1String(platform::kAppleProviderId)); });
    column->addWidget(identityRow_);

    manifestBox_ = new QWidget(this);
    auto* manifest = new QVBoxLayout(manifestBox_);
    manifest->setContentsMargins(0, 0, 0, 0);
    manifest->setSpacing(8);
    shopHeading_ = addText(manifest, "deletion_shop_heading", 700);
    noShop_ = addText(manifest, "deletion_no_shop");
    noShop_->setText(QStringLiteral("บัญชีนี้ไม่มีร้านที่เป็นเจ้าของ จะลบเฉพาะบัญชีเข้าสู่ระบบนี้"));
    shops_ = addText(manifest, "deletion_shops");
    currentShop_ = addText(manifest, "deletion_current_shop_excluded");
    retention_ = addText(manifest, "deletion_retention");
    blocker_ = addText(manifest, "deletion_blocker");
    blocker_->setStyleSheet(QStringLiteral("color: #9F1239;"));
    QLabel* leftover = addText(manifest, "deletion_leftover");
    leftover->setText(QStringLiteral("ข้อมูลเก่าที่ระบุร้านไม่ได้ และแคชที่ใช้ร่วมกับร้านอื่นจะยังอยู่ในเครื่อง"));
    consentBox_ = new QCheckBox(QStringLiteral("ฉันต้องการลบบัญชีนี้และร้านทั้งหมดในรายชื่อ"), manifestBox_);
    consentBox_->setObjectName(QStringLiteral("deletion_consent"));
    consentBox_->setMinimumHeight(PosTheme::kMinTouch);
    // A tick only changes state and asks for a render, which then enables or disables the submit
    // button. The equality test skips a render when the value is already stored.
    connect(consentBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (consent_ == on) return;
        consent_ = on;
        render();
    });
    manifest->addWidget(consentBox_);
    submit_ =
        addButton(manifest, PosButtonKind::filled, QStringLiteral("ลบบัญชี"),
                  "account_deletion_submit", MaterialIcon::personRemove, [this] { submit(); });
    submit_->setBackgroundColor(PosTheme::color(PosColors::actionRed));
    column->addWidget(manifestBox_);

    status_ = addText(column, "account_deletion_status", 700);
    status_->setAccessibleDescription(QStringLiteral("live"));
    waiting_ = addText(column, "deletion_waiting");
    receiptRetention_ = addText(column, "deletion_receipt_retention");
    finalize_ = addButton(column, PosButtonKind::filled, QStringLiteral("ยืนยันและลบบัญชีขั้นสุดท้าย"),
                          "deletion_finalize", MaterialIcon::verifiedUser, [this] { finalize(); });
    deletedLeftover_ = addText(column, "deletion_deleted_leftover");
    deletedLeftover_->setText(QStringLiteral("ข้อมูลเก่าที่ระบุร้านไม่ได้ และแคชที่ใช้ร่วมกับร้านอื่นยังคงอยู่"));
    cancel_ = addButton(column, PosButtonKind::text, QStringLiteral("ยกเลิกคำขอ"),
                        "account_deletion_cancel", std::nullopt, [this] { cancelRequest(); });
    refresh_ = addButton(column, PosButtonKind::outlined, QStringLiteral("ตรวจสถานะ"),
                         "account_deletion_refresh", MaterialIcon::refresh, [this] { refresh(); });
    backToLogin_ = addButton(column, PosButtonKind::filled, QStringLiteral("กลับหน้าเข้าสู่ระบบ"),
                             "deletion_back_login", std::nullopt, [this] {
                                 if (onComplete_) onComplete_();
                             });
    identityFailedText_ = privacykit::errorText(this, QStringLiteral("deletion_identity_failed"));
    column->addWidget(identityFailedText_);
    error_ = privacykit::errorText(this, QStringLiteral("account_deletion_error"));
    error_->setAccessibleDescription(QStringLiteral("live"));
    column->addWidget(error_);
    progress_ = privacykit::progressBar(this, QStringLiteral("deletion_progress"));
    column->addWidget(progress_);
    for (QWidget* b : {static_cast<QWidget*>(finalize_), static_cast<QWidget*>(cancel_),
                       static_cast<QWidget*>(refresh_), static_cast<QWidget*>(backToLogin_),
                       static_cast<QWidget*>(submit_)})
        column->setAlignment(b, Qt::AlignLeft);

    // Must come after the widgets are built, since render() uses their pointers without null
    // checks. Listening starts first, so later service changes reach a complete panel.
    listen();
    render();
    // Queued so that restoring starts from the event loop, after the constructor has returned.
    // With this as context, Qt drops the call if the panel is destroyed first; the service may
    // also be gone by then, hence the inner test.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (service_)
                platform::detach(service_->restoreReceipt(),
                                 QStringLiteral("account deletion restore"));
        },
        Qt::QueuedConnection);
}

// Cuts the signal before the members are destroyed; QObject's own disconnect would come only
// later, in the base destructor. The QPointer is null if the service went first.
OwnerAccountDeletionPanel::~OwnerAccountDeletionPanel() {
    if (service_) disconnect(service_, nullptr, this, nullptr);
}

void OwnerAccountDeletionPanel::listen() {
    if (service_)
        connect(service_, &platform::ChangeNotifier::changed, this,
                &OwnerAccountDeletionPanel::render);
}

// Setting the same service again changes nothing and keeps the consent. For a different one the
// old connection goes before the pointer is replaced, as it could not be found afterwards. Null is
// accepted and leaves the panel without a service.
void OwnerAccountDeletionPanel::setService(AccountDeletionService* service) {
    if (service_ == service) return;
    if (service_) disconnect(service_, nullptr, this, nullptr);
    service_ = service;
    consent_ = false;
    listen();
    render();
}

void OwnerAccountDeletionPanel::setCurrentStoreId(std::optional<QString> storeId) {
    currentStoreId_ = std::move(storeId);
    render();
}

// The raw pointer turns into a QPointer as it enters the flow, so the detached coroutine can tell
// when the panel is gone.
void OwnerAccountDeletionPanel::prepare(const QString& providerId) {
    platform::detach(OwnerPanelFlows::prepare(this, providerId),
                     QStringLiteral("account deletion prepare"));
}

void OwnerAccountDeletionPanel::submit() {
    platform::detach(OwnerPanelFlows::submit(this), QStringLiteral("account deletion submit"));
}

// The final true makes the shared flow call finalize() on the service; cancelRequest() passes
// false.
void OwnerAccountDeletionPanel::finalize() {
    platform::detach(OwnerPanelFlows::confirmed(
                         this, QStringLiteral("ดำเนินการขั้นสุดท้าย"),
                         QStringLiteral("ยืนยันบัญชีเดิมเพื่อยกเลิกการเชื่อมต่อและลบบัญชีเข้าสู่ระบบ"), true),
                     QStringLiteral("account deletion finalize"));
}

void OwnerAccountDeletionPanel::cancelRequest() {
    platform::detach(OwnerPanelFlows::confirmed(this, QStringLiteral("ยกเลิกคำขอลบบัญชี?"),
                                                QStringLiteral("ยกเลิกได้ก่อนระบบเริ่มลบเท่านั้น"), false),
                     QStringLiteral("account deletion cancel"));
}

void OwnerAccountDeletionPanel::refresh() {
    if (service_) platform::detach(service_->refresh(), QStringLiteral("account deletion refresh"));
}

// Rebuilds the display from the service and the panel's flags, so it can be called at any time and
// in any order. A missing service counts as having no receipt, manifest or error.
void OwnerAccountDeletionPanel::render() {
    AccountDeletionService* s = service_;
    const bool busy = (s && s->isBusy()) || confirming_;
    // With an empty optional as the other branch, the conditional yields a temporary, and the
    // const reference keeps it alive to the end of the function. The same holds for the two lines
    // below.
    const auto& receipt = s ? s->receipt() : std::optional<AccountDeletionReceipt>();
    const auto& local = s ? s->localReceipt() : std::optional<AccountDeletionLocalReceipt>();
    const auto& manifest = s ? s->manifest() : std::optional<AccountDeletionManifest>();
    const bool active = receipt && !receipt->isTerminal();
    const bool deleted = receipt && receipt->accountDeleted;
    const bool cleaned = local && local->localCleaned;
    const bool canSubmit = s && s->canSubmit();

    // A new identity check is offered with no receipt, or with a terminal one that did not delete
    // the account.
    identityRow_->setVisible(!active && !deleted);
    google_->setEnabled(!busy);
    apple_->setEnabled(!busy);

    manifestBox_->setVisible(manifest && !active && !deleted);
    // Without a manifest the labels keep their old text, which does not show because the box
    // around them is hidden above.
    if (manifest) {
        const QStringList& ids = manifest->confirmedStoreIds;
        shopHeading_->setText(QStringLiteral("ร้านที่จะถูกลบ (") + QString::number(ids.size()) + u')');
        noShop_->setVisible(ids.isEmpty());
        QStringList lines;
        for (const QString& id : ids) {
            const QString name = manifest->storeNames.value(id);
            // The id is shown even when a name is known, so shops of the same name can be told
            // apart: name "A" with id "s1" gives "A · s1", and without a name just "s1".
            lines.append(name.isEmpty() ? id : name + QStringLiteral(" · ") + id);
        }
        privacykit::showText(shops_, lines.join(u'\n'));
        // Tells the user that the shop in use is not on the list. With current shop "s3" and ids
        // "s1" and "s2" the note appears; an unset or empty current id gives none.
        const bool excluded =
            currentStoreId_ && !currentStoreId_->isEmpty() && !ids.contains(*currentStoreId_);
        privacykit::showText(currentShop_,
                             excluded ? QStringLiteral("ร้าน ") + *currentStoreId_ +
                                            QStringLiteral(" ไม่อยู่ในรายชื่อนี้ และจะไม่ถูกลบจากคลาวด์")
                                      : QString());
        privacykit::showText(retention_, manifest->retention.join(u'\n'));
        QString blockerText;
        // The shared-admin explanation wins whenever its code is among the blockers, whatever else
        // is there. With no blockers the text stays empty and the label is hidden.
        if (!manifest->blockers.isEmpty())
            blockerText = manifest->blockers.contains(QLatin1String(kSharedAdminBlocker))
                              ? QStringLiteral(
                                    "บัญชีนี้มีสิทธิ์ดูแลแพลตฟอร์มหรือข้อมูลที่ใช้ร่วมกัน "
                                    "ต้องจัดการสิทธิ์และข้อมูลนั้นก่อนลบบัญชี")
                              : QStringLiteral("ยังลบไม่ได้ เพราะข้อมูลบัญชีหรือร้านต้องตรวจสอบเพิ่มเติม");
        privacykit::showText(blocker_, blockerText);
    }
    {
        // Signals are blocked so that syncing the box with consent_ does not fire toggled, whose
        // handler calls render() again.
        const QSignalBlocker block(consentBox_);
        consentBox_->setChecked(consent_);
    }
    consentBox_->setEnabled(!busy && canSubmit);
    // The flow tests consent and canSubmit() again, since the state can change between this render
    // and the press.
    submit_->setEnabled(!busy && consent_ && canSubmit);

    status_->setVisible(bool(receipt));
    // Hidden first, then shown again only where the receipt calls for it. Without a receipt they
    // stay hidden, so nothing lingers from an earlier one.
    waiting_->setVisible(false);
    receiptRetention_->setVisible(false);
    finalize_->setVisible(false);
    deletedLeftover_->setVisible(false);
    cancel_->setVisible(false);
    if (receipt) {
        status_->setText(ownerDeletionStatusText(*receipt, local));
        // Both the reason and a time are needed. The time is converted to local and shown as hours
        // and minutes, so 9:05 reads "09:05".
        if (receipt->waitingReason == QLatin1String(kCustomTokenQuiescence) && receipt->waitUntil) {
            const platform::DateTime at = receipt->waitUntil->toLocal();
            privacykit::showText(waiting_, QStringLiteral("ตรวจสถานะได้อีกครั้งหลัง ") +
                                               twoDigits(at.hour()) + u':' +
                                               twoDigits(at.minute()) + QStringLiteral(" น."));
        }
        privacykit::showText(receiptRetention_, receipt->retention.join(u'\n'));
        finalize_->setVisible(receipt->awaitsIdentityDeletion());
        deletedLeftover_->setVisible(deleted);
        cancel_->setVisible(receipt->canCancel);
    }
    finalize_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    // Offered as soon as a local receipt exists and until the account is deleted and the device
    // cleaned. A deleted account with leftover local data therefore still has a way to continue.
    refresh_->setVisible(local && !(deleted && cleaned));
    refresh_->setEnabled(!busy);
    // The way out opens only when both halves are done, which is the same condition that hides the
    // status button.
    backToLogin_->setVisible(deleted && cleaned);

    identityFailedText_->setText(QStringLiteral("ยืนยันบัญชีไม่สำเร็จ กรุณาลองใหม่"));
    // A failed identity check is the panel's own flag, so its message can stand beside a service
    // error.
    identityFailedText_->setVisible(identityFailed_);
    const std::optional<QString> code = s ? s->error() : std::nullopt;
    privacykit::showText(error_, code ? ownerDeletionErrorText(*code) : QString());
    progress_->setVisible(busy);
}

}  // namespace korvanta
