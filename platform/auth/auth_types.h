#pragma once
// Values of the cloud sign-in service: the signed-in user, credentials,
// provider requests, ID token results and the typed sign-in error.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "platform/async/listener_registration.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {

// Provider ids of the sign-in service.
inline constexpr const char* kGoogleProviderId = "google.com";
inline constexpr const char* kAppleProviderId = "apple.com";
// Sign-in provider named in the ID token of a custom-token session.
inline constexpr const char* kCustomSignInProvider = "custom";

// One linked provider of a user.
struct AuthUserInfo {
    QString providerId;
    QString uid;  // the provider's own account id
    QString email;
    QString displayName;

    Json toJson() const;
    static AuthUserInfo fromJson(const Json& j);
    bool operator==(const AuthUserInfo&) const = default;
};

struct AuthUser {
    QString uid;
    QString email;  // empty when none
    bool emailVerified = false;
    bool isAnonymous = false;
    QString displayName;  // empty when none
    std::vector<AuthUserInfo> providers;

    bool hasProvider(const QString& providerId) const;
    const AuthUserInfo* provider(const QString& providerId) const;
    Json toJson() const;
    static AuthUser fromJson(const Json& j);
    bool operator==(const AuthUser&) const = default;
};

// A credential of an outside provider: a Google credential (ID token and/or
// access token) or an OAuth credential (ID token, raw nonce, access token).
struct AuthCredential {
    QString providerId;
    QString idToken;
    QString accessToken;
    QString rawNonce;

    static AuthCredential google(QString idToken, QString accessToken = {});
    static AuthCredential oauth(QString providerId, QString idToken, QString rawNonce,
                                QString accessToken = {});
};

// The service's own sign-in flow for a provider.
struct AuthProviderRequest {
    QString providerId;
    QStringList scopes;
    std::vector<std::pair<QString, QString>> customParameters;
};

struct IdTokenResult {
    QString token;
    Json claims = Json::object();  // every claim of the token, custom ones included
    QString signInProvider;
    DateTime issuedAt;
    DateTime expiresAt;
    DateTime authTime;
};

struct AuthSignInResult {
    AuthUser user;
    // Sign in with Apple hands out an authorisation code with the credential.
    std::optional<QString> authorizationCode;
};

// A failure of the sign-in service. Codes are the service's lower-case
// names ("invalid-credential", "network-request-failed", "canceled", ...).
class AuthError : public PlatformError {
public:
    AuthError(QString code, QString message = {});
    // "[auth/<code>] <message>"
    QString toString() const override;
};

using AuthStateListener = std::function<void(const std::optional<AuthUser>&)>;
using AuthUidListener = std::function<void(const QString& uid)>;
using AuthErrorListener = std::function<void(const AuthError&)>;

using AuthListenerRegistration = ListenerRegistration;

}  // namespace korvanta::platform
