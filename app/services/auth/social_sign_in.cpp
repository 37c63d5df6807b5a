/*
 * Signs a shop owner in with Google or Apple through the cloud auth service; each attempt ends in
 * a SocialAuthResult, an empty optional or an error. The service methods only start free
 * coroutines that hold the shared State by value, so a run can outlast the service object. Google
 * tries the local component first and falls back to the cloud's provider flow. Apple signs in on
 * the web through a platform channel, and the callback is checked before its credential goes to
 * the cloud. fromCloudUser turns the cloud's user into the result in each of these paths.
 */
#include "app/services/auth/social_sign_in.h"

#include <QSet>
#include <map>

#include "app/core/cloud_bootstrap.h"
#include "app/domain/build_settings.h"
#include "platform/crypto/crypto.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::AuthError;
using platform::Json;
using platform::StateError;
namespace json = platform::json;

namespace {

using StatePtr = std::shared_ptr<SocialAuthService::State>;

const QString kGoogle = QStringLiteral("google");
const QString kApple = QStringLiteral("apple");

// Text made only of blanks becomes empty, which is what the callers test for.
QString normalizedEmail(const QString& email) { return email.trimmed().toLower(); }

// Both codes mean the user gave up; the sign-in wrappers then answer with an empty optional
// instead of an error.
bool isCancelCode(const QString& code) {
    return code == QLatin1String("canceled") || code == QLatin1String("web-context-canceled");
}

// The source is asked anew for each sign-in, since it may yield null. The failure is an AuthError,
// so the wrappers turn it into a user text like any other cloud error.
std::shared_ptr<platform::CloudAuth> requireAuth(const StatePtr& st) {
    std::shared_ptr<platform::CloudAuth> auth = st->auth ? st->auth() : nullptr;
    if (!auth)
        throw AuthError(QStringLiteral("no-app"),
                        QStringLiteral("The cloud sign-in service is not running."));
    return auth;
}

// Parsed as a URL because the constant is a full address, while the advice on authorized domains
// needs the bare host.
QString webHostName() { return QUrl(QLatin1String(settings::kWebHost)).host(); }

// Set-up advice is for whoever configures the cloud project, not for the
// shop owner reading the message: it goes to the debug log only.
QString withSetupHint(QString userText, const QString& hint) {
    platform::debugLog(QStringLiteral("sign-in set-up hint: ") + hint);
    return userText;
}

// ---- Google ----------------------------------------------------------------

platform::AuthProviderRequest googleProviderRequest() {
    platform::AuthProviderRequest request;
    request.providerId = QLatin1String(platform::kGoogleProviderId);
    request.scopes = {QStringLiteral("email"), QStringLiteral("profile")};
    // Makes Google show its account chooser even when one account is already signed in, so the
    // owner can pick another.
    request.customParameters = {{QStringLiteral("prompt"), QStringLiteral("select_account")}};
    return request;
}

// The flag is set only after initialize has succeeded, so a failed attempt is repeated at the next
// sign-in.
QCoro::Task<void> ensureGoogle(StatePtr st) {
    if (st->googleInitialized) co_return;
    co_await st->google->initialize(QLatin1String(settings::kGoogleClientId));
    st->googleInitialized = true;
}

QCoro::Task<std::optional<SocialAuthResult>> googleFlow(StatePtr st) {
    // Stands outside the try block below, so a failed initialization ends the flow and does not
    // lead to the provider fallback.
    co_await ensureGoogle(st);
    GoogleSignInAccount account;
    // The failure is copied out of the handler because co_await is not allowed inside a catch
    // block, and the fallback has to await.
    std::optional<GoogleSignInException> componentFailure;
    try {
        account =
            co_await st->google->authenticate({QStringLiteral("email"), QStringLiteral("profile")});
    } catch (const GoogleSignInException& e) {
        // A cancel is the user's decision; falling back here would open a second sign-in right
        // after the first was closed.
        if (e.kind() == GoogleSignInFailureKind::canceled) throw;
        componentFailure = e;
    }
    if (componentFailure) {
        platform::debugLog(QStringLiteral("google sign-in component failed: ") +
                           componentFailure->codeName() + QStringLiteral(" ") +
                           platform::redactDetails(componentFailure->description()));
        auto auth = requireAuth(st);
        const platform::AuthSignInResult signedIn =
            co_await auth->signInWithProvider(googleProviderRequest());
        co_return SocialAuthService::fromCloudUser(signedIn.user, kGoogle);
    }
    // The cloud credential is built from the ID token alone, so without one there is nothing to
    // sign in with.
    if (account.idToken.isEmpty())
        throw StateError(withSetupHint(
            QStringLiteral("Google ไม่ส่งโทเคนกลับมา — ลองใหม่อีกครั้ง"),
            QStringLiteral("Google answered no ID token; check the app's SHA-1 in the cloud "
                           "project and its google-services.json")));
    auto auth = requireAuth(st);
    const platform::AuthSignInResult signedIn =
        co_await auth->signInWithCredential(platform::AuthCredential::google(account.idToken));
    // The cloud user's details win. The component's account is used only when the cloud gives no
    // user or no e-mail, and uid is then the component's account id, not a cloud uid.
    if (auto fromCloud = SocialAuthService::fromCloudUser(signedIn.user, kGoogle))
        co_return fromCloud;
    const QString email = normalizedEmail(account.email);
    // The result never carries an empty e-mail.
    if (email.isEmpty()) co_return std::nullopt;
    SocialAuthResult result;
    result.provider = kGoogle;
    result.email = email;
    if (!account.displayName.isEmpty()) result.ownerName = account.displayName;
    result.uid = account.id;
    co_return result;
}

// The flow is awaited inside the try so that its exceptions reach these handlers. A cancel leaves
// message unset and ends in an empty optional. A StateError, such as the one about the missing ID
// token, already holds a user text and passes through unchanged.
QCoro::Task<std::optional<SocialAuthResult>> signInWithGoogleOp(StatePtr st) {
    std::optional<QString> message;
    try {
        co_return co_await googleFlow(st);
    } catch (const GoogleSignInException& e) {
        if (e.kind() != GoogleSignInFailureKind::canceled)
            message = SocialAuthService::googleErrorMessage(e);
    } catch (const AuthError& e) {
        if (!isCancelCode(e.code()))
            message = SocialAuthService::cloudErrorMessage(e.code(), e.message(),
                                                           QStringLiteral("Google"));
    }
    if (message) throw StateError(*message);
    co_return std::nullopt;
}

// An empty credential means the user backed out, so the cloud service is not contacted at all.
QCoro::Task<std::optional<SocialAuthResult>> appleFlow(StatePtr st) {
    AppleDesktopWebAuth web(*st->channels, *st->timers);
    const std::optional<AppleDesktopCredential> credential = co_await web.signIn();
    if (!credential) co_return std::nullopt;
    auto auth = requireAuth(st);
    // The raw nonce goes along because Apple was sent only its SHA-256 hash: whoever verifies the
    // ID token hashes the raw value and compares it with the token's nonce claim.
    const platform::AuthSignInResult signedIn =
        co_await auth->signInWithCredential(platform::AuthCredential::oauth(
            QLatin1String(platform::kAppleProviderId), credential->idToken, credential->rawNonce,
            credential->authorizationCode));
    co_return SocialAuthService::fromCloudUser(signedIn.user, kApple);
}

// Only AuthError is translated here. Errors from the web step arrive as StateError with a finished
// user text and pass through.
QCoro::Task<std::optional<SocialAuthResult>> signInWithAppleOp(StatePtr st) {
    std::optional<QString> message;
    try {
        co_return co_await appleFlow(st);
    } catch (const AuthError& e) {
        if (!isCancelCode(e.code()))
            message = SocialAuthService::cloudErrorMessage(e.code(), e.message(),
                                                           QStringLiteral("Apple"));
    }
    if (message) throw StateError(*message);
    co_return std::nullopt;
}

// ---- resume ----------------------------------------------------------------

// Only the type: auth errors may carry tokens.
void logResumeFailure() {
    platform::debugLog(QStringLiteral("google sign-in resume failed (%1)")
                           .arg(platform::errorTypeName(std::current_exception())));
}

// Returns the signed-in cloud user only if it is still the expected owner. The conditions are
// tested before the first await and again after each one, because the user may change or the time
// limit may pass while this coroutine is suspended.
QCoro::Task<std::optional<SocialAuthResult>> resumeRun(StatePtr st, QString ownerUid,
                                                       std::shared_ptr<bool> timedOut) {
    try {
        std::shared_ptr<platform::CloudAuth> auth = st->auth ? st->auth() : nullptr;
        if (!auth) co_return std::nullopt;
        const auto matching = [&]() -> std::optional<platform::AuthUser> {
            // The flag covers a run that is still going after resumeOp has given up: from then on
            // it finds no match and ends empty.
            if (*timedOut || ownerUid.trimmed().isEmpty()) return std::nullopt;
            std::optional<platform::AuthUser> user = auth->currentUser();
            if (!user) return std::nullopt;
            // The uid must match exactly; trimming above serves only to detect a blank one. An
            // anonymous user, an unverified or blank e-mail, or an account without the Google
            // provider is no match.
            if (user->uid == ownerUid && !user->isAnonymous && user->emailVerified &&
                !user->email.trimmed().isEmpty() &&
                user->hasProvider(QLatin1String(platform::kGoogleProviderId)))
                return user;
            return std::nullopt;
        };
        if (!matching()) co_return std::nullopt;
        co_await auth->reload();
        if (!matching()) co_return std::nullopt;
        // The token is not handed on. Getting a non-blank one shows that the session can still be
        // used.
        const platform::IdTokenResult token = co_await auth->idToken(true);
        const std::optional<platform::AuthUser> user = matching();
        if (!user || token.token.trimmed().isEmpty()) co_return std::nullopt;
        co_return SocialAuthService::fromCloudUser(user, kGoogle);
    } catch (...) {
        logResumeFailure();
    }
    co_return std::nullopt;
}

// Failures do not reach the caller: a timeout or another error is logged by type and ends in an
// empty optional, just like an owner who does not match.
QCoro::Task<std::optional<SocialAuthResult>> resumeOp(StatePtr st, QString ownerUid) {
    // Held by shared pointer because resumeRun may still read it after this coroutine has
    // finished.
    auto timedOut = std::make_shared<bool>(false);
    try {
        co_return co_await platform::withTimeout(*st->timers, resumeRun(st, ownerUid, timedOut),
                                                 SocialAuthService::kResumeTimeoutMs);
    } catch (...) {
        logResumeFailure();
        *timedOut = true;
    }
    co_return std::nullopt;
}

// ---- Apple callback --------------------------------------------------------

QString formDecode(QString part) {
    // Must come before percent-decoding: a+b%2Bc becomes "a b+c", while the reverse order would
    // turn the encoded plus into a space as well.
    part.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// The channel is taken by value and the request lives in the coroutine frame, so the run does not
// depend on the AppleDesktopWebAuth object that started it. The timers are a plain pointer and
// must outlive the run. Failures are stored first and rethrown at the end, because the cancel call
// must be awaited on each path and co_await is not allowed in a handler.
QCoro::Task<std::optional<AppleDesktopCredential>> appleWebSignIn(platform::MethodChannel channel,
                                                                  platform::Timers* timers) {
    const AppleDesktopAuthRequest request = AppleDesktopAuthRequest::random();
    std::optional<AppleDesktopCredential> result;
    std::exception_ptr failure;
    try {
        platform::ChannelMap args{
            {QStringLiteral("url"), request.authorizeUri().toString(QUrl::FullyEncoded)},
            {QStringLiteral("state"), request.state()}};
        const platform::ChannelValue answer = co_await platform::withTimeout(
            *timers,
            channel.invokeMethod(QStringLiteral("signIn"), platform::ChannelValue(std::move(args))),
            AppleDesktopWebAuth::kSignInTimeoutMs);
        // An answer that is not text leaves result empty, which the caller sees as a cancelled
        // sign-in.
        if (answer.isText()) result = request.acceptCallback(answer.toText());
    } catch (const platform::TimeoutError&) {
        failure =
            std::make_exception_ptr(StateError(QStringLiteral("Apple Login หมดเวลา กรุณาลองใหม่")));
    } catch (const platform::MissingPluginError&) {
        failure = std::make_exception_ptr(
            StateError(QStringLiteral("กรุณาอัปเดตแอป Mac ก่อนใช้ Apple Login")));
    } catch (const platform::PlatformError& e) {
        // A cancel sets neither failure nor result, so the function ends with an empty optional.
        if (e.code() != QLatin1String("canceled"))
            failure = std::make_exception_ptr(
                StateError(QStringLiteral("เปิด Apple Login ไม่สำเร็จ กรุณาลองใหม่")));
    } catch (const platform::FormatError&) {
        // The reason given by acceptCallback is dropped in favour of one general text for the
        // user.
        failure = std::make_exception_ptr(
            StateError(QStringLiteral("ยืนยันผล Apple Login ไม่ได้ กรุณาลองใหม่")));
    } catch (...) {
        // Also takes the StateError that acceptCallback throws when Apple reports an error; its
        // text is kept as it is.
        failure = std::current_exception();
    }
    // The host must not keep a browser session or a pending answer for a
    // finished sign-in.
    try {
        // Sent after success as well as after failure, with the state telling the host which
        // sign-in is over. Errors of this call are swallowed so that they cannot replace the real
        // outcome.
        platform::ChannelMap cancelArgs{{QStringLiteral("state"), request.state()}};
        co_await channel.invokeMethod(QStringLiteral("cancel"),
                                      platform::ChannelValue(std::move(cancelArgs)));
    } catch (const std::exception&) {
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

}  // namespace

// ---- records ---------------------------------------------------------------

Json SocialAuthResult::toJson() const {
    Json j{{"provider", platform::jsonText(provider)}, {"email", platform::jsonText(email)}};
    // A missing name is written as an explicit null, so the key is present in each record.
    j["ownerName"] = ownerName ? platform::jsonText(*ownerName) : Json(nullptr);
    j["uid"] = platform::jsonText(uid);
    return j;
}

// Reads the keys toJson writes, so both must change together. Only ownerName may be missing.
SocialAuthResult SocialAuthResult::fromJson(const Json& j) {
    SocialAuthResult r;
    r.provider = json::requireText(j, "provider");
    r.email = json::requireText(j, "email");
    r.ownerName = json::optText(j, "ownerName");
    r.uid = json::requireText(j, "uid");
    return r;
}

GoogleSignInException::GoogleSignInException(GoogleSignInFailureKind kind, QString description)
    : platform::Error(std::move(description)), kind_(kind) {}

QString GoogleSignInException::codeName() const {
    return QLatin1String(json::enumName(kind_, kGoogleSignInFailureKindNames));
}

// Leaves out the description, which may hold details that other code passes through redactDetails
// first.
QString GoogleSignInException::toString() const {
    return QStringLiteral("GoogleSignInException(") + codeName() + QLatin1Char(')');
}

// Succeeds without doing anything, so that googleFlow gets past ensureGoogle and on to
// authenticate.
QCoro::Task<void> DesktopGoogleSignIn::initialize(QString) { co_return; }

// The co_return after the throw is never reached, but it makes this a coroutine, so the error
// surfaces where the task is awaited. Its kind is not canceled, which sends googleFlow to the
// cloud's provider flow.
QCoro::Task<GoogleSignInAccount> DesktopGoogleSignIn::authenticate(QStringList) {
    throw GoogleSignInException(GoogleSignInFailureKind::uiUnavailable,
                                QStringLiteral("Google sign-in is not available on this desktop."));
    co_return GoogleSignInAccount{};
}

// ---- Apple request ---------------------------------------------------------

AppleDesktopAuthRequest::AppleDesktopAuthRequest(QString state, QString rawNonce)
    : state_(std::move(state)), rawNonce_(std::move(rawNonce)) {}

// Two independent values of 32 random bytes each: the state ties the callback to this request, the
// nonce ties the ID token to it.
AppleDesktopAuthRequest AppleDesktopAuthRequest::random() {
    return AppleDesktopAuthRequest(
        platform::crypto::base64UrlEncode(platform::secureRandomBytes(32), false),
        platform::crypto::base64UrlEncode(platform::secureRandomBytes(32), false));
}

// Apple accepts only return addresses registered for the services id, so a change of host or path
// has to be made there too.
QString AppleDesktopAuthRequest::redirectUri() {
    return QLatin1String(settings::kWebHost) + QStringLiteral("/auth/apple-desktop-callback");
}

// Apple demands form_post when name or e-mail is requested, so its answer is posted to the web
// host at redirectUri. acceptCallback expects the fields later, in the fragment of the app's own
// callback address.
QUrl AppleDesktopAuthRequest::authorizeUri() const {
    const std::pair<const char*, QString> params[] = {
        {"client_id", QLatin1String(settings::kAppleServicesId)},
        {"redirect_uri", redirectUri()},
        {"response_type", QStringLiteral("code id_token")},
        {"response_mode", QStringLiteral("form_post")},
        {"scope", QStringLiteral("email name")},
        {"state", state_},
        {"nonce", platform::crypto::sha256Hex(rawNonce_)},
    };
    // Values are encoded one by one, so a character such as & inside a value cannot start a new
    // parameter; "code id_token" goes out as code%20id_token.
    QByteArray query;
    for (const auto& [key, value] : params) {
        if (!query.isEmpty()) query += '&';
        query += QByteArray(key) + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QLatin1String(settings::kAppleAuthHost));
    url.setPath(QStringLiteral("/auth/authorize"));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// Checks size, destination, state and content in that order. An empty optional means the user
// declined, FormatError a malformed or foreign answer, and StateError another error reported by
// Apple.
std::optional<AppleDesktopCredential> AppleDesktopAuthRequest::acceptCallback(
    const QString& callbackUrl) const {
    if (callbackUrl.size() > kMaxCallbackLength)
        throw platform::FormatError(QStringLiteral("Apple response size"));
    const QUrl url(callbackUrl, QUrl::StrictMode);
    // Only the app's scheme, the host "callback" and a fragment are accepted. Even a single slash
    // as path is refused, as are a query, user info and a port; port() is -1 when none is given.
    if (!url.isValid() || url.scheme() != QLatin1String(settings::kAppleCallbackScheme) ||
        url.host() != QLatin1String("callback") || !url.path().isEmpty() || url.hasQuery() ||
        !url.userInfo().isEmpty() || url.port() != -1)
        throw platform::FormatError(QStringLiteral("Apple callback destination"));

    const auto stateError = [] {
        return platform::FormatError(QStringLiteral("Apple callback state"));
    };
    std::map<QString, QString> fields;
    // Taken still encoded and decoded only after the split, so an encoded & or = inside a value
    // does not break it apart.
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    for (const QString& part : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first = separates: a=b=c gives key a with value b=c. A part without = becomes a
        // key with an empty value.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = formDecode(eq < 0 ? part : part.left(eq));
        const QString value = eq < 0 ? QString() : formDecode(part.mid(eq + 1));
        // emplace does not overwrite, so a repeated key is refused instead of one of its values
        // being chosen.
        if (!fields.emplace(key, value).second) throw stateError();
    }
    const auto get = [&fields](const char* key) -> std::optional<QString> {
        auto it = fields.find(QLatin1String(key));
        if (it == fields.end()) return std::nullopt;
        return it->second;
    };
    // A missing state is an empty optional, which equals no text, so it fails as well. The test
    // comes before the other fields are read, so an answer to a different request is not acted on,
    // not even as a cancel.
    if (get("state") != state_) throw stateError();

    const auto idToken = get("id_token");
    const auto code = get("code");
    if (const auto error = get("error")) {
        // An answer is either an error or a credential; one that holds both is refused instead of
        // being read either way.
        if (idToken || code)
            throw platform::FormatError(QStringLiteral("Apple mixed error response"));
        // Both codes mean that the user declined, so they count as a cancel and not as a failure.
        if (*error == QLatin1String("user_cancelled_authorize") ||
            *error == QLatin1String("access_denied"))
            return std::nullopt;
        throw StateError(QStringLiteral("Apple ไม่อนุญาตให้เข้าสู่ระบบ กรุณาลองใหม่"));
    }
    // Token and code are both required and must not be empty; a length equal to its limit still
    // passes.
    if (!idToken || idToken->isEmpty() || idToken->size() > kMaxIdTokenLength || !code ||
        code->isEmpty() || code->size() > kMaxCodeLength)
        throw platform::FormatError(QStringLiteral("Apple credential missing"));
    return AppleDesktopCredential{*idToken, *code, rawNonce_};
}

AppleDesktopWebAuth::AppleDesktopWebAuth(platform::ChannelRegistry& channels,
                                         platform::Timers& timers)
    : channel_(channels, QLatin1String(kAppleWebAuthChannel)), timers_(&timers) {}

QCoro::Task<std::optional<AppleDesktopCredential>> AppleDesktopWebAuth::signIn() {
    return appleWebSignIn(channel_, timers_);
}

// ---- service ---------------------------------------------------------------

SocialAuthService::SocialAuthService(platform::EngineContext& ctx)
    : SocialAuthService(
          [engine = &ctx]() -> std::shared_ptr<platform::CloudAuth> {
              // Looked up at each call, so a cloud client that appears later is picked up. The
              // engine is captured as a plain pointer and must outlive each use of the state.
              CloudClient* client = cloudClient(*engine);
              return client ? client->auth : nullptr;
          },
          std::make_shared<DesktopGoogleSignIn>(), ctx.channels(), ctx.timers()) {}

SocialAuthService::SocialAuthService(AuthSource auth, std::shared_ptr<GoogleSignInComponent> google,
                                     platform::ChannelRegistry& channels, platform::Timers& timers)
    : state_(std::make_shared<State>()) {
    state_->auth = std::move(auth);
    // A null component is replaced by the desktop one, which is why the flows can use st->google
    // without a check.
    state_->google = google ? std::move(google) : std::make_shared<DesktopGoogleSignIn>();
    state_->channels = &channels;
    state_->timers = &timers;
}

QCoro::Task<std::optional<SocialAuthResult>> SocialAuthService::signInWithGoogle() {
    return signInWithGoogleOp(state_);
}

// Runs the same flow as signInWithGoogle, so a change there affects recovery as well.
QCoro::Task<std::optional<SocialAuthResult>> SocialAuthService::signInWithGoogleForRecovery() {
    return signInWithGoogleOp(state_);
}

QCoro::Task<std::optional<SocialAuthResult>> SocialAuthService::signInWithApple() {
    return signInWithAppleOp(state_);
}

QCoro::Task<std::optional<SocialAuthResult>> SocialAuthService::resumeGoogleOwner(
    QString ownerUid) {
    return resumeOp(state_, std::move(ownerUid));
}

// signInWithGoogleOp filters out cancels beforehand. Kinds without a text of their own get the
// general one: the kind's name and, when there is one, the redacted description on a second line.
QString SocialAuthService::googleErrorMessage(const GoogleSignInException& error) {
    switch (error.kind()) {
        case GoogleSignInFailureKind::interrupted:
            return QStringLiteral("ถูกขัดจังหวะ — ลองใหม่");
        case GoogleSignInFailureKind::clientConfigurationError:
        case GoogleSignInFailureKind::providerConfigurationError:
            return withSetupHint(
                QStringLiteral("ยังตั้งค่า Google Sign-In ไม่ครบ"),
                QStringLiteral("Google sign-in is not configured (%1): enable Google under "
                               "Authentication, add the Android app's SHA-1, download "
                               "google-services.json again")
                    .arg(error.codeName()));
        default:
            break;
    }
    QString text = QStringLiteral("เข้าด้วย Google ไม่สำเร็จ (") + error.codeName() + QLatin1Char(')');
    const QString description = error.description().trimmed();
    if (!description.isEmpty()) text += QLatin1Char('\n') + platform::redactDetails(description);
    return text;
}

// Codes are compared exactly, so a different spelling falls through to the general text. That text
// shows the code and, unless blank, the message on a second line, both redacted because they come
// from outside.
QString SocialAuthService::cloudErrorMessage(const QString& code, const QString& message,
                                             const QString& providerName) {
    const QString& p = providerName;
    if (code == QLatin1String("operation-not-allowed"))
        return withSetupHint(QStringLiteral("ยังไม่ได้เปิดเข้าสู่ระบบด้วย ") + p,
                             QStringLiteral("%1 sign-in is off: Authentication → Sign-in method → "
                                            "enable %1 and save")
                                 .arg(p));
    if (code == QLatin1String("unauthorized-domain"))
        return withSetupHint(QStringLiteral("โดเมนนี้ยังไม่อนุญาตให้เข้าสู่ระบบ"),
                             QStringLiteral("add %1 under Authentication → Settings → "
                                            "Authorized domains")
                                 .arg(webHostName()));
    if (code == QLatin1String("network-request-failed"))
        return QStringLiteral("เน็ตมีปัญหา — ลองใหม่อีกครั้ง");
    if (code == QLatin1String("account-exists-with-different-credential"))
        return QStringLiteral("อีเมลนี้ผูกกับวิธีเข้าอื่นอยู่แล้ว");
    if (code == QLatin1String("invalid-credential") || code == QLatin1String("invalid-id-token"))
        return withSetupHint(
            QStringLiteral("โทเคน ") + p + QStringLiteral(" ไม่ถูกต้อง — ลองใหม่อีกครั้ง"),
            QStringLiteral("%1 token refused (%2): check the SHA-1 and the OAuth client of the "
                           "cloud project")
                .arg(p, code));
    if (code == QLatin1String("popup-blocked"))
        return QStringLiteral("เบราว์เซอร์บล็อกป๊อปอัป — อนุญาตป๊อปอัปแล้วกด Google อีกครั้ง");
    QString text = QStringLiteral("เข้าด้วย ") + p + QStringLiteral(" ไม่สำเร็จ (") +
                   platform::redactDetails(code) + QLatin1Char(')');
    const QString detail = message.trimmed();
    if (!detail.isEmpty()) text += QLatin1Char('\n') + platform::redactDetails(detail);
    return text;
}

// Without a user or a usable e-mail there is no result, so a result made here has an e-mail that
// is not empty. The provider is the caller's word and is not read from the user; ownerName stays
// unset when the display name is empty.
std::optional<SocialAuthResult> SocialAuthService::fromCloudUser(
    const std::optional<platform::AuthUser>& user, const QString& provider) {
    if (!user) return std::nullopt;
    const QString email = normalizedEmail(user->email);
    if (email.isEmpty()) return std::nullopt;
    SocialAuthResult result;
    result.provider = provider;
    result.email = email;
    if (!user->displayName.isEmpty()) result.ownerName = user->displayName;
    result.uid = user->uid;
    return result;
}

}  // namespace korvanta
