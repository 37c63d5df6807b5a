/*
 * Exercises ShopProfileStore against in-memory preferences, a credential store and a test cloud,
 * including faults in each of them. A save puts the LINE token in the credential store and the
 * rest in two preference keys, the shop's own and the device-last copy, and then pushes to the
 * cloud if the shop qualifies. loadOrRecover goes the other way: the cloud copy first, then the
 * local one, then a candidate recovered from other stored keys. The tests follow that order, and
 * many also check that the token reaches neither the preferences nor the log.
 */
#include "app/services/settings/shop_profile_store.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure/secure_credential_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kId = QString::fromLatin1(kShop);
const QString kToken = QStringLiteral("line-secret-0042");
const QString kShopKey = QStringLiteral("korvanta_shop_profile_v1_") + kId;
const QString kLastKey = QStringLiteral("korvanta_shop_profile_device_last_v1");
const QString kProfilePath = QStringLiteral("shopProfiles/") + kId;

// The real-looking name alone makes these settings worth a cloud copy, so tests that expect a push
// need to set nothing more.
ShopSettings shop(const QString& name = QStringLiteral("ร้านป้าแดง"), const QString& id = kId) {
    ShopSettings s = ShopSettings::freshFor(id);
    s.shopName = name;
    s.address = QStringLiteral("12 ถนนสุขุมวิท");
    return s;
}

// Holds one cloud engine, one credential store and one log capture for each test. The helpers run
// each asynchronous store call to its end, so a test can inspect the result on the next line.
class ShopProfileStoreTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so secrets already exists. Registering it
    // here makes the store find it from the first call on.
    ShopProfileStoreTest() { cloud.ctx().set<SecureCredentialStore>(secrets); }

    CloudEngine cloud;
    // Kept by the fixture as well as by the context, so a test can read the entries or make the
    // store unavailable halfway through.
    std::shared_ptr<MemoryCredentialStore> secrets = std::make_shared<MemoryCredentialStore>();
    LogCapture log;

    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    void putPref(const QString& key, const Json& value) {
        cloud.run(prefs().setString(key, jsonDump(value)));
    }
    // An absent key reads as JSON null instead of throwing, so a comparison fails with a readable
    // difference.
    Json pref(const QString& key) {
        return jsonParse(prefs().getString(key).value_or(QStringLiteral("null")));
    }
    // Looks for the text anywhere inside each string value, so a token buried in a profile's JSON
    // is found too. The test tokens contain no character that JSON would escape, which is what
    // makes a plain search enough.
    bool anyPreferenceHolds(const QString& text) {
        for (const auto& value : prefs().entries())
            if (const auto* s = std::get_if<QString>(&value); s && s->contains(text)) return true;
        return false;
    }
    // logoChanged defaults to false, the routine save that leaves the logo in the cloud untouched.
    bool save(const ShopSettings& s, bool logoChanged = false) {
        return cloud.run(ShopProfileStore::save(cloud.ctx(), s, logoChanged));
    }
    std::optional<ShopSettings> load(const QString& id = kId) {
        return cloud.run(ShopProfileStore::load(cloud.ctx(), id));
    }
    // The name is what recovery compares candidates with. throwOnFailure decides whether a cloud
    // that cannot be read becomes an exception or a fallback to local data.
    std::optional<ShopSettings> loadOrRecover(const QString& name = {},
                                              bool throwOnFailure = false) {
        return cloud.run(ShopProfileStore::loadOrRecover(cloud.ctx(), kId, name, throwOnFailure));
    }
    // Lets unawaited work (the branding publication) finish.
    void drain() {
        // Many short steps instead of one long one, so work scheduled during one step can still
        // run in a later one.
        for (int i = 0; i < 20; ++i) cloud.advance(100);
    }
};

}  // namespace

// ---- local store and the token ---------------------------------------------------

TEST_F(ShopProfileStoreTest, SaveKeepsTheTokenOnlyInTheSecureStore) {
    ShopSettings s = shop();
    s.lineChannelAccessToken = kToken;
    // The form with country code 66 must end up under the same keys as 0812345678; the token entry
    // and the stored storeId below both show the local form.
    s.storeId = QStringLiteral("66812345678");
    ASSERT_TRUE(save(s));

    EXPECT_EQ(secrets->entries().value(ShopProfileStore::tokenEntry(kId)), kToken);
    EXPECT_FALSE(anyPreferenceHolds(kToken));
    EXPECT_FALSE(log.contains(kToken));
    EXPECT_EQ(pref(kShopKey)["storeId"], "0812345678");
    EXPECT_EQ(pref(kLastKey), pref(kShopKey));

    // The token is not in the stored JSON, so load has to join it in from the credential store.
    const auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lineChannelAccessToken, kToken);
    EXPECT_EQ(loaded->shopName, s.shopName);

    // An empty token removes the entry.
    s.lineChannelAccessToken.clear();
    ASSERT_TRUE(save(s));
    EXPECT_FALSE(secrets->entries().contains(ShopProfileStore::tokenEntry(kId)));
}

TEST_F(ShopProfileStoreTest, ASecureStoreThatCannotTakeTheTokenFailsTheSaveAndWritesNothing) {
    // The token has to be stored before anything else is written. If the preferences or the cloud
    // came first, this failure would leave a profile saved without its token.
    secrets->setUnavailable(true);
    ShopSettings s = shop();
    s.lineChannelAccessToken = kToken;
    // The failure arrives as an exception with a message, unlike a refused preference write, which
    // makes save return false.
    try {
        save(s);
        FAIL() << "save should fail";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), KeychainCredentialStore::unavailableMessage());
    }
    EXPECT_FALSE(prefs().containsKey(kShopKey));
    EXPECT_FALSE(prefs().containsKey(kLastKey));
    EXPECT_FALSE(anyPreferenceHolds(kToken));
    EXPECT_FALSE(log.contains(kToken));
    EXPECT_FALSE(cloud.read(kProfilePath));

    // Without a token there is nothing secret to keep.
    s.lineChannelAccessToken.clear();
    EXPECT_TRUE(save(s));
}

TEST_F(ShopProfileStoreTest, WithoutAKeychainATokenFromTheCloudStaysInMemoryAndSavesStillLand) {
    secrets->setUnavailable(true);
    ShopSettings s = shop();
    s.lineChannelAccessToken = kToken;
    // Another till set the token; it arrives with the shop's cloud profile.
    cloud.put(kProfilePath, Json{{"storeId", "0812345678"},
                                 {"profile", ShopProfileStore::encodeCloudProfile(s, false)}});
    // The pull itself succeeds without a credential store; the token is kept in memory because it
    // cannot be stored.
    const auto pulled = loadOrRecover();
    ASSERT_TRUE(pulled);
    ASSERT_EQ(pulled->lineChannelAccessToken, kToken);
    // Saving the pulled settings hands the same token back. The previous test's failure applies to
    // a token that is new to this device; one already known from the cloud must not block a change
    // of name.
    s = *pulled;
    s.shopName = QStringLiteral("ร้านใหม่");
    // Drops what the pull logged, so the count of one below belongs to the save alone.
    log.clear();
    EXPECT_TRUE(save(s));
    EXPECT_EQ(log.count(QStringLiteral("shop profile token held for this session only")), 1);
    const auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->shopName, QStringLiteral("ร้านใหม่"));
    EXPECT_EQ(loaded->lineChannelAccessToken, kToken);  // for this session
    EXPECT_FALSE(anyPreferenceHolds(kToken));
    EXPECT_FALSE(log.contains(kToken));
}

TEST_F(ShopProfileStoreTest, ARefusedLocalWriteReturnsFalseAndPushesNothing) {
    // Refuses writes to keys with this prefix. The device-last key does not start with it, so only
    // the shop's own key is affected.
    prefs().faults().refuseWrites(QStringLiteral("korvanta_shop_profile_v1_"));
    ShopSettings s = shop();
    s.lineChannelAccessToken = kToken;
    // The credential store works here, so the token can be taken before the profile write is
    // refused. That is why save has to remove it again.
    EXPECT_FALSE(save(s));
    EXPECT_TRUE(log.contains(QStringLiteral("shop profile save failed: prefs rejected write")));
    EXPECT_FALSE(cloud.read(kProfilePath));
    // The token of a profile that was not saved does not linger either.
    EXPECT_FALSE(secrets->entries().contains(ShopProfileStore::tokenEntry(kId)));

    // The id abc has no digits and normalises to nothing, so save stops with its own log line
    // before choosing a key.
    EXPECT_FALSE(save(shop(QStringLiteral("x"), QStringLiteral("abc"))));
    EXPECT_TRUE(log.contains(QStringLiteral("shop profile save skipped: empty storeId")));
}

TEST_F(ShopProfileStoreTest, AnUnreadableProfileLoadsAsNone) {
    Json bad = ShopProfileStore::encodeProfile(shop());
    // A rate stored as text makes the decoder throw; load turns that into an empty result and a
    // log line, so a damaged profile does not stop the caller.
    bad["vatRate"] = "0.07";
    putPref(kShopKey, bad);
    EXPECT_FALSE(load());
    EXPECT_TRUE(log.contains(QStringLiteral("shop profile load failed: ")));

    // Valid JSON, but a list instead of an object, which must count as no profile too.
    cloud.run(prefs().setString(kShopKey, QStringLiteral("[1,2]")));
    EXPECT_FALSE(load());
    EXPECT_FALSE(load(QStringLiteral("")));
}

TEST_F(ShopProfileStoreTest, LoadingALegacyProfileMovesEveryStoredTokenIntoTheSecureStore) {
    const QString otherId = QStringLiteral("0899999999");
    const QString otherToken = QStringLiteral("other-secret-77");
    // The cloud form is used to build the old layout, since it has a place for the token; the
    // device form leaves it out.
    Json legacy = ShopProfileStore::encodeCloudProfile(shop(), true);
    legacy["lineChannelAccessToken"] = kToken.toStdString();
    Json other = ShopProfileStore::encodeCloudProfile(shop(QStringLiteral("ร้านอื่น"), otherId), true);
    other["lineChannelAccessToken"] = otherToken.toStdString();
    putPref(kShopKey, legacy);
    putPref(QStringLiteral("korvanta_shop_profile_v1_") + otherId, other);
    // The device-last key holds the other shop's token as well, so three keys have to be stripped,
    // not only the one being loaded.
    putPref(kLastKey, other);

    const auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lineChannelAccessToken, kToken);
    EXPECT_EQ(secrets->entries().value(ShopProfileStore::tokenEntry(kId)), kToken);
    // The other shop was never loaded, yet its token moved too. Otherwise it would stay readable
    // in the preferences until someone opened that shop.
    EXPECT_EQ(secrets->entries().value(ShopProfileStore::tokenEntry(otherId)), otherToken);
    EXPECT_FALSE(anyPreferenceHolds(kToken));
    EXPECT_FALSE(anyPreferenceHolds(otherToken));
    EXPECT_FALSE(log.contains(kToken));
    EXPECT_EQ(pref(kShopKey)["shopName"], "ร้านป้าแดง");  // the rest of the profile stays

    // The token is gone from the JSON by now, so this second load can only get it from the
    // credential store.
    const auto reread = load();
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->lineChannelAccessToken, kToken);
}

TEST_F(ShopProfileStoreTest, ALegacyTokenStaysWhereItIsWhenTheSecureStoreCannotTakeIt) {
    Json legacy = ShopProfileStore::encodeProfile(shop());
    legacy["lineChannelAccessToken"] = kToken.toStdString();
    putPref(kShopKey, legacy);
    // Moving a token means storing it first and stripping the JSON only afterwards. With the
    // opposite order, this failure would lose the only copy.
    secrets->setUnavailable(true);
    const auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lineChannelAccessToken, kToken);
    EXPECT_TRUE(anyPreferenceHolds(kToken));  // not lost
    EXPECT_TRUE(log.contains(QStringLiteral("shop profile token migration failed: ")));
    EXPECT_FALSE(log.contains(kToken));
}

TEST_F(ShopProfileStoreTest, DemoShopLoadsItsFixedProfile) {
    // Nothing was stored beforehand: load builds the demo profile itself and also writes it under
    // the demo shop's key.
    const auto demo = load(DemoShop::storeId());
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->shopName, QStringLiteral("ร้านเดโม่ KORVANTA"));
    EXPECT_TRUE(
        prefs().containsKey(QStringLiteral("korvanta_shop_profile_v1_") + DemoShop::storeId()));

    // A daily demo id reads what was stored for it, with the identity laid over.
    const QString daily = DemoShop::storeId() + QStringLiteral("20261214");
    ShopSettings stored = shop(QStringLiteral("ชื่ออื่น"), daily);
    stored.approxCostPercent = 42;
    putPref(QStringLiteral("korvanta_shop_profile_v1_") + daily,
            ShopProfileStore::encodeProfile(stored));
    const auto day = load(daily);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->approxCostPercent, 42);
    EXPECT_EQ(day->shopName, QStringLiteral("ร้านเดโม่ KORVANTA"));
    // Loading a daily demo shop must not create a cloud document for it.
    EXPECT_FALSE(cloud.read(QStringLiteral("shopProfiles/") + daily));
}

// ---- cloud -------------------------------------------------------------------------

TEST_F(ShopProfileStoreTest, PushWritesTheDocumentKeepsTheCloudLogoAndPublishesBranding) {
    ShopSettings s = shop();
    s.promptPayId = QStringLiteral("0812345678");
    s.lineChannelAccessToken = kToken;
    s.logoBytes = QByteArray("old-logo");
    // Puts a field in the document that the profile code does not own, to show that a push merges
    // into it instead of replacing it.
    cloud.put(kProfilePath, Json{{"deliveryRates", Json::array({1, 2})}});
    ASSERT_TRUE(save(s, true));
    drain();
    const Json first = *cloud.read(kProfilePath);
    EXPECT_EQ(first["storeId"], "0812345678");
    // Some fields are repeated at the top of the document, next to the full settings under
    // profile.
    EXPECT_EQ(first["shopName"], "ร้านป้าแดง");
    EXPECT_EQ(first["promptPayId"], "0812345678");
    // The cloud copy does carry the token; this is how another till receives it.
    EXPECT_EQ(first["profile"]["lineChannelAccessToken"], kToken.toStdString());
    EXPECT_EQ(first["profile"]["logoBase64"], QByteArray("old-logo").toBase64().toStdString());
    EXPECT_EQ(first["deliveryRates"], Json::array({1, 2}));  // other fields stay
    ASSERT_TRUE(first["updatedAt"].is_string());

    const auto branding = cloud.read(QStringLiteral("shopMemberBranding/") + kId);
    ASSERT_TRUE(branding);
    EXPECT_EQ((*branding)["shopName"], "ร้านป้าแดง");
    // Both documents carry the same time stamp, so the branding can be matched to the push that
    // produced it.
    EXPECT_EQ((*branding)["updatedAt"], first["updatedAt"]);

    // A routine push leaves the stored logo alone.
    s.logoBytes = QByteArray("new-logo");
    s.receiptFooter = QStringLiteral("ใหม่");
    ASSERT_TRUE(save(s, false));
    // The routine push leaves out the logo keys, so old-logo survives only if the merge reaches
    // inside profile. Replacing profile as a whole would drop the logo.
    const Json second = *cloud.read(kProfilePath);
    EXPECT_EQ(second["profile"]["logoBase64"], QByteArray("old-logo").toBase64().toStdString());
    EXPECT_EQ(second["profile"]["receiptFooter"], "ใหม่");
}

TEST_F(ShopProfileStoreTest, NothingCloudWorthyOrDeviceOnlyOrDemoIsNotPushed) {
    // All three saves return true: being kept out of the cloud is not a failure, and the local
    // write still counts.
    ASSERT_TRUE(save(ShopSettings::freshFor(kId)));
    EXPECT_TRUE(log.contains(
        QStringLiteral("shop profile pushToCloud skipped (0812345678): nothing cloud-worthy yet")));
    ASSERT_TRUE(save(shop(QStringLiteral("ร้าน"), DemoShop::storeId())));
    const QString deviceOnly = QStringLiteral("0866666666");
    cloud.makeDeviceOnly(deviceOnly);
    ASSERT_TRUE(save(shop(QStringLiteral("ร้าน"), deviceOnly)));
    // Counts every document in the backend, so a stray branding document would fail this as well.
    EXPECT_EQ(cloud.backend->documentCount(), 0);
}

TEST_F(ShopProfileStoreTest, TheCloudCopyWinsAndIsWrittenLocally) {
    putPref(kShopKey, ShopProfileStore::encodeProfile(shop(QStringLiteral("ร้านเก่า"))));
    ShopSettings remote = shop(QStringLiteral("ร้านจากคลาวด์"));
    remote.lineChannelAccessToken = kToken;
    cloud.put(kProfilePath, Json{{"storeId", "0812345678"},
                                 {"updatedAt", "2026-12-14T10:00:00.000"},
                                 {"profile", ShopProfileStore::encodeCloudProfile(remote, true)}});
    const auto got = loadOrRecover();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->shopName, QStringLiteral("ร้านจากคลาวด์"));
    // The pulled copy replaces the older local one, and its token takes the same route as in a
    // save: into the credential store, not into the JSON.
    EXPECT_EQ(pref(kShopKey)["shopName"], "ร้านจากคลาวด์");
    EXPECT_EQ(secrets->entries().value(ShopProfileStore::tokenEntry(kId)), kToken);
    EXPECT_FALSE(anyPreferenceHolds(kToken));
    drain();
    // A pull publishes the branding too, not only a push.
    EXPECT_TRUE(cloud.read(QStringLiteral("shopMemberBranding/") + kId));
}

TEST_F(ShopProfileStoreTest, AFlatCloudDocumentIsReadAsTheProfile) {
    // There is no profile object here; the fields sit at the top of the document, and the pull
    // must still report the profile as found.
    cloud.put(kProfilePath, Json{{"shopName", "ร้านแบน"}, {"vatEnabled", true}});
    const ShopProfilePull pulled =
        cloud.run(ShopProfileStore::pullFromCloud(cloud.ctx(), kId, std::nullopt));
    EXPECT_EQ(pulled.outcome, ShopProfilePullOutcome::found);
    ASSERT_TRUE(pulled.settings);
    EXPECT_EQ(pulled.settings->shopName, QStringLiteral("ร้านแบน"));
    EXPECT_TRUE(pulled.settings->vatEnabled);
}

TEST_F(ShopProfileStoreTest, AnEmptiedFeeTableStaysEmptyOnTheDeviceAndInTheCloud) {
    ShopSettings s = shop();
    // An emptied table is a choice of the shop and differs from a missing one. It has to be
    // written as an empty list, because a reader that finds no list could not tell it from a
    // profile that never had the field.
    s.serviceFees.transferTiers = {};
    ASSERT_TRUE(save(s));
    drain();
    EXPECT_EQ((*cloud.read(kProfilePath))["profile"]["serviceFees"]["transferTiers"],
              Json::array());

    const auto local = load();
    ASSERT_TRUE(local);
    // Another till, with nothing of its own yet, pulls the shop's copy.
    const ShopProfilePull pulled =
        cloud.run(ShopProfileStore::pullFromCloud(cloud.ctx(), kId, std::nullopt));
    ASSERT_TRUE(pulled.settings);
    // Checks both ways back, from the device and from the cloud. With no tiers the fee for 500 is
    // 0, while the top-up table, which was not touched, keeps its defaults.
    for (const ShopSettings& read : {*local, *pulled.settings}) {
        EXPECT_TRUE(read.serviceFees.transferTiers.isEmpty());
        EXPECT_EQ(read.serviceFees.transferFee(500), 0.0);
        EXPECT_EQ(read.serviceFees.topupTiers, ShopServiceFees::defaultTopupTiers());
    }
}

TEST_F(ShopProfileStoreTest, OnlyAConfirmedMissingCloudProfileReceivesTheLocalOne) {
    putPref(kShopKey, ShopProfileStore::encodeProfile(shop()));
    const auto pushed = loadOrRecover();
    ASSERT_TRUE(pushed);
    // Read without draining first, so the push has to be finished by the time loadOrRecover
    // returns.
    const auto doc = cloud.read(kProfilePath);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["profile"]["shopName"], "ร้านป้าแดง");
}

TEST_F(ShopProfileStoreTest, AFailedCloudReadUsesTheLocalProfileAndLeavesTheCloudAlone) {
    putPref(kShopKey, ShopProfileStore::encodeProfile(shop()));
    putPref(kLastKey, ShopProfileStore::encodeProfile(shop()));
    // The cloud name differs from the local one, so any push by mistake would change the document
    // and show up in the comparisons below.
    const Json remote =
        Json{{"storeId", "0812345678"}, {"profile", Json{{"shopName", "ร้านอื่นที่แก้ไว้"}}}};
    cloud.put(kProfilePath, remote);
    // Makes reads under shopProfiles fail as unavailable. That must not be taken for a missing
    // document: pushing the local profile then would overwrite changes made on another till.
    CloudFault fault;
    fault.path = QStringLiteral("shopProfiles");
    fault.ops = CloudOp::Get;
    fault.code = CloudErrorCode::Unavailable;
    cloud.db->addFault(fault);

    const auto got = loadOrRecover();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->shopName, QStringLiteral("ร้านป้าแดง"));
    EXPECT_TRUE(log.contains(QStringLiteral("shop profile pullFromCloud failed: ")));
    drain();
    EXPECT_EQ(*cloud.read(kProfilePath), remote);

    // With throwOnFailure the error reaches the caller even though a usable local profile exists,
    // and the cloud document stays as it was.
    EXPECT_THROW(loadOrRecover({}, true), CloudError);
    drain();
    EXPECT_EQ(*cloud.read(kProfilePath), remote);

    // Nothing local either: the device-last copy is restored on the device only.
    cloud.run(prefs().remove(kShopKey));
    const auto recovered = loadOrRecover();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->shopName, QStringLiteral("ร้านป้าแดง"));
    EXPECT_TRUE(prefs().containsKey(kShopKey));
    drain();
    EXPECT_EQ(*cloud.read(kProfilePath), remote);
}

TEST_F(ShopProfileStoreTest, ACloudWithoutTheLogoReceivesTheLocalOne) {
    // Only the local profile has a logo. The cloud still wins for the other fields, but a logo key
    // it lacks does not clear the local logo; it is pushed up instead.
    ShopSettings local = shop();
    local.logoBytes = QByteArray("logo-bytes");
    putPref(kShopKey, ShopProfileStore::encodeProfile(local));
    ShopSettings remote = shop(QStringLiteral("ร้านจากคลาวด์"));
    cloud.put(kProfilePath, Json{{"storeId", "0812345678"},
                                 {"profile", ShopProfileStore::encodeCloudProfile(remote, false)}});

    const auto got = loadOrRecover();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->logoBytes, local.logoBytes);
    EXPECT_EQ((*cloud.read(kProfilePath))["profile"]["logoBase64"],
              QByteArray("logo-bytes").toBase64().toStdString());
}

TEST_F(ShopProfileStoreTest, DeviceOnlyAndLocalOnlyShopsNeverAskTheCloud) {
    putPref(kShopKey, ShopProfileStore::encodeProfile(shop()));
    cloud.put(kProfilePath, Json{{"profile", Json{{"shopName", "ร้านคลาวด์"}}}});
    // The cloud holds a different name, so getting the local one back shows that its copy was not
    // used.
    cloud.makeDeviceOnly(kId);
    const auto got = loadOrRecover();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->shopName, QStringLiteral("ร้านป้าแดง"));

    // An engine without any cloud set up. It needs its own credential store, because the one the
    // test fixture registers belongs to another context.
    EngineFixture bare;
    bare.ctx->set<SecureCredentialStore>(std::make_shared<MemoryCredentialStore>());
    bare.run(bare.prefs->setString(kShopKey, jsonDump(ShopProfileStore::encodeProfile(shop()))));
    EXPECT_TRUE(bare.run(ShopProfileStore::loadOrRecover(*bare.ctx, kId, {}, false)));
    // The local profile is readable here too, but a caller that asked for failures to be thrown is
    // told that the cloud is not ready instead of getting local data.
    try {
        bare.run(ShopProfileStore::loadOrRecover(*bare.ctx, kId, {}, true));
        FAIL() << "expected the cloud-not-ready error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("คลาวด์ยังไม่พร้อม"));
    }
}

// ---- recovery ----------------------------------------------------------------------

TEST_F(ShopProfileStoreTest, NothingAnywhereRestoresTheDeviceLastCopyOfTheSameShop) {
    ShopSettings last = shop();
    last.lineChannelAccessToken = kToken;
    // The device-last copy is in the old layout with the token inside, so recovery also has to
    // move the token while it restores the profile under the shop's own key.
    Json legacy = ShopProfileStore::encodeCloudProfile(last, true);
    putPref(kLastKey, legacy);
    const auto got = loadOrRecover();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->shopName, QStringLiteral("ร้านป้าแดง"));
    EXPECT_TRUE(log.contains(QStringLiteral("shop profile: recovered device-last → 0812345678")));
    EXPECT_EQ(pref(kShopKey)["shopName"], "ร้านป้าแดง");
    EXPECT_EQ(secrets->entries().value(ShopProfileStore::tokenEntry(kId)), kToken);
    EXPECT_FALSE(anyPreferenceHolds(kToken));
    EXPECT_TRUE(cloud.read(kProfilePath));  // the cloud confirmed it had none
}

namespace {

// One table row: the profiles found on the device, the shop name that the caller knows, and the
// name expected after recovery, where nullopt means that nothing may be restored.
struct RecoveryCase {
    const char* what;
    std::vector<std::pair<QString, Json>> stored;  // key suffix ("" = device-last) and profile
    QString name;
    std::optional<QString> restoredName;
};

// Builds the few fields that recovery judges by. The tax id is what makes a candidate count as
// having an identity.
Json stored(const char* storeId, const char* name, bool identity = false) {
    Json m = Json{{"storeId", storeId}, {"shopName", name}};
    if (identity) m["taxId"] = "0105551234567";
    return m;
}

}  // namespace

TEST(ShopProfileRecovery, PicksTheBestStoredCandidate) {
    const QString name = QStringLiteral("ร้านป้าแดง");
    // A candidate must first belong to the shop: its stored id matches, or it comes from
    // store_demo. It then needs the right name or an identity, and the name weighs more. A
    // placeholder name proves nothing, even when it equals the name asked for. The keys
    // +66812345678 and 66812345678 are other spellings of 0812345678, while 66812345679 differs in
    // its last digit and its empty stored id does not help, despite the name and the tax id.
    const RecoveryCase cases[] = {
        {"device-last of another shop",
         {{QString(), stored("0899999999", "ร้านป้าแดง")}},
         name,
         std::nullopt},
        {"device-last of store_demo with the shop's name",
         {{QString(), stored("store_demo", "ร้านป้าแดง")}},
         name,
         name},
        {"device-last of store_demo under a placeholder name",
         {{QString(), stored("store_demo", "KORVANTA")}},
         QStringLiteral("KORVANTA"),
         std::nullopt},
        {"name match beats identity only",
         {{QStringLiteral("+66812345678"), stored("0812345678", "ร้านมีเลขภาษี", true)},
          {QStringLiteral("66812345678"), stored("0812345678", "ร้านป้าแดง")}},
         name,
         name},
        {"identity only is enough alone",
         {{QStringLiteral("66812345678"), stored("0812345678", "ร้านมีเลขภาษี", true)}},
         name,
         QStringLiteral("ร้านมีเลขภาษี")},
        {"neither name nor identity is never restored",
         {{QStringLiteral("66812345678"), stored("0812345678", "ร้านอื่น")}},
         name,
         std::nullopt},
        {"store_demo key with the name scores 6 and beats identity with the name",
         {{QStringLiteral("66812345678"), stored("0812345678", "ร้านมีเลขภาษี", true)},
          {QStringLiteral("store_demo"), stored("", "ร้านป้าแดง")}},
         name,
         name},
        {"an empty stored id passes only under the store_demo key",
         {{QStringLiteral("66812345679"), stored("", "ร้านป้าแดง", true)}},
         name,
         std::nullopt},
    };
    for (const RecoveryCase& c : cases) {
        // A new engine for each case, since a successful recovery writes the shop's own key and
        // would otherwise feed the next case.
        CloudEngine cloud;
        cloud.ctx().set<SecureCredentialStore>(std::make_shared<MemoryCredentialStore>());
        LogCapture log;
        for (const auto& [suffix, profile] : c.stored) {
            const QString key =
                suffix.isEmpty() ? kLastKey : QStringLiteral("korvanta_shop_profile_v1_") + suffix;
            cloud.run(cloud.fixture->prefs->setString(key, jsonDump(profile)));
        }
        const auto got =
            cloud.run(ShopProfileStore::loadOrRecover(cloud.ctx(), kId, c.name, false));
        // Has to stop the test on a mismatch: the block below dereferences restoredName whenever a
        // profile came back.
        ASSERT_EQ(got.has_value(), c.restoredName.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->shopName, *c.restoredName) << c.what;
            // The result takes the id that was asked for, even when the candidate was stored under
            // store_demo or with an empty id.
            EXPECT_EQ(got->storeId, kId) << c.what;
            EXPECT_TRUE(cloud.fixture->prefs->containsKey(kShopKey)) << c.what;
        }
    }
}
