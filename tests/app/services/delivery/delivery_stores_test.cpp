/*
 * Checks the courier list and the delivery rates from three sides: the value a store call returns,
 * the preferences it leaves on the device and the document it leaves in the test cloud. Tests seed
 * one side, at times with raw JSON, run a store call to its end, then read the other side back. A
 * settings save writes the device before the cloud, and a settings load whose cloud read fails
 * falls back to the device.
 */
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "app/services/delivery/delivery_settings_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStore = QString::fromLatin1(kShop);
// Spelled out in full, so a changed key prefix or another form of the shop id hides the seeded
// rows from load and fails the tests.
const QString kCouriersKey = QStringLiteral("korvanta_delivery_couriers_v1_0812345678");
const QString kProfilePath = QStringLiteral("shopProfiles/0812345678");

QStringList namesOf(const QList<DeliveryCourier>& list) {
    QStringList out;
    for (const DeliveryCourier& c : list) out << c.name;
    return out;
}

class DeliveryStoresTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    EngineContext& ctx() { return cloud.ctx(); }
    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    // Only builds the courier; nothing is stored until a test upserts it or writes its JSON. Each
    // call makes a new id, so couriers built here stay separate rows.
    DeliveryCourier courier(const char* name) {
        return DeliveryCourierStore::create(ctx(), kStore, QString::fromUtf8(name), " 0899 ",
                                            CourierCommissionKind::fixed, 40);
    }
    // One value serves as both latitude and longitude, and leaving it out means no pin. The
    // remaining fields keep the struct's own defaults.
    DeliveryMapSettings rates(double base, std::optional<double> lat = std::nullopt) {
        DeliveryMapSettings s;
        s.baseFee = base;
        s.perKm = 12;
        s.shopLat = lat;
        s.shopLng = lat;
        return s;
    }
};

}  // namespace

TEST_F(DeliveryStoresTest, CouriersLoadValidAndSortedByName) {
    // Each bad row is dropped by itself: no name, an empty id, a commission value that is text,
    // and an element that is no object. The good rows survive although they lack fields such as
    // the phone.
    const char* stored = R"([
        {"id":"1","name":"bee"},
        {"id":"2","name":"Ann"},
        {"id":"3","name":"cat"},
        {"id":"4"},
        {"id":"","name":"no id"},
        {"id":"5","name":"bad","commissionValue":"ten"},
        "not a map"])";
    cloud.run(prefs().setString(kCouriersKey, QString::fromUtf8(stored)));
    // The dashes are taken out before the key is built: 081-234-5678 must find the rows stored
    // under 0812345678.
    EXPECT_EQ(namesOf(cloud.run(DeliveryCourierStore::load(ctx(), "081-234-5678"))),
              (QStringList{"Ann", "bee", "cat"}));

    // The capture has to exist before the load it listens to. Text that does not parse gives an
    // empty list and a log entry naming the exception type, not a throw to the caller.
    LogCapture log;
    cloud.run(prefs().setString(kCouriersKey, "{broken"));
    EXPECT_TRUE(cloud.run(DeliveryCourierStore::load(ctx(), kStore)).isEmpty());
    EXPECT_TRUE(log.contains("delivery couriers load failed (korvanta::platform::FormatError)"));
    EXPECT_TRUE(cloud.run(DeliveryCourierStore::load(ctx(), "")).isEmpty());
}

TEST_F(DeliveryStoresTest, CourierChangesSaveLocallyAndPushTheList) {
    // The id +66812345678 becomes 0812345678: the country code 66 gives way to a leading 0. The
    // name and phone lose their outer spaces.
    const DeliveryCourier made = DeliveryCourierStore::create(
        ctx(), "+66812345678", "  Bee  ", " 0899 ", CourierCommissionKind::fixed, 40);
    EXPECT_EQ(made.id.size(), 36);
    EXPECT_EQ(made.storeId, kStore);
    EXPECT_EQ(made.name, "Bee");
    EXPECT_EQ(made.phone, "0899");
    EXPECT_TRUE(made.active);

    cloud.run(DeliveryCourierStore::upsert(ctx(), kStore, courier("zed")));
    cloud.run(DeliveryCourierStore::upsert(ctx(), kStore, courier("ann")));
    // A new id goes to the end of the list as read; a known id stays in place.
    QList<DeliveryCourier> list =
        cloud.run(DeliveryCourierStore::upsert(ctx(), kStore, courier("bob")));
    // Zed and ann were saved in that order but are read back sorted as ann, zed; bob is then
    // appended and the returned list is not sorted again.
    EXPECT_EQ(namesOf(list), (QStringList{"ann", "zed", "bob"}));
    DeliveryCourier renamed = list[0];
    renamed.name = "amy";
    // The shop passed to upsert wins over the one in the courier, so the row cannot move to
    // another shop through this field.
    renamed.storeId = "elsewhere";
    list = cloud.run(DeliveryCourierStore::upsert(ctx(), kStore, renamed));
    // This upsert reads the stored rows sorted as ann, bob, zed and puts amy in ann's place
    // because the id matches.
    EXPECT_EQ(namesOf(list), (QStringList{"amy", "bob", "zed"}));
    EXPECT_EQ(list[0].storeId, kStore);

    list = cloud.run(DeliveryCourierStore::remove(ctx(), kStore, renamed.id));
    EXPECT_EQ(namesOf(list), (QStringList{"bob", "zed"}));
    EXPECT_EQ(namesOf(cloud.run(DeliveryCourierStore::load(ctx(), kStore))),
              (QStringList{"bob", "zed"}));

    // Two rows in the document show that remove pushes the shortened list as well. The size is
    // asserted before the first row is indexed.
    const auto doc = cloud.read(QStringLiteral("shopCouriers/") + kStore);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["schema"], "couriers_v1");
    ASSERT_EQ((*doc)["couriers"].size(), 2u);
    EXPECT_EQ((*doc)["couriers"][0]["storeId"], kShop);
}

TEST_F(DeliveryStoresTest, CourierPullLetsCloudRowsWinAndKeepsLocalOnes) {
    DeliveryCourier local = courier("local");
    DeliveryCourier shared = courier("old name");
    // Written straight to the preferences, so no push happens and the cloud document below is
    // entirely the test's own.
    const QString localText = jsonDump(Json::array({local.toJson(), shared.toJson()}));
    cloud.run(prefs().setString(kCouriersKey, localText));

    // Copied from the local row, so both carry the same id and the pull must choose between the
    // two names.
    Json cloudShared = shared.toJson();
    cloudShared["name"] = "new name";
    Json cloudOnly = courier("cloud").toJson();
    Json unnamed = courier("x").toJson();
    unnamed["name"] = "";
    Json doc = Json::object();
    doc["storeId"] = kShop;
    doc["couriers"] = Json::array({cloudShared, cloudOnly, unnamed});
    cloud.put(QStringLiteral("shopCouriers/") + kStore, doc);

    const ShopCloudSyncResult result =
        cloud.run(DeliveryCourierStore::pullFromCloud(ctx(), kStore));
    EXPECT_TRUE(result.ok);
    // The merge goes by id: the cloud row replaces "old name", the cloud-only row is added and the
    // local-only row stays. The row with the empty name must not turn up.
    EXPECT_EQ(namesOf(cloud.run(DeliveryCourierStore::load(ctx(), kStore))),
              (QStringList{"cloud", "local", "new name"}));
}

TEST_F(DeliveryStoresTest, DeviceWideCopyFollowsItsOwner) {
    const QString shopA = kStore;
    const QString shopB = QStringLiteral("0899999999");
    // This test has its own fixture; ctx() and prefs() belong to the class's cloud engine and
    // would show none of these writes.
    EngineFixture bare;
    bare.run(DeliverySettingsStore::save(*bare.ctx, rates(25), {}, shopA));
    EXPECT_EQ(bare.prefs->getString(QLatin1String(DeliverySettingsStore::kOwnerKey)), shopA);

    // The device-wide copy is shop A's: A's own key is gone, so A inherits it.
    bare.run(bare.prefs->remove(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + shopA));
    // Loading has a side effect here: the 25 found in the device-wide copy is written back under
    // A's own key. Shop B is not the owner, so it gets the default 20.
    EXPECT_EQ(bare.run(DeliverySettingsStore::load(*bare.ctx, shopA)).baseFee, 25);
    EXPECT_TRUE(
        bare.prefs->containsKey(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + shopA));
    EXPECT_EQ(bare.run(DeliverySettingsStore::load(*bare.ctx, shopB)).baseFee, 20);

    // Without an owner, no shop inherits the copy.
    bare.run(bare.prefs->remove(QLatin1String(DeliverySettingsStore::kOwnerKey)));
    // This key has to go a second time, because the load above restored it; otherwise A would read
    // 25 from it.
    bare.run(bare.prefs->remove(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + shopA));
    const DeliveryMapSettings defaults = bare.run(DeliverySettingsStore::load(*bare.ctx, shopA));
    EXPECT_EQ(defaults.baseFee, 20);
    EXPECT_EQ(defaults.perKm, 10);
    EXPECT_EQ(defaults.freeKm, 0);
    EXPECT_EQ(defaults.minFee, 30);
    EXPECT_FALSE(defaults.hasShopPin());
}

TEST_F(DeliveryStoresTest, CloudPricesOverTheLocalPin) {
    cloud.run(DeliverySettingsStore::save(ctx(), rates(40, 13.7), {}, kStore));
    const auto pushed = cloud.read(kProfilePath);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ((*pushed)["deliveryRates"]["baseFee"], 40.0);
    EXPECT_FALSE((*pushed)["deliveryRates"].contains("shopLat"));

    Json profile = Json::object();
    profile["profile"] = Json::object({{"shopName", "kept"}});
    // Only baseFee is present. Cloud prices replace the device's as a set, so perKm becomes the
    // default 10 and not the 12 saved above, while the pin 13.7 still comes from the device.
    profile["deliveryRates"] = Json::object({{"baseFee", 25}});
    cloud.put(kProfilePath, profile);
    const DeliveryMapSettings loaded = cloud.run(DeliverySettingsStore::load(ctx(), kStore));
    EXPECT_EQ(loaded.baseFee, 25);
    EXPECT_EQ(loaded.perKm, 10);
    EXPECT_EQ(loaded.minFee, 30);
    EXPECT_EQ(loaded.shopLat, 13.7);
    // The cloud prices became the device's.
    const Json local = jsonParse(
        *prefs().getString(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + kStore));
    EXPECT_EQ(local["baseFee"], 25.0);

    // A save merges into the profile document and leaves its other fields.
    cloud.run(DeliverySettingsStore::save(ctx(), rates(30), {}, kStore));
    EXPECT_EQ((*cloud.read(kProfilePath))["profile"]["shopName"], "kept");
    EXPECT_EQ((*cloud.read(kProfilePath))["deliveryRates"]["baseFee"], 30.0);

    // A failed pull answers the device's settings.
    LogCapture log;
    // Only reads fail. Both sides hold 30 by now, so the log entry is what shows that the pull was
    // tried and failed.
    CloudFault fault;
    fault.path = "shopProfiles";
    fault.ops = CloudOps::reads();
    fault.code = CloudErrorCode::PermissionDenied;
    cloud.db->addFault(fault);
    EXPECT_EQ(cloud.run(DeliverySettingsStore::load(ctx(), kStore)).baseFee, 30);
    EXPECT_TRUE(log.contains("delivery rates pull failed: "));
}

TEST_F(DeliveryStoresTest, SaveNeedsTheOwnerAndDemoStaysLocal) {
    try {
        // The check answers false from the start, so the save throws before it writes the shop's
        // key. FAIL returns from the test if no exception comes.
        cloud.run(DeliverySettingsStore::save(
            ctx(), rates(50), [] { return false; }, kStore));
        FAIL() << "saved without the owner";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าตำแหน่งร้านและเรทค่าส่งได้"));
    }
    EXPECT_FALSE(
        prefs().containsKey(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + kStore));

    // The owner leaving part way stops the save before the cloud.
    int checks = 0;
    // The check answers true three times and false from the fourth call on, which falls after the
    // shop's key is written and before the cloud write. Adding or removing an owner check inside
    // save shifts that point, and the 3 has to move with it.
    EXPECT_THROW(cloud.run(DeliverySettingsStore::save(
                     ctx(), rates(50), [&checks] { return ++checks <= 3; }, kStore)),
                 StateError);
    EXPECT_TRUE(prefs().containsKey(QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + kStore));
    EXPECT_FALSE(cloud.read(kProfilePath).has_value());

    const QString demo = DemoShop::storeId();
    cloud.run(DeliverySettingsStore::save(
        ctx(), rates(70), [] { return true; }, demo));
    EXPECT_EQ(cloud.run(DeliverySettingsStore::load(ctx(), demo)).baseFee, 70);
    EXPECT_FALSE(prefs().containsKey(QLatin1String(DeliverySettingsStore::kDeviceKey)));
    // This counts over the whole test, so the refused save and the stopped save left no document
    // either.
    EXPECT_EQ(cloud.backend->documentCount(), 0);
}
