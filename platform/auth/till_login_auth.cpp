/*
 * Asks the shop server which login the till's connection uses and turns the answer into a
 * signed-in user and an ID token. Sign-in does that work, and both a reload and a forced token
 * refresh run it again, but only while a user is set. User changes go through one setter, which
 * stores the user and tells the listeners. The other ways to sign in, reauthenticate, revoke or
 * delete end in one shared refusal that the caller meets when awaiting.
 */
#include "platform/auth/till_login_auth.h"

#include <QDateTime>
#include <type_traits>

#include "platform/cloud/cloud_error.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/log/log.h"

namespace korvanta::platform {

namespace {

AuthError noUser() {
    return AuthError(QStringLiteral("no-current-user"), QStringLiteral("No user is signed in."));
}

AuthError notAllowed() {
    return AuthError(QStringLiteral("operation-not-allowed"),
                     QStringLiteral("A till signs in on its shop server login only."));
}

// Fails from inside a task, as a network client's refusal would.
template <typename T>
QCoro::Task<T> refused() {
    throw notAllowed();
    // Never reached, but a co_return in the body makes this function a coroutine. Without it the
    // throw would leave the call itself instead of the awaited task. A void task takes no value,
    // hence the two branches.
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

}  // namespace

TillLoginAuth::TillLoginAuth(std::shared_ptr<PgCloudServer> server, Timers& timers)
    : server_(std::move(server)), timers_(&timers) {
    // Tests the member, because the parameter has already been moved from and is null here.
    if (!server_) throw ArgumentError(QStringLiteral("server: must not be null"));
}

TillLoginAuth::~TillLoginAuth() = default;

QCoro::Task<AuthSignInResult> TillLoginAuth::signInWithTillLogin() {
    // This object can be destroyed while the server is being asked. The weak pointer shows that
    // afterwards, and the local server pointer keeps the server alive until the answer arrives.
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<PgCloudServer> server = server_;
    PgTillIdentity me;
    try {
        me = co_await server->whoAmI();
    } catch (const CloudError& e) {
        // With the object gone, setUser would touch dead members, so the error goes on unchanged.
        if (alive.expired()) throw;
        debugLog(QStringLiteral("till sign-in failed (%1)")
                     .arg(QString::fromLatin1(cloudErrorCodeName(e.errorCode()))));
        // Only a refusal of the login itself signs the till out. After other cloud errors the user
        // and the last token stay, so a lost connection does not end the session.
        if (e.is(CloudErrorCode::Unauthenticated) || e.is(CloudErrorCode::PermissionDenied)) {
            setUser(std::nullopt);
            throw AuthError(QStringLiteral("user-disabled"),
                            QStringLiteral("This till is no longer joined to its shop server."));
        }
        throw AuthError(QStringLiteral("network-request-failed"),
                        QStringLiteral("The shop server cannot be reached."));
    }
    if (alive.expired())
        throw AuthError(QStringLiteral("app-deleted"),
                        QStringLiteral("The sign-in client is gone."));
    const DateTime now = DateTime::fromQDateTime(QDateTime::currentDateTimeUtc());
    // The token is filled in before setUser, so a listener that asks for idToken gets the one for
    // this sign-in.
    token_ = IdTokenResult{};
    // Not a secret: the server checks the connection's own login, never this.
    token_.token = QStringLiteral("shop-server:") + me.login;
    token_.claims = Json{{"shopId", me.shop.toStdString()}, {"tillOwner", me.owner}};
    token_.signInProvider = QLatin1String(kTillLoginSignInProvider);
    token_.issuedAt = now;
    token_.authTime = now;
    // 3600 s times 1,000,000 is 3,600,000,000 microseconds, so the token expires one hour after
    // now.
    token_.expiresAt = DateTime::fromMicros(now.micros() + 3600LL * 1000000, true);
    AuthUser user;
    user.uid = me.login;
    setUser(user);
    co_return AuthSignInResult{user, std::nullopt};
}

void TillLoginAuth::setUser(std::optional<AuthUser> user) {
    // A repeated sign-in on the same login notifies nobody. The claims live in the token, so a
    // changed shop or owner flag alone does not reach listeners either.
    if (user_ == user) return;
    user_ = std::move(user);
    listeners_.notifyAll(user_);
}

AuthListenerRegistration TillLoginAuth::listenAuthState(AuthStateListener onChange,
                                                        AuthErrorListener) {
    return listeners_.add(std::move(onChange), user_);
}

QCoro::Task<void> TillLoginAuth::reload() {
    if (!user_) throw noUser();
    co_await signInWithTillLogin();
}

QCoro::Task<IdTokenResult> TillLoginAuth::idToken(bool forceRefresh) {
    if (!user_) throw noUser();
    if (forceRefresh) co_await signInWithTillLogin();
    // The refresh may suspend, and the user may be cleared, for example by a sign-out, before this
    // line runs.
    if (!user_) throw noUser();
    co_return token_;
}

QCoro::Task<AuthSignInResult> TillLoginAuth::signInWithCustomToken(QString) {
    co_return co_await refused<AuthSignInResult>();
}
QCoro::Task<AuthSignInResult> TillLoginAuth::signInWithCredential(AuthCredential) {
    co_return co_await refused<AuthSignInResult>();
}
QCoro::Task<AuthSignInResult> TillLoginAuth::signInWithProvider(AuthProviderRequest) {
    co_return co_await refused<AuthSignInResult>();
}
QCoro::Task<AuthSignInResult> TillLoginAuth::reauthenticateWithCredential(AuthCredential) {
    co_return co_await refused<AuthSignInResult>();
}
QCoro::Task<AuthSignInResult> TillLoginAuth::reauthenticateWithProvider(AuthProviderRequest) {
    co_return co_await refused<AuthSignInResult>();
}
QCoro::Task<void> TillLoginAuth::revokeTokenWithAuthorizationCode(QString) {
    co_await refused<void>();
}
QCoro::Task<void> TillLoginAuth::deleteCurrentUser() { co_await refused<void>(); }

QCoro::Task<void> TillLoginAuth::signOut() {
    // token_ keeps its old content; idToken tests user_ first, so it is not handed out after this.
    setUser(std::nullopt);
    co_return;
}

}  // namespace korvanta::platform
