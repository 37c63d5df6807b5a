/*
 * Checks how an owner's identity is confirmed, chosen and deleted, with Google and Apple sign-in
 * played by fakes over a local auth backend. A token doubles as the provider's user id, so
 * changing the token of a fake changes the person who answers. Tests sign in first, then run an
 * identity operation and compare its reason text, the calls made to the fakes, and the users left
 * in the backend. The last two tests go one level up, to the coordinator and to the dependencies
 * taken from an engine.
 */
#include <gtest/gtest.h>

#include "app/core/cloud_bootstrap.h"
#include "app/services/auth/social_sign_in.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/auth/local_auth.h"
#include "platform/crypto/crypto.h"
#include "platform/functions/local_callable_functions.h"
#include "platform/json/json.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::testing::EngineFixture;
using platform::AuthCredential;
using platform::LocalProviderIdentity;

namespace {

const QString kGoogle = QLatin1String(platform::kGoogleProviderId);
const QString kApple = QLatin1String(platform::kAppleProviderId);

// Counts its calls, so tests can tell a reused component from a second prompt. Account id, mail
// address and token all derive from idToken, and cancel makes authenticate() fail as a closed
// dialog would.
struct FakeGoogle final : GoogleSignInComponent {
    int initializations = 0;
    int authentications = 0;
    QString idToken = QStringLiteral("g1");
    bool cancel = false;
    QCoro::Task<void> initialize(QString) override {
        ++initializations;
        co_return;
    }
    QCoro::Task<GoogleSignInAccount> authenticate(QStringList) override {
        ++authentications;
        if (cancel) throw GoogleSignInException(GoogleSignInFailureKind::canceled);
        co_return GoogleSignInAccount{idToken, idToken + QStringLiteral("@gmail.com"),
                                      QStringLiteral("Owner"), idToken};
    }
};

// Answers with whatever the test put in answer, and keeps the nonce it was given so that it can be
// compared with the credential's.
struct FakeNativeApple final : NativeAppleSignIn {
    AppleIdCredential answer;
    QString nonce;
    QCoro::Task<AppleIdCredential> appleIdCredential(QStringList, QString n) override {
        nonce = n;
        co_return answer;
    }
};

struct DeletionIdentity : ::testing::Test {
    EngineFixture f;
    std::shared_ptr<platform::LocalAuthBackend> backend =
        std::make_shared<platform::LocalAuthBackend>(f.time, QByteArray("test-key"));
    // Member order matters: auth is built from backend, and identity further down uses auth,
    // google and native, so each must be declared before its user.
    std::shared_ptr<platform::LocalAuth> auth =
        std::make_shared<platform::LocalAuth>(backend, f.time);
    std::shared_ptr<FakeGoogle> google = std::make_shared<FakeGoogle>();
    std::shared_ptr<FakeNativeApple> native = std::make_shared<FakeNativeApple>();
    AccountDeletionIdentity identity{
        [a = auth] { return std::static_pointer_cast<platform::CloudAuth>(a); }, google, native};
    // The authorization code that Apple's provider flow hands back; a test resets it to act out a
    // flow without one.
    std::optional<QString> appleCode = QStringLiteral("flow-code");
    // Codes in the order they were revoked, so an empty list proves that no revocation was asked
    // for.
    QStringList revoked;
    QString lastAppleNonce;

    DeletionIdentity() {
        // Equal tokens mean the same account: "g1" and "g2" are two people. An empty token is
        // refused with an auth error.
        const auto idOf = [](const QString& token) {
            if (token.isEmpty()) throw platform::AuthError(QStringLiteral("invalid-credential"));
            return LocalProviderIdentity{token, token + QStringLiteral("@mail.test"), true,
                                         QStringLiteral("Owner"), std::nullopt};
        };
        // The three slots are the credential check, the interactive flow and the revocation.
        // Google fills the first one alone.
        backend->setProvider(kGoogle,
                             {[idOf](const AuthCredential& c) { return idOf(c.idToken); }, {}, {}});
        backend->setProvider(
            kApple,
            {[this, idOf](const AuthCredential& c) {
                 // Kept so that a test can compare this raw nonce with the value the native sheet
                 // received.
                 lastAppleNonce = c.rawNonce;
                 return idOf(c.idToken);
             },
             [this](const platform::AuthProviderRequest&) {
                 // The interactive flow answers as "a1" in each test, the same account that the
                 // Apple tests sign in with.
                 return LocalProviderIdentity{QStringLiteral("a1"), {}, true, {}, appleCode};
             },
             [this](const QString& code) { revoked.append(code); }});
    }

    QString signIn(const QString& provider, const QString& token) {
        const auto credential = provider == kGoogle
                                    ? AuthCredential::google(token)
                                    : AuthCredential::oauth(kApple, token, QStringLiteral("n"));
        return f.run(auth->signInWithCredential(credential)).user.uid;
    }
    // Turns success into "ok" and a thrown error into its reason, so both can be compared in one
    // assertion.
    QString outcome(QCoro::Task<void> task) {
        try {
            f.run(std::move(task));
        } catch (...) {
            return AccountDeletionService::reasonOf(std::current_exception());
        }
        return QStringLiteral("ok");
    }
};

}  // namespace

TEST_F(DeletionIdentity, GoogleReauthenticationUsesTheComponentOnce) {
    const QString uid = signIn(kGoogle, QStringLiteral("g1"));
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, uid)), QStringLiteral("ok"));
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, uid)), QStringLiteral("ok"));
    // The second confirmation asks the user again but reuses the initialized component: one
    // initialization, two authentications.
    EXPECT_EQ(google->initializations, 1);
    EXPECT_EQ(google->authentications, 2);

    // The uid matches but has no Apple link. The next call has the reverse case, a linked provider
    // with a uid that is not the signed-in one.
    EXPECT_EQ(outcome(identity.reauthenticate(kApple, uid)), QStringLiteral("provider_not_linked"));
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, QStringLiteral("other"))),
              QStringLiteral("canonical_identity_required"));
    google->idToken = QStringLiteral("g2");  // another Google account
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, uid)),
              QStringLiteral("identity_confirmation_failed"));
    // Three different causes, namely another account, an empty token and a cancelled dialog, give
    // the same reason.
    google->idToken.clear();
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, uid)),
              QStringLiteral("identity_confirmation_failed"));
    google->cancel = true;
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, uid)),
              QStringLiteral("identity_confirmation_failed"));
    // A failed confirmation must not switch the session, not even when another account answered.
    EXPECT_EQ(auth->currentUid(), uid);
}

TEST_F(DeletionIdentity, ShopPasswordSessionsAreNoOwnerIdentity) {
    // The uid asked for below is the signed-in one, so the refusal comes from the kind of session
    // and not from a mismatch.
    f.run(auth->signInWithCustomToken(backend->mintCustomToken(QStringLiteral("shop_0812345678"))));
    EXPECT_EQ(outcome(identity.reauthenticate(kGoogle, QStringLiteral("shop_0812345678"))),
              QStringLiteral("canonical_identity_required"));
}

TEST_F(DeletionIdentity, AppleDeletionRevokesBeforeDeletingTheUser) {
    const QString uid = signIn(kApple, QStringLiteral("a1"));
    bool userAtCallback = false;
    EXPECT_EQ(outcome(identity.deleteIdentity(uid, true,
                                              [&]() -> QCoro::Task<void> {
                                                  // Records whether the user still exists when the
                                                  // callback runs. True here and gone afterwards
                                                  // proves that the callback comes before the
                                                  // deletion.
                                                  userAtCallback = backend->user(uid).has_value();
                                                  co_return;
                                              })),
              QStringLiteral("ok"));
    // The code comes from the provider flow, so the native sheet was not needed for it.
    EXPECT_EQ(revoked, QStringList{QStringLiteral("flow-code")});
    EXPECT_TRUE(userAtCallback);
    EXPECT_FALSE(backend->user(uid));
    EXPECT_FALSE(auth->currentUser());
}

TEST_F(DeletionIdentity, AppleWithoutACodeAsksTheNativeSheet) {
    const QString uid = signIn(kApple, QStringLiteral("a1"));
    appleCode.reset();
    // The flow gives no code now, so the native sheet is asked. It answers as "a2" while "a1" is
    // signed in, and its code must not be used: nothing is revoked and the user stays.
    native->answer = {QStringLiteral("a2"), QStringLiteral("a2"), QStringLiteral("native-code")};
    EXPECT_EQ(outcome(identity.deleteIdentity(uid, false, {})),
              QStringLiteral("identity_confirmation_failed"));
    EXPECT_TRUE(revoked.isEmpty());
    EXPECT_TRUE(backend->user(uid));

    // With the matching account the same call goes through, and the code revoked is the one from
    // the sheet.
    native->answer = {QStringLiteral("a1"), QStringLiteral("a1"), QStringLiteral("native-code")};
    EXPECT_EQ(outcome(identity.deleteIdentity(uid, false, {})), QStringLiteral("ok"));
    EXPECT_EQ(revoked, QStringList{QStringLiteral("native-code")});
    // The sheet was given the hash of the raw nonce the credential carries.
    EXPECT_EQ(native->nonce, platform::crypto::sha256Hex(lastAppleNonce));
    EXPECT_TRUE(isDeletionHex(lastAppleNonce));
    EXPECT_FALSE(backend->user(uid));
}

TEST_F(DeletionIdentity, RequiredAppleRevocationNeedsAnAppleLink) {
    const QString uid = signIn(kGoogle, QStringLiteral("g1"));
    // The second argument demands an Apple revocation, which a user linked to Google alone cannot
    // give. The call ends before anything is deleted.
    EXPECT_EQ(outcome(identity.deleteIdentity(uid, true, {})),
              QStringLiteral("identity_confirmation_failed"));
    EXPECT_TRUE(backend->user(uid));
    // Without Apple the identity is confirmed with Google, then deleted.
    EXPECT_EQ(outcome(identity.deleteIdentity(uid, false, {})), QStringLiteral("ok"));
    // One authentication over both calls: the refused one did not open the Google dialog.
    EXPECT_EQ(google->authentications, 1);
    EXPECT_FALSE(backend->user(uid));
}

TEST_F(DeletionIdentity, CoordinatorMakesTheChosenIdentityTheSignedInOne) {
    AccountDeletionServiceDeps deps;
    // The clock is enough here, as the test uses the service for nothing but its disposed state.
    deps.clock = &f.time;
    auto social = std::make_shared<SocialAuthService>(
        [a = auth] { return std::static_pointer_cast<platform::CloudAuth>(a); }, google,
        f.ctx->channels(), f.time);
    AccountDeletionCoordinator coordinator(
        std::make_unique<AccountDeletionService>(deps),
        [a = auth] { return std::static_pointer_cast<platform::CloudAuth>(a); }, social);
    // Nobody signed in: the Google sign-in makes the owner the signed-in one.
    EXPECT_EQ(outcome(coordinator.selectIdentity(kGoogle)), QStringLiteral("ok"));
    // Taken from auth and not from the coordinator, to show that the session itself has changed.
    const QString uid = auth->currentUid();
    EXPECT_FALSE(uid.isEmpty());
    EXPECT_EQ(google->authentications, 1);
    // Already linked: no second sign-in.
    EXPECT_EQ(outcome(coordinator.selectIdentity(kGoogle)), QStringLiteral("ok"));
    EXPECT_EQ(google->authentications, 1);
    // A cancelled sign-in leaves no owner identity for the chosen provider.
    f.run(auth->signOut());
    google->cancel = true;
    // The cancellation does not surface as its own reason. With nobody signed in, the check that
    // follows finds no owner identity.
    EXPECT_EQ(outcome(coordinator.selectIdentity(kGoogle)),
              QStringLiteral("canonical_identity_required"));
    // Disposing the coordinator must reach the service it owns.
    coordinator.dispose();
    EXPECT_TRUE(coordinator.service().isDisposed());
}

TEST_F(DeletionIdentity, EngineWiringReachesTheEnginesCloud) {
    auto client = std::make_shared<CloudClient>();
    client->auth = auth;
    auto functions = std::make_shared<platform::LocalCallableFunctions>(
        QStringLiteral("asia-southeast1"), f.time);
    // Echoes the request data. The inner coroutine takes it as a parameter, so the data lives in
    // its frame after the handler has returned.
    functions->registerHandler(
        QStringLiteral("getAccountDeletionRequest"), [](platform::CallableRequest r) {
            return
                [](platform::Json echo) -> QCoro::Task<platform::Json> { co_return echo; }(r.data);
        });
    client->functions = functions;
    // Set before forEngine() is called, since the dependencies are drawn from this context.
    f.ctx->set<CloudClient>(client);
    int shopSignOuts = 0;
    auto deps = AccountDeletionServiceDeps::forEngine(*f.ctx, [&]() -> QCoro::Task<void> {
        ++shopSignOuts;
        co_return;
    });
    EXPECT_EQ(deps.prefs, f.prefs.get());
    EXPECT_EQ(deps.currentUid(), QString());
    const QString uid = signIn(kGoogle, QStringLiteral("g1"));
    // The dependencies were made before this sign-in, so currentUid must look up the session on
    // each call and not keep an old answer.
    EXPECT_EQ(deps.currentUid(), uid);
    EXPECT_EQ(f.run(deps.call(QStringLiteral("getAccountDeletionRequest"),
                              platform::Json{{"operationId", "x"}})),
              (platform::Json{{"operationId", "x"}}));
    // One call ends both sessions: the cloud user is signed out and the shop callback runs once.
    f.run(deps.signOut());
    EXPECT_FALSE(auth->currentUser());
    EXPECT_EQ(shopSignOuts, 1);
}
