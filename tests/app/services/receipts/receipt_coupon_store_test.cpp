/*
 * Exercises receipt coupons from settings and issuing through validation, redemption and listing,
 * with a simulated cloud and a device preference store as the two places a coupon can live. The
 * fixture's helpers run store operations to completion, but uploads carry on in the background, so
 * tests advance simulated time before reading cloud documents. Most scenarios issue a coupon,
 * alter one of the two copies or block cloud writes, then check how the copies are reconciled: a
 * redemption found on either side wins. The last test covers plain code parsing and needs neither
 * store.
 */
#include "app/services/receipts/receipt_coupon_store.h"

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStore = QString::fromLatin1(kShop);
// The digits here and in the paths below must stay in step with kShop, because tests write through
// kStore and then read these literal keys directly.
const QString kCouponsKey = QStringLiteral("korvanta_receipt_coupons_v1_0812345678");
const QString kProfilePath = QStringLiteral("shopProfiles/0812345678");
QString issuedPath(const QString& code) {
    return QStringLiteral("shopCoupons/0812345678/issued/") + code;
}

// Every random byte is `first` for the first `count` requests, then `then`.
struct RandomScript {
    // The counter is held by shared pointer because the callback outlives this constructor and may
    // be copied; copies then continue one count. Requests are counted, not bytes: with count 10,
    // the eleventh request is the first to return `then`, whatever length it asks for.
    RandomScript(int count, char first, char then) {
        auto calls = std::make_shared<int>(0);
        setRandomSource([=](int n) { return QByteArray(n, (*calls)++ < count ? first : then); });
    }
    // Replaces the script with an empty source at scope end, so fixed bytes don't leak into later
    // issues. Scripts therefore belong in their own block.
    ~RandomScript() { setRandomSource({}); }
};

class ReceiptCouponStoreTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    EngineContext& ctx() { return cloud.ctx(); }
    PreferenceStore& prefs() { return *cloud.fixture->prefs; }

    // Gives a 20 discount from a spend of 500. These values are what the validation messages and
    // boundary totals in the tests rely on; only audience and validity vary.
    ReceiptCouponSettings settings(CouponAudience audience = CouponAudience::anyone,
                                   int validDays = 30) {
        ReceiptCouponSettings s;
        s.enabled = true;
        s.discountAmount = 20;
        s.redeemMinSpend = 500;
        s.validDays = validDays;
        s.audience = audience;
        return s;
    }
    IssuedCoupon issue(const QString& storeId = kStore,
                       std::optional<QString> member = std::nullopt,
                       CouponAudience audience = CouponAudience::anyone, int validDays = 30) {
        return cloud.run(ReceiptCouponStore::issue(ctx(), ctx().clock().now(), member, "R1",
                                                   "sale-1", settings(audience, validDays),
                                                   storeId));
    }
    // An empty result means the coupon may be used; otherwise the string is the refusal text for
    // the cashier.
    std::optional<QString> validate(const QString& code, bool isMember, double total) {
        return cloud.run(
            ReceiptCouponStore::validateForRedeem(ctx(), code, isMember, kStore, total));
    }
    void redeem(const QString& code, const QString& saleId) {
        cloud.run(
            ReceiptCouponStore::markRedeemed(ctx(), ctx().clock().now(), code, saleId, kStore));
    }
    // Blocks writes but leaves reads working, so a test can still inspect the stale cloud
    // document. The returned id is needed to lift the fault with removeFault.
    quint64 failCouponWrites() {
        CloudFault fault;
        fault.path = "shopCoupons";
        fault.ops = CloudOps::writes();
        fault.code = CloudErrorCode::PermissionDenied;
        return cloud.db->addFault(fault);
    }
};

}  // namespace

TEST_F(ReceiptCouponStoreTest, SettingsDefaultsSaveAndCloudCopy) {
    const ReceiptCouponSettings fresh =
        cloud.run(ReceiptCouponStore::loadSettingsLocal(ctx(), kStore));
    EXPECT_EQ(fresh, ReceiptCouponSettings{});
    EXPECT_FALSE(fresh.enabled);
    EXPECT_EQ(fresh.earnMinSpend, 500);
    EXPECT_EQ(fresh.validDays, 30);

    // Disabled device settings are not pushed up; enabled ones are.
    EXPECT_EQ(cloud.run(ReceiptCouponStore::loadSettings(ctx(), kStore)), ReceiptCouponSettings{});
    // Loading defaults must leave no trace in the cloud, which is why this is checked before
    // enabled settings are placed on the device.
    EXPECT_FALSE(cloud.read(kProfilePath).has_value());
    cloud.run(prefs().setString(QStringLiteral("korvanta_receipt_coupon_settings_v1_0812345678"),
                                jsonDump(settings().toJson())));
    EXPECT_EQ(cloud.run(ReceiptCouponStore::loadSettings(ctx(), kStore)), settings());
    ASSERT_TRUE(cloud.read(kProfilePath).has_value());
    EXPECT_EQ(ReceiptCouponSettings::fromJson((*cloud.read(kProfilePath))["receiptCoupon"]),
              settings());

    // The cloud copy wins whatever the device holds.
    ReceiptCouponSettings other = settings();
    other.discountAmount = 99;
    Json profile = Json::object();
    profile["receiptCoupon"] = other.toJson();
    cloud.put(kProfilePath, profile);
    // The spaced shop id must resolve to the same shop as kStore. The device still holds a
    // discount of 20 and the cloud 99, so getting 99 here, and from the local load next, shows the
    // cloud value was also written back to the device.
    EXPECT_EQ(cloud.run(ReceiptCouponStore::loadSettings(ctx(), "081 234 5678")), other);
    EXPECT_EQ(cloud.run(ReceiptCouponStore::loadSettingsLocal(ctx(), kStore)), other);

    // Saving merges only the coupon fields into the profile document.
    Json withProfile = Json::object();
    // An unrelated field is seeded so that a save which replaced the whole document would lose the
    // shop name and fail.
    withProfile["profile"] = Json::object({{"shopName", "kept"}});
    cloud.put(kProfilePath, withProfile);
    cloud.run(ReceiptCouponStore::saveSettings(ctx(), settings(), kStore));
    const Json doc = *cloud.read(kProfilePath);
    EXPECT_EQ(doc["profile"]["shopName"], "kept");
    EXPECT_EQ(doc["storeId"], kShop);
    EXPECT_EQ(ReceiptCouponSettings::fromJson(doc["receiptCoupon"]), settings());

    // A refused device write reaches the caller.
    prefs().faults().refuseWrites("korvanta_receipt_coupon_settings_v1_");
    EXPECT_ANY_THROW(cloud.run(ReceiptCouponStore::saveSettings(ctx(), other, kStore)));
}

TEST_F(ReceiptCouponStoreTest, IssueStoresLocallyAndUploads) {
    // A member id of blanks counts as no member, while " m1 " below is trimmed to "m1".
    const IssuedCoupon c = issue(kStore, QStringLiteral("   "));
    EXPECT_EQ(c.code.size(), 12);
    EXPECT_TRUE(c.code.startsWith("98"));
    EXPECT_FALSE(c.memberId.has_value());
    EXPECT_EQ(c.discountAmount, 20);
    EXPECT_EQ(c.issuedSaleId, QStringLiteral("sale-1"));
    EXPECT_EQ(c.expiresAt, ReceiptCouponSettings::expiryFor(c.issuedAt, 30));
    EXPECT_EQ(issue(kStore, QStringLiteral(" m1 ")).memberId, QStringLiteral("m1"));
    // The upload is not awaited by the issue call, so time has to pass before the cloud document
    // can be expected.
    cloud.advance(1000);
    ASSERT_TRUE(cloud.read(issuedPath(c.code)).has_value());
    EXPECT_EQ(IssuedCoupon::fromJson(*cloud.read(issuedPath(c.code))).code, c.code);
    // Two entries, because the member check above issued a second coupon into the same list.
    EXPECT_EQ(jsonParse(*prefs().getString(kCouponsKey)).size(), 2u);
}

TEST_F(ReceiptCouponStoreTest, IssuedCodesAvoidStoredOnes) {
    QString clash;
    {
        // Puts the all-zero code into the device list first; the two blocks below depend on that
        // entry to clash with.
        RandomScript zeros(1000, 0, 0);
        clash = issue().code;
    }
    EXPECT_EQ(clash, QStringLiteral("980000000000"));
    {
        // The first draw clashes; the next one does not.
        RandomScript once(10, 0, 1);
        EXPECT_EQ(issue().code, QStringLiteral("989999999999"));
    }
    {
        // After five clashing draws in a row the code is taken as it is.
        RandomScript always(1000, 0, 0);
        EXPECT_EQ(issue().code, clash);
    }
}

TEST_F(ReceiptCouponStoreTest, StoredListKeepsTheNewest400) {
    Json rows = Json::array();
    for (int i = 0; i < 400; ++i) {
        IssuedCoupon c;
        // Pads the index to ten digits, so 7 becomes 980000000007 and each seeded row has its own
        // valid-length code.
        c.code = QStringLiteral("98%1").arg(i, 10, 10, QLatin1Char('0'));
        c.storeId = kStore;
        // Rows run from one day old down to 400 days old, which makes index 399 the oldest.
        c.issuedAt = ctx().clock().now().addDays(-1 - i);
        rows.push_back(c.toJson());
    }
    cloud.run(prefs().setString(kCouponsKey, jsonDump(rows)));
    const IssuedCoupon fresh = issue();
    const Json stored = jsonParse(*prefs().getString(kCouponsKey));
    ASSERT_EQ(stored.size(), 400u);
    EXPECT_EQ(stored[0]["code"], fresh.code.toStdString());
    // Adding one coupon to 400 makes 401. The new one goes to the front and the oldest,
    // 980000000399, drops off, leaving 398 last.
    EXPECT_EQ(stored[399]["code"], "980000000398");
}

TEST_F(ReceiptCouponStoreTest, ValidateForRedeem) {
    const IssuedCoupon anyone = issue();
    const IssuedCoupon members = issue(kStore, std::nullopt, CouponAudience::membersOnly);
    EXPECT_EQ(validate("nothing", false, 1000), QStringLiteral("ไม่พบรหัสคูปอง"));
    // The minimum spend is inclusive: 500 passes and 499.5 is refused.
    EXPECT_EQ(validate(anyone.code, false, 500), std::nullopt);
    EXPECT_EQ(validate(anyone.code, false, 499.5), QStringLiteral("ซื้อสินค้าครบ 500 บาท จึงใช้คูปองนี้ได้"));
    EXPECT_EQ(validate(members.code, false, 1000),
              QStringLiteral("คูปองนี้ใช้ได้เฉพาะสมาชิก — เลือกลูกค้าสมาชิกก่อน"));
    EXPECT_EQ(validate(members.code, true, 1000), std::nullopt);
    // Whole amounts are shown without decimals, as in the 500 message above, while 99.5 is shown
    // with two.
    EXPECT_EQ(ReceiptCouponStore::minSpendMessage(99.5),
              QStringLiteral("ซื้อสินค้าครบ 99.50 บาท จึงใช้คูปองนี้ได้"));

    // A used coupon says so even when it has also expired; an expired
    // members-only coupon says it expired.
    redeem(anyone.code, "sale-2");
    cloud.advance(1000);
    // Forty days is past the 30-day validity. The LL suffix matters: the product is 3,456,000,000
    // milliseconds, which would overflow a 32-bit int.
    cloud.fixture->time.advance(40LL * 24 * 3600 * 1000);
    EXPECT_EQ(validate(anyone.code, false, 1000), QStringLiteral("คูปองนี้ถูกใช้ไปแล้ว"));
    EXPECT_EQ(validate(members.code, false, 1000), QStringLiteral("คูปองหมดอายุแล้ว"));
}

TEST_F(ReceiptCouponStoreTest, RedeemingKeepsTheFirstRedemption) {
    const IssuedCoupon c = issue();
    redeem(c.code, "sale-2");
    // A repeated redemption is harmless: it neither fails nor replaces the first sale id.
    redeem(c.code, "sale-3");
    cloud.advance(1000);
    const auto found = cloud.run(ReceiptCouponStore::lookup(ctx(), kStore, c.code));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->redeemed);
    EXPECT_EQ(found->redeemedSaleId, QStringLiteral("sale-2"));
    EXPECT_TRUE(IssuedCoupon::fromJson(*cloud.read(issuedPath(c.code))).redeemed);
}

TEST_F(ReceiptCouponStoreTest, RedemptionWhoseUploadFailedStaysRedeemed) {
    const IssuedCoupon c = issue();
    // Lets the unredeemed coupon reach the cloud before writes are blocked, so that the two copies
    // can later disagree.
    cloud.advance(1000);
    ASSERT_TRUE(cloud.read(issuedPath(c.code)).has_value());

    LogCapture log;
    const quint64 fault = failCouponWrites();
    redeem(c.code, "sale-2");
    // Leaves ample time for the background upload to fail and log. The redeem call itself
    // succeeds, since the device copy is already updated.
    cloud.advance(60000);
    EXPECT_TRUE(log.contains("coupon upsert cloud failed: "));
    ASSERT_FALSE(IssuedCoupon::fromJson(*cloud.read(issuedPath(c.code))).redeemed);

    // The cloud copy is readable and says unredeemed, yet it must not overwrite the device's
    // redemption, or the coupon could be spent twice.
    const auto found = cloud.run(ReceiptCouponStore::lookup(ctx(), kStore, c.code));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->redeemed);
    EXPECT_EQ(found->redeemedSaleId, QStringLiteral("sale-2"));
    EXPECT_EQ(validate(c.code, false, 1000), QStringLiteral("คูปองนี้ถูกใช้ไปแล้ว"));
    redeem(c.code, "sale-3");
    const auto again = cloud.run(ReceiptCouponStore::lookup(ctx(), kStore, c.code));
    EXPECT_EQ(again->redeemedSaleId, QStringLiteral("sale-2"));

    // Once the cloud accepts writes again, a look-up sends the redemption up.
    cloud.db->removeFault(fault);
    // The result is ignored; the call is made for its side effect of noticing that the cloud lags
    // behind and uploading the device copy.
    cloud.run(ReceiptCouponStore::lookup(ctx(), kStore, c.code));
    cloud.advance(1000);
    const IssuedCoupon up = IssuedCoupon::fromJson(*cloud.read(issuedPath(c.code)));
    EXPECT_TRUE(up.redeemed);
    EXPECT_EQ(up.redeemedSaleId, QStringLiteral("sale-2"));
}

TEST_F(ReceiptCouponStoreTest, LookupTakesARedeemedCloudCopy) {
    const IssuedCoupon c = issue();
    cloud.advance(1000);
    IssuedCoupon used = c;
    used.redeemed = true;
    used.redeemedSaleId = "other-till";
    // Simulates another till redeeming the coupon: the cloud copy is marked used while this device
    // still holds it as unused.
    cloud.put(issuedPath(c.code), used.toJson());
    const auto found =
        cloud.run(ReceiptCouponStore::lookup(ctx(), kStore, c.code.left(4) + " " + c.code.mid(4)));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->redeemedSaleId, QStringLiteral("other-till"));
    // The device copy now holds the redemption too.
    const Json stored = jsonParse(*prefs().getString(kCouponsKey));
    EXPECT_EQ(stored[0]["redeemedSaleId"], "other-till");
}

TEST_F(ReceiptCouponStoreTest, ListIssuedMergesCloudAndDevice) {
    // Sets up three differing cases: one redeemed only on the device, one redeemed only in the
    // cloud, and one the device has never seen.
    const IssuedCoupon kept = issue();
    const IssuedCoupon usedElsewhere = issue();
    cloud.advance(1000);
    const quint64 fault = failCouponWrites();
    redeem(kept.code, "sale-2");  // its upload fails
    cloud.advance(60000);
    cloud.db->removeFault(fault);

    IssuedCoupon used = usedElsewhere;
    used.redeemed = true;
    cloud.put(issuedPath(used.code), used.toJson());
    IssuedCoupon cloudOnly = usedElsewhere;
    cloudOnly.code = QStringLiteral("981234567890");
    // One day newer than the others, so a newest-first list must put it at index 0.
    cloudOnly.issuedAt = usedElsewhere.issuedAt.addDays(1);
    cloud.put(issuedPath(cloudOnly.code), cloudOnly.toJson());

    const QList<IssuedCoupon> list = cloud.run(ReceiptCouponStore::listIssued(ctx(), kStore));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].code, cloudOnly.code);
    for (const IssuedCoupon& c : list)
        EXPECT_TRUE(c.code == cloudOnly.code || c.redeemed) << c.code.toStdString();
    // The merged result is saved to the device, including the coupon that existed only in the
    // cloud. That is what lets the next listing still return three when cloud reads fail.
    EXPECT_EQ(jsonParse(*prefs().getString(kCouponsKey)).size(), 3u);

    LogCapture log;
    CloudFault readFault;
    readFault.path = "shopCoupons";
    readFault.ops = CloudOps::reads();
    readFault.code = CloudErrorCode::PermissionDenied;
    cloud.db->addFault(readFault);
    EXPECT_EQ(cloud.run(ReceiptCouponStore::listIssued(ctx(), kStore)).size(), 3);
    EXPECT_TRUE(log.contains("coupon list cloud failed: "));
}

TEST_F(ReceiptCouponStoreTest, DemoShopStaysOnTheDevice) {
    const QString demo = DemoShop::storeId();
    const IssuedCoupon c = issue(demo);
    cloud.run(ReceiptCouponStore::saveSettings(ctx(), settings(), demo));
    cloud.run(ReceiptCouponStore::markRedeemed(ctx(), ctx().clock().now(), c.code, "s", demo));
    EXPECT_TRUE(cloud.run(ReceiptCouponStore::lookup(ctx(), demo, c.code))->redeemed);
    EXPECT_EQ(cloud.run(ReceiptCouponStore::listIssued(ctx(), demo)).size(), 1);
    // Gives any stray background upload time to land; without the wait, a count of zero would
    // prove little.
    cloud.advance(1000);
    EXPECT_EQ(cloud.backend->documentCount(), 0);
}

TEST(ReceiptCouponCodeTest, NormalizeAndRecognise) {
    // Numeric codes lose separators and are cut to 12 digits, so 15 digits keep the first 12,
    // while short input is left short instead of padded. Codes starting with CPN are upper-cased,
    // lose their spaces and keep the hyphen.
    const std::pair<const char*, const char*> normalized[] = {
        {" 9812 3456 7890 ", "981234567890"},
        {"98-1234-5678-90", "981234567890"},
        {"981234567890123", "981234567890"},
        {"98123456 7", "981234567"},
        {"cpn-ab 12", "CPN-AB12"},
        {"  ", ""},
    };
    for (const auto& [in, out] : normalized)
        EXPECT_EQ(ReceiptCouponStore::normalizeCode(QString::fromUtf8(in)), QString::fromUtf8(out))
            << in;

    // A numeric code needs the 98 prefix and 12 digits: 971234567890 has the wrong prefix and
    // 98123456789 only 11 digits. Letters mixed in are skipped, so "98 12ab34 5678 90" still
    // yields 981234567890. For the CPN form, four characters after the hyphen are accepted and
    // three are not.
    const std::pair<const char*, bool> looks[] = {
        {"CPN-1234", true},
        {"cpn-123", false},
        {"981234567890", true},
        {"98 12ab34 5678 90", true},
        {"971234567890", false},
        {"98123456789", false},
        {"", false},
    };
    for (const auto& [in, expected] : looks)
        EXPECT_EQ(ReceiptCouponStore::looksLikeCode(QString::fromUtf8(in)), expected) << in;
}
