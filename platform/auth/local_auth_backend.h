#pragma once
// The server side of the in-process sign-in service: its users, the custom
// and ID tokens it mints and verifies (HMAC-SHA256 with the signing key the
// caller passes in), and stand-ins for outside providers. Kept in memory,
// optionally written through to a SQLite file together with each client's
// signed-in session, so that a sign-in survives a restart. Share one backend
// between clients explicitly (std::shared_ptr); it holds no global state.
//
// Outside providers (Google, Apple) cannot be reached from here: a provider
// without a stand-in refuses credentials, flows and token revocation with
// "operation-not-allowed". Tests install stand-ins that answer an identity
// or throw an AuthError.

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "platform/auth/auth_types.h"
#include "platform/time/time_source.h"

struct sqlite3;

namespace korvanta::platform {

// The signed-in session of one client.
struct LocalAuthSession {
    QString uid;
    QString signInProvider;
    Json customClaims = Json::object();
    qint64 authTimeSec = 0;

    Json toJson() const;
    static LocalAuthSession fromJson(const Json& j);
};

// Who an outside provider says the person is.
struct LocalProviderIdentity {
    QString providerUid;
    QString email;
    bool emailVerified = false;
    QString displayName;
    std::optional<QString> authorizationCode;
};

struct LocalProviderStandIn {
    std::function<LocalProviderIdentity(const AuthCredential&)> verifyCredential;
    std::function<LocalProviderIdentity(const AuthProviderRequest&)> runFlow;
    std::function<void(const QString& authorizationCode)> revokeToken;
};

// What a verified ID token says.
struct VerifiedIdToken {
    QString uid;
    QString signInProvider;
    Json claims = Json::object();
};

class LocalAuthBackend {
public:
    static constexpr qint64 kCustomTokenLifetimeSec = 3600;
    static constexpr qint64 kIdTokenLifetimeSec = 3600;
    static constexpr int kMaxUidLength = 128;

    // In memory only. Throws ArgumentError for an empty key.
    LocalAuthBackend(const Clock& clock, QByteArray signingKey);
    // Written through to a SQLite file, created when missing. Throws
    // PlatformError("unavailable") when the file cannot be opened or read.
    LocalAuthBackend(const Clock& clock, QByteArray signingKey, const QString& sqliteFile);
    ~LocalAuthBackend();
    LocalAuthBackend(const LocalAuthBackend&) = delete;
    LocalAuthBackend& operator=(const LocalAuthBackend&) = delete;

    // ---- server side (what the in-process functions call) -------------------
    // A token that signs the device in as uid with these extra claims, for an
    // hour. Throws ArgumentError for a bad uid or a reserved claim name.
    QString mintCustomToken(const QString& uid, const Json& claims = Json::object()) const;
    // The token's content when it is a current ID token of an existing user.
    std::optional<VerifiedIdToken> verifyIdToken(const QString& token) const;

    std::optional<AuthUser> user(const QString& uid) const;
    // Adds or replaces a user record.
    void putUser(const AuthUser& user);
    bool removeUser(const QString& uid);
    qsizetype userCount() const { return qsizetype(users_.size()); }

    void setProvider(const QString& providerId, LocalProviderStandIn standIn);
    void removeProvider(const QString& providerId);

    // ---- used by the clients -------------------------------------------------
    // Throws AuthError "invalid-custom-token" unless the token is sound.
    LocalAuthSession acceptCustomToken(const QString& token);
    // Asks the provider's stand-in; throws AuthError.
    LocalProviderIdentity verifyCredential(const AuthCredential& credential) const;
    LocalProviderIdentity runProviderFlow(const AuthProviderRequest& request) const;
    void revokeToken(const QString& providerId, const QString& authorizationCode) const;
    // The user linked to the provider account, made or refreshed from it.
    AuthUser userForIdentity(const QString& providerId, const LocalProviderIdentity& identity);
    // The uid linked to the provider account, if any.
    std::optional<QString> linkedUid(const QString& providerId, const QString& providerUid) const;
    IdTokenResult mintIdToken(const LocalAuthSession& session) const;

    std::optional<LocalAuthSession> savedSession(const QString& client) const;
    void saveSession(const QString& client, const std::optional<LocalAuthSession>& session);

    qint64 nowSec() const;

private:
    void openFile(const QString& file);
    void persist(const QString& key, const std::optional<Json>& body);
    const LocalProviderStandIn& standIn(const QString& providerId, const char* what) const;

    const Clock& clock_;
    QByteArray key_;
    std::map<QString, AuthUser> users_;
    std::map<QString, LocalAuthSession> sessions_;
    std::map<QString, LocalProviderStandIn> providers_;
    sqlite3* db_ = nullptr;
};

}  // namespace korvanta::platform
