#pragma once
// One client of the in-process sign-in service: the CloudAuth of one engine
// over a LocalAuthBackend that other clients may share. The client keeps
// its signed-in session in the backend under its name, so a restart with a
// file-backed backend finds the same user signed in.
//
// Every operation completes on a later turn of the event loop (through the
// engine's Timers), as a network service would. Faults, for tests: the next
// `times` operations of a kind fail with an AuthError of the given code.

#include <QObject>
#include <map>
#include <memory>

#include "platform/auth/auth_state_listeners.h"
#include "platform/auth/cloud_auth.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

enum class LocalAuthOp { SignIn, Reauthenticate, Reload, IdToken, Revoke, Delete, SignOut };

class LocalAuth final : public CloudAuth {
public:
    // A sign-in older than this is not recent enough to delete the user.
    static constexpr qint64 kRecentLoginSec = 300;
    // A cached ID token is refreshed this long before it runs out.
    static constexpr qint64 kTokenRefreshMarginSec = 300;

    LocalAuth(std::shared_ptr<LocalAuthBackend> backend, Timers& timers,
              QString clientName = QStringLiteral("main"));
    ~LocalAuth() override;
    LocalAuth(const LocalAuth&) = delete;
    LocalAuth& operator=(const LocalAuth&) = delete;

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

    LocalAuthBackend& backend() { return *backend_; }
    const std::shared_ptr<LocalAuthBackend>& sharedBackend() const { return backend_; }
    const QString& clientName() const { return clientName_; }

    void injectError(LocalAuthOp op, const QString& code, int times = 1);
    void clearFaults() { faults_.clear(); }

private:
    QCoro::Task<void> hop(LocalAuthOp op);
    AuthUser requireUser() const;
    void setSession(std::optional<LocalAuthSession> session);
    AuthSignInResult startSession(const AuthUser& user, const QString& provider, Json claims,
                                  std::optional<QString> authorizationCode);
    AuthSignInResult reauthenticate(const QString& providerId,
                                    const LocalProviderIdentity& identity);
    void notifyAll();

    std::shared_ptr<LocalAuthBackend> backend_;
    Timers* timers_;
    QString clientName_;
    std::optional<LocalAuthSession> session_;
    std::optional<AuthUser> user_;
    std::optional<IdTokenResult> token_;
    AuthStateListeners listeners_;
    std::map<LocalAuthOp, std::vector<QString>> faults_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanta::platform
