#pragma once
// The stored shop session and its restore at start, and the read of the
// back-office administrator's session. One per engine: every write of the
// shop-session key goes through this engine's session write chain.
//
// A stored shop session may carry the marks of a cloud verification of the
// owner (verifiedFirebaseOwnerUid, serverCredentialVersion,
// verifiedSessionWriteId). Plain saves of the same shop keep them; a save of
// another shop drops them. A marked session is restored only while the same
// cloud user is signed in and, for the shop-password factor, while the
// cloud still confirms its credential.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/session_records.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The caller's still-authorised check of a verified save; a check that
// throws counts as false.
using SessionAuthorization = std::function<bool()>;

class SessionPersistence {
public:
    explicit SessionPersistence(platform::EngineContext& ctx);
    ~SessionPersistence();
    SessionPersistence(const SessionPersistence&) = delete;
    SessionPersistence& operator=(const SessionPersistence&) = delete;

    static constexpr const char* kShopKey = "korvanta_shop_session_v1";
    static constexpr const char* kSuperAdminKey = "korvanta_superadmin_session_v1";
    static constexpr const char* kOwnerUidKey = "verifiedFirebaseOwnerUid";
    static constexpr const char* kCredentialVersionKey = "serverCredentialVersion";
    static constexpr const char* kWriteIdKey = "verifiedSessionWriteId";
    // Owner ids of the cloud shop-password principal begin with this.
    static constexpr const char* kShopPrincipalPrefix = "shop_";

    // Restore waits at most this long for the first cloud sign-in state ...
    static constexpr qint64 kAuthStateTimeoutMs = 5000;
    // ... and at most this long for the cloud's check of the credential.
    static constexpr qint64 kCredentialCheckTimeoutMs = 10000;

    // UUID shape, either case.
    static bool isCredentialVersion(const QString& text);

    // Completes when saved; never fails (failures are logged).
    QCoro::Task<void> saveShop(StoreSession session);
    // True when saved and still authorised. Refuses (false, nothing written)
    // a blank owner id or store id, a demo store, a mistyped credential
    // version, a fenced (deleted) shop and a failing check; undoes its own
    // write when the check fails after writing.
    QCoro::Task<bool> saveVerifiedShop(
        StoreSession session, SessionAuthorization stillAuthorized, QString ownerUid,
        std::optional<QString> serverCredentialVersion = std::nullopt);
    // The restored session, or none for a missing, invalid, fenced or no
    // longer trusted one. A demo session comes back moved to today's demo
    // day (and is saved so). Never fails.
    QCoro::Task<std::optional<StoreSession>> loadShop();
    // Completes when removed; never fails (failures are logged).
    QCoro::Task<void> clearShop();
    // Never fails.
    QCoro::Task<std::optional<SuperAdminSession>> loadSuperAdmin();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace korvanta
