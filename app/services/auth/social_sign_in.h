#pragma once
// Google and Apple sign-in of the shop owner. SocialAuthService signs the
// device in to the cloud authentication service and answers a small
// SocialAuthResult; a user's cancel answers none, never an error. Failures
// the user sees are StateErrors whose message is the Thai text to show.
//
// Google goes through a Google sign-in component (the desktop one reports
// itself unavailable, so the cloud service's own provider flow is used);
// Apple goes through the host's browser session on the channel
// "korvanta/apple_web_auth" (AppleDesktopWebAuth).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/async.h"
#include "platform/auth/cloud_auth.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Outcome of a Google or Apple sign-in.
struct SocialAuthResult {
    QString provider;  // "google" or "apple"
    QString email;     // trimmed, lower case, never empty
    std::optional<QString> ownerName;
    QString uid;  // the cloud uid (the Google account id in the component fallback)

    platform::Json toJson() const;
    static SocialAuthResult fromJson(const platform::Json& j);
    bool operator==(const SocialAuthResult&) const = default;
};

// ---- Google sign-in component ----------------------------------------------

enum class GoogleSignInFailureKind {
    canceled,
    interrupted,
    clientConfigurationError,
    providerConfigurationError,
    uiUnavailable,
    unknownError,
};
inline constexpr std::pair<GoogleSignInFailureKind, const char*> kGoogleSignInFailureKindNames[] = {
    {GoogleSignInFailureKind::canceled, "canceled"},
    {GoogleSignInFailureKind::interrupted, "interrupted"},
    {GoogleSignInFailureKind::clientConfigurationError, "clientConfigurationError"},
    {GoogleSignInFailureKind::providerConfigurationError, "providerConfigurationError"},
    {GoogleSignInFailureKind::uiUnavailable, "uiUnavailable"},
    {GoogleSignInFailureKind::unknownError, "unknownError"},
};

class GoogleSignInException : public platform::Error {
public:
    GoogleSignInException(GoogleSignInFailureKind kind, QString description = {});
    GoogleSignInFailureKind kind() const noexcept { return kind_; }
    QString codeName() const;
    const QString& description() const noexcept { return message_; }
    QString toString() const override;

private:
    GoogleSignInFailureKind kind_;
};

struct GoogleSignInAccount {
    QString id;
    QString email;
    QString displayName;
    QString idToken;  // empty when the component gave none
};

class GoogleSignInComponent {
public:
    virtual ~GoogleSignInComponent() = default;
    // Fails with GoogleSignInException.
    virtual QCoro::Task<void> initialize(QString clientId) = 0;
    virtual QCoro::Task<GoogleSignInAccount> authenticate(QStringList scopeHint) = 0;
};

// The desktop has no Google sign-in component of its own: it initialises
// and then reports itself unavailable.
class DesktopGoogleSignIn final : public GoogleSignInComponent {
public:
    QCoro::Task<void> initialize(QString clientId) override;
    QCoro::Task<GoogleSignInAccount> authenticate(QStringList scopeHint) override;
};

// ---- Apple sign-in through the host ----------------------------------------

inline constexpr const char* kAppleWebAuthChannel = "korvanta/apple_web_auth";

struct AppleDesktopCredential {
    QString idToken;
    QString authorizationCode;
    QString rawNonce;
    bool operator==(const AppleDesktopCredential&) const = default;
};

// One Apple sign-in: its state and raw nonce (32 secure random bytes each,
// unpadded base64url).
class AppleDesktopAuthRequest {
public:
    static constexpr int kMaxCallbackLength = 16000;
    static constexpr int kMaxIdTokenLength = 8192;
    static constexpr int kMaxCodeLength = 2048;

    AppleDesktopAuthRequest(QString state, QString rawNonce);
    static AppleDesktopAuthRequest random();

    const QString& state() const { return state_; }
    const QString& rawNonce() const { return rawNonce_; }
    // https://<Apple host>/auth/authorize?client_id&redirect_uri&response_type
    // &response_mode&scope&state&nonce (SHA-256 hex of the raw nonce).
    QUrl authorizeUri() const;
    // The app's callback for this request's state: the credential, none when
    // the user cancelled. FormatError for a callback that is not exactly
    // ours; StateError when Apple refused.
    std::optional<AppleDesktopCredential> acceptCallback(const QString& callbackUrl) const;

    // https://<web host>/auth/apple-desktop-callback
    static QString redirectUri();

private:
    QString state_;
    QString rawNonce_;
};

class AppleDesktopWebAuth {
public:
    static constexpr qint64 kSignInTimeoutMs = 300000;

    AppleDesktopWebAuth(platform::ChannelRegistry& channels, platform::Timers& timers);
    // The credential, or none when the user cancelled. Always sends
    // `cancel {state}` to the host once the outcome is settled.
    QCoro::Task<std::optional<AppleDesktopCredential>> signIn();

private:
    platform::MethodChannel channel_;
    platform::Timers* timers_;
};

// ---- the service -----------------------------------------------------------

class SocialAuthService {
public:
    static constexpr qint64 kResumeTimeoutMs = 10000;

    using AuthSource = std::function<std::shared_ptr<platform::CloudAuth>()>;

    // The engine's cloud authentication (looked up at each use), the desktop
    // Google component and the engine's channels.
    explicit SocialAuthService(platform::EngineContext& ctx);
    SocialAuthService(AuthSource auth, std::shared_ptr<GoogleSignInComponent> google,
                      platform::ChannelRegistry& channels, platform::Timers& timers);

    QCoro::Task<std::optional<SocialAuthResult>> signInWithGoogle();
    // The same flow, for the recovery and deletion screens.
    QCoro::Task<std::optional<SocialAuthResult>> signInWithGoogleForRecovery();
    QCoro::Task<std::optional<SocialAuthResult>> signInWithApple();
    // The Google owner already signed in on this device, checked afresh;
    // none on any mismatch, failure or after 10 s.
    QCoro::Task<std::optional<SocialAuthResult>> resumeGoogleOwner(QString ownerUid);

    bool googleInitialized() const { return state_->googleInitialized; }

    // The texts of a failed sign-in (details redacted). Advice on setting up
    // the cloud project goes to the debug log, never into the text.
    static QString googleErrorMessage(const GoogleSignInException& error);
    static QString cloudErrorMessage(const QString& code, const QString& message,
                                     const QString& providerName);
    // None when there is no user or its e-mail is blank.
    static std::optional<SocialAuthResult> fromCloudUser(
        const std::optional<platform::AuthUser>& user, const QString& provider);

    struct State {
        AuthSource auth;
        std::shared_ptr<GoogleSignInComponent> google;
        platform::ChannelRegistry* channels = nullptr;
        platform::Timers* timers = nullptr;
        bool googleInitialized = false;
    };

private:
    std::shared_ptr<State> state_;
};

inline const platform::Provider<SocialAuthService> socialAuthServiceProvider{
    "socialAuthService",
    [](platform::Ref& ref) { return std::make_shared<SocialAuthService>(ref.engine()); }};

}  // namespace korvanta
