/*
 * Offers the owner a one-time enrolment of the shop password with the cloud and runs it. The card
 * derives its state from the session, the owner cell and the stored account, and shows its button
 * only when a local password exists that is not yet enrolled. The dialog keeps a copy of the
 * session and the account record it was opened with, and sameOwner() compares them with the live
 * stores before and after the slow steps. A submit goes through local proof, social sign-in, cloud
 * enrolment and local save, in that order. checking_ covers the first phase and busy_ the others,
 * so two submits cannot overlap.
 */
#include "app/features/admin/security/shop_password_enrollment_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/totp.h"
#include "app/services/staff/staff_cells.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// One text for a wrong password, PIN or code, so the user is not told which of them failed.
const QString kProofFailed = QStringLiteral("ตรวจรหัสผ่าน PIN เจ้าของร้าน และ OTP เดิมให้ถูกต้อง");
const QString kEnrollFailed =
    QStringLiteral("เปิดใช้ไม่สำเร็จ ตรวจบัญชี Google / Apple ของเจ้าของร้านและการเชื่อมต่อ แล้วลองใหม่");
// Shared by the constructor and setBusy(), which puts it back after the progress text.
const QString kGoogleLabel = QStringLiteral("ยืนยันด้วย Google และเปิดใช้");

}  // namespace

// ---- card ---------------------------------------------------------------------

ShopPasswordEnrollmentCard::ShopPasswordEnrollmentCard(platform::EngineContext& ctx,
                                                       QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(sessionProvider, this, [this] { render(); });
    cells.watch(isShopOwnerProvider, this, [this] { render(); });
    // The account record is not part of the two cells, so its store is listened to separately;
    // this is how the card moves from ready to enrolled after a save.
    connect(&ctx.get<ShopAuthStore>(), &platform::ChangeNotifier::changed, this,
            [this] { render(); });
    render();
}

void ShopPasswordEnrollmentCard::render() {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // Stays hidden without a session, for staff who are not the owner, for demo shops and for the
    // partner store id.
    State next = State::hidden;
    if (session && cells.read(isShopOwnerProvider) && !DemoShop::isDemo(session->storeId) &&
        session->storeId != QLatin1String(settings::kPartnerStoreId)) {
        const ShopAuthAccountPtr account = ctx_->get<ShopAuthStore>().byStoreId(session->storeId);
        // The cloud flag is tested first: an account with both the flag and a local hash is
        // enrolled and gets no button. An account with neither, or no account at all, ends in
        // noLocalPassword.
        if (account && account->cloudPasswordEnabled)
            next = State::enrolled;
        else if (account && !account->passwordHash.isEmpty())
            next = State::ready;
        else
            next = State::noLocalPassword;
    }
    // In the hidden state shown_ is null, so a repeated pass falls through to the return below,
    // which does no harm.
    if (shown_ && next == state_) return;
    state_ = next;
    if (shown_) {
        shown_->hide();
        // Deletion is deferred because a handler of the old content may still be on the stack when
        // a store change leads here.
        shown_->deleteLater();
        shown_ = nullptr;
    }
    setVisible(next != State::hidden);
    if (next == State::hidden) return;

    const QString subtitle = next == State::enrolled
                                 ? QStringLiteral("เปิดใช้แล้ว")
                                 : QStringLiteral("เปิดใช้ครั้งเดียวจากเครื่องเดิมของเจ้าของร้าน");
    QString body;
    switch (next) {
        case State::enrolled:
            body = QStringLiteral(
                "ใช้รหัสร้านและรหัสผ่านบนเครื่องอื่นได้ หากต้องการไม่กรอก PIN ซ้ำ "
                "ให้เลือกตอนเปลี่ยนรหัสผ่านร้าน โดย 2FA ที่เปิดไว้ยังคงเดิม");
            break;
        case State::ready:
            body = QStringLiteral(
                "ยืนยันรหัสผ่านและ PIN เดิม แล้วเลือก Google หรือ Apple ของเจ้าของร้าน "
                "ระบบจะไม่เปลี่ยนรหัสผ่าน PIN หรือ 2FA");
            break;
        // Only noLocalPassword gets here, as hidden has returned above.
        default:
            body = QStringLiteral(
                "หากไม่มีรหัสผ่านต้นฉบับ ให้เลือก “ลืมรหัสผ่านร้าน” ที่หน้าเข้าสู่ระบบ "
                "เพื่อตั้งรหัสผ่านใหม่ด้วย Google และ PIN เจ้าของเดิม");
            break;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* bodyLabel = securityText(body, content, 14, 400, PosColors::slate);
    bodyLabel->setObjectName(QStringLiteral("shop_password_enrollment_state"));
    column->addWidget(bodyLabel);
    if (next == State::ready) {
        auto* button =
            new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันและเปิดใช้รหัสร้าน"), content);
        button->setObjectName(QStringLiteral("shop_password_enroll"));
        button->setOnPressed([this] { openDialog(); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    shown_ = new SettingsSectionCard(QStringLiteral("ใช้รหัสร้านบนเครื่องอื่น"), subtitle,
                                     MaterialIcon::devices, content);
    layout_->addWidget(shown_);
}

void ShopPasswordEnrollmentCard::openDialog() {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    // The method is public and can be called without the button, so the state is checked again.
    if (!session || state_ != State::ready) return;
    // Session and account are taken now and passed by value; the dialog stays bound to this pair
    // even if the signed-in user changes.
    platform::detach(
        runDialog(this, ctx_, *session, ctx_->get<ShopAuthStore>().byStoreId(session->storeId)),
        QStringLiteral("shop password enrolment dialog"));
}

QCoro::Task<void> ShopPasswordEnrollmentCard::runDialog(QPointer<ShopPasswordEnrollmentCard> self,
                                                        platform::EngineContext* ctx,
                                                        StoreSession session,
                                                        ShopAuthAccountPtr account) {
    // The store may hold no record for this shop, and the dialog has nothing to prove against
    // without one.
    if (!self || !account) co_return;
    auto* dialog = new EnrollmentDialog(*ctx, std::move(session), std::move(account));
    co_await authkit::openDialog(self, dialog, false);
}

// ---- dialog -------------------------------------------------------------------

EnrollmentDialog::EnrollmentDialog(platform::EngineContext& ctx, StoreSession session,
                                   ShopAuthAccountPtr account)
    : ctx_(&ctx),
      session_(std::move(session)),
      account_(std::move(account)),
      operationId_(platform::uuidV4()),
      guard_(std::make_shared<platform::PopGuard>(true)) {
    // content receives the form and the changed text, of which refresh() shows exactly one.
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("เปิดใช้รหัสร้านบนเครื่องอื่น"), 480,
                                                true, QStringLiteral("enrollment_dialog"));
    form_ = new QWidget(this);
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    form->addWidget(securityText(QStringLiteral("ใช้ข้อมูลเดิมทั้งหมด จากนั้นยืนยัน Google หรือ Apple "
                                                "ที่เป็นเจ้าของร้าน การตั้งค่าเดิมจะไม่ถูกรีเซ็ต"),
                                 form_));
    authkit::FieldOptions field;
    field.label = QStringLiteral("รหัสผ่านร้านเดิม");
    field.objectName = QStringLiteral("enrollment_password");
    field.hidden = true;
    password_ = authkit::addField(form, form_, field);
    // Reset before each further field so that no option carries over. The OTP field below, for
    // example, sets no hidden flag and so does not inherit the one from the PIN.
    field = {};
    field.label = QStringLiteral("PIN เจ้าของร้านเดิม");
    field.objectName = QStringLiteral("enrollment_owner_pin");
    field.hidden = true;
    field.digitsOnly = true;
    field.maxLength = 12;
    field.numericKeyboard = true;
    pin_ = authkit::addField(form, form_, field);
    // Without local 2FA the field is not created and code_ stays null, which setBusy() and
    // runSubmit() allow for.
    if (account_ && account_->totpEnabled) {
        field = {};
        field.label = QStringLiteral("OTP 6 หลักเดิม");
        field.objectName = QStringLiteral("enrollment_otp");
        field.digitsOnly = true;
        field.maxLength = 6;
        field.numericKeyboard = true;
        code_ = authkit::addField(form, form_, field);
    }
    error_ = authkit::addErrorLine(form, form_, QStringLiteral("enrollment_error"));
    google_ = new PosButton(PosButtonKind::filled, kGoogleLabel, form_);
    google_->setObjectName(QStringLiteral("enrollment_google"));
    google_->setOnPressed([this] { submit(true); });
    form->addWidget(google_);
    apple_ =
        new PosButton(PosButtonKind::outlined, QStringLiteral("ยืนยันด้วย Apple และเปิดใช้"), form_);
    apple_->setObjectName(QStringLiteral("enrollment_apple"));
    apple_->setOnPressed([this] { submit(false); });
    form->addWidget(apple_);
    content->addWidget(form_);
    changed_ = securityText(QStringLiteral("สิทธิ์หรือร้านเปลี่ยนแล้ว กรุณาปิดหน้าต่างนี้"), this);
    changed_->setObjectName(QStringLiteral("enrollment_changed"));
    content->addWidget(changed_);
    content->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), this);
    close_->setObjectName(QStringLiteral("enrollment_close"));
    close_->setOnPressed([this] {
        if (!busy_) authkit::closeDialog(this, platform::RouteResult());
    });
    buttons->addWidget(close_);
    // Added to the dialog's own layout, outside content, so the close button stays when the form
    // is hidden. The cast relies on frameDialog() having installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);

    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(sessionProvider, this, [this] { refresh(); });
    cells.watch(isShopOwnerProvider, this, [this] { refresh(); });
    // Ownership depends on the staff list and the account record as well as on the session, so
    // changes in either store also re-evaluate the form.
    for (platform::ChangeNotifier* store : std::initializer_list<platform::ChangeNotifier*>{
             &cells.read(staffStoreProvider), &ctx.get<ShopAuthStore>()})
        connect(store, &platform::ChangeNotifier::changed, this, [this] { refresh(); });
    // Sets the first state; until here both the form and the changed text count as visible.
    refresh();
}

EnrollmentDialog::~EnrollmentDialog() = default;

bool EnrollmentDialog::sameOwner() const {
    // The ending check comes first, so the providers are not read while the engine shuts down.
    if (ctx_->isEnding() || !isCurrentShopOwner(ctx_->providers(), &session_)) return false;
    // Every write replaces the record: any change since opening fails here.
    return account_ && ctx_->get<ShopAuthStore>().byStoreId(session_.storeId) == account_;
}

QString EnrollmentDialog::errorText() const {
    // isVisibleTo() asks about visibility relative to the dialog, so the text can be read before
    // the dialog is on screen. It is empty while the error line or the whole form is hidden.
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

void EnrollmentDialog::refresh() {
    const bool same = sameOwner();
    form_->setVisible(same);
    changed_->setVisible(!same);
}

void EnrollmentDialog::setBusy(bool busy) {
    busy_ = busy;
    // The close button is included, so the dialog cannot be left halfway through the cloud steps.
    for (QWidget* w :
         std::initializer_list<QWidget*>{password_, pin_, code_, google_, apple_, close_})
        if (w) w->setEnabled(!busy);
    google_->setText(busy ? QStringLiteral("กำลังยืนยัน…") : kGoogleLabel);
    // Holds back route pops while busy; reject() does the same for Qt's own way of closing.
    guard_->setCanPop(!busy);
}

void EnrollmentDialog::setError(const QString& text) {
    if (text.isEmpty())
        error_->hide();
    else
        authkit::showError(error_, text);
}

void EnrollmentDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The route is looked up on show, and may be null. A dialog can be shown more than once, so
    // the guard is added only if the route does not have it yet.
    if (platform::Route* route = platform::Route::of(this);
        route && !route->hasPopEntry(guard_.get()))
        route->addPopEntry(guard_);
}

// QDialog sends Escape and the window's close button through here, so both are ignored while busy.
void EnrollmentDialog::reject() {
    if (!busy_) QDialog::reject();
}

void EnrollmentDialog::submit(bool google) {
    platform::detach(runSubmit(this, google), QStringLiteral("shop password enrolment"));
}

// Static and holding the dialog by QPointer, since the dialog may be destroyed during any await.
// self is tested after each one before it is used.
QCoro::Task<void> EnrollmentDialog::runSubmit(QPointer<EnrollmentDialog> self, bool google) {
    // The buttons stay enabled during the local proof, so a second press then is stopped by
    // checking_; busy_ stops one during the cloud steps.
    if (!self || self->busy_ || self->checking_ || !self->sameOwner()) co_return;
    platform::EngineContext* ctx = self->ctx_;
    // Everything needed later is copied before the first await. The fields can still be edited
    // while the hashes are checked, and the values sent to the cloud must be the ones that were
    // proven.
    const ShopAuthAccountPtr account = self->account_;
    const StoreSession session = self->session_;
    const QString password = self->password_->text();
    const QString pin = self->pin_->text();
    const QString code = self->code_ ? self->code_->text() : QString();
    // Made once per dialog, so a retry after a failure sends the same id, while a newly opened
    // dialog gets another.
    const QString operationId = self->operationId_;

    QList<ShopStaff> owners;
    for (const ShopStaff& s :
         ctx->providers().read(staffStoreProvider).activeForStore(account->storeId))
        if (s.role == StaffRole::owner) owners.append(s);

    // The proof on this device; the hashes are checked on a worker.
    self->checking_ = true;
    // Each step runs only if the one before it held: password, then owner, then PIN, then code. An
    // account already enrolled or without a local hash fails before any hashing.
    bool proven = !account->cloudPasswordEnabled && !account->passwordHash.isEmpty();
    if (proven)
        proven = co_await ShopAuthStore::verifySecretOnWorker(password, account->passwordHash);
    if (!self) co_return;
    // The store must have exactly one active owner, and it must be the signed-in staff member.
    // With two owners the proof fails even if the PIN is right for one of them. The size test also
    // comes before front(), which needs a non-empty list.
    proven = proven && owners.size() == 1 && owners.front().id == session.staffId;
    if (proven) proven = co_await ShopAuthStore::verifySecretOnWorker(pin, owners.front().pinHash);
    if (!self) co_return;
    // With 2FA off the code is not asked for. With 2FA on, an empty stored secret fails without
    // calling verify().
    if (proven && account->totpEnabled) {
        try {
            proven = !account->totpSecret.isEmpty() &&
                     Totp::verify(account->totpSecret, code, ctx->clock().nowUtc());
        } catch (const platform::FormatError&) {
            proven = false;  // an unreadable stored secret proves nothing
        }
    }
    // Nothing suspends between here and setBusy(true), so no other submit can slip in between the
    // two flags.
    self->checking_ = false;
    if (!proven) {
        self->setError(kProofFailed);
        co_return;
    }
    // The owner or the record may have changed during the worker checks. No error is set, as the
    // form has then given way to the changed text.
    if (!self->sameOwner()) co_return;
    const ShopStaff owner = owners.front();

    self->setBusy(true);
    self->setError({});
    SecurityServices& services = ctx->get<SecurityServices>();
    const auto service = services.passwordAuth();
    try {
        // A cancelled sign-in gives an empty result: the block below is skipped and the dialog
        // becomes usable again without an error.
        const std::optional<SocialAuthResult> signedIn =
            co_await (google ? services.signInWithGoogle() : services.signInWithApple());
        if (!self) co_return;
        if (self->sameOwner() && signedIn) {
            // The service's current user must be the account just confirmed. The exception is
            // caught below, so the user sees kEnrollFailed and not this text.
            const QString uid = service->currentUid();
            if (uid.isEmpty() || uid != signedIn->uid)
                throw platform::StateError(QStringLiteral("ยืนยันบัญชีเจ้าของร้านไม่สำเร็จ"));
            // Passed to the service and the store so they can ask again during their own work. It
            // captures by value and tests self first, so it may be called after the dialog is gone
            // and then returns false.
            const std::function<bool()> authorized = [self, service, uid] {
                return self && self->sameOwner() && service->currentUid() == uid;
            };
            // Carries the existing 2FA over: the stored secret with the code just proven, or
            // disabled if the account has none.
            const ShopPasswordTotp totp = account->totpEnabled
                                              ? ShopPasswordTotp::enable(account->totpSecret, code)
                                              : ShopPasswordTotp::disabled();
            const ShopPasswordEnrollment enrolled =
                co_await service->enroll(authorized, operationId, pin, owner.id, owner.name,
                                         password, account->storeId, totp);
            // Asked again after the cloud call, so the result is not saved locally for a changed
            // owner, record or cloud user.
            if (authorized()) {
                co_await ctx->get<ShopAuthStore>().rememberPasswordEnrollment(authorized, account,
                                                                              enrolled);
                // Only self is tested, not sameOwner(): the save itself may have replaced the
                // record, which makes sameOwner() false although all went well.
                if (self) {
                    // Busy has to end before closing, because guard_ refuses a pop until then.
                    self->setBusy(false);
                    authkit::closeDialog(self, platform::RouteResult());
                    co_return;
                }
            }
        }
    } catch (...) {
        // Logs the type of the failure only, as the text of an exception could carry account
        // details.
        platform::debugLog(QStringLiteral("shop password enrolment failed: ") +
                           securityFailureType(std::current_exception()));
        if (self) self->setError(kEnrollFailed);
    }
    // Reached after a cancelled sign-in, a failure or a lost authorisation. The dialog stays open
    // with its fields filled, so the owner can retry or close it.
    if (self) self->setBusy(false);
}

}  // namespace korvanta
