#pragma once
// The cloud sign-in of a till joined to a shop server: the signed-in user is
// the till's own database login, its claims the shop ("shopId") and the
// owner flag ("tillOwner") the server keeps for that login. Signing in asks
// the server who the login is; there is no other provider, so every other
// sign-in fails "operation-not-allowed". Who works at the till stays the
// local PIN sign-in.

#include <QCoro/QCoroTask>
#include <memory>

#include "platform/auth/auth_state_listeners.h"
#include "platform/auth/cloud_auth.h"

namespace korvanta::platform {

class PgCloudServer;
class Timers;

// Provider named in the ID token of a till's session.
inline constexpr const char* kTillLoginSignInProvider = "shop-server";

class TillLoginAuth final : public CloudAuth {
public:
    TillLoginAuth(std::shared_ptr<PgCloudServer> server, Timers& timers);
    ~TillLoginAuth() override;

    // Signs the till in on its login; fails "user-disabled" for a revoked
    // login and "network-request-failed" while the server cannot be reached.
    QCoro::Task<AuthSignInResult> signInWithTillLogin();

    std::optional<AuthUser> currentUser() const override { return user_; }
    AuthListenerRegistration listenAuthState(AuthStateListener onChange,
                                             AuthErrorListener onError = {}) override;
    QCoro::Task<void> reload() override;
    QCoro::Task<IdTokenResult> idToken(bool forceRefresh = false) override;
    QCoro::Task<AuthSignInResult> signInWithCustomToken(QString token) override;
    QCoro::Task<AuthSignInResult> signInWithCredential(AuthCredential credential) override;
    QCoro::Task<AuthSignInResult> signInWithProvider(AuthProviderRequest provider) override;
    QCoro::Task<AuthSignInResult> reauthenticateWithCredential(AuthCredential credential) override;
    QCoro::Task<AuthSignInResult> reauthenticateWithProvider(AuthProviderRequest provider) override;
    QCoro::Task<void> revokeTokenWithAuthorizationCode(QString authorizationCode) override;
    QCoro::Task<void> deleteCurrentUser() override;
    QCoro::Task<void> signOut() override;

private:
    void setUser(std::optional<AuthUser> user);

    std::shared_ptr<PgCloudServer> server_;
    Timers* timers_;
    std::optional<AuthUser> user_;
    IdTokenResult token_;
    AuthStateListeners listeners_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanta::platform
