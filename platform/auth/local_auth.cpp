/*
 * Plays the sign-in service for one client, on a backend that keeps the users and the saved
 * sessions. Each asynchronous operation first passes hop(), which waits a turn of the event loop
 * and throws an injected fault if one is queued; conditions are checked after that, against the
 * state at that moment. Later session changes go through setSession(), which keeps session_, user_
 * and token_ in step with the backend, and notifyAll() follows where a user signs in or out.
 */
#include "platform/auth/local_auth.h"

#include "platform/async/async.h"
#include "platform/json/json.h"

namespace korvanta::platform {

namespace {

// One turn of the event loop, as a network round trip; fails when the
// client was destroyed meanwhile.
QCoro::Task<void> turn(Timers* timers, std::weak_ptr<int> alive) {
    // Both arguments are held by the coroutine itself, so nothing here reads the client, which may
    // be destroyed during the delay.
    co_await delay(*timers, 0);
    if (alive.expired())
        throw AuthError(QStringLiteral("app-deleted"),
                        QStringLiteral("The sign-in client is gone."));
}

AuthError noUser() {
    return AuthError(QStringLiteral("no-current-user"), QStringLiteral("No user is signed in."));
}

}  // namespace

LocalAuth::LocalAuth(std::shared_ptr<LocalAuthBackend> backend, Timers& timers, QString clientName)
    : backend_(std::move(backend)), timers_(&timers), clientName_(std::move(clientName)) {
    if (!backend_) throw ArgumentError(QStringLiteral("backend: must not be null"));
    session_ = backend_->savedSession(clientName_);
    if (session_) user_ = backend_->user(session_->uid);
    // A saved session whose user is gone is dropped, so the client starts with both a session and
    // a user or with neither.
    if (!user_) session_.reset();
}

LocalAuth::~LocalAuth() = default;

// Faults queue per operation and are used up in order. Injecting "canceled" twice for SignIn fails
// the next two sign-ins, whichever of the three methods they use, and the third goes through. Zero
// times adds nothing.
void LocalAuth::injectError(LocalAuthOp op, const QString& code, int times) {
    for (int i = 0; i < times; ++i) faults_[op].push_back(code);
}

QCoro::Task<void> LocalAuth::hop(LocalAuthOp op) {
    co_await turn(timers_, alive_);
    auto it = faults_.find(op);
    if (it != faults_.end() && !it->second.empty()) {
        // Copied because erase() ends the life of the front entry.
        const QString code = it->second.front();
        it->second.erase(it->second.begin());
        throw AuthError(code, QStringLiteral("Injected failure."));
    }
}

// The error listener is ignored. The new listener's first event carries user_ as it is now.
AuthListenerRegistration LocalAuth::listenAuthState(AuthStateListener onChange, AuthErrorListener) {
    return listeners_.add(std::move(onChange), user_);
}

void LocalAuth::notifyAll() { listeners_.notifyAll(user_); }

AuthUser LocalAuth::requireUser() const {
    if (!user_) throw noUser();
    return *user_;
}

// Saves first, so if that throws the state in memory is unchanged. The cached token belongs to the
// session being replaced and must go with it. Listeners are not told here; that is left to the
// caller.
void LocalAuth::setSession(std::optional<LocalAuthSession> session) {
    backend_->saveSession(clientName_, session);
    session_ = std::move(session);
    user_ = session_ ? backend_->user(session_->uid) : std::nullopt;
    token_.reset();
}

AuthSignInResult LocalAuth::startSession(const AuthUser& user, const QString& provider, Json claims,
                                         std::optional<QString> authorizationCode) {
    setSession(LocalAuthSession{user.uid, provider, std::move(claims), backend_->nowSec()});
    notifyAll();
    // Returns the user as setSession() re-read it from the backend, not the one passed in. The
    // listeners hear of it on a later turn, after this return.
    return AuthSignInResult{*user_, std::move(authorizationCode)};
}

QCoro::Task<void> LocalAuth::reload() {
    co_await hop(LocalAuthOp::Reload);
    const AuthUser current = requireUser();
    const auto fresh = backend_->user(current.uid);
    // A user removed from the backend ends the session here before the error is thrown, so the
    // caller that catches it is already signed out.
    if (!fresh) {
        setSession(std::nullopt);
        notifyAll();
        throw AuthError(QStringLiteral("user-not-found"),
                        QStringLiteral("The user no longer exists."));
    }
    user_ = fresh;
}

QCoro::Task<IdTokenResult> LocalAuth::idToken(bool forceRefresh) {
    co_await hop(LocalAuthOp::IdToken);
    if (!session_) throw noUser();
    const qint64 now = backend_->nowSec();
    // The margin renews a token shortly before it expires. Were it 300 seconds, a token expiring
    // at 4000 would be served up to 3699 and replaced from 3700 on.
    if (!forceRefresh && token_ &&
        token_->expiresAt.micros() / 1000000 - kTokenRefreshMarginSec > now) {
        IdTokenResult cached = *token_;
        co_return cached;
    }
    // The user's existence is checked only on the way to a new token; until then a cached one is
    // returned without asking the backend.
    if (!backend_->user(session_->uid)) {
        setSession(std::nullopt);
        notifyAll();
        throw AuthError(QStringLiteral("user-token-expired"),
                        QStringLiteral("The user no longer exists."));
    }
    IdTokenResult fresh = backend_->mintIdToken(*session_);
    token_ = fresh;
    user_ = backend_->user(session_->uid);
    co_return fresh;
}

QCoro::Task<AuthSignInResult> LocalAuth::signInWithCustomToken(QString token) {
    co_await hop(LocalAuthOp::SignIn);
    const LocalAuthSession s = backend_->acceptCustomToken(token);
    co_return startSession(*backend_->user(s.uid), s.signInProvider, s.customClaims, std::nullopt);
}

QCoro::Task<AuthSignInResult> LocalAuth::signInWithCredential(AuthCredential credential) {
    co_await hop(LocalAuthOp::SignIn);
    const LocalProviderIdentity identity = backend_->verifyCredential(credential);
    const AuthUser u = backend_->userForIdentity(credential.providerId, identity);
    // Provider sessions start with empty claims; only a custom token brings its own.
    co_return startSession(u, credential.providerId, Json::object(), identity.authorizationCode);
}

QCoro::Task<AuthSignInResult> LocalAuth::signInWithProvider(AuthProviderRequest provider) {
    co_await hop(LocalAuthOp::SignIn);
    const LocalProviderIdentity identity = backend_->runProviderFlow(provider);
    const AuthUser u = backend_->userForIdentity(provider.providerId, identity);
    co_return startSession(u, provider.providerId, Json::object(), identity.authorizationCode);
}

AuthSignInResult LocalAuth::reauthenticate(const QString& providerId,
                                           const LocalProviderIdentity& identity) {
    const AuthUser current = requireUser();
    // The link is checked before anything changes, so an identity that is unlinked or belongs to
    // another user fails with the session untouched.
    const auto linked = backend_->linkedUid(providerId, identity.providerUid);
    if (!linked || *linked != current.uid)
        throw AuthError(QStringLiteral("user-mismatch"),
                        QStringLiteral("The credential does not belong to the signed-in user."));
    backend_->userForIdentity(providerId, identity);
    LocalAuthSession s = *session_;
    s.authTimeSec = backend_->nowSec();
    s.signInProvider = providerId;
    s.customClaims = Json::object();
    // Keeps the uid but renews the sign-in time, which deleteCurrentUser() measures. It also drops
    // the cached token, so the next one is minted from the updated session. Listeners hear
    // nothing, as the same user stays signed in.
    setSession(s);
    return AuthSignInResult{*user_, identity.authorizationCode};
}

QCoro::Task<AuthSignInResult> LocalAuth::reauthenticateWithCredential(AuthCredential credential) {
    co_await hop(LocalAuthOp::Reauthenticate);
    // Checked here as well as in reauthenticate(), because the backend call below is an argument
    // and runs before that method's own check.
    requireUser();
    co_return reauthenticate(credential.providerId, backend_->verifyCredential(credential));
}

QCoro::Task<AuthSignInResult> LocalAuth::reauthenticateWithProvider(AuthProviderRequest provider) {
    co_await hop(LocalAuthOp::Reauthenticate);
    requireUser();
    co_return reauthenticate(provider.providerId, backend_->runProviderFlow(provider));
}

QCoro::Task<void> LocalAuth::revokeTokenWithAuthorizationCode(QString authorizationCode) {
    co_await hop(LocalAuthOp::Revoke);
    requireUser();
    if (authorizationCode.trimmed().isEmpty())
        throw AuthError(QStringLiteral("invalid-credential"),
                        QStringLiteral("The authorization code is empty."));
    backend_->revokeToken(QString::fromLatin1(kAppleProviderId), authorizationCode);
}

QCoro::Task<void> LocalAuth::deleteCurrentUser() {
    co_await hop(LocalAuthOp::Delete);
    const AuthUser current = requireUser();
    // A sign-in exactly kRecentLoginSec old still passes. Were the limit 300, a sign-in at 1000
    // would allow deletion up to 1300 and refuse it from 1301.
    if (backend_->nowSec() - session_->authTimeSec > kRecentLoginSec)
        throw AuthError(QStringLiteral("requires-recent-login"),
                        QStringLiteral("Sign in again before deleting the account."));
    backend_->removeUser(current.uid);
    setSession(std::nullopt);
    notifyAll();
}

QCoro::Task<void> LocalAuth::signOut() {
    co_await hop(LocalAuthOp::SignOut);
    // Signing out twice is no error, and the second call sends no event.
    if (!session_ && !user_) co_return;
    setSession(std::nullopt);
    notifyAll();
}

}  // namespace korvanta::platform
