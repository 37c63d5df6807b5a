/*
 * Tests how SessionPersistence stores, restores and clears the shop session, a JSON text under one
 * preference key. A verified session carries extra marks beside the session fields: the owner's
 * uid, optionally a credential version, and a write id that is new with each write. A plain save
 * may carry such marks on but not create them; a verified save writes them under an authorisation
 * check; a restore believes them only if the signed-in user, and for a versioned session the
 * cloud, agree. The first fixture has no cloud client; the derived one adds in-process auth and a
 * scripted credential check. Most tests compare the stored text as well as the answer, because a
 * refused call must leave it alone.
 */
#include "app/services/auth/session_persistence.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/functions/local_callable_functions.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"
#include "support/whole_text.h"

// Stands in the global namespace because QString does, and gtest finds PrintTo by the argument's
// namespace.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace korvanta {
namespace {

using platform::Json;
using platform::jsonText;

const QString kKey = QLatin1String(SessionPersistence::kShopKey);
const QString kShopA = QStringLiteral("0812345678");
const QString kShopB = QStringLiteral("0898765432");
const QString kVersion = QStringLiteral("3f2b8c1e-4a5d-4e6f-9a7b-1c2d3e4f5a6b");

StoreSession sessionOf(const QString& storeId,
                       const QString& staffId = QStringLiteral("st_owner")) {
    StoreSession s;
    s.storeId = storeId;
    s.storeName = QStringLiteral("ร้านทดสอบ");
    s.staffId = staffId;
    s.staffName = QStringLiteral("สมชาย");
    s.isAdmin = true;
    return s;
}

// A stored session text with the given marks added.
QString markedText(const StoreSession& s, const Json& marks) {
    // Works on a copy of the session's JSON. A mark named like a session field overwrites it,
    // which the restore test uses to plant a number in `storeName`.
    Json m = s.toJson();
    for (auto it = marks.begin(); it != marks.end(); ++it) m[it.key()] = it.value();
    return platform::jsonDump(m);
}

class SessionPersistenceTest : public ::testing::Test {
protected:
    testing::EngineFixture f;
    // Bound to the context's own instance, so it has to be declared after `f`, which owns that
    // context.
    SessionPersistence& sp = f.ctx->get<SessionPersistence>();

    // The ASSERT leaves this helper alone, not the calling test, which goes on after a failed
    // write.
    void put(const QString& text) { ASSERT_TRUE(f.run(f.prefs->setString(kKey, text))); }
    std::optional<QString> storedText() const { return f.prefs->getString(kKey); }
    // Answers a null Json when nothing is stored; a text that cannot be parsed still throws.
    Json stored() const {
        const auto t = storedText();
        return t ? platform::jsonParse(*t) : Json();
    }
    std::optional<StoreSession> load() { return f.run(sp.loadShop()); }
    bool saveVerified(const StoreSession& s, SessionAuthorization check, const QString& uid,
                      std::optional<QString> version = std::nullopt) {
        return f.run(sp.saveVerifiedShop(s, std::move(check), uid, std::move(version)));
    }
    static SessionAuthorization always() {
        return [] { return true; };
    }
};

// ---- plain save --------------------------------------------------------------

TEST_F(SessionPersistenceTest, PlainSaveCarriesMarksOfTheSameShopOnly) {
    enum class Expect { Unchanged, Plain, Marked };
    struct Case {
        const char* name;
        QString storedText;
        QString saveStore;
        Expect expect;
        QString uid;
        std::optional<QString> version;
    };
    // "old-write" is not a UUID, so the check on the write id at the end fails if the old value is
    // carried over.
    const Json full{{"verifiedFirebaseOwnerUid", "owner-1"},
                    {"serverCredentialVersion", kVersion.toStdString()},
                    {"verifiedSessionWriteId", "old-write"}};
    const QString verifiedA = markedText(sessionOf(kShopA), full);
    const Case cases[] = {
        {"another shop drops the marks", verifiedA, kShopB, Expect::Plain, {}, {}},
        {"same shop keeps both marks", verifiedA, kShopA, Expect::Marked, "owner-1", kVersion},
        {"owner id without version",
         markedText(sessionOf(kShopA), {{"verifiedFirebaseOwnerUid", "owner-1"}}), kShopA,
         Expect::Marked, "owner-1", std::nullopt},
        {"mistyped version is never overwritten",
         markedText(sessionOf(kShopA),
                    {{"verifiedFirebaseOwnerUid", "owner-1"}, {"serverCredentialVersion", "v2"}}),
         kShopA,
         Expect::Unchanged,
         {},
         {}},
        {"version with blank owner is never overwritten",
         markedText(sessionOf(kShopA), {{"verifiedFirebaseOwnerUid", "  "},
                                        {"serverCredentialVersion", kVersion.toStdString()}}),
         kShopA,
         Expect::Unchanged,
         {},
         {}},
        {"blank owner without version",
         markedText(sessionOf(kShopA), {{"verifiedFirebaseOwnerUid", " "}}),
         kShopA,
         Expect::Plain,
         {},
         {}},
        {"owner id of another type",
         markedText(sessionOf(kShopA), {{"verifiedFirebaseOwnerUid", 7}}),
         kShopA,
         Expect::Plain,
         {},
         {}},
        {"undecodable text", QStringLiteral("{oops"), kShopA, Expect::Plain, {}, {}},
        {"not a map", QStringLiteral("[1]"), kShopA, Expect::Plain, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.storedText);
        // Another staff id than the stored session has, so a write that took place can be told
        // from one that did not.
        const StoreSession next = sessionOf(c.saveStore, QStringLiteral("st_cashier"));
        f.run(sp.saveShop(next));
        if (c.expect == Expect::Unchanged) {
            // Compares the raw text, which would also reveal a rewrite with the same content.
            EXPECT_EQ(storedText(), c.storedText);
            continue;
        }
        const Json m = stored();
        // Reading back the session ignores the marks, so this holds with and without them; the
        // next comparison, on the whole JSON, is the one that shows no mark was left.
        EXPECT_EQ(StoreSession::fromJson(m), next);
        if (c.expect == Expect::Plain) {
            EXPECT_EQ(m, next.toJson());
            continue;
        }
        EXPECT_EQ(platform::qstr(m.value("verifiedFirebaseOwnerUid", "")), c.uid);
        EXPECT_EQ(m.contains("serverCredentialVersion"), c.version.has_value());
        if (c.version)
            EXPECT_EQ(platform::qstr(m.value("serverCredentialVersion", "")), *c.version);
        const QString writeId = platform::qstr(m.value("verifiedSessionWriteId", ""));
        EXPECT_TRUE(SessionPersistence::isCredentialVersion(writeId)) << writeId.toStdString();
    }
}

// Both classes have their own check and must agree. In a regular expression `$` also matches
// before a final newline, so a pattern alone can let a stray edge through; the forms tried here
// must all fail.
TEST(CredentialVersion, BothChecksReadTheWholeText) {
    const QString version = platform::uuidV4();
    for (const auto check : {&SessionPersistence::isCredentialVersion,
                             &ShopPasswordAuthService::isCredentialVersion}) {
        EXPECT_TRUE(check(version));
        for (const QString& form : testing::strayEdgeForms(version))
            EXPECT_FALSE(check(form)) << testing::visible(form);
    }
}

// The device scope moves to the new shop even when the preference write is refused, and the caller
// sees no exception, just a log entry. A plain save is thus no proof that the session will be
// there after a restart.
TEST_F(SessionPersistenceTest, PlainSaveSetsDeviceScopeAndOnlyLogsAFailedWrite) {
    platform::LogCapture log;
    f.prefs->faults().refuseWrites(kKey);
    f.run(sp.saveShop(sessionOf(kShopB)));
    EXPECT_EQ(f.ctx->get<DeviceSettingsScope>().currentStoreId(), kShopB);
    EXPECT_TRUE(log.contains(QStringLiteral("shop session save failed: ")));
}

TEST_F(SessionPersistenceTest, WritesRunOnOneChainInCallOrder) {
    // The plain save is asked for while the verified save still waits; it
    // must read what the verified save wrote.
    auto verified =
        sp.saveVerifiedShop(sessionOf(kShopA), always(), QStringLiteral("owner-1"), kVersion);
    auto plain = sp.saveShop(sessionOf(kShopA, QStringLiteral("st_cashier")));
    EXPECT_TRUE(f.run(std::move(verified)));
    f.run(std::move(plain));
    Json m = stored();
    // The staff id comes from the second save and both marks from the first. That mix can arise
    // only if the plain save read the store after the verified one had written, not at the time it
    // was called.
    EXPECT_EQ(platform::qstr(m.value("staffId", "")), "st_cashier");
    EXPECT_EQ(platform::qstr(m.value("verifiedFirebaseOwnerUid", "")), "owner-1");
    EXPECT_EQ(platform::qstr(m.value("serverCredentialVersion", "")), kVersion);

    // In the reverse order the store would end up empty, so the stored session shows that the
    // clear ran first. No marks are left to carry on either.
    auto clear = sp.clearShop();
    auto again = sp.saveShop(sessionOf(kShopB));
    f.run(std::move(clear));
    f.run(std::move(again));
    EXPECT_EQ(stored(), sessionOf(kShopB).toJson());
}

TEST_F(SessionPersistenceTest, ClearRemovesTheSessionAndOnlyLogsARefusal) {
    f.run(sp.saveShop(sessionOf(kShopA)));
    f.run(sp.clearShop());
    EXPECT_FALSE(storedText());

    platform::LogCapture log;
    // The text must be in place before removal is refused; the refusal is then logged and not
    // thrown.
    put(QStringLiteral("{}"));
    f.prefs->faults().refuseRemoves(kKey);
    f.run(sp.clearShop());
    EXPECT_TRUE(log.contains(QStringLiteral("shop session clear failed: ")));
}

// ---- verified save -----------------------------------------------------------

TEST_F(SessionPersistenceTest, VerifiedSaveRefusesWithoutWriting) {
    struct Case {
        const char* name;
        StoreSession session;
        SessionAuthorization check;
        QString uid;
        std::optional<QString> version;
    };
    const QString demo = QLatin1String(settings::kDemoStoreId) + QStringLiteral("20261214");
    const Case cases[] = {
        {"blank owner id", sessionOf(kShopA), always(), QStringLiteral("  "), std::nullopt},
        {"blank store id", sessionOf(QStringLiteral(" ")), always(), QStringLiteral("owner-1"),
         std::nullopt},
        {"demo store", sessionOf(demo), always(), QStringLiteral("owner-1"), std::nullopt},
        {"mistyped version", sessionOf(kShopA), always(), QStringLiteral("owner-1"),
         QStringLiteral("1234")},
        {"check says no", sessionOf(kShopA), [] { return false; }, QStringLiteral("owner-1"),
         std::nullopt},
        {"check throws", sessionOf(kShopA), []() -> bool { throw std::runtime_error("gone"); },
         QStringLiteral("owner-1"), std::nullopt},
        {"no check", sessionOf(kShopA), SessionAuthorization(), QStringLiteral("owner-1"),
         std::nullopt},
    };
    const QString prior = platform::jsonDump(sessionOf(kShopB).toJson());
    put(prior);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(saveVerified(c.session, c.check, c.uid, c.version));
        EXPECT_EQ(storedText(), prior);
    }
}

TEST_F(SessionPersistenceTest, VerifiedSaveWritesMarksWithAFreshWriteId) {
    // The version is accepted in capitals and stored as given, not folded to lower case.
    ASSERT_TRUE(
        saveVerified(sessionOf(kShopA), always(), QStringLiteral("shop_abc"), kVersion.toUpper()));
    const Json first = stored();
    EXPECT_EQ(StoreSession::fromJson(first), sessionOf(kShopA));
    EXPECT_EQ(platform::qstr(first.value("verifiedFirebaseOwnerUid", "")), "shop_abc");
    EXPECT_EQ(platform::qstr(first.value("serverCredentialVersion", "")), kVersion.toUpper());
    // A random UUID has 4 as the first digit of its third group, and 8, 9, a or b at the start of
    // the fourth.
    static const QRegularExpression v4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString id = platform::qstr(first.value("verifiedSessionWriteId", ""));
    EXPECT_TRUE(v4.match(id).hasMatch()) << id.toStdString();

    // Saving again without a version removes the earlier one: a verified save writes its own marks
    // and does not carry old ones on, unlike a plain save of the same shop. The write id differs
    // although shop and staff are the same.
    ASSERT_TRUE(saveVerified(sessionOf(kShopA), always(), QStringLiteral("google-1")));
    const Json second = stored();
    EXPECT_FALSE(second.contains("serverCredentialVersion"));
    EXPECT_NE(second.value("verifiedSessionWriteId", ""),
              first.value("verifiedSessionWriteId", ""));
}

TEST_F(SessionPersistenceTest, VerifiedSaveUndoesItsWriteWhenAuthorisationEndsAfterIt) {
    // Authorisation can end between the check and the end of the write, so it is asked for again
    // afterwards. Undoing means restoring the previous text, or removing the key if there was
    // none.
    for (const bool hadPrevious : {true, false}) {
        SCOPED_TRACE(hadPrevious ? "previous session" : "no previous session");
        const QString prior = platform::jsonDump(sessionOf(kShopB).toJson());
        if (hadPrevious)
            put(prior);
        else
            f.run(f.prefs->remove(kKey));
        // Authorised until the marked text is in place.
        auto check = [this] {
            // Looks at the store itself: yes while no marked text is there, no as soon as it is.
            // That places the change of mind exactly after the write without any timing.
            const auto t = storedText();
            return !(t && t->contains(QLatin1String("verifiedSessionWriteId")));
        };
        EXPECT_FALSE(saveVerified(sessionOf(kShopA), check, QStringLiteral("owner-1")));
        if (hadPrevious)
            EXPECT_EQ(storedText(), prior);
        else
            EXPECT_FALSE(storedText());
    }
}

// If the stored text is no longer the one just written, the save answers false and must not undo
// anything, since undoing would wipe out the other writer's session.
TEST_F(SessionPersistenceTest, VerifiedSaveLeavesAnotherWritersText) {
    const QString other = platform::jsonDump(sessionOf(kShopB).toJson());
    bool wrote = false;
    auto check = [this, &wrote, other] {
        const auto t = storedText();
        // The check doubles as a hook. Before the write the store holds no "owner-1", so the first
        // call does nothing; the call after the write sees it and lets the other writer in once.
        // The flag stops a second round.
        if (!wrote && t && t->contains(QLatin1String("owner-1"))) {
            wrote = true;
            // Started without waiting, because the authorisation check is an ordinary function and
            // cannot await.
            platform::detach(f.prefs->setString(kKey, other), QStringLiteral("other writer"));
        }
        return true;
    };
    EXPECT_FALSE(saveVerified(sessionOf(kShopA), check, QStringLiteral("owner-1")));
    EXPECT_TRUE(wrote);
    EXPECT_EQ(storedText(), other);
}

// The fence blocks by shop id. It stops the verified save and also hides the plain session already
// stored, yet leaves the stored text where it is.
TEST_F(SessionPersistenceTest, DeletedShopNeitherSavesNorRestoresAVerifiedSession) {
    const QString plainA = platform::jsonDump(sessionOf(kShopA).toJson());
    put(plainA);
    f.run(f.ctx->get<AccountDeletionLocalFence>().install({kShopA}));
    EXPECT_FALSE(saveVerified(sessionOf(kShopA), always(), QStringLiteral("owner-1")));
    EXPECT_EQ(storedText(), plainA);
    EXPECT_FALSE(load());
    // Other shops are untouched by the fence.
    ASSERT_TRUE(saveVerified(sessionOf(kShopB), always(), QStringLiteral("owner-1")));
}

// ---- restore -----------------------------------------------------------------

TEST_F(SessionPersistenceTest, RestoreAnswersNothingForInvalidStoredText) {
    const StoreSession a = sessionOf(kShopA);
    const QString cases[] = {
        QString(),
        QStringLiteral("{not json"),
        QStringLiteral("[]"),
        QStringLiteral("\"text\""),
        markedText(sessionOf(QStringLiteral("  ")), Json::object()),
        markedText(a, {{"serverCredentialVersion", kVersion.toStdString()}}),
        markedText(a, {{"storeName", 12}}),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        put(text);
        EXPECT_FALSE(load());
        EXPECT_EQ(storedText(), text);
    }
    f.run(f.prefs->remove(kKey));
    EXPECT_FALSE(load());
}

TEST_F(SessionPersistenceTest, RestoresAPlainSessionAndSetsTheDeviceScope) {
    StoreSession a = sessionOf(kShopA);
    a.staffRole = StaffRole::cashier;
    f.run(sp.saveShop(a));
    // Clears the scope that the save had set, so that the value seen after loading can come only
    // from the restore.
    f.ctx->get<DeviceSettingsScope>().setCurrentStoreId({});
    EXPECT_EQ(load(), a);
    EXPECT_EQ(f.ctx->get<DeviceSettingsScope>().currentStoreId(), kShopA);
}

// Verification cannot be confirmed without a client, so nothing is restored; the text stays, and a
// later load with a client can still use it.
TEST_F(SessionPersistenceTest, WithoutACloudClientAVerifiedSessionIsNotRestored) {
    ASSERT_TRUE(saveVerified(sessionOf(kShopA), always(), QStringLiteral("google-1")));
    const auto text = storedText();
    EXPECT_FALSE(load());
    EXPECT_EQ(storedText(), text);
}

TEST_F(SessionPersistenceTest, DemoSessionComesBackOnTodaysDemoDay) {
    // The virtual clock stands on shop day 2026-12-14.
    const QString demo = QLatin1String(settings::kDemoStoreId);
    const QString privateDigits = QStringLiteral("12345678901234567890");
    // Base, yesterday's day and 20 private digits. Loading must replace the 8 day digits in the
    // middle and nothing after them.
    StoreSession yesterday = sessionOf(demo + QStringLiteral("20261213") + privateDigits);
    put(platform::jsonDump(yesterday.toJson()));

    const auto restored = load();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->storeId, demo + QStringLiteral("20261214") + privateDigits);
    EXPECT_EQ(restored->storeName, settings::demoShopName());
    EXPECT_EQ(restored->staffId, yesterday.staffId);
    // The rolled session is written back, so the store and the answer agree.
    EXPECT_EQ(StoreSession::fromJson(stored()), *restored);
    EXPECT_EQ(f.ctx->get<DeviceSettingsScope>().currentStoreId(), restored->storeId);

    // The bare demo id gets a private id of today.
    put(platform::jsonDump(sessionOf(demo).toJson()));
    const auto bare = load();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->storeId.size(), 38);
    EXPECT_TRUE(bare->storeId.startsWith(demo + QStringLiteral("20261214")));
    // This matters most for a bare id, whose private digits are newly drawn: were they not stored,
    // the next load would open yet another shop.
    EXPECT_EQ(StoreSession::fromJson(stored()).storeId, bare->storeId);
}

TEST_F(SessionPersistenceTest, SuperAdminSessionLoad) {
    const QString key = QLatin1String(SessionPersistence::kSuperAdminKey);
    platform::LogCapture log;
    // Empty, undecodable, not a map, and a blank admin id: none yields a session or an exception.
    // The log names the exception's type in place of quoting the stored text.
    for (const char* text : {"", "{bad", "[1]", R"({"adminId":"  "})"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(f.run(f.prefs->setString(key, QString::fromUtf8(text))));
        EXPECT_FALSE(f.run(sp.loadSuperAdmin()));
    }
    EXPECT_TRUE(log.contains(
        QStringLiteral("superadmin session load failed (korvanta::platform::FormatError)")));
    ASSERT_TRUE(f.run(f.prefs->setString(
        key,
        QStringLiteral(
            R"({"adminId":"adm_1","displayName":"ผู้ดูแล","signedInAt":"2026-01-02T03:04:05.000Z"})"))));
    const auto admin = f.run(sp.loadSuperAdmin());
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->adminId, "adm_1");
    EXPECT_EQ(admin->signedInAt, platform::DateTime::utcOf(2026, 1, 2, 3, 4, 5));
}

// ---- restore with a cloud client ------------------------------------------------

// Signs in like the real service but never reports an auth state.
class SilentAuth final : public platform::CloudAuth {
public:
    explicit SilentAuth(std::shared_ptr<platform::CloudAuth> inner) : inner_(std::move(inner)) {}
    std::optional<platform::AuthUser> currentUser() const override { return inner_->currentUser(); }
    // Drops both listeners, so neither a state nor an error is ever reported, while `currentUser`
    // still answers. A restore that waits for the first auth state is left to its own time limit.
    platform::AuthListenerRegistration listenAuthState(platform::AuthStateListener,
                                                       platform::AuthErrorListener) override {
        return {};
    }
    QCoro::Task<void> reload() override { return inner_->reload(); }
    QCoro::Task<platform::IdTokenResult> idToken(bool force) override {
        return inner_->idToken(force);
    }
    QCoro::Task<platform::AuthSignInResult> signInWithCustomToken(QString t) override {
        return inner_->signInWithCustomToken(t);
    }
    QCoro::Task<platform::AuthSignInResult> signInWithCredential(
        platform::AuthCredential c) override {
        return inner_->signInWithCredential(c);
    }
    QCoro::Task<platform::AuthSignInResult> signInWithProvider(
        platform::AuthProviderRequest p) override {
        return inner_->signInWithProvider(p);
    }
    QCoro::Task<platform::AuthSignInResult> reauthenticateWithCredential(
        platform::AuthCredential c) override {
        return inner_->reauthenticateWithCredential(c);
    }
    QCoro::Task<platform::AuthSignInResult> reauthenticateWithProvider(
        platform::AuthProviderRequest p) override {
        return inner_->reauthenticateWithProvider(p);
    }
    QCoro::Task<void> revokeTokenWithAuthorizationCode(QString c) override {
        return inner_->revokeTokenWithAuthorizationCode(c);
    }
    QCoro::Task<void> deleteCurrentUser() override { return inner_->deleteCurrentUser(); }
    QCoro::Task<void> signOut() override { return inner_->signOut(); }

private:
    std::shared_ptr<platform::CloudAuth> inner_;
};

// A coroutine that finishes with the value it was given; the by-value parameter keeps the reply
// alive in its frame.
QCoro::Task<Json> ready(Json reply) { co_return reply; }

// Adds a cloud client to the same persistence tests. Auth, database and callable functions run in
// process, and `answer` lets a test alter, refuse or withhold the reply to the credential check.
class SessionRestoreCloudTest : public SessionPersistenceTest {
protected:
    std::shared_ptr<platform::LocalAuthBackend> authBackend =
        std::make_shared<platform::LocalAuthBackend>(f.time, QByteArray("test-key"));
    std::shared_ptr<CloudClient> client;
    platform::LocalCallableFunctions* functions = nullptr;
    // Derived from shop and version together, so a session under another version belongs to
    // another uid.
    const QString principal = ShopPasswordAuthService::principalUidFor(kShopA, kVersion);
    // Shapes the cloud's answer to the credential check; none sends it as is.
    std::function<QCoro::Task<Json>(Json reply)> answer;

    void SetUp() override {
        client = CloudClient::inProcess(
            *f.ctx, std::make_shared<platform::LocalCloudBackend>(f.time), authBackend);
        f.ctx->set<CloudClient>(client);
        // A borrowed pointer into the client, valid while `client` keeps those functions. The cast
        // is needed for registering handlers and counting calls.
        functions = dynamic_cast<platform::LocalCallableFunctions*>(client->functions.get());
        // Echoes the store id and version it was sent and takes the principal from the caller's
        // own sign-in, so the unaltered reply agrees with whatever the restore asked about.
        functions->registerHandler(
            QStringLiteral("verifyShopPasswordSession"), [this](platform::CallableRequest r) {
                Json reply{
                    {"storeId", platform::jsonText(platform::json::textOr(r.data, "storeId"))},
                    {"principalUid", jsonText(r.auth ? r.auth->uid : QString())},
                    {"credentialVersion",
                     platform::jsonText(platform::json::textOr(r.data, "credentialVersion"))},
                    {"totpEnabled", false},
                    {"profile", Json{{"shopName", "ร้านทดสอบ"}, {"ownerName", "สมชาย"}}},
                    {"ownerStaff", Json{{"id", "st_owner"}, {"name", "สมชาย"}}},
                    {"loginMode", "password"}};
                return answer ? answer(std::move(reply)) : ready(std::move(reply));
            });
    }

    void signInAs(const QString& uid, const Json& claims = Json::object()) {
        f.run(client->auth->signInWithCustomToken(authBackend->mintCustomToken(uid, claims)));
    }
    // Signs in with the claims that tie the token to one shop and one credential version.
    void signInAsPrincipal() {
        signInAs(principal, Json{{"shopPasswordStoreId", kShopA.toStdString()},
                                 {"shopPasswordVersion", kVersion.toStdString()}});
    }
    int verifyCalls() const {
        return functions->callCount(QStringLiteral("verifyShopPasswordSession"));
    }
};

// For an owner mark without a version, the right user being signed in is enough; the credential
// check is not called. Signed out or signed in as somebody else, the same stored text restores
// nothing.
TEST_F(SessionRestoreCloudTest, VerifiedSessionNeedsItsOwnerSignedIn) {
    const StoreSession a = sessionOf(kShopA);
    ASSERT_TRUE(saveVerified(a, always(), QStringLiteral("google-1")));
    EXPECT_FALSE(load());  // signed out

    signInAs(QStringLiteral("google-2"));
    EXPECT_FALSE(load());

    signInAs(QStringLiteral("google-1"));
    EXPECT_EQ(load(), a);
    EXPECT_EQ(verifyCalls(), 0);

    // A demo session is never trusted as verified.
    const QString demo = QLatin1String(settings::kDemoStoreId) + QStringLiteral("20261214");
    put(markedText(sessionOf(demo), {{"verifiedFirebaseOwnerUid", "google-1"}}));
    EXPECT_FALSE(load());
}

// The contradictions are found locally, before the credential check, as the final count of zero
// shows. A uid starting with "shop_" needs a version beside it. A blank owner must not match the
// missing user of a signed-out client, and the number 12 must not match the uid "12".
TEST_F(SessionRestoreCloudTest, MarksThatDoNotHoldTogetherAreNotRestored) {
    const StoreSession a = sessionOf(kShopA);
    const QString shopUid = QStringLiteral("shop_0123");
    struct Case {
        const char* name;
        QString signedIn;  // empty: signed out
        Json marks;
    };
    const Case cases[] = {
        {"principal without version",
         shopUid,
         {{"verifiedFirebaseOwnerUid", shopUid.toStdString()}}},
        {"mistyped version",
         shopUid,
         {{"verifiedFirebaseOwnerUid", shopUid.toStdString()}, {"serverCredentialVersion", "v2"}}},
        {"blank owner while signed out", QString(), {{"verifiedFirebaseOwnerUid", ""}}},
        {"owner id of another type", QStringLiteral("12"), {{"verifiedFirebaseOwnerUid", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn.isEmpty())
            f.run(client->auth->signOut());
        else
            signInAs(c.signedIn);
        put(markedText(a, c.marks));
        EXPECT_FALSE(load());
    }
    EXPECT_EQ(verifyCalls(), 0);
}

TEST_F(SessionRestoreCloudTest, AuthStateThatNeverArrivesEndsTheRestoreAfterItsLimit) {
    signInAs(QStringLiteral("google-1"));
    // Replaced only after signing in, so the wrapped auth already has the right user; the silence
    // of the listener is then all that keeps the restore from succeeding.
    client->auth = std::make_shared<SilentAuth>(client->auth);
    ASSERT_TRUE(saveVerified(sessionOf(kShopA), always(), QStringLiteral("google-1")));
    platform::LogCapture log;
    const qint64 start = f.time.elapsedMs();
    EXPECT_FALSE(load());
    // Measured on the fixture's clock, which shows that the restore really waited for its limit
    // and did not fail early.
    EXPECT_GE(f.time.elapsedMs() - start, SessionPersistence::kAuthStateTimeoutMs);
    EXPECT_TRUE(log.contains(QStringLiteral("shop session load failed: ")));
}

TEST_F(SessionRestoreCloudTest, PasswordFactorSessionIsRestoredOnlyWhileTheCloudConfirmsIt) {
    const StoreSession a = sessionOf(kShopA);
    signInAsPrincipal();
    ASSERT_TRUE(saveVerified(a, always(), principal, kVersion));
    // The plain case first: reply and stored marks agree, and it takes exactly one credential
    // check.
    EXPECT_EQ(load(), a);
    EXPECT_EQ(verifyCalls(), 1);

    // Its copies share one state: the lambda below waits on a copy, and completing the original at
    // the end reaches that waiting call.
    platform::Completer<Json> never;
    struct Case {
        const char* name;
        std::function<QCoro::Task<Json>(Json)> answer;
    };
    const Case cases[] = {
        {"another version",
         [](Json r) {
             // A well-formed UUID, so what fails is the comparison with the stored version and not
             // the format check.
             r["credentialVersion"] = "0a0b0c0d-1111-4222-8333-444455556666";
             return ready(r);
         }},
        {"refused",
         [](Json) -> QCoro::Task<Json> {
             throw platform::CallableError(QStringLiteral("permission-denied"));
             // Not reached, but the co_return makes the lambda a coroutine, so the exception
             // travels in the task like a real refusal instead of leaving the call itself.
             co_return Json();
         }},
        {"session changed during the check",
         [this](Json r) {
             // The replacement is sound by itself: same shop, same owner, same version, other
             // staff member. The restore must still refuse, because the cloud confirmed the
             // session that was read before and not the one stored now.
             platform::detach(
                 f.prefs->setString(
                     kKey, markedText(sessionOf(kShopA, QStringLiteral("st_2")),
                                      {{"verifiedFirebaseOwnerUid", principal.toStdString()},
                                       {"serverCredentialVersion", kVersion.toStdString()}})),
                 QStringLiteral("other writer"));
             return ready(r);
         }},
        {"no answer", [never](Json) { return never.future().get(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each case, as the one before may have left another writer's text in the
        // store.
        ASSERT_TRUE(saveVerified(a, always(), principal, kVersion));
        answer = c.answer;
        const qint64 start = f.time.elapsedMs();
        EXPECT_FALSE(load());
        // Only this case waits for the limit; the other replies are ready at once.
        if (std::string(c.name) == "no answer")
            EXPECT_GE(f.time.elapsedMs() - start, SessionPersistence::kCredentialCheckTimeoutMs);
    }
    // The answer given up on arrives at last and ends its abandoned check.
    never.complete(Json::object());
    // Moving the clock by zero still gives ready work a turn, so the abandoned check ends while
    // the fixture it refers to exists.
    f.time.advance(0);
}

}  // namespace
}  // namespace korvanta
