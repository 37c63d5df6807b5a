#pragma once
// The device's client of the cloud shop-password functions. It sends the
// requests, validates every reply field by field, signs the device in with
// the returned custom token of the shop principal, checks the result again
// with the cloud, and refuses any outcome in which the signed-in cloud user
// changed underneath it. Failures are ShopPasswordAuthException reasons;
// the screens turn them into text.
//
// Operations that move the device's cloud sign-in (token acceptance, legacy
// preparation) run one at a time on a serial chain, and give up as
// "superseded" when a newer signIn, updateSecurity, recoverPassword or
// prepareLegacyLogin has started meanwhile.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/auth/shop_password_types.h"
#include "platform/async/async.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The caller's still-current check (same screen, session and owner). An
// empty function counts as always true.
using ShopPasswordCheck = std::function<bool()>;

// The platform operations the service is bound to, so that the service
// itself touches no platform class.
struct ShopPasswordAuthBindings {
    // Calls a callable function; answers its result data.
    std::function<QCoro::Task<platform::Json>(QString name, platform::Json data)> call;
    // Signs in with a custom token; answers the new user's uid, or none.
    std::function<QCoro::Task<std::optional<QString>>(QString token)> signInWithCustomToken;
    // The current user's uid; empty when signed out.
    std::function<QString()> currentUid;
    std::function<QCoro::Task<void>()> signOut;
    // The identity of the signed-in user; none when signed out.
    std::function<QCoro::Task<std::optional<ShopPasswordIdentity>>()> readIdentity;
    // The current uid on every change of the signed-in user (empty when
    // signed out); answers a function that stops the stream.
    std::function<std::function<void()>(std::function<void(const QString& uid)> onUid,
                                        std::function<void()> onError)>
        watchUid;
    // The cloud-scope gate of device-only shops.
    std::function<QCoro::Task<void>(QString storeId)> requireCloud;
    std::function<QCoro::Task<bool>(QString storeId)> isDeviceOnly;
};

// Optional changes of updateSecurity.
struct ShopPasswordSecurityChanges {
    std::optional<ShopPasswordLoginMode> loginMode;
    std::optional<QString> newOwnerPin;
    std::optional<QString> newPassword;
    std::optional<ShopPasswordTotp> newTotp;
};

class ShopPasswordAuthService {
public:
    // Time limit of the identity read of the legacy preparation.
    static constexpr qint64 kIdentityReadTimeoutMs = 10000;
    static constexpr int kMaxTextLength = 4096;
    static constexpr int kMinPasswordLength = 8;

    ShopPasswordAuthService(platform::Timers& timers, ShopPasswordAuthBindings bindings);

    // The engine's one instance, bound to its cloud client (looked up at each
    // use, so the client may come up later) and its device-only gate.
    static std::shared_ptr<ShopPasswordAuthService> cloud(platform::EngineContext& ctx);

    // "shop_" + first 20 hex digits of SHA-256(storeId) + "_" + the
    // credential version without hyphens.
    static QString principalUidFor(const QString& storeId, const QString& credentialVersion);
    static bool isCredentialVersion(const QString& text);

    QString currentUid() const;
    int generation() const;

    QCoro::Task<bool> isEnrolled(QString storeId);
    QCoro::Task<ShopPasswordSession> signIn(ShopPasswordCheck check, QString password,
                                            QString storeId,
                                            std::optional<QString> ownerPin = std::nullopt,
                                            std::optional<QString> totpCode = std::nullopt);
    QCoro::Task<ShopPasswordSession> verifySession(QString credentialVersion, QString storeId);
    QCoro::Task<ShopPasswordEnrollment> enroll(ShopPasswordCheck check, QString operationId,
                                               QString ownerPin, QString ownerStaffId,
                                               QString ownerStaffName, QString password,
                                               QString storeId, ShopPasswordTotp totp);
    QCoro::Task<ShopPasswordSession> updateSecurity(ShopPasswordCheck check,
                                                    QString currentPassword, QString ownerPin,
                                                    QString storeId,
                                                    std::optional<QString> totpCode,
                                                    ShopPasswordSecurityChanges changes = {});
    QCoro::Task<ShopPasswordSession> recoverPassword(ShopPasswordCheck check,
                                                     ShopPasswordLoginMode loginMode,
                                                     QString newPassword, QString operationId,
                                                     QString ownerPin, QString storeId,
                                                     QString totpCode);
    // True when it signed out a stale shop principal of another store.
    QCoro::Task<bool> prepareLegacyLogin(ShopPasswordCheck check, QString storeId);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// The engine's shared ShopPasswordAuthService.
inline const platform::Provider<ShopPasswordAuthService> shopPasswordAuthServiceProvider{
    "shopPasswordAuthService",
    [](platform::Ref& ref) { return ShopPasswordAuthService::cloud(ref.engine()); }};

}  // namespace korvanta
