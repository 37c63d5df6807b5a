#pragma once
// What the shop security cards share: the identity operations they call (one
// set per engine, ctx.get<SecurityServices>(); tests replace members), the
// still-allowed check of an account action, the gate before a change made on
// this device alone, the save of a change the cloud has confirmed, the
// access-changed dialog and the cards' top notices.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/session_records.h"
#include "app/services/auth/shop_auth_account.h"
#include "app/services/auth/shop_password_types.h"
#include "app/services/auth/social_sign_in.h"

class QDialog;
class QLabel;
class QObject;
class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ShopPasswordAuthService;

struct SecurityServices {
    SecurityServices() = default;
    explicit SecurityServices(platform::EngineContext& ctx);

    std::function<std::shared_ptr<ShopPasswordAuthService>()> passwordAuth;
    // None when the owner cancelled.
    std::function<QCoro::Task<std::optional<SocialAuthResult>>()> signInWithGoogle;
    std::function<QCoro::Task<std::optional<SocialAuthResult>>()> signInWithApple;
    std::function<QCoro::Task<bool>()> notificationsOptedIn;
    std::function<QCoro::Task<void>(bool)> setNotificationsOptedIn;
};

inline constexpr int kSecurityNoticeMs = 4000;

// True while card lives and isCurrentShopOwner holds for actor.
std::function<bool()> stillAllowedCheck(QPointer<QObject> card, platform::EngineContext* ctx,
                                        StoreSession actor);

// Completes when a change on this device alone may go ahead: a StateError
// when the check fails or there is no account, or when the cloud already
// holds the shop's password (a local change would split the two). The
// cloud's own failures propagate.
QCoro::Task<void> requireLegacySecurity(platform::EngineContext* ctx, ShopAuthAccountPtr account,
                                        std::function<bool()> allowed);

// Stores a change the cloud confirmed: the verified session, then the local
// account. ShopPasswordAuthException "actor_changed" whenever the signed-in
// cloud user, store or staff member no longer matches.
QCoro::Task<void> saveCloudSecurity(platform::EngineContext* ctx, StoreSession session,
                                    ShopAuthAccountPtr account, ShopPasswordSession confirmed,
                                    std::function<bool()> allowed,
                                    std::optional<QString> newPassword = std::nullopt,
                                    std::optional<bool> newTotpEnabled = std::nullopt,
                                    std::optional<QString> newTotpSecret = std::nullopt);

// The dialog shown in place of a security action's form once its owner is
// no longer signed in: "ปิด" ("owner_access_changed_close") closes it
// without a result. Object name "owner_access_changed".
QDialog* ownerAccessChangedDialog();

// A wrapping label of the cards' text (ink, 14, regular unless told).
QLabel* securityText(const QString& text, QWidget* parent, int size = 14, int weight = 400,
                     QRgb color = 0xFF172139);

// A top notice on card while it lives.
void showSecurityNotice(QWidget* card, const QString& text);

// The type of a failure for the log, never its text.
QString securityFailureType(std::exception_ptr error);

}  // namespace korvanta
