/*
 * Runs the account deletion service against a fake cloud, a controllable clock and real local
 * storage. The usual path is prepare, which reauthenticates and fetches a manifest, then submit,
 * refresh and finalize; the cloud's completed receipt is what starts the local purge.
 * DeletionWorld supplies the service's dependencies and records what it asked for, while tests
 * steer it by changing uid, the cloud's status or its replies between calls. A local receipt
 * written before the request lets a new service instance pick up an operation whose answer was
 * lost. Several services can be built over one world, which is how a restart is played.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/account_deletion_purge.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/auth/auth_types.h"
#include "platform/functions/local_callable_functions.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::testing::EngineFixture;
using platform::CallableError;
using platform::Json;

namespace {

const QString kOwner = QStringLiteral("owner-uid-1");
// Ascending, as manifests demand. The fake cloud's receipts carry the digest of exactly this list
// unless a test sets another.
const QStringList kStores = {"0812345678", "0898765432"};
const std::string kManifestId(64, 'a');
const std::string kRequestId(64, 'c');
const QString kReceiptKey = QLatin1String(AccountDeletionLocalReceipt::kKey);

QCoro::Task<Json> ready(Json j) { co_return j; }
QCoro::Task<void> done() { co_return; }

// The cloud side of the six functions, as far as the device can tell.
struct FakeDeletionCloud {
    // The handlers capture this, and the function registry is held by shared pointer. A copy of
    // the object would share handlers that still read and write the first one, so it has to stay
    // in place.
    explicit FakeDeletionCloud(platform::Timers& timers)
        : functions(std::make_shared<platform::LocalCallableFunctions>(
              QStringLiteral("asia-southeast1"), timers)) {
        serve("prepareAccountDeletionManifest", [this](const Json&) { return manifest; });
        serve("requestAccountDeletion", [this](const Json& p) {
            // Throws before operationId is stored, so the fake keeps no trace of a failed request
            // except its payload, which serve has already recorded. A test that wants the request
            // to have arrived despite the error must set operationId itself.
            if (failRequest) throw CallableError(QStringLiteral("unavailable"));
            operationId = p.at("operationId").get<std::string>();
            status = "pending";
            Json r = receipt();
            r["storeIds"] = replyStoreIds.is_null() ? p.at("confirmedStoreIds") : replyStoreIds;
            return r;
        });
        serve("getAccountDeletionRequest", [this](const Json&) { return receipt(); });
        serve("getAccountDeletionReceipt", [this](const Json&) { return receipt(); });
        serve("cancelAccountDeletionRequest", [this](const Json&) {
            status = "cancelled";
            return receipt();
        });
        serve("finalizeAccountDeletion", [this](const Json&) {
            status = "completed";
            return receipt();
        });
    }

    void serve(const char* name, std::function<Json(const Json&)> answer) {
        const QString fn = QLatin1String(name);
        functions->registerHandler(fn, [this, fn, answer](platform::CallableRequest request) {
            // The payload is kept before the answer is computed, so a call that fails is recorded
            // as well. onCall comes next and lets a test look at the device's state at the moment
            // the call arrives, before a reply can change it.
            payloads[fn].push_back(request.data);
            if (onCall) onCall(fn);
            return ready(answer(request.data));
        });
    }

    // Both flags follow from status, which keeps the receipt consistent: pending gives canCancel
    // true, completed gives accountDeleted true, and other states such as processing give false
    // for both. Tests therefore move the cloud on by setting status alone.
    Json receipt() const {
        const bool deleted = status == "completed";
        return Json{
            {"requestId", kRequestId},
            {"operationId", operationId},
            {"status", status},
            {"canCancel", status == "pending"},
            {"accountDeleted", deleted},
            {"storeScopeDigest",
             digest.empty() ? accountDeletionStoreScopeDigest(kStores).toStdString() : digest}};
    }

    std::shared_ptr<platform::LocalCallableFunctions> functions;
    std::map<QString, std::vector<Json>> payloads;
    std::function<void(const QString&)> onCall;
    Json manifest;
    std::string operationId;
    std::string status = "pending";
    std::string digest;  // empty: the digest of kStores
    Json replyStoreIds;  // null: echo the request
    bool failRequest = false;
};

// The order of members matters: cloud is built from e.time, so e has to be declared before it.
struct DeletionWorld {
    EngineFixture e;
    FakeDeletionCloud cloud{e.time};
    QString uid = kOwner;
    std::vector<std::pair<QString, QString>> reauths;
    std::vector<std::pair<QString, bool>> identityDeletions;
    bool revokeApple = true;
    // Unset, reauthentication finishes at once. A test that fills it first holds prepare in the
    // middle until it calls complete.
    std::optional<platform::Completer<void>> reauthGate;
    int purges = 0;
    int signOuts = 0;

    DeletionWorld() {
        // The expiry lies 600000 ms, ten minutes, ahead of the fake clock, so advancing that clock
        // by the same amount reaches it.
        cloud.manifest =
            Json{{"version", 2},
                 {"accountScope", "firebase_identity_and_all_owned_shops"},
                 {"manifestId", kManifestId},
                 {"manifestDigest", std::string(64, 'b')},
                 {"expiresAtMs", e.time.nowUtc().millis() + 600000},
                 {"storeIds", platform::jsonTextList(kStores)},
                 {"stores",
                  {{{"storeId", "0812345678"}, {"name", "ร้านเอ"}}, {{"storeId", "0898765432"}}}},
                 {"requiresAppleRevocation", false},
                 {"linkedProviders", {"google.com"}},
                 {"blockers", Json::array()},
                 {"retentionSummary", Json::array()},
                 {"canDelete", true}};
    }

    static QCoro::Task<void> gatedReauth(DeletionWorld* t) {
        if (t->reauthGate) co_await *t->reauthGate;
    }

    // The callbacks read the world when they are called, so changing uid between two steps looks
    // like a change of the signed-in identity. Passing another preference store gives the service
    // a fresh view of storage, as after a restart. The world must outlive the service.
    AccountDeletionServiceDeps deps(platform::PreferenceStore* prefs = nullptr) {
        AccountDeletionServiceDeps d;
        d.currentUid = [this] { return uid; };
        auto fns = cloud.functions;
        d.call = [fns](QString name, Json payload) { return fns->call(name, payload); };
        d.reauthenticate = [this](QString provider, QString who) {
            reauths.emplace_back(provider, who);
            return gatedReauth(this);
        };
        d.deleteIdentity = [this](QString who, bool apple,
                                  AccountDeletionIdentity::RevokedCallback onRevoked) {
            // The identity is gone before onRevoked runs, so the service has to record the
            // revocation with nobody signed in. With revokeApple false the deletion still succeeds
            // but the callback is skipped, leaving the revocation unconfirmed.
            identityDeletions.emplace_back(who, apple);
            uid.clear();  // deleting the identity signs it out
            if (apple && revokeApple) return onRevoked();
            return done();
        };
        // Counts the call and then runs the real purge on the engine's context, so tests can check
        // actual fences and preferences.
        d.purge = [this](QString scope, QStringList ids) {
            ++purges;
            return purgeDeletedShops(*e.ctx, scope, ids);
        };
        d.signOut = [this] {
            ++signOuts;
            return done();
        };
        d.prefs = prefs ? prefs : e.prefs.get();
        d.clock = &e.time;
        return d;
    }

    std::unique_ptr<AccountDeletionService> make(platform::PreferenceStore* prefs = nullptr) {
        return std::make_unique<AccountDeletionService>(deps(prefs));
    }
    // Reads through e.prefs, so it does not look at a store that a test passed to make. Empty
    // means no receipt; malformed text throws.
    std::optional<AccountDeletionLocalReceipt> stored() {
        const auto text = e.prefs->getString(kReceiptKey);
        if (!text) return std::nullopt;
        return AccountDeletionLocalReceipt::parse(*text);
    }
    QString error(const AccountDeletionService& s) { return s.error().value_or(QString()); }
    int calls(const char* name) { return cloud.functions->callCount(QLatin1String(name)); }
    bool fenced(const QString& id) {
        return e.ctx->get<AccountDeletionLocalFence>().isKnownFenced(id);
    }
};

// Gives each test its own world. Tests that loop over cases build a further DeletionWorld per row,
// so that receipts and call counts do not carry over.
struct DeletionService : ::testing::Test, DeletionWorld {};

const QString kGoogleProvider = QLatin1String(platform::kGoogleProviderId);
const QString kAppleProvider = QLatin1String(platform::kAppleProviderId);

}  // namespace

TEST_F(DeletionService, FullDeletionPurgesTheConfirmedShopsAndSignsOut) {
    auto s = make();
    int notifications = 0;
    QObject::connect(s.get(), &platform::ChangeNotifier::changed, [&] { ++notifications; });

    e.run(s->prepare(kGoogleProvider));
    ASSERT_EQ(error(*s), QString());
    ASSERT_TRUE(s->manifest());
    EXPECT_EQ(reauths, (std::vector<std::pair<QString, QString>>{{kGoogleProvider, kOwner}}));
    EXPECT_TRUE(s->canSubmit());
    EXPECT_EQ(notifications, 2);  // busy, then done
    // The operation id is chosen at prepare and must come back unchanged in the local receipt and
    // in the request.
    const std::string operationId =
        cloud.payloads["prepareAccountDeletionManifest"].at(0).at("operationId");
    EXPECT_TRUE(isDeletionHex(QString::fromStdString(operationId)));

    // The local receipt is durable before the request goes out.
    std::optional<AccountDeletionLocalReceipt> atRequest;
    // Opens a new store over the same backing, so it sees what was really written out and not just
    // a value held in memory by e.prefs.
    cloud.onCall = [&](const QString& fn) {
        if (fn == QLatin1String("requestAccountDeletion")) {
            platform::PreferenceStore fresh(e.backing);
            atRequest = AccountDeletionLocalReceipt::parse(
                fresh.getString(kReceiptKey).value_or(QString()));
        }
    };
    e.run(s->submit(kStores));
    ASSERT_EQ(error(*s), QString());
    ASSERT_TRUE(atRequest);
    EXPECT_EQ(atRequest->operationId.toStdString(), operationId);
    EXPECT_EQ(atRequest->requestId, std::nullopt);
    EXPECT_EQ(atRequest->uid, kOwner);
    EXPECT_EQ(atRequest->providerRevocation, ProviderRevocation::notRequired);
    const Json& request = cloud.payloads["requestAccountDeletion"].at(0);
    EXPECT_EQ(request.at("operationId"), operationId);
    EXPECT_EQ(request.at("manifestId"), kManifestId);
    EXPECT_EQ(request.at("confirmScope"), "firebase_identity_and_all_owned_shops");
    EXPECT_EQ(request.at("confirmedStoreIds"), platform::jsonTextList(kStores));
    EXPECT_EQ(request.at("receiptSecret"), atRequest->receiptSecret.toStdString());
    EXPECT_EQ(stored()->requestId, QString::fromStdString(kRequestId));
    EXPECT_FALSE(s->canSubmit());

    cloud.status = "awaiting_identity_deletion";
    e.run(s->refresh());
    // Once the request id is known, refresh identifies itself with that id and the receipt secret
    // instead of the operation id.
    EXPECT_EQ(cloud.payloads["getAccountDeletionReceipt"].at(0),
              (Json{{"requestId", kRequestId}, {"receiptSecret", request.at("receiptSecret")}}));
    EXPECT_TRUE(s->receipt()->awaitsIdentityDeletion());
    EXPECT_EQ(purges, 0);

    // Identity deletion and the cloud's finalize both belong to this one call. The completed
    // receipt it returns triggers the purge, marks the local receipt as cleaned and leads to the
    // sign-out; while the cloud was still awaiting identity deletion, nothing was purged.
    e.run(s->finalize());
    ASSERT_EQ(error(*s), QString());
    EXPECT_EQ(identityDeletions, (std::vector<std::pair<QString, bool>>{{kOwner, false}}));
    EXPECT_EQ(cloud.payloads["finalizeAccountDeletion"].at(0).at("providerRevocation"),
              "not_required");
    EXPECT_TRUE(s->receipt()->accountDeleted);
    EXPECT_EQ(purges, 1);
    EXPECT_TRUE(fenced(kStores[0]) && fenced(kStores[1]));
    EXPECT_TRUE(stored()->localCleaned);
    EXPECT_EQ(signOuts, 1);
    // The receipt that drives a resumed deletion survives its own purge.
    EXPECT_TRUE(e.prefs->containsKey(kReceiptKey));
}

TEST_F(DeletionService, AfterAFailedRequestARestartFollowsTheSameOperation) {
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    cloud.failRequest = true;
    e.run(s->submit(kStores));
    EXPECT_EQ(error(*s), QStringLiteral("request_not_confirmed"));
    EXPECT_FALSE(s->canSubmit());  // the request may have arrived: follow it, never send another
    s.reset();

    cloud.failRequest = false;
    // The fake threw before it noted the operation, so the id is taken from the prepare payload.
    // From here on the cloud behaves as if the request had arrived and just the answer was lost.
    cloud.operationId = cloud.payloads["prepareAccountDeletionManifest"].at(0).at("operationId");
    platform::PreferenceStore restartedPrefs(e.backing);
    auto restarted = make(&restartedPrefs);
    e.run(restarted->restoreReceipt());
    ASSERT_EQ(error(*restarted), QString());
    // The saved receipt has no request id yet, so the lookup goes by operation id. The reply
    // supplies the request id, which must then be saved for later lookups.
    ASSERT_EQ(calls("getAccountDeletionRequest"), 1);
    EXPECT_EQ(cloud.payloads["getAccountDeletionRequest"].at(0),
              (Json{{"operationId", cloud.operationId}}));
    EXPECT_EQ(calls("getAccountDeletionReceipt"), 0);
    EXPECT_EQ(restarted->localReceipt()->requestId, QString::fromStdString(kRequestId));
    EXPECT_EQ(AccountDeletionLocalReceipt::parse(*restartedPrefs.getString(kReceiptKey)).requestId,
              QString::fromStdString(kRequestId));
}

TEST_F(DeletionService, CompletionWithAnotherStoreScopeStartsNoPurgeAndNoSignOut) {
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    e.run(s->submit(kStores));
    cloud.status = "completed";
    // The digest covers the first shop alone, while the owner confirmed two. Even a receipt that
    // says completed must then leave shops, sign-in and local receipt untouched, since it does not
    // prove deletion of the confirmed list.
    cloud.digest = accountDeletionStoreScopeDigest(QStringList{kStores[0]}).toStdString();
    e.run(s->refresh());
    EXPECT_EQ(error(*s), QStringLiteral("invalid_server_receipt"));
    EXPECT_EQ(purges, 0);
    EXPECT_EQ(signOuts, 0);
    EXPECT_FALSE(fenced(kStores[0]));
    EXPECT_FALSE(stored()->localCleaned);
}

TEST_F(DeletionService, CompletionWhileAnotherIdentityIsSignedInKeepsItSignedIn) {
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    e.run(s->submit(kStores));
    // The shops of the finished deletion are still purged, but signing out would hit a person who
    // has nothing to do with it.
    uid = QStringLiteral("someone-else");
    cloud.status = "completed";
    e.run(s->refresh());  // with a request id the receipt secret is the proof
    EXPECT_EQ(error(*s), QString());
    EXPECT_EQ(purges, 1);
    EXPECT_TRUE(stored()->localCleaned);
    EXPECT_EQ(signOuts, 0);
}

TEST_F(DeletionService, IdentityChangeBetweenPrepareAndSubmitDropsTheManifest) {
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    uid = QStringLiteral("other-owner");
    e.run(s->submit(kStores));
    EXPECT_EQ(error(*s), QStringLiteral("identity_changed"));
    EXPECT_FALSE(s->manifest());
    EXPECT_EQ(calls("requestAccountDeletion"), 0);
    // The refusal comes before anything is written, so no receipt is left behind that a restart
    // would try to follow.
    EXPECT_FALSE(e.prefs->containsKey(kReceiptKey));
}

TEST_F(DeletionService, SubmitRefusals) {
    struct Case {
        const char* what;
        std::function<void(DeletionWorld&, AccountDeletionService&)> arrange;
        QStringList stores;
        const char* code;
    };
    // An empty arrange means the row differs by its store list alone. Advancing 600000 ms lands on
    // the expiry, which already counts as too late. When the receipt cannot be saved the request
    // must not go out, because a lost answer could not be followed up. The last row is the one
    // that reaches the cloud, since its fault lies in the reply.
    const std::vector<Case> cases = {
        {"other store list", {}, {kStores[0]}, "fresh_manifest_confirmation_required"},
        {"expired meanwhile",
         [](DeletionWorld& t, AccountDeletionService&) { t.e.time.advance(600000); }, kStores,
         "fresh_manifest_confirmation_required"},
        {"receipt not saved",
         [](DeletionWorld& t, AccountDeletionService&) {
             t.e.prefs->faults().refuseWrites(kReceiptKey);
         },
         kStores, "local_receipt_not_saved"},
        {"reply lists other shops",
         [](DeletionWorld& t, AccountDeletionService&) {
             t.cloud.replyStoreIds = platform::jsonTextList({kStores[1]});
         },
         kStores, "invalid_server_receipt"},
    };
    for (const auto& c : cases) {
        DeletionWorld t;
        auto s = t.make();
        t.e.run(s->prepare(kGoogleProvider));
        if (c.arrange) c.arrange(t, *s);
        t.e.run(s->submit(c.stores));
        EXPECT_EQ(t.error(*s), QLatin1String(c.code)) << c.what;
        const bool reachedCloud = QLatin1String(c.code) == QLatin1String("invalid_server_receipt");
        EXPECT_EQ(t.calls("requestAccountDeletion"), reachedCloud ? 1 : 0) << c.what;
    }
}

TEST_F(DeletionService, PrepareRefusals) {
    struct Case {
        QString uid;
        QString provider;
        qint64 expiresInMs;
        const char* code;
    };
    // Refused are an empty uid, one of the form shop_ plus a shop id, and the demo one, even with
    // a supported provider. An expiry equal to the current moment, 0 ms ahead, already counts as
    // expired.
    const std::vector<Case> cases = {
        {QString(), kGoogleProvider, 600000, "canonical_identity_required"},
        {QStringLiteral("shop_0812345678"), kGoogleProvider, 600000, "canonical_identity_required"},
        {QStringLiteral("demo"), kAppleProvider, 600000, "canonical_identity_required"},
        {kOwner, QStringLiteral("password"), 600000, "unsupported_provider"},
        {kOwner, kGoogleProvider, 0, "manifest_expired"},
    };
    for (const auto& c : cases) {
        DeletionWorld t;
        t.uid = c.uid;
        t.cloud.manifest["expiresAtMs"] = t.e.time.nowUtc().millis() + c.expiresInMs;
        auto s = t.make();
        t.e.run(s->prepare(c.provider));
        EXPECT_EQ(t.error(*s), QLatin1String(c.code)) << c.uid.toStdString();
        EXPECT_FALSE(s->manifest());
    }
    // A manifest that cannot be deleted is held but never submittable.
    cloud.manifest["canDelete"] = false;
    cloud.manifest["blockers"] = {"shared_platform_admin_reference_cleanup_required"};
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    EXPECT_TRUE(s->manifest());
    EXPECT_FALSE(s->canSubmit());
}

TEST_F(DeletionService, AShopIdWithALineBreakIsRefusedAndNothingIsFenced) {
    const QString strayId = kStores[0] + QLatin1Char('\n');
    // The stray id stands in both lists, so they still match and the line break is what gets
    // refused.
    cloud.manifest["storeIds"] = platform::jsonTextList({strayId, kStores[1]});
    cloud.manifest["stores"] = {{{"storeId", strayId.toStdString()}},
                                {{"storeId", kStores[1].toStdString()}}};
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    EXPECT_EQ(error(*s), QStringLiteral("invalid_server_manifest"));
    EXPECT_FALSE(s->manifest());
    e.run(s->submit({strayId, kStores[1]}));
    EXPECT_EQ(calls("requestAccountDeletion"), 0);
    // The purge itself refuses the id as well.
    EXPECT_ANY_THROW(e.run(purgeDeletedShops(*e.ctx, QStringLiteral("uid"), {strayId})));
    EXPECT_EQ(purges, 0);
    for (const QString& id : {strayId, kStores[0], kStores[1]}) EXPECT_FALSE(fenced(id));
    EXPECT_EQ(e.run(e.ctx->get<AccountDeletionLocalFence>().fencedStores()), QSet<QString>{});
}

TEST_F(DeletionService, OneOperationAtATime) {
    auto s = make();
    reauthGate.emplace();
    // The task starts running when it is called and stops at the gate, so the service is busy
    // before e.run is involved. The second prepare is not queued: no further reauthentication or
    // manifest call follows from it.
    auto first = s->prepare(kGoogleProvider);
    EXPECT_TRUE(s->isBusy());
    e.run(s->prepare(kAppleProvider));  // dropped at once
    EXPECT_EQ(reauths.size(), 1u);
    reauthGate->complete();
    e.run(std::move(first));
    EXPECT_FALSE(s->isBusy());
    EXPECT_EQ(calls("prepareAccountDeletionManifest"), 1);

    // Nothing runs or notifies after dispose.
    int notifications = 0;
    QObject::connect(s.get(), &platform::ChangeNotifier::changed, [&] { ++notifications; });
    s->dispose();
    e.run(s->refresh());
    EXPECT_FALSE(s->manifest());
    EXPECT_EQ(notifications, 0);
}

TEST_F(DeletionService, CancelThenANewRequestCanBeSubmitted) {
    auto s = make();
    e.run(s->prepare(kGoogleProvider));
    e.run(s->submit(kStores));
    e.run(s->cancel());
    ASSERT_EQ(error(*s), QString());
    EXPECT_EQ(reauths.back(), std::make_pair(kGoogleProvider, kOwner));
    EXPECT_EQ(cloud.payloads["cancelAccountDeletionRequest"].at(0).at("operationId"),
              cloud.operationId);
    EXPECT_TRUE(s->receipt()->isTerminal());
    // A cancelled operation is finished, so a new manifest may be submitted. After a request with
    // an unknown outcome this stays barred.
    e.run(s->prepare(kGoogleProvider));
    EXPECT_TRUE(s->canSubmit());

    // Once the cloud has started, cancelling is refused without a call.
    e.run(s->submit(kStores));
    cloud.status = "processing";
    e.run(s->refresh());
    e.run(s->cancel());
    EXPECT_EQ(error(*s), QStringLiteral("request_not_cancellable"));
    EXPECT_EQ(calls("cancelAccountDeletionRequest"), 1);
}

TEST_F(DeletionService, FinalizeWithAppleRecordsTheRevocationFirst) {
    cloud.manifest["requiresAppleRevocation"] = true;
    cloud.manifest["linkedProviders"] = {"apple.com"};
    for (const bool revoked : {false, true}) {
        DeletionWorld t;
        t.cloud.manifest = cloud.manifest;
        t.revokeApple = revoked;
        auto s = t.make();
        t.e.run(s->prepare(kAppleProvider));
        t.e.run(s->submit(kStores));
        EXPECT_EQ(t.stored()->providerRevocation, ProviderRevocation::notConfirmed);
        // No refresh follows, so the service still holds a pending receipt and finalize has to
        // learn the new status from the cloud itself.
        t.cloud.status = "awaiting_identity_deletion";
        t.e.run(s->finalize());
        EXPECT_EQ(t.identityDeletions, (std::vector<std::pair<QString, bool>>{{kOwner, true}}));
        // The identity is already deleted at this point, yet without the callback the revocation
        // is unproven, so the cloud is not told to finalize. In the other round the callback
        // changes the stored state from notConfirmed to cloudClientSdk, sent as
        // "firebase_client_sdk".
        if (!revoked) {
            EXPECT_EQ(t.error(*s), QStringLiteral("apple_revocation_not_confirmed"));
            EXPECT_EQ(t.calls("finalizeAccountDeletion"), 0);
            continue;
        }
        EXPECT_EQ(t.error(*s), QString());
        EXPECT_EQ(t.cloud.payloads["finalizeAccountDeletion"].at(0).at("providerRevocation"),
                  "firebase_client_sdk");
        EXPECT_EQ(t.stored()->providerRevocation, ProviderRevocation::cloudClientSdk);
        EXPECT_TRUE(t.stored()->localCleaned);
        EXPECT_EQ(t.signOuts, 1);  // the deleted identity left nobody signed in
    }
}

TEST_F(DeletionService, FinalizeNeedsASubmittedRequestWhoseDataIsGone) {
    auto s = make();
    e.run(s->finalize());
    EXPECT_EQ(error(*s), QStringLiteral("confirmation_required"));
    e.run(s->prepare(kGoogleProvider));
    e.run(s->submit(kStores));
    cloud.status = "processing";
    // With the cloud still processing, finalize has to stop before the identity is deleted, a step
    // that cannot be taken back.
    e.run(s->finalize());
    EXPECT_EQ(error(*s), QStringLiteral("data_purge_not_verified"));
    EXPECT_TRUE(identityDeletions.empty());
}

TEST_F(DeletionService, RestoreRefusesAMalformedReceipt) {
    // Must succeed, or the service would find no receipt at all instead of a malformed one.
    ASSERT_TRUE(e.run(e.prefs->setString(kReceiptKey, QStringLiteral(R"({"version":1})"))));
    auto s = make();
    e.run(s->restoreReceipt());
    EXPECT_EQ(error(*s), QStringLiteral("invalid_local_receipt"));
    EXPECT_EQ(calls("getAccountDeletionRequest") + calls("getAccountDeletionReceipt"), 0);
}

TEST(DeletionFailureCodes, MachineCodeOfEachFailure) {
    // The auto parameter keeps the concrete type of the error, so the exception pointer holds
    // exactly what a caller would have thrown.
    const auto code = [](auto error) {
        return AccountDeletionService::reasonOf(std::make_exception_ptr(error));
    };
    EXPECT_EQ(code(AccountDeletionException(QStringLiteral("store_deleted"))),
              QStringLiteral("store_deleted"));
    EXPECT_EQ(code(CallableError(QStringLiteral("failed-precondition"), {},
                                 Json{{"reason", "manifest_changed"}})),
              QStringLiteral("manifest_changed"));
    // A capital letter and a space make this a sentence rather than a machine code, so it is
    // replaced by the general code, just as when no reason is given.
    EXPECT_EQ(code(CallableError(QStringLiteral("failed-precondition"), {},
                                 Json{{"reason", "Manifest changed"}})),
              QStringLiteral("request_not_confirmed"));
    EXPECT_EQ(code(CallableError(QStringLiteral("internal"))),
              QStringLiteral("request_not_confirmed"));
    EXPECT_EQ(code(platform::AuthError(QStringLiteral("user-mismatch"))),
              QStringLiteral("identity_confirmation_failed"));
    EXPECT_EQ(code(std::runtime_error("x")), QStringLiteral("request_not_confirmed"));
}
