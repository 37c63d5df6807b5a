/*
 * Turns users and their linked providers into JSON and back, builds credentials and words sign-in
 * errors. A user's uid and a provider's providerId are required on reading; the other texts and
 * flags have fallbacks, false for the flags.
 */
#include "platform/auth/auth_types.h"

#include "platform/json/json.h"

namespace korvanta::platform {

Json AuthUserInfo::toJson() const {
    return Json{{"providerId", jsonText(providerId)},
                {"uid", jsonText(uid)},
                {"email", jsonText(email)},
                {"displayName", jsonText(displayName)}};
}

AuthUserInfo AuthUserInfo::fromJson(const Json& j) {
    // Fills the struct by position, so the order here must follow the order in which the fields
    // are declared.
    return {json::requireText(j, "providerId"), json::textOr(j, "uid"), json::textOr(j, "email"),
            json::textOr(j, "displayName")};
}

bool AuthUser::hasProvider(const QString& providerId) const {
    return provider(providerId) != nullptr;
}

// The pointer leads into providers: it is valid only while this user lives and the list is
// unchanged. With duplicate ids the first entry wins; null means none is linked.
const AuthUserInfo* AuthUser::provider(const QString& providerId) const {
    for (const auto& p : providers)
        if (p.providerId == providerId) return &p;
    return nullptr;
}

Json AuthUser::toJson() const {
    Json list = Json::array();
    for (const auto& p : providers) list.push_back(p.toJson());
    return Json{{"uid", jsonText(uid)},
                {"email", jsonText(email)},
                {"emailVerified", emailVerified},
                {"isAnonymous", isAnonymous},
                {"displayName", jsonText(displayName)},
                {"providers", list}};
}

AuthUser AuthUser::fromJson(const Json& j) {
    AuthUser u;
    u.uid = json::requireText(j, "uid");
    u.email = json::textOr(j, "email");
    u.emailVerified = json::flagOr(j, "emailVerified", false);
    u.isAnonymous = json::flagOr(j, "isAnonymous", false);
    u.displayName = json::textOr(j, "displayName");
    for (const auto& p : json::listOfMaps(j, "providers"))
        u.providers.push_back(AuthUserInfo::fromJson(p));
    return u;
}

AuthCredential AuthCredential::google(QString idToken, QString accessToken) {
    return {QString::fromLatin1(kGoogleProviderId), std::move(idToken), std::move(accessToken), {}};
}

AuthCredential AuthCredential::oauth(QString providerId, QString idToken, QString rawNonce,
                                     QString accessToken) {
    // The struct holds accessToken before rawNonce, the reverse of the parameters. Both are
    // strings, so a swap here would still compile.
    return {std::move(providerId), std::move(idToken), std::move(accessToken), std::move(rawNonce)};
}

AuthError::AuthError(QString code, QString message)
    : PlatformError(code, message.isEmpty() ? code : std::move(message)) {}

// One arg() call fills both places at once, so a "%1" or "%2" inside the code or message stays as
// it is.
QString AuthError::toString() const { return QStringLiteral("[auth/%1] %2").arg(code(), message_); }

}  // namespace korvanta::platform
