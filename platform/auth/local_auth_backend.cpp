#include "platform/auth/local_auth_backend.h"

#include <sqlite3.h>

#include "platform/auth/signed_token.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"

namespace korvanta::platform {

namespace {

constexpr const char* kIssuer = "korvanta-local-auth";
// Both kinds of token are signed with the same key, so the audience is what keeps them apart: an
// ID token handed to acceptCustomToken fails on "aud", and so does a custom token handed to
// verifyIdToken.
constexpr const char* kIdTokenAudience = "korvanta-local";
constexpr const char* kCustomTokenAudience = "korvanta-local-auth/custom-token";

// Claims the service sets itself; a custom token may not name them.
bool isReservedClaim(const std::string& name) {
    // mintCustomToken refuses a name found here, while mintIdToken silently drops it. The match is
    // exact and case-sensitive: "email" is reserved, "Email" is not.
    static const char* const kReserved[] = {"iss",
                                            "aud",
                                            "sub",
                                            "iat",
                                            "exp",
                                            "nbf",
                                            "jti",
                                            "auth_time",
                                            "user_id",
                                            "uid",
                                            "email",
                                            "email_verified",
                                            "sign_in_provider",
                                            "claims",
                                            "firebase",
                                            "acr",
                                            "amr",
                                            "at_hash",
                                            "c_hash",
                                            "cnf",
                                            "azp",
                                            "nonce"};
    for (const char* r : kReserved)
        if (name == r) return true;
    return false;
}

// Length is counted in UTF-16 units, so a character outside the basic plane counts as two. 128
// units pass and 129 fail; " ann" fails because trimming changes it.
bool validUid(const QString& uid) {
    return !uid.trimmed().isEmpty() && uid == uid.trimmed() &&
           uid.size() <= LocalAuthBackend::kMaxUidLength;
}

// The prefixes let users and clients share one table without clashing: a user "main" and a client
// "main" become "user/main" and "session/main". openFile tells the rows apart by the same
// prefixes, so a change here must be made there too.
QString userKey(const QString& uid) { return QStringLiteral("user/") + uid; }
QString sessionKey(const QString& client) { return QStringLiteral("session/") + client; }

// The text comes from the handle's latest error, so call this before sqlite3_close. A null handle
// means SQLite could not even allocate one.
PlatformError storeError(sqlite3* db, const QString& what) {
    return PlatformError(
        QStringLiteral("unavailable"),
        QStringLiteral("Local sign-in store %1: %2")
            .arg(what, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open")));
}

}  // namespace

Json LocalAuthSession::toJson() const {
    return Json{{"uid", jsonText(uid)},
                {"signInProvider", jsonText(signInProvider)},
                {"customClaims", customClaims},
                {"authTimeSec", authTimeSec}};
}

// The uid is the one field that must be present. A missing authTimeSec becomes 0, the start of the
// epoch, so the sign-in counts as very old and not as recent.
LocalAuthSession LocalAuthSession::fromJson(const Json& j) {
    LocalAuthSession s;
    s.uid = json::requireText(j, "uid");
    s.signInProvider = json::textOr(j, "signInProvider");
    s.customClaims = json::mapOr(j, "customClaims");
    s.authTimeSec = json::jsonIntOr(j, "authTimeSec", 0);
    return s;
}

// The clock is held by reference and must outlive the backend. An empty key is refused because
// anyone could then compute a matching signature.
LocalAuthBackend::LocalAuthBackend(const Clock& clock, QByteArray signingKey)
    : clock_(clock), key_(std::move(signingKey)) {
    if (key_.isEmpty()) throw ArgumentError(QStringLiteral("signingKey: must not be empty"));
}

LocalAuthBackend::LocalAuthBackend(const Clock& clock, QByteArray signingKey,
                                   const QString& sqliteFile)
    : LocalAuthBackend(clock, std::move(signingKey)) {
    // The delegated constructor has finished by now, so the destructor runs even if openFile
    // throws. That is why openFile resets db_ to null after closing it on failure; otherwise the
    // handle would be closed twice.
    openFile(sqliteFile);
}

LocalAuthBackend::~LocalAuthBackend() {
    if (db_) sqlite3_close(db_);
}

void LocalAuthBackend::openFile(const QString& file) {
    if (sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the error text
        // and still has to be closed, so the message is taken first.
        const auto err = storeError(db_, QStringLiteral("open"));
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        throw err;
    }
    // Waits up to two seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    char* msg = nullptr;
    // In WAL mode, synchronous=FULL syncs the log at each commit, so a write that returned should
    // survive a power cut. IF NOT EXISTS lets the same set-up run on a file that already has its
    // table.
    if (sqlite3_exec(
            db_,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            "CREATE TABLE IF NOT EXISTS auth_records (key TEXT PRIMARY KEY, body TEXT NOT NULL);",
            nullptr, nullptr, &msg) != SQLITE_OK) {
        // storeError reads its text from the handle, so this copy is not needed, but SQLite
        // allocated it and it must be freed here.
        sqlite3_free(msg);
        const auto err = storeError(db_, QStringLiteral("set-up"));
        sqlite3_close(db_);
        db_ = nullptr;
        throw err;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, body FROM auth_records", -1, &st, nullptr) !=
        SQLITE_OK) {
        const auto err = storeError(db_, QStringLiteral("read"));
        sqlite3_close(db_);
        db_ = nullptr;
        throw err;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The column pointers are good only until the next step, so key and body are copied out at
        // once.
        const QString key =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        const QByteArray body(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                              sqlite3_column_bytes(st, 1));
        try {
            const Json j = jsonParseUtf8(body);
            if (key.startsWith(QLatin1String("user/"))) {
                AuthUser u = AuthUser::fromJson(j);
                // Users are filed under the uid inside the body, not the one in the row's key.
                users_[u.uid] = u;
            } else if (key.startsWith(QLatin1String("session/"))) {
                // "session/" is 8 characters long, so "session/main" gives "main". The session's
                // user may not be loaded yet, or may be missing; savedSession checks that on
                // reading.
                sessions_[key.mid(8)] = LocalAuthSession::fromJson(j);
            }
        } catch (const std::exception&) {
            // A damaged row is skipped: that user or session is gone.
        }
    }
    sqlite3_finalize(st);
}

// An absent body deletes the row, and deleting a row that is not there also succeeds. Without a
// file this does nothing, so callers need not ask which mode they are in.
void LocalAuthBackend::persist(const QString& key, const std::optional<Json>& body) {
    if (!db_) return;
    sqlite3_stmt* st = nullptr;
    const char* sql = body ? "INSERT OR REPLACE INTO auth_records (key, body) VALUES (?1, ?2)"
                           : "DELETE FROM auth_records WHERE key = ?1";
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
        throw storeError(db_, QStringLiteral("write"));
    const QByteArray k = key.toUtf8();
    const std::string b = body ? jsonDumpUtf8(*body) : std::string();
    sqlite3_bind_text(st, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    // The DELETE statement has no ?2 to bind.
    if (body) sqlite3_bind_text(st, 2, b.data(), int(b.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    // Finalized before any throw, because a statement left open would make sqlite3_close fail.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw storeError(db_, QStringLiteral("write"));
}

// Whole seconds with the fraction cut off: 1,999,999 microseconds give 1. Token times and
// authTimeSec use this unit.
qint64 LocalAuthBackend::nowSec() const { return clock_.nowUtc().micros() / 1000000; }

// The uid need not belong to an existing user; acceptCustomToken creates the record when the token
// is used.
QString LocalAuthBackend::mintCustomToken(const QString& uid, const Json& claims) const {
    if (!validUid(uid))
        throw ArgumentError(
            QStringLiteral("uid: must be 1 to 128 characters without outer spaces"));
    if (!claims.is_object()) throw ArgumentError(QStringLiteral("claims: must be a map"));
    for (auto it = claims.begin(); it != claims.end(); ++it)
        if (isReservedClaim(it.key()))
            throw ArgumentError(QStringLiteral("claims: reserved name ") +
                                QString::fromStdString(it.key()));
    const qint64 now = nowSec();
    // Minted at second 1000, the token gets exp 4600 and is last accepted at 4599. The extra
    // claims stay nested under "claims", apart from the token's own fields.
    return signed_token::sign(key_, Json{{"iss", kIssuer},
                                         {"aud", kCustomTokenAudience},
                                         {"uid", jsonText(uid)},
                                         {"iat", now},
                                         {"exp", now + kCustomTokenLifetimeSec},
                                         {"claims", claims}});
}

LocalAuthSession LocalAuthBackend::acceptCustomToken(const QString& token) {
    // Each failed check ends in this same error, so the caller does not learn which one failed.
    const auto refused = [] {
        return AuthError(QStringLiteral("invalid-custom-token"),
                         QStringLiteral("The custom token is not valid."));
    };
    const auto payload = signed_token::verify(key_, token);
    if (!payload) throw refused();
    const Json& p = *payload;
    // These two helpers check the type before reading, since get on a wrong type would throw a
    // JSON exception and not an AuthError.
    const auto text = [&](const char* k) -> std::optional<QString> {
        auto it = p.find(k);
        if (it == p.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto integer = [&](const char* k) -> std::optional<qint64> {
        auto it = p.find(k);
        if (it == p.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<qint64>();
    };
    const auto aud = text("aud");
    const auto uid = text("uid");
    const auto iat = integer("iat");
    const auto exp = integer("exp");
    const auto claims = p.find("claims");
    // The order matters: !uid must come before validUid(*uid), which reads the optional.
    if (!aud || *aud != QLatin1String(kCustomTokenAudience) || !uid || !validUid(*uid) || !iat ||
        !exp || claims == p.end() || !claims->is_object())
        throw refused();
    const qint64 now = nowSec();
    // With now at 1000, exp 1000 is refused and 1001 passes. An iat up to 1300 is tolerated, for a
    // clock that runs ahead, and the span from iat to exp may not exceed 3600 seconds.
    if (*exp <= now || *iat > now + 300 || *exp - *iat > kCustomTokenLifetimeSec) throw refused();
    // A known user's record is left as it is; a new one starts with nothing but its uid.
    if (!users_.count(*uid)) {
        AuthUser u;
        u.uid = *uid;
        putUser(u);
    }
    // The sign-in time is the moment of acceptance, not the token's iat. The session is returned
    // without being stored; saveSession does that.
    return LocalAuthSession{*uid, QString::fromLatin1(kCustomSignInProvider), *claims, now};
}

const LocalProviderStandIn& LocalAuthBackend::standIn(const QString& providerId,
                                                      const char* what) const {
    auto it = providers_.find(providerId);
    if (it == providers_.end())
        throw AuthError(QStringLiteral("operation-not-allowed"),
                        QStringLiteral("%1 with %2 is not enabled for this service.")
                            .arg(QLatin1String(what), providerId));
    return it->second;
}

LocalProviderIdentity LocalAuthBackend::verifyCredential(const AuthCredential& credential) const {
    const auto& s = standIn(credential.providerId, "Sign-in");
    if (!s.verifyCredential)
        throw AuthError(
            QStringLiteral("operation-not-allowed"),
            QStringLiteral("Credentials of %1 are not accepted.").arg(credential.providerId));
    return s.verifyCredential(credential);
}

LocalProviderIdentity LocalAuthBackend::runProviderFlow(const AuthProviderRequest& request) const {
    const auto& s = standIn(request.providerId, "Sign-in");
    if (!s.runFlow)
        throw AuthError(
            QStringLiteral("operation-not-allowed"),
            QStringLiteral("The sign-in flow of %1 is not available.").arg(request.providerId));
    return s.runFlow(request);
}

void LocalAuthBackend::revokeToken(const QString& providerId,
                                   const QString& authorizationCode) const {
    const auto& s = standIn(providerId, "Token revocation");
    if (!s.revokeToken)
        throw AuthError(QStringLiteral("operation-not-allowed"),
                        QStringLiteral("Token revocation of %1 is not available.").arg(providerId));
    s.revokeToken(authorizationCode);
}

// Scans all users, and both the provider and the account id must match. If two users held the same
// link, the first in uid order would win.
std::optional<QString> LocalAuthBackend::linkedUid(const QString& providerId,
                                                   const QString& providerUid) const {
    for (const auto& [uid, u] : users_)
        for (const auto& p : u.providers)
            if (p.providerId == providerId && p.uid == providerUid) return uid;
    return std::nullopt;
}

AuthUser LocalAuthBackend::userForIdentity(const QString& providerId,
                                           const LocalProviderIdentity& identity) {
    // Without this check, accounts that arrive with an empty id would all be linked to one user.
    if (identity.providerUid.trimmed().isEmpty())
        throw AuthError(QStringLiteral("invalid-credential"),
                        QStringLiteral("The provider gave no account id."));
    AuthUser u;
    // Linking goes by provider account alone, never by email: the same address arriving through
    // two providers makes two users.
    if (const auto uid = linkedUid(providerId, identity.providerUid)) {
        u = users_.at(*uid);
    } else {
        u.uid = uuidV4Hex32().left(28);
        u.providers.push_back({providerId, identity.providerUid, {}, {}});
    }
    // The provider's entry takes the new values even when they are empty, while the user's own
    // fields change only for non-empty ones. An identity without an email thus clears p.email but
    // keeps u.email, and emailVerified changes only together with the email it describes.
    for (auto& p : u.providers) {
        if (p.providerId != providerId) continue;
        p.email = identity.email;
        p.displayName = identity.displayName;
    }
    if (!identity.email.isEmpty()) {
        u.email = identity.email;
        u.emailVerified = identity.emailVerified;
    }
    if (!identity.displayName.isEmpty()) u.displayName = identity.displayName;
    putUser(u);
    return u;
}

IdTokenResult LocalAuthBackend::mintIdToken(const LocalAuthSession& session) const {
    // The user is looked up afresh, so a changed email shows in the next token and a removed user
    // gets no more tokens.
    const auto it = users_.find(session.uid);
    if (it == users_.end())
        throw AuthError(QStringLiteral("user-token-expired"),
                        QStringLiteral("The user no longer exists."));
    const AuthUser& u = it->second;
    const qint64 now = nowSec();
    Json payload{{"iss", kIssuer},
                 {"aud", kIdTokenAudience},
                 {"sub", jsonText(u.uid)},
                 {"user_id", jsonText(u.uid)},
                 {"iat", now},
                 {"exp", now + kIdTokenLifetimeSec},
                 {"auth_time", session.authTimeSec},
                 {"sign_in_provider", jsonText(session.signInProvider)}};
    if (!u.email.isEmpty()) {
        payload["email"] = jsonText(u.email);
        payload["email_verified"] = u.emailVerified;
    }
    // Added last, so the filter is what stops a custom claim from replacing "sub" or "exp".
    // mintCustomToken has refused such names, but a session can also come from the file or from a
    // caller.
    for (auto c = session.customClaims.begin(); c != session.customClaims.end(); ++c)
        if (!isReservedClaim(c.key())) payload[c.key()] = c.value();
    IdTokenResult r;
    r.token = signed_token::sign(key_, payload);
    r.claims = payload;
    r.signInProvider = session.signInProvider;
    // Built from the same now as the payload, so these times agree with the token's iat and exp.
    r.issuedAt = DateTime::fromMicros(now * 1000000, true);
    r.expiresAt = DateTime::fromMicros((now + kIdTokenLifetimeSec) * 1000000, true);
    r.authTime = DateTime::fromMicros(session.authTimeSec * 1000000, true);
    return r;
}

std::optional<VerifiedIdToken> LocalAuthBackend::verifyIdToken(const QString& token) const {
    const auto payload = signed_token::verify(key_, token);
    if (!payload) return std::nullopt;
    const Json& p = *payload;
    const auto iss = p.find("iss");
    const auto aud = p.find("aud");
    const auto sub = p.find("sub");
    const auto exp = p.find("exp");
    // A value of another type simply compares unequal to the issuer or audience, but sub and exp
    // are read with get below and need their types checked first.
    if (iss == p.end() || *iss != kIssuer || aud == p.end() || *aud != kIdTokenAudience ||
        sub == p.end() || !sub->is_string() || exp == p.end() || !exp->is_number_integer())
        return std::nullopt;
    if (exp->get<qint64>() <= nowSec()) return std::nullopt;
    const QString uid = QString::fromStdString(sub->get<std::string>());
    // Removing a user ends their unexpired tokens at once.
    if (!users_.count(uid)) return std::nullopt;
    VerifiedIdToken v;
    v.uid = uid;
    if (auto s = p.find("sign_in_provider"); s != p.end() && s->is_string())
        v.signInProvider = QString::fromStdString(s->get<std::string>());
    v.claims = p;
    return v;
}

std::optional<AuthUser> LocalAuthBackend::user(const QString& uid) const {
    auto it = users_.find(uid);
    if (it == users_.end()) return std::nullopt;
    return it->second;
}

void LocalAuthBackend::putUser(const AuthUser& user) {
    if (!validUid(user.uid))
        throw ArgumentError(QStringLiteral("uid: must be 1 to 128 characters"));
    // The file is written before the map, here and in removeUser and saveSession. If the write
    // throws, the map still holds the old state and agrees with the file.
    persist(userKey(user.uid), user.toJson());
    users_[user.uid] = user;
}

// Sessions that name this uid are left in place; savedSession hides them while the user is
// missing.
bool LocalAuthBackend::removeUser(const QString& uid) {
    if (!users_.count(uid)) return false;
    persist(userKey(uid), std::nullopt);
    users_.erase(uid);
    return true;
}

void LocalAuthBackend::setProvider(const QString& providerId, LocalProviderStandIn standIn) {
    providers_[providerId] = std::move(standIn);
}

void LocalAuthBackend::removeProvider(const QString& providerId) { providers_.erase(providerId); }

std::optional<LocalAuthSession> LocalAuthBackend::savedSession(const QString& client) const {
    auto it = sessions_.find(client);
    if (it == sessions_.end() || !users_.count(it->second.uid)) return std::nullopt;
    return it->second;
}

// An empty session signs the client out by deleting its row; doing so for an unknown client is
// harmless.
void LocalAuthBackend::saveSession(const QString& client,
                                   const std::optional<LocalAuthSession>& session) {
    persist(sessionKey(client), session ? std::optional<Json>(session->toJson()) : std::nullopt);
    if (session)
        sessions_[client] = *session;
    else
        sessions_.erase(client);
}

}  // namespace korvanta::platform
