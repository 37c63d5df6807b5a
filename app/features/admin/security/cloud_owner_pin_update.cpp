/*
 * Puts a new owner PIN through the cloud before the staff record is saved. updateBeforeStaffSave()
 * answers true when the caller may go on, either because the PIN is a local matter or because the
 * cloud change was confirmed and mirrored, and false when the save must stop. For an enrolled shop
 * it opens CloudPinChangeDialog, sends the proven factors with the new PIN, checks whom the answer
 * belongs to, then updates the saved session and the account in that order. The owner is checked
 * again after each wait, since sign-in, page and staff record can all change meanwhile.
 */
#include "app/features/admin/security/cloud_owner_pin_update.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_button.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

using Ex = ShopPasswordAuthException;

constexpr int kMinPassword = 4;
constexpr int kMaxPassword = 128;

// Inside updateBeforeStaffSave() this lands in that method's own catch block, so it ends as a
// notice and a false result, not as an exception for the caller.
[[noreturn]] void actorChanged() { throw Ex(QLatin1String(Ex::kActorChanged)); }

}  // namespace

// ---- dialog -------------------------------------------------------------------

CloudPinChangeDialog::CloudPinChangeDialog(QWidget* parent) : QDialog(parent) {
    QVBoxLayout* content =
        authkit::frameDialog(this, QStringLiteral("ยืนยันเปลี่ยน PIN เจ้าของร้าน"), 440, true,
                             QStringLiteral("cloud_pin_change_dialog"));
    authkit::addText(content, this,
                     QStringLiteral("PIN ใหม่จะใช้เข้าร้านจากเครื่องอื่นด้วย ยืนยันข้อมูลเดิมก่อนบันทึก"));
    authkit::FieldOptions field;
    field.label = QStringLiteral("รหัสผ่านร้านปัจจุบัน");
    field.objectName = QStringLiteral("cloud_pin_current_password");
    field.hidden = true;
    password_ = authkit::addField(content, this, field);
    // Starts the options afresh so that nothing carries over from the field before; without the
    // reset ahead of the OTP field, that one would be masked like the PIN.
    field = {};
    field.label = QStringLiteral("PIN เจ้าของร้านเดิม");
    field.objectName = QStringLiteral("cloud_pin_current_pin");
    field.hidden = true;
    field.digitsOnly = true;
    // Same upper limit as the PIN rule in accept(), so the field does not take more digits than
    // the check allows.
    field.maxLength = 12;
    field.numericKeyboard = true;
    pin_ = authkit::addField(content, this, field);
    field = {};
    field.label = QStringLiteral("OTP 6 หลัก (ถ้าเปิด 2FA)");
    field.objectName = QStringLiteral("cloud_pin_current_otp");
    field.digitsOnly = true;
    field.maxLength = 6;
    field.numericKeyboard = true;
    field.noSuggestions = true;
    code_ = authkit::addField(content, this, field);
    connect(code_, &QLineEdit::returnPressed, this, [this] { submit(); });
    error_ = authkit::addErrorLine(content, this, QStringLiteral("cloud_pin_error"));
    content->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("cloud_pin_cancel"));
    // An empty result yields no factors in updateBeforeStaffSave(), which is how cancelling is
    // told apart from confirming.
    cancel->setOnPressed([this] { authkit::closeDialog(this, platform::RouteResult()); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันเปลี่ยน PIN"), this);
    confirm->setObjectName(QStringLiteral("cloud_pin_change_confirm"));
    confirm->setOnPressed([this] { submit(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    // The cast relies on frameDialog() having given the dialog a QVBoxLayout; another layout type
    // there would make it undefined behaviour.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    password_->setFocus();
}

// Checks form only; whether the values are right is for the cloud to say. It shares a name with
// QDialog::accept() but closes nothing, and being static it needs no dialog.
std::optional<PinChangeFactors> CloudPinChangeDialog::accept(const QString& password,
                                                             const QString& pin,
                                                             const QString& code) {
    // ASCII digits only: \d would also take Thai digits.
    static const QRegularExpression pinRule(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,12}")));
    // Anchoring makes the whole text count. Unanchored, "1234567" would pass because it contains
    // six digits.
    static const QRegularExpression codeRule(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    // Both limits are included: 4 and 128 characters pass, 3 and 129 do not. The length is that of
    // the text as typed, spaces counted.
    if (password.size() < kMinPassword || password.size() > kMaxPassword) return std::nullopt;
    if (!pinRule.match(pin).hasMatch()) return std::nullopt;
    // An empty code is allowed, as the shop may not use 2FA; anything else must be exactly six
    // digits, so "12345" is refused.
    if (!code.isEmpty() && !codeRule.match(code).hasMatch()) return std::nullopt;
    // The code stays unset when the field was empty, so the service can tell "no code" from a
    // code.
    PinChangeFactors factors{password, pin, std::nullopt};
    if (!code.isEmpty()) factors.totpCode = code;
    return factors;
}

// isVisibleTo() asks whether the line would show once the dialog does, so the answer holds even
// before the dialog is on screen.
QString CloudPinChangeDialog::errorText() const {
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

// Invalid input keeps the dialog open with its texts in place; valid input closes it, and the
// factors travel to the waiting coroutine as the route result.
void CloudPinChangeDialog::submit() {
    std::optional<PinChangeFactors> factors =
        accept(password_->text(), pin_->text(), code_->text());
    if (!factors) {
        authkit::showError(error_, QStringLiteral("กรอกรหัสผ่านร้าน PIN เดิม และ OTP ถ้าเปิด 2FA"));
        return;
    }
    authkit::closeDialog(this, platform::RouteResult(std::move(*factors)));
}

// ---- the change ---------------------------------------------------------------

QCoro::Task<bool> CloudOwnerPinUpdate::updateBeforeStaffSave(platform::EngineContext& ctx,
                                                             StoreSession session,
                                                             QPointer<QWidget> page, QString newPin,
                                                             ShopStaff edited) {
    // These two kinds of shop go straight back to the local save, ahead of the owner check and of
    // any call to the service.
    if (DemoShop::isDemo(session.storeId)) co_return true;
    if (session.storeId == QLatin1String(settings::kPartnerStoreId)) co_return true;
    platform::EngineContext* engine = &ctx;
    // Owners change only their own PIN, on the very record the editor shows.
    const std::function<bool()> actorAllowed = [engine, page, session, edited] {
        // Run afresh at every use, also by the service and the stores. The session and the edited
        // record are copies taken at the start, so they are the fixed baseline that the current
        // state is compared with.
        if (!page || engine->isEnding()) return false;
        if (!isCurrentShopOwner(engine->providers(), &session)) return false;
        if (session.staffId != edited.id) return false;
        const std::optional<ShopStaff> now =
            engine->providers().read(staffStoreProvider).byId(edited.id, edited.storeId);
        // The whole record is compared, not just its id: if another change to this staff member
        // arrives while the dialog is open, the PIN change stops.
        return now && *now == edited;
    };
    if (!actorAllowed()) co_return false;

    QString step = QStringLiteral("enrolment");
    try {
        ShopAuthStore& accounts = ctx.get<ShopAuthStore>();
        const ShopAuthAccountPtr account = accounts.byStoreId(session.storeId);
        const auto service = ctx.get<SecurityServices>().passwordAuth();
        bool enrolled = account && account->cloudPasswordEnabled;
        // The device's flag is believed when it says enrolled; otherwise the service is asked, as
        // the shop may have enrolled elsewhere. If that call throws, the result is false, so an
        // unknown state does not count as local.
        if (!enrolled) enrolled = co_await service->isEnrolled(session.storeId);
        if (!actorAllowed()) co_return false;
        if (!enrolled) co_return true;  // the PIN is a local matter
        // The account is needed for the mirror at the end, so its absence is found before the
        // owner is asked for anything.
        if (!account) throw Ex(QLatin1String(Ex::kAccountMissing));

        step = QStringLiteral("dialog");
        const platform::RouteResult answer =
            co_await authkit::openDialog(page, new CloudPinChangeDialog, true);
        const std::optional<PinChangeFactors> factors =
            platform::resultAs<PinChangeFactors>(answer);
        // Cancelling and a changed owner or record both stop here quietly, before anything is
        // sent.
        if (!factors || !actorAllowed()) co_return false;

        step = QStringLiteral("cloud update");
        ShopPasswordSecurityChanges changes;
        changes.newOwnerPin = newPin;
        const ShopPasswordSession confirmed =
            co_await service->updateSecurity(actorAllowed, factors->password, factors->ownerPin,
                                             session.storeId, factors->totpCode, changes);
        const QString principal = confirmed.principalUid;
        // The answer must belong to the account now signed in at the service, to this shop and to
        // the staff member being edited. The empty id is ruled out first because two empty ids
        // would compare equal.
        if (!actorAllowed() || principal.isEmpty() || service->currentUid() != principal ||
            confirmed.storeId != session.storeId || confirmed.ownerStaffId != edited.id)
            actorChanged();

        step = QStringLiteral("local mirror");
        // Stricter than actorAllowed: it also ties the local writes to the principal that
        // confirmed the change, so a switch of the service's user midway stops them.
        const std::function<bool()> authorized = [actorAllowed, service, principal] {
            return actorAllowed() && service->currentUid() == principal;
        };
        // The session is saved first, and the account is touched only if that succeeded and the
        // same owner is still here.
        const bool saved = co_await ctx.get<SessionPersistence>().saveVerifiedShop(
            session, authorized, principal, confirmed.credentialVersion);
        if (!saved || !authorized()) actorChanged();
        co_await accounts.applyVerifiedPasswordSecurity(authorized, account, confirmed);
        co_return authorized();
    } catch (...) {
        platform::debugLog(QStringLiteral("owner PIN cloud change failed at ") + step + ": " +
                           securityFailureType(std::current_exception()));
    }
    // The failed step may come after the cloud took the PIN, so the text says the result is
    // unconfirmed and points to the new PIN. The page may be gone by now; showSecurityNotice()
    // accepts null.
    showSecurityNotice(page, QStringLiteral("ยังยืนยันผลเปลี่ยน PIN ไม่ได้ ตรวจการเชื่อมต่อ "
                                            "หากระบบเปลี่ยนแล้วให้ใช้ PIN ใหม่เข้าร้านอีกครั้ง"));
    co_return false;
}

void registerCloudOwnerPinUpdate(platform::EngineContext& ctx) {
    // Stores a factory rather than an object, so each use gets its own CloudOwnerPinUpdate; the
    // class has no fields, and everything a change needs comes in as arguments.
    ctx.set<OwnerPinCloudFactory>(std::make_shared<OwnerPinCloudFactory>(
        OwnerPinCloudFactory{[] { return std::make_unique<CloudOwnerPinUpdate>(); }}));
}

}  // namespace korvanta
