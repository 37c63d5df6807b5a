/*
 * Exercises sign-in against a local backend in virtual time: custom tokens, outside providers, ID
 * token caching, listeners, deletion and a restart from a file. The backend keeps the users and
 * mints and verifies tokens, while a LocalAuth client holds the current user and reaches the
 * backend through a shared pointer, so two clients can work on one backend. Tasks run to their end
 * through the fixture, and expiry is reached by advancing its clock. Refusals of a task are
 * compared by the code its AuthError carries. The last test checks token signing on its own.
 */
#include "platform/auth/local_auth.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/auth/signed_token.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "support/engine_fixture.h"

using namespace korvanta::platform;
using korvanta::testing::EngineFixture;

namespace {

class LocalAuthTest : public ::testing::Test {
protected:
    EngineFixture f;
    // Declared after f, whose time source it takes, and before auth, which shares it; members are
    // built in this order.
    std::shared_ptr<LocalAuthBackend> backend =
        std::make_shared<LocalAuthBackend>(f.time, QByteArray("test-key"));
    LocalAuth auth{backend, f.time};

    template <typename T>
    T run(QCoro::Task<T> task) {
        return f.run(std::move(task));
    }
    // An empty string means that the task ended without an AuthError, so comparing with a code
    // also fails when nothing was thrown.
    QString failureCode(QCoro::Task<void> task) {
        try {
            f.run(std::move(task));
        } catch (const AuthError& e) {
            return e.code();
        }
        return {};
    }
    // Wraps a task that has a result in one that has none, so the overload above can run it. A
    // Task<void> argument picks that non-template overload, so the call does not recurse. The task
    // is moved into the coroutine's parameter and so lives in its frame until it has been awaited.
    template <typename T>
    QString failureCode(QCoro::Task<T> task) {
        return failureCode(
            [](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)));
    }
    void signInCustom(const QString& uid, const Json& claims = Json::object()) {
        run(auth.signInWithCustomToken(backend->mintCustomToken(uid, claims)));
    }
    // A stand-in Google: the ID token text is the Google account id.
    void installGoogle() {
        // Only the first of the three provider parts is filled in. It turns a credential into an
        // identity, so the same ID token text stands for the same account and another text for
        // another account.
        backend->setProvider(QString::fromLatin1(kGoogleProviderId),
                             {[](const AuthCredential& c) {
                                  if (c.idToken.isEmpty())
                                      throw AuthError(QStringLiteral("invalid-credential"));
                                  return LocalProviderIdentity{
                                      c.idToken, c.idToken + QStringLiteral("@gmail.com"), true,
                                      QStringLiteral("Owner"), std::nullopt};
                              },
                              {},
                              {}});
    }
};

TEST_F(LocalAuthTest, CustomTokenSignsInAndItsClaimsComeBackInTheIdToken) {
    const QString token = backend->mintCustomToken(
        QStringLiteral("shop_abc"),
        Json{{"shopPasswordStoreId", "0812345678"}, {"shopPasswordVersion", "v1"}});
    const AuthSignInResult result = run(auth.signInWithCustomToken(token));
    EXPECT_EQ(result.user.uid, QStringLiteral("shop_abc"));
    EXPECT_EQ(auth.currentUid(), QStringLiteral("shop_abc"));
    EXPECT_FALSE(auth.currentUser()->isAnonymous);
    EXPECT_TRUE(auth.currentUser()->providers.empty());

    // A custom sign-in reports "custom" as its provider although the user's own provider list is
    // empty. The claims given at minting stand beside the uid, which the ID token carries as
    // "sub".
    const IdTokenResult id = run(auth.idToken(false));
    EXPECT_EQ(id.signInProvider, QStringLiteral("custom"));
    EXPECT_EQ(id.claims.at("shopPasswordStoreId"), "0812345678");
    EXPECT_EQ(id.claims.at("shopPasswordVersion"), "v1");
    EXPECT_EQ(id.claims.at("sub"), "shop_abc");

    const auto verified = backend->verifyIdToken(id.token);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->uid, QStringLiteral("shop_abc"));
    EXPECT_EQ(verified->claims.at("shopPasswordStoreId"), "0812345678");
}

TEST_F(LocalAuthTest, UnsoundCustomTokensAreRefused) {
    const QString good = backend->mintCustomToken(QStringLiteral("shop_abc"));
    QStringList parts = good.split(QLatin1Char('.'));
    // The payload is decoded, given another uid and put back between the old header and the old
    // signature, so the signature no longer belongs to the text it covers.
    const Json payload = jsonParseUtf8(*crypto::base64UrlDecode(parts[1]));
    Json forged = payload;
    forged["uid"] = "someone_else";
    const QString tampered =
        parts[0] + QLatin1Char('.') +
        crypto::base64UrlEncode(QByteArray::fromStdString(jsonDumpUtf8(forged)), false) +
        QLatin1Char('.') + parts[2];
    LocalAuthBackend otherKey(f.time, QByteArray("other-key"));
    // This token comes from the same backend as the good one, so it must be refused for its kind.
    // The sign-out matters: the loop below expects no current user after each refusal.
    const QString idToken = [&] {
        signInCustom(QStringLiteral("u1"));
        const QString t = run(auth.idToken(false)).token;
        run(auth.signOut());
        return t;
    }();

    const std::pair<const char*, QString> cases[] = {
        {"tampered payload", tampered},
        {"another key", otherKey.mintCustomToken(QStringLiteral("shop_abc"))},
        {"an ID token", idToken},
        {"not a token", QStringLiteral("abc")},
        {"empty", QString()},
    };
    for (const auto& [what, token] : cases) {
        EXPECT_EQ(failureCode(auth.signInWithCustomToken(token)),
                  QStringLiteral("invalid-custom-token"))
            << what;
        EXPECT_FALSE(auth.currentUser()) << what;
    }

    // One second past the lifetime of a custom token. The good token was left out of the table
    // above, so here its age is what gets it refused.
    f.time.advance(LocalAuthBackend::kCustomTokenLifetimeSec * 1000 + 1000);
    EXPECT_EQ(failureCode(auth.signInWithCustomToken(good)),
              QStringLiteral("invalid-custom-token"));
}

// These refusals are thrown by the call itself, with no task to run: a reserved claim, an empty
// uid and a uid of 129 characters. An empty signing key is refused when the backend is built.
TEST_F(LocalAuthTest, MintingRefusesReservedClaimsAndBadUids) {
    EXPECT_THROW(backend->mintCustomToken(QStringLiteral("u"), Json{{"sub", "x"}}), ArgumentError);
    EXPECT_THROW(backend->mintCustomToken(QString()), ArgumentError);
    EXPECT_THROW(backend->mintCustomToken(QString(129, QLatin1Char('a'))), ArgumentError);
    EXPECT_THROW(LocalAuthBackend(f.time, QByteArray()), ArgumentError);
}

TEST_F(LocalAuthTest, AuthStateStartsWithTheCurrentStateAndFollowsEveryChange) {
    signInCustom(QStringLiteral("u1"));
    QStringList uids;
    AuthListenerRegistration reg = auth.listenUid([&](const QString& uid) { uids << uid; });
    EXPECT_TRUE(uids.isEmpty()) << "never inside the call";
    // Events arrive after the call that caused them, so uids is read only once settle() has let
    // them through.
    f.settle();
    EXPECT_EQ(uids, QStringList{QStringLiteral("u1")});

    signInCustom(QStringLiteral("u2"));
    run(auth.signOut());
    f.settle();
    // Going straight from u1 to u2 gives one event, with no empty uid in between; the empty string
    // at the end is the sign-out.
    EXPECT_EQ(uids, (QStringList{QStringLiteral("u1"), QStringLiteral("u2"), QString()}));

    run(auth.signOut());  // already signed out: no event
    // With the registration removed, the sign-in of u3 adds nothing and the list stays at 3
    // entries.
    reg.remove();
    signInCustom(QStringLiteral("u3"));
    f.settle();
    EXPECT_EQ(uids.size(), 3);
}

TEST_F(LocalAuthTest, IdTokenIsCachedUntilForcedOrNearItsEnd) {
    signInCustom(QStringLiteral("u1"));
    const QString first = run(auth.idToken(false)).token;
    f.time.advance(2000);
    EXPECT_EQ(run(auth.idToken(false)).token, first);
    const QString forced = run(auth.idToken(true)).token;
    EXPECT_NE(forced, first);
    // Leaves the forced token no more than the refresh margin, so even an unforced call replaces
    // it ahead of its end.
    f.time.advance((LocalAuthBackend::kIdTokenLifetimeSec - LocalAuth::kTokenRefreshMarginSec) *
                   1000);
    EXPECT_NE(run(auth.idToken(false)).token, forced);

    run(auth.signOut());
    EXPECT_EQ(failureCode(auth.idToken(false)), QStringLiteral("no-current-user"));
    EXPECT_EQ(failureCode(auth.reload()), QStringLiteral("no-current-user"));
}

TEST_F(LocalAuthTest, OutsideProvidersWithoutAStandInAreNotAllowed) {
    EXPECT_EQ(failureCode(auth.signInWithCredential(AuthCredential::google(QStringLiteral("t")))),
              QStringLiteral("operation-not-allowed"));
    EXPECT_EQ(failureCode(auth.signInWithProvider({QString::fromLatin1(kAppleProviderId), {}, {}})),
              QStringLiteral("operation-not-allowed"));
    // Signing in first lets the last check show that a refused revocation leaves the current user
    // in place.
    signInCustom(QStringLiteral("u1"));
    EXPECT_EQ(failureCode(auth.revokeTokenWithAuthorizationCode(QStringLiteral("code"))),
              QStringLiteral("operation-not-allowed"));
    EXPECT_EQ(auth.currentUid(), QStringLiteral("u1"));
}

TEST_F(LocalAuthTest, ProviderSignInLinksOneUserPerAccountAndReauthenticationMustMatchIt) {
    installGoogle();
    const AuthUser first =
        run(auth.signInWithCredential(AuthCredential::google(QStringLiteral("g-1")))).user;
    EXPECT_EQ(first.email, QStringLiteral("g-1@gmail.com"));
    EXPECT_TRUE(first.emailVerified);
    ASSERT_TRUE(first.hasProvider(QString::fromLatin1(kGoogleProviderId)));
    EXPECT_EQ(first.provider(QString::fromLatin1(kGoogleProviderId))->uid, QStringLiteral("g-1"));
    EXPECT_EQ(run(auth.idToken(false)).signInProvider, QString::fromLatin1(kGoogleProviderId));

    run(auth.signOut());
    // The account id leads back to the user made by the first sign-in, so the uid is the same
    // after a sign-out.
    EXPECT_EQ(
        run(auth.signInWithCredential(AuthCredential::google(QStringLiteral("g-1")))).user.uid,
        first.uid);
    EXPECT_EQ(run(auth.reauthenticateWithCredential(AuthCredential::google(QStringLiteral("g-1"))))
                  .user.uid,
              first.uid);
    EXPECT_EQ(failureCode(
                  auth.reauthenticateWithCredential(AuthCredential::google(QStringLiteral("g-2")))),
              QStringLiteral("user-mismatch"));
    EXPECT_EQ(backend->userCount(), 1) << "re-authentication never makes users";
    EXPECT_EQ(failureCode(auth.signInWithCredential(AuthCredential::google(QString()))),
              QStringLiteral("invalid-credential"));
    EXPECT_EQ(auth.currentUid(), first.uid);
}

TEST_F(LocalAuthTest, DeletingNeedsARecentSignIn) {
    installGoogle();
    const QString uid =
        run(auth.signInWithCredential(AuthCredential::google(QStringLiteral("g-1")))).user.uid;
    const QString token = run(auth.idToken(false)).token;
    // One second past the time in which a sign-in counts as recent. The refused deletion leaves
    // the user in the backend, and re-authenticating makes the sign-in recent again so that the
    // second attempt goes through.
    f.time.advance((LocalAuth::kRecentLoginSec + 1) * 1000);
    EXPECT_EQ(failureCode(auth.deleteCurrentUser()), QStringLiteral("requires-recent-login"));
    EXPECT_TRUE(backend->user(uid));

    run(auth.reauthenticateWithCredential(AuthCredential::google(QStringLiteral("g-1"))));
    run(auth.deleteCurrentUser());
    EXPECT_FALSE(auth.currentUser());
    EXPECT_FALSE(backend->user(uid));
    EXPECT_FALSE(backend->verifyIdToken(token)) << "tokens of a deleted user are worthless";
}

TEST_F(LocalAuthTest, AnotherClientSeesADeletedUserGoOnReload) {
    signInCustom(QStringLiteral("u1"));
    // Two clients on one backend, told apart by name, sign in with the same uid. The deletion by
    // the first is not pushed to the second: it still shows u1 until reload() asks the backend,
    // fails and clears its current user.
    LocalAuth other(backend, f.time, QStringLiteral("second"));
    run(other.signInWithCustomToken(backend->mintCustomToken(QStringLiteral("u1"))));
    run(auth.deleteCurrentUser());
    EXPECT_EQ(other.currentUid(), QStringLiteral("u1"));
    EXPECT_EQ(failureCode(other.reload()), QStringLiteral("user-not-found"));
    EXPECT_FALSE(other.currentUser());
}

TEST_F(LocalAuthTest, InjectedFailuresAreUsedUpInOrder) {
    // One injected failure stops one sign-in. The same token works on the next call, so the failed
    // attempt did not use it up.
    auth.injectError(LocalAuthOp::SignIn, QStringLiteral("network-request-failed"));
    const QString token = backend->mintCustomToken(QStringLiteral("u1"));
    EXPECT_EQ(failureCode(auth.signInWithCustomToken(token)),
              QStringLiteral("network-request-failed"));
    EXPECT_EQ(run(auth.signInWithCustomToken(token)).user.uid, QStringLiteral("u1"));
}

TEST(LocalAuthFileTest, TheSignedInUserSurvivesARestart) {
    EngineFixture f;
    // Stands outside the block so that the file outlasts the first backend. It is also declared
    // before the second backend and client, which are therefore destroyed before the directory is
    // removed.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("auth.sqlite"));
    {
        auto backend = std::make_shared<LocalAuthBackend>(f.time, QByteArray("k"), file);
        LocalAuth auth(backend, f.time);
        f.run(auth.signInWithCustomToken(
            backend->mintCustomToken(QStringLiteral("shop_1"), Json{{"s", "1"}})));
        // This client shares the backend and its file but has its own name, so deleting u2 must
        // leave the sign-in of the unnamed client alone.
        LocalAuth other(backend, f.time, QStringLiteral("other"));
        f.run(other.signInWithCustomToken(backend->mintCustomToken(QStringLiteral("u2"))));
        f.run(other.deleteCurrentUser());
    }
    // The end of the block has destroyed the first backend and its clients, so the state seen from
    // here on was read back from the file.
    auto backend = std::make_shared<LocalAuthBackend>(f.time, QByteArray("k"), file);
    LocalAuth auth(backend, f.time);
    EXPECT_EQ(auth.currentUid(), QStringLiteral("shop_1"));
    // The claim was given only when the custom token was minted, yet an ID token asked for after
    // the restart still carries it.
    EXPECT_EQ(f.run(auth.idToken(false)).claims.at("s"), "1");
    EXPECT_FALSE(LocalAuth(backend, f.time, QStringLiteral("other")).currentUser());
    EXPECT_FALSE(backend->user(QStringLiteral("u2")));
}

TEST(SignedTokenTest, VerifiesOnlyItsOwnSignature) {
    const QByteArray key("k");
    const QString t = signed_token::sign(key, Json{{"a", 1}});
    ASSERT_TRUE(signed_token::verify(key, t));
    EXPECT_EQ(signed_token::verify(key, t)->at("a"), 1);
    EXPECT_FALSE(signed_token::verify(QByteArray("k2"), t));
    // The last character of unpadded base64url text can hold bits that decoding drops, so the one
    // before it is changed. An A becomes B and anything else becomes A, so the text differs in
    // either case.
    QString flipped = t;
    flipped[flipped.size() - 2] =
        flipped[flipped.size() - 2] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_FALSE(signed_token::verify(key, flipped));
    // An unsigned header is never accepted.
    const QString none = crypto::base64UrlEncode(QByteArray(R"({"alg":"none"})"), false) +
                         QLatin1Char('.') + t.split(QLatin1Char('.'))[1] + QLatin1Char('.');
    EXPECT_FALSE(signed_token::verify(key, none));
}

}  // namespace
