/*
 * Puts VerifiedShopRecovery through its refusals and its successes: a signed-in identity and two
 * cloud documents go in, and either an ownership proof or a coded exception comes out. The fixture
 * hands the service three replaceable operations (identity, documents, cloud gate) that read
 * fixture fields when called, so a test sets a field and the next call sees it. The `reads`
 * counter tells whether a refusal came before or after the document read, which is how the order
 * of the rules is pinned. Latency runs on the engine's timers. The last test leaves the
 * replacements aside and runs the provider's recovery against in-process auth and cloud backends.
 */
#include "app/services/auth/verified_shop_recovery.h"

#include <gtest/gtest.h>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/state/engine_context.h"
#include "support/engine_fixture.h"
#include "support/print_qstring.h"

namespace korvanta {
namespace {

using platform::CloudMap;
using platform::CloudValue;
using Code = VerifiedShopRecoveryCode;

const QString kStore = QStringLiteral("0812345678");
const QString kOwner = QStringLiteral("owner-uid");

// Passes the rules as it stands, so a case that alters one entry shows what that entry alone does.
// The nested `googleOwnerLogin` map is the newer form; the older flat form is built in
// DocumentRulesInTheirOrder.
CloudMap goodAccess() {
    return CloudMap{
        {"ownerUid", kOwner},
        {"storeId", kStore},
        {"googleOwnerLogin", CloudMap{{"enabled", true}, {"totpPolicy", "disabled_confirmed"}}}};
}

CloudMap goodEnrollment() {
    return CloudMap{{"enabled", true}, {"ownerUid", kOwner}, {"storeId", kStore}};
}

// Stands in for the cloud read. Documents and hook are taken by value because the coroutine
// suspends at the delay, and its frame must still own them when it resumes; the timers are a plain
// pointer and must outlive the task.
QCoro::Task<VerifiedShopRecoveryDocuments> deliver(platform::Timers* timers,
                                                   VerifiedShopRecoveryDocuments docs,
                                                   std::function<void()> meanwhile, bool fail,
                                                   qint64 latencyMs) {
    co_await platform::delay(*timers, latencyMs);
    // The hook runs before the failure is thrown, so one read can both see the identity change and
    // fail.
    if (meanwhile) meanwhile();
    if (fail) throw platform::PlatformError("unavailable", "offline");
    co_return docs;
}

class VerifiedShopRecoveryTest : public ::testing::Test {
protected:
    testing::EngineFixture f;
    std::optional<VerifiedShopRecoveryIdentity> identity =
        VerifiedShopRecoveryIdentity{kOwner, QStringLiteral(" Owner@Gmail.com"), true, true};
    VerifiedShopRecoveryDocuments docs{goodAccess(), goodEnrollment()};
    std::function<void()> duringRead;
    bool failRead = false;
    qint64 latencyMs = 10;
    int reads = 0;
    std::shared_ptr<VerifiedShopRecovery> recovery;

    void SetUp() override {
        VerifiedShopRecovery::Operations ops;
        // Reads the field at call time rather than keeping a copy, so an identity swapped while
        // the documents are being read shows up when the service asks again.
        ops.readIdentity = [this] { return identity; };
        // Counts when the read is asked for, not when it ends, so a read that fails or runs out of
        // time is counted too. The documents, hook and latency are copied here; changing the
        // fields afterwards does not affect a read already under way.
        ops.readDocuments = [this](QString) {
            ++reads;
            return deliver(&f.ctx->timers(), docs, duringRead, failRead, latencyMs);
        };
        // The lambda itself is no coroutine; it hands its values to `gate`, whose frame keeps
        // them. A coroutine lambda would reach its captures through the lambda object, which may
        // be gone after a suspension.
        ops.requireCloud = [this](QString storeId) {
            return gate(f.ctx.get(), std::move(storeId));
        };
        recovery =
            std::make_shared<VerifiedShopRecovery>(f.ctx->clock(), f.ctx->timers(), std::move(ops));
    }

    // Static with everything passed as parameters, so the suspended frame depends on the context
    // pointer but not on the fixture object.
    static QCoro::Task<void> gate(platform::EngineContext* ctx, QString storeId) {
        co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    }

    // Turns a finished task into one comparable text: "ok", the recovery code's name, or the
    // message of a StateError, which is how the cloud gate refuses. Another kind of exception
    // passes through and fails the test.
    QString outcome(QCoro::Task<VerifiedShopRecoveryProof> task, qint64 stepMs = 10) {
        try {
            f.run(std::move(task), stepMs);
            return QStringLiteral("ok");
        } catch (const VerifiedShopRecoveryException& e) {
            return e.codeName();
        } catch (const platform::StateError& e) {
            return e.message();
        }
    }
    QString recover(const QString& store = kStore) {
        return outcome(recovery->recover(kOwner, store));
    }
};

// Separators are dropped first, then a leading 66 becomes 0 if there are 11 digits: "+66 (81)
// 234-5678" gives 66812345678 and then 0812345678. With 10 or 12 digits the 66 stays, and the
// result is no mobile number. A letter, a '#' or a trailing '+' refuses the text instead of being
// skipped, and the demo store's id is refused although its form is valid.
TEST(VerifiedShopRecoveryStoreIdTest, NormalisesMobileIdsAndRefusesTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"+66 (81) 234-5678", "0812345678"},
        {" 081-234-5678 ", "0812345678"},
        {"66812345678", "0812345678"},
        {"0912345678", "0912345678"},
        {"668123456789", nullptr},  // 12 digits stay as they are
        {"6681234567", nullptr},
        {"08123456789", nullptr},
        {"0212345678", nullptr},
        {"08123A5678", nullptr},
        {"#0812345678", nullptr},
        {"0812345678+", nullptr},
        {"", nullptr},
        {settings::kDemoStoreId, nullptr},
    };
    // An expected nullptr stands for a refusal. The catch block checks the code and then writes
    // "invalid", so that both kinds of case end in the same comparison and an unexpected success
    // is caught as well.
    for (const auto& [text, expected] : cases) {
        QString got;
        try {
            got = VerifiedShopRecovery::normalizeStoreId(QString::fromUtf8(text));
        } catch (const VerifiedShopRecoveryException& e) {
            EXPECT_EQ(e.code(), Code::invalidStoreId);
            got = QStringLiteral("invalid");
        }
        EXPECT_EQ(got, expected ? QString::fromUtf8(expected) : QStringLiteral("invalid")) << text;
    }
    EXPECT_EQ(VerifiedShopRecoveryException(Code::ownerMismatch).toString(),
              "VerifiedShopRecoveryException(ownerMismatch)");
}

// Recovery is given the number as typed but answers with the normalised store id, the trimmed
// lower-case e-mail and no shop name.
TEST_F(VerifiedShopRecoveryTest, RecoverAndRevalidateAnswerTheOwnersProof) {
    const VerifiedShopRecoveryProof proof = f.run(recovery->recover(kOwner, "+66 (81) 234-5678"));
    EXPECT_EQ(proof, (VerifiedShopRecoveryProof{kStore, kOwner, "owner@gmail.com", std::nullopt}));
    // Revalidation must hand back the proof with its shop name kept, though the name is in neither
    // document. It reads the documents afresh, hence two reads in all.
    VerifiedShopRecoveryProof named = proof;
    named.shopName = QStringLiteral("ร้านทดสอบ");
    EXPECT_EQ(f.run(recovery->revalidate(named)), named);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(VerifiedShopRecoveryProof::fromJson(named.toJson()), named);
}

TEST_F(VerifiedShopRecoveryTest, DocumentRulesInTheirOrder) {
    const platform::DateTime now = f.time.nowUtc();
    // Builds a change that swaps the whole access document for the older flat form, with no
    // `googleOwnerLogin` and no `storeId`. The inner lambda copies its values because it is stored
    // in the case table and runs after `older` has returned.
    const auto older = [now](qint64 aheadSec, CloudValue policy = "disabled_confirmed") {
        return [now, aheadSec, policy](VerifiedShopRecoveryDocuments& d) {
            CloudMap a{{"ownerUid", kOwner},
                       {"googleRecoveryEnabled", true},
                       {"googleRecoveryTotpPolicy", policy}};
            // The expiry is counted from the one `now` taken at the start. Earlier cases use up a
            // little simulated time, which shortens what is left; the 60 seconds between the 30
            // and 31 minute cases leave ample room for that.
            a.set("googleRecoveryExpiresAt", CloudValue::timestamp(now.addSecs(aheadSec)));
            d.access = a;
        };
    };
    struct Case {
        const char* name;
        std::function<void(VerifiedShopRecoveryDocuments&)> change;
        const char* expected;
    };
    // A missing store id is accepted in either document, while a different one is refused.
    // `disabled` fails closed: the text "no" counts as disabled, and the boolean false does not.
    // For the older form the expiry must lie ahead, but by no more than 30 minutes: 1800 seconds
    // pass, 1860 do not.
    const Case cases[] = {
        {"good", [](auto&) {}, "ok"},
        {"no access document", [](auto& d) { d.access.reset(); }, "ownerNotFound"},
        {"another owner", [](auto& d) { d.access->set("ownerUid", "other"); }, "ownerMismatch"},
        {"owner missing", [](auto& d) { d.access->remove("ownerUid"); }, "ownerMismatch"},
        {"another store", [](auto& d) { d.access->set("storeId", "0899999999"); }, "ownerMismatch"},
        {"no store id", [](auto& d) { d.access->remove("storeId"); }, "ok"},
        {"disabled false", [](auto& d) { d.access->set("disabled", false); }, "ok"},
        {"disabled", [](auto& d) { d.access->set("disabled", true); }, "accessDisabled"},
        {"disabled as text", [](auto& d) { d.access->set("disabled", "no"); }, "accessDisabled"},
        {"owner before disabled",
         [](auto& d) {
             // Two rules are broken at once, and the answer shows that the owner is compared
             // before the disabled mark is looked at.
             d.access->set("disabled", true);
             d.access->set("ownerUid", "other");
         },
         "ownerMismatch"},
        {"third policy entry",
         [](auto& d) {
             // The policy map has to match as a whole: the two right entries do not help once a
             // third stands beside them.
             d.access->set(
                 "googleOwnerLogin",
                 CloudMap{{"enabled", true}, {"totpPolicy", "disabled_confirmed"}, {"extra", 1}});
         },
         "policyNotReady"},
        {"enabled as text",
         [](auto& d) {
             // The text "true" is not accepted for the boolean; values are not converted.
             d.access->set("googleOwnerLogin",
                           CloudMap{{"enabled", "true"}, {"totpPolicy", "disabled_confirmed"}});
         },
         "policyNotReady"},
        {"policy with TOTP",
         [](auto& d) {
             d.access->set("googleOwnerLogin",
                           CloudMap{{"enabled", true}, {"totpPolicy", "required"}});
         },
         "policyNotReady"},
        {"policy not a map", [](auto& d) { d.access->set("googleOwnerLogin", true); },
         "policyNotReady"},
        {"older form 10 minutes ahead", older(600), "ok"},
        {"older form 30 minutes ahead", older(1800), "ok"},
        {"older form 31 minutes ahead", older(1860), "policyNotReady"},
        {"older form passed", older(-1), "policyNotReady"},
        {"older form with TOTP", older(600, "required"), "policyNotReady"},
        {"older form expiry as text",
         [](auto& d) {
             d.access = CloudMap{{"ownerUid", kOwner},
                                 {"googleRecoveryEnabled", true},
                                 {"googleRecoveryTotpPolicy", "disabled_confirmed"},
                                 {"googleRecoveryExpiresAt", "2099-01-01T00:00:00.000Z"}};
         },
         "policyNotReady"},
        {"no test enrolment", [](auto& d) { d.testEnrollment.reset(); }, "policyNotReady"},
        {"test enrolment off", [](auto& d) { d.testEnrollment->set("enabled", false); },
         "policyNotReady"},
        {"test enrolment of another owner",
         [](auto& d) { d.testEnrollment->set("ownerUid", "other"); }, "policyNotReady"},
        {"test enrolment of another store",
         [](auto& d) { d.testEnrollment->set("storeId", "0899999999"); }, "policyNotReady"},
        {"test enrolment without store", [](auto& d) { d.testEnrollment->remove("storeId"); },
         "ok"},
    };
    for (const Case& c : cases) {
        // Fresh documents for each case, or one case's damage would carry over into the next.
        docs = VerifiedShopRecoveryDocuments{goodAccess(), goodEnrollment()};
        c.change(docs);
        EXPECT_EQ(recover(), c.expected) << c.name;
    }
}

// These refusals come before the document read, as the two checks for zero reads confirm, so an
// unready identity or a bad store id costs no cloud access.
TEST_F(VerifiedShopRecoveryTest, IdentityRules) {
    // Leaves the given identity in the fixture after the call, which is why later steps reset or
    // replace it explicitly.
    const auto with = [this](VerifiedShopRecoveryIdentity i) {
        identity = i;
        return recover();
    };
    EXPECT_EQ(with({kOwner, "owner@gmail.com", true, false}),
              "identityNotReady");  // e-mail not verified
    EXPECT_EQ(with({kOwner, "owner@gmail.com", false, true}),
              "identityNotReady");  // no Google link
    EXPECT_EQ(with({kOwner, "  ", true, true}), "identityNotReady");
    // A complete identity with another uid is told apart from an incomplete one: identityChanged
    // against identityNotReady.
    EXPECT_EQ(with({"other-uid", "owner@gmail.com", true, true}), "identityChanged");
    identity.reset();
    EXPECT_EQ(recover(), "identityNotReady");
    identity = VerifiedShopRecoveryIdentity{kOwner, "owner@gmail.com", true, true};
    // An empty expected owner is refused although the signed-in identity is good.
    EXPECT_EQ(outcome(recovery->recover(QString(), kStore)), "identityNotReady");
    EXPECT_EQ(recover("0990009364"), "invalidStoreId");
    EXPECT_EQ(reads, 0);

    // The proof's e-mail must still be the signed-in one.
    const VerifiedShopRecoveryProof proof{kStore, kOwner, "former@gmail.com", std::nullopt};
    EXPECT_EQ(outcome(recovery->revalidate(proof)), "identityChanged");
    // A proof's store id goes through the same check again, so a text holding a path is refused
    // before it could become part of a document path.
    EXPECT_EQ(outcome(recovery->revalidate(
                  {"../storeAccess/x", kOwner, "owner@gmail.com", std::nullopt})),
              "invalidStoreId");
    EXPECT_EQ(reads, 0);
}

// The identity is compared again after the read. Without that second look, documents read for the
// first user could yield a proof while a second one is signed in.
TEST_F(VerifiedShopRecoveryTest, ASwitchDuringTheReadWinsOverTheReadResult) {
    duringRead = [this] {
        identity = VerifiedShopRecoveryIdentity{"second", "second@gmail.com", true, true};
    };
    EXPECT_EQ(recover(), "identityChanged");
    identity = VerifiedShopRecoveryIdentity{kOwner, "owner@gmail.com", true, true};
    // Both happen in one call: the user switches and the read fails. The switch is reported, since
    // the failure belongs to a session that has ended. The identity had to be put back first, as
    // the hook had overwritten it.
    failRead = true;
    EXPECT_EQ(recover(), "identityChanged");

    identity = VerifiedShopRecoveryIdentity{kOwner, "owner@gmail.com", true, true};
    // Same uid, and an e-mail differing in case and a trailing blank, counts as the same person;
    // so the read failure is what gets reported.
    duringRead = [this] {
        identity = VerifiedShopRecoveryIdentity{kOwner, "OWNER@gmail.com ", true, true};
    };
    EXPECT_EQ(recover(), "accessUnavailable");  // the same person, the read failed
    failRead = false;
    // The read limit lies between the two latencies tried: 8001 ms ends as accessUnavailable, 7900
    // ms still succeeds.
    latencyMs = 8001;
    EXPECT_EQ(outcome(recovery->recover(kOwner, kStore), 500), "accessUnavailable");
    duringRead = {};
    latencyMs = 7900;
    EXPECT_EQ(outcome(recovery->recover(kOwner, kStore), 500), "ok");
}

// The gate's StateError reaches the caller with its message unchanged instead of being turned into
// a recovery code, and it stops both calls before a document is read.
TEST_F(VerifiedShopRecoveryTest, DeviceOnlyShopsAreRefusedByTheCloudGate) {
    f.run(f.ctx->get<LocalShopCloudScope>().installForNewAccount(kStore));
    EXPECT_EQ(recover(), LocalShopCloudScope::deviceOnlyMessage());
    EXPECT_EQ(outcome(recovery->revalidate({kStore, kOwner, "owner@gmail.com", std::nullopt})),
              LocalShopCloudScope::deviceOnlyMessage());
    EXPECT_EQ(reads, 0);
}

TEST_F(VerifiedShopRecoveryTest, TheEngineRecoveryReadsBothDocumentsFromTheCloud) {
    auto authBackend = std::make_shared<platform::LocalAuthBackend>(f.time, QByteArray("test-key"));
    auto client = CloudClient::inProcess(
        *f.ctx, std::make_shared<platform::LocalCloudBackend>(f.time), authBackend);
    // Set before the provider is read further down, so that the engine's recovery and this test
    // work on the same client.
    f.ctx->set<CloudClient>(client);
    platform::LocalProviderStandIn google;
    // Answers the same identity for whatever credential it gets; the mixed-case address again has
    // to be normalised on the way.
    google.verifyCredential = [](const platform::AuthCredential&) {
        return platform::LocalProviderIdentity{"g-1", "Owner@Gmail.com", true, "Owner",
                                               std::nullopt};
    };
    authBackend->setProvider(QLatin1String(platform::kGoogleProviderId), google);
    f.run(client->auth->signInWithCredential(platform::AuthCredential::google("token")));
    // The backend assigns the uid, so the stored documents must be given this one in place of
    // `kOwner`.
    const QString uid = client->auth->currentUid();

    VerifiedShopRecovery& engineRecovery = f.ctx->providers().read(verifiedShopRecoveryProvider);
    // Returns the uid on success and the code name on refusal, which lets the steps below read as
    // one sequence on the same recovery object.
    const auto run = [&] {
        try {
            return f.run(engineRecovery.recover(uid, kStore)).ownerUid;
        } catch (const VerifiedShopRecoveryException& e) {
            return e.codeName();
        }
    };
    // The documents are added one at a time: none gives ownerNotFound, the access document alone
    // gives policyNotReady, both give the uid. Each call sees the cloud's present state, not a
    // remembered answer.
    EXPECT_EQ(run(), "ownerNotFound");

    CloudMap access = goodAccess();
    access.set("ownerUid", uid);
    CloudMap enrollment = goodEnrollment();
    enrollment.set("ownerUid", uid);
    f.run(client->database->doc("storeAccess/" + kStore).set(std::move(access)));
    EXPECT_EQ(run(), "policyNotReady");
    f.run(client->database->doc("storeBillingTestAccounts/" + kStore).set(std::move(enrollment)));
    EXPECT_EQ(run(), uid);

    f.run(client->auth->signOut());
    // Both documents are still in place; signing out alone is enough to end the recovery.
    EXPECT_EQ(run(), "identityNotReady");
}

}  // namespace
}  // namespace korvanta
