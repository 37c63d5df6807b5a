/*
 * Rules and helpers shared by the security screens. stillAllowedCheck() makes the test that long
 * operations repeat after each wait. requireLegacySecurity() is called before a local change, and
 * saveCloudSecurity() after a cloud change to store the confirmed result on the device; both stop
 * by throwing, the first with text for the user, the second with a reason code. SecurityServices
 * gives them the password service through a replaceable function, and the rest builds labels,
 * notices, a dialog and log text.
 */
#include "app/features/admin/security/security_rules.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/notifications/system_notification_service.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

using Ex = ShopPasswordAuthException;

// Thrown as a StateError message, which the password card shows to the user word for word, so it
// has to stay readable text.
const QString kDataChanged = QStringLiteral("สิทธิ์หรือข้อมูลร้านเปลี่ยน");
const QString kEnrolledElsewhere = QStringLiteral(
    "ร้านนี้เปิดใช้รหัสข้ามเครื่องแล้ว กรุณาออกแล้วเข้าด้วยรหัสร้านและรหัสผ่านอีกครั้ง "
    "ก่อนเปลี่ยนความปลอดภัย");

[[noreturn]] void actorChanged() { throw Ex(QLatin1String(Ex::kActorChanged)); }

}  // namespace

// Each function looks its service up when called, not here, so building this object starts none of
// them. They keep a plain pointer to the engine, which must outlive them.
SecurityServices::SecurityServices(platform::EngineContext& ctx) {
    platform::EngineContext* engine = &ctx;
    passwordAuth = [engine] { return ShopPasswordAuthService::cloud(*engine); };
    signInWithGoogle = [engine] {
        return engine->providers().read(socialAuthServiceProvider).signInWithGoogle();
    };
    signInWithApple = [engine] {
        return engine->providers().read(socialAuthServiceProvider).signInWithApple();
    };
    notificationsOptedIn = [engine] {
        return SystemNotificationService::instance(*engine).isOptedIn();
    };
    setNotificationsOptedIn = [engine](bool on) {
        return SystemNotificationService::instance(*engine).setOptedIn(on);
    };
}

// The actor is copied, so the test compares against whoever was signed in when it was made. It may
// be called after the card is destroyed: the QPointer is then null and the answer is false.
std::function<bool()> stillAllowedCheck(QPointer<QObject> card, platform::EngineContext* ctx,
                                        StoreSession actor) {
    return [card, ctx, actor] {
        return card && !ctx->isEnding() && isCurrentShopOwner(ctx->providers(), &actor);
    };
}

QCoro::Task<void> requireLegacySecurity(platform::EngineContext* ctx, ShopAuthAccountPtr account,
                                        std::function<bool()> allowed) {
    // A missing account is refused along with a lost owner, before the account is read below.
    if (!allowed() || !account) throw platform::StateError(kDataChanged);
    // The partner shop never uses the cloud password.
    if (account->storeId == QLatin1String(settings::kPartnerStoreId)) co_return;
    const auto service = ctx->get<SecurityServices>().passwordAuth();
    // The service is asked even though the device's own flag is off, because the shop may have
    // been enrolled from another device since.
    const bool enrolled = co_await service->isEnrolled(account->storeId);
    // Repeated because the user may have changed during the wait, and tested before the enrolment
    // answer so that a new user does not get a message meant for the old one.
    if (!allowed()) throw platform::StateError(kDataChanged);
    // Changing the password only on this device would leave it different from the one the cloud
    // holds, so the owner has to sign in again first.
    if (enrolled) throw platform::StateError(kEnrolledElsewhere);
}

QCoro::Task<void> saveCloudSecurity(platform::EngineContext* ctx, StoreSession session,
                                    ShopAuthAccountPtr account, ShopPasswordSession confirmed,
                                    std::function<bool()> allowed,
                                    std::optional<QString> newPassword,
                                    std::optional<bool> newTotpEnabled,
                                    std::optional<QString> newTotpSecret) {
    if (!allowed()) actorChanged();
    const auto service = ctx->get<SecurityServices>().passwordAuth();
    const QString principal = confirmed.principalUid;
    // The empty id is refused by itself, as it would equal an empty current uid. The remaining
    // tests make sure the confirmation is for this sign-in, this shop and this owner, and not for
    // one that took over during the update.
    if (principal.isEmpty() || service->currentUid() != principal ||
        confirmed.storeId != session.storeId || confirmed.ownerStaffId != session.staffId)
        actorChanged();
    // Handed to both writes below, so each can stop if the owner leaves or the service's user
    // changes partway.
    const std::function<bool()> stillSaving = [allowed, service, principal] {
        return allowed() && service->currentUid() == principal;
    };
    SessionPersistence& persistence = ctx->get<SessionPersistence>();
    ShopAuthStore& accounts = ctx->get<ShopAuthStore>();
    const bool saved = co_await persistence.saveVerifiedShop(session, stillSaving, principal,
                                                             confirmed.credentialVersion);
    // A session that was not saved ends the work here, so the account does not get security data
    // that the saved session lacks.
    if (!saved || !stillSaving()) actorChanged();
    // The optional values say what else changed: the password card passes its new password and
    // leaves both TOTP arguments at their defaults.
    co_await accounts.applyVerifiedPasswordSecurity(stillSaving, account, confirmed,
                                                    std::move(newPassword), newTotpEnabled,
                                                    std::move(newTotpSecret));
}

// Returned without a parent and not yet shown, so the caller has to open it and see to its
// lifetime.
QDialog* ownerAccessChangedDialog() {
    auto* dialog = new QDialog;
    QVBoxLayout* content = authkit::frameDialog(dialog, QStringLiteral("สิทธิ์หรือผู้ใช้เปลี่ยนแล้ว"), 420,
                                                false, QStringLiteral("owner_access_changed"));
    authkit::addText(content, dialog, QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("owner_access_changed_close"));
    close->setOnPressed([dialog] { authkit::closeDialog(dialog, platform::RouteResult()); });
    buttons->addWidget(close);
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(buttons);
    return dialog;
}

QLabel* securityText(const QString& text, QWidget* parent, int size, int weight, QRgb color) {
    auto* label = new QLabel(text, parent);
    // Wrapping lets long explanations grow downwards instead of widening the card.
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

void showSecurityNotice(QWidget* card, const QString& text) {
    // Null is accepted because coroutines call this after waits during which the page may have
    // been destroyed.
    if (card) showStaffNotice(card, text, kSecurityNoticeMs);
}

// An exception_ptr cannot be inspected directly, so it is thrown again to sort it by type. It must
// not be null; the callers pass std::current_exception() from inside a catch block, where one is
// present.
QString securityFailureType(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Ex& e) {
        return e.toString();  // the reason, never a secret
    } catch (...) {
        // For other exceptions just the type name is given, as their messages could contain
        // entered values.
        return platform::errorTypeName(std::current_exception());
    }
}

}  // namespace korvanta
