/*
 * Pins down how ShopSettings turns into profile JSON and back, and the rules laid over the result
 * for demo shops, cloud merges and session changes. encodeProfile gives the device form and
 * encodeCloudProfile the cloud form; decodeProfile reads either, optionally over a base that fills
 * the gaps. richShop supplies settings with many non-default values, so a dropped field shows up
 * as a difference. The later tests call shouldSyncToCloud, protectDemoProfile, settingsForSession
 * and activeShopHeaderName directly, with no storage or cloud behind them.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/services/settings/demo_shop_profile.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/json/json.h"

using namespace korvanta;
using platform::Json;

namespace {

const QString kId = QStringLiteral("0812345678");

// Produces real PNG bytes because the thumbnail has to be decoded and scaled; arbitrary bytes
// would not do for that. The buffer must be open for writing before the image is saved into it.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

ShopSettings richShop() {
    ShopSettings s = ShopSettings::freshFor(kId);
    s.shopName = QStringLiteral("ร้านป้าแดง");
    s.address = QStringLiteral("12 ถนนสุขุมวิท");
    s.taxId = QStringLiteral("0105551234567");
    s.vatEnabled = true;
    s.vatRate = 0.07;
    s.promptPayId = QStringLiteral("0812345678");
    s.receiptHeader = QStringLiteral("หัวบิล");
    s.pointsPerBaht = 0.5;
    s.lineId = QStringLiteral("@padaeng");
    s.lineChannelAccessToken = QStringLiteral("secret-token-123");
    // The 2:1 shape makes the thumbnail check below sensitive to a lost aspect ratio.
    s.logoBytes = png(400, 200);
    s.customerDisplayImages = {png(10, 10), png(20, 10)};
    s.shopLat = 13.75;
    s.shopLng = 100.5;
    s.serviceFees.billPayFee = 20;
    s.paymentChannels[1].enabled = false;
    return s;
}

}  // namespace

TEST(ShopProfileCodec, LocalFormKeepsTheTokenOutAndTheCloudFormKeepsLogosOutUnlessChanged) {
    const ShopSettings s = richShop();
    const Json local = ShopProfileStore::encodeProfile(s);
    EXPECT_FALSE(local.contains("lineChannelAccessToken"));
    EXPECT_NE(local.dump().find("\"logoBase64\""), std::string::npos);
    EXPECT_EQ(local["logoBase64"], b64(*s.logoBytes));
    EXPECT_EQ(local["customerDisplayImageBase64"], b64(s.customerDisplayImages[0]));
    // The JSON number kind matters as well as the value: minutes are written as an integer and the
    // rate as a floating-point number.
    EXPECT_EQ(local["sessionLockMinutes"].type(), Json::value_t::number_integer);
    EXPECT_TRUE(local["vatRate"].is_number_float());

    // The member thumbnail is a PNG with the longer side at 160.
    QImage thumb;
    ASSERT_TRUE(thumb.loadFromData(
        QByteArray::fromBase64(QByteArray::fromStdString(local["memberLogoBase64"]))));
    // Both sides scale by 160 / 400 = 0.4, so 400 x 200 becomes 160 x 80.
    EXPECT_EQ(thumb.size(), QSize(160, 80));

    // With false the two logo keys are left out altogether, not written empty. The difference
    // counts, because decoding takes an empty logoBase64 as an order to clear the logo, while a
    // missing key keeps what the base has.
    const Json cloud = ShopProfileStore::encodeCloudProfile(s, false);
    EXPECT_EQ(cloud["lineChannelAccessToken"], "secret-token-123");
    EXPECT_FALSE(cloud.contains("logoBase64"));
    EXPECT_FALSE(cloud.contains("memberLogoBase64"));
    const Json withLogo = ShopProfileStore::encodeCloudProfile(s, true);
    EXPECT_TRUE(withLogo.contains("logoBase64"));
    EXPECT_TRUE(withLogo.contains("memberLogoBase64"));

    // The token sits between liffId and tillShiftIconId; coordinates only when set.
    std::vector<std::string> keys;
    // Depends on the JSON object keeping insertion order. With sorted keys shopName would come
    // before storeId and the front() check would fail.
    for (auto it = cloud.begin(); it != cloud.end(); ++it) keys.push_back(it.key());
    const auto at = [&](const char* k) {
        // A missing key yields keys.size() instead of an error, so the neighbour checks below are
        // what reveal it.
        return std::find(keys.begin(), keys.end(), k) - keys.begin();
    };
    EXPECT_EQ(at("lineChannelAccessToken"), at("liffId") + 1);
    EXPECT_EQ(at("tillShiftIconId"), at("lineChannelAccessToken") + 1);
    EXPECT_EQ(keys.front(), "storeId");
    EXPECT_FALSE(ShopProfileStore::encodeProfile(ShopSettings::freshFor(kId)).contains("shopLat"));
}

TEST(ShopProfileCodec, CloudFormRoundTripsEveryProfileField) {
    ShopSettings s = richShop();
    // Set to a non-zero value so that its loss on the way back is actually exercised.
    s.sessionLockMinutes = 15;
    // The logo has to be included here: no base is passed, so a logo left out of the JSON could
    // not come back from anywhere.
    const ShopSettings back =
        ShopProfileStore::decodeProfile(ShopProfileStore::encodeCloudProfile(s, true), kId);
    ShopSettings expected = s;
    expected.sessionLockMinutes = 0;  // never read back
    EXPECT_EQ(back, expected);
    // These two checks do not lean on ShopSettings equality, so they hold even for a field that
    // operator== might skip.
    EXPECT_EQ(back.receiptHeader, s.receiptHeader);
    EXPECT_EQ(back.customerDisplayImages, s.customerDisplayImages);
}

TEST(ShopProfileCodec, DecodingOverABase) {
    ShopSettings base = richShop();
    // Every call decodes over the same richShop base, so a field equal to the base was kept and
    // any other result came from the JSON text.
    const auto decode = [&](const char* text) {
        return ShopProfileStore::decodeProfile(Json::parse(text), kId, base);
    };

    // A missing key keeps the base's logo; an empty string, null and text that is not base64 each
    // clear it without an error.
    EXPECT_EQ(decode("{}").logoBytes, base.logoBytes);
    EXPECT_FALSE(decode(R"({"logoBase64":""})").logoBytes);
    EXPECT_FALSE(decode(R"({"logoBase64":null})").logoBytes);
    EXPECT_FALSE(decode(R"({"logoBase64":"not base64!"})").logoBytes);

    const std::string one = b64(png(3, 3));
    // The list key wins whenever it is present, even when empty, so the single image next to it is
    // ignored and the base's two images go.
    const Json emptyListWithSingle =
        Json{{"customerDisplayImagesBase64", Json::array()}, {"customerDisplayImageBase64", one}};
    EXPECT_TRUE(ShopProfileStore::decodeProfile(emptyListWithSingle, kId, base)
                    .customerDisplayImages.isEmpty());
    // Without the list key the single image is used, and it replaces the base's two images instead
    // of joining them.
    const Json singleOnly = Json{{"customerDisplayImageBase64", one}};
    EXPECT_EQ(ShopProfileStore::decodeProfile(singleOnly, kId, base).customerDisplayImages.size(),
              1);
    // Of the five entries, the number, the empty string and the undecodable text are dropped. The
    // two valid ones are identical and both stay, so 2 also shows that images are not
    // deduplicated.
    const Json listWithJunk =
        Json{{"customerDisplayImagesBase64", Json::array({one, 5, "", "%%%", one})}};
    EXPECT_EQ(ShopProfileStore::decodeProfile(listWithJunk, kId, base).customerDisplayImages.size(),
              2);
    EXPECT_EQ(decode("{}").customerDisplayImages, base.customerDisplayImages);

    // Channels: [] gives the five required ones, no key keeps the base's,
    // the first of two with one id wins.
    QStringList ids;
    for (const auto& c : decode(R"({"paymentChannels":[]})").paymentChannels) ids << c.id;
    EXPECT_EQ(ids, PaymentChannel::requiredIds());
    EXPECT_EQ(decode("{}").paymentChannels, base.paymentChannels);
    // Besides the repeated id, the list holds an entry with an empty id and a bare number; neither
    // may make the decoding throw.
    const auto dup = decode(R"({"paymentChannels":[{"id":"cash","name":"A","kind":"cash"},)"
                            R"({"id":"cash","name":"B","kind":"cash"},{"id":"","name":"C"},7]})")
                         .paymentChannels;
    ASSERT_FALSE(dup.isEmpty());
    EXPECT_EQ(dup[0].name, QStringLiteral("A"));
    EXPECT_EQ(std::count_if(dup.begin(), dup.end(),
                            [](const PaymentChannel& c) { return c.id == u"cash"; }),
              1);

    EXPECT_EQ(decode(R"({"sessionLockMinutes":15})").sessionLockMinutes, 0);
    // Zero is a real rate here and must not be mistaken for a value that was not given.
    EXPECT_EQ(decode(R"({"vatRate":0})").vatRate, 0.0);
    EXPECT_EQ(decode(R"({"shopName":"  ร้านใหม่  "})").shopName, QStringLiteral("ร้านใหม่"));
    // Names are trimmed first, and one that is blank after trimming counts as absent, so the
    // base's name stays.
    EXPECT_EQ(decode(R"({"shopName":"   "})").shopName, base.shopName);
    EXPECT_EQ(decode(R"({"shopLat":null})").shopLat, base.shopLat);
    // A serviceFees value that is no object at all falls back to the base, whereas a wrong type
    // inside the object throws, as the last of the bad inputs below shows.
    EXPECT_EQ(decode(R"({"serviceFees":"x"})").serviceFees, base.serviceFees);
    // The id passed by the caller wins over the one in the JSON, so a profile stored under another
    // id cannot switch shops.
    EXPECT_EQ(decode(R"({"storeId":"0899999999"})").storeId, kId);

    // A value of the wrong type is an error, not a reason to use the base: "0.07" is not read as
    // 0.07. The store's load relies on this exception to reject a damaged profile.
    for (const char* bad :
         {R"({"vatRate":"0.07"})", R"({"shopName":5})", R"({"vatEnabled":"true"})",
          R"({"logoBase64":12})", R"({"serviceFees":{"billPayFee":"x"}})"})
        EXPECT_THROW(decode(bad), platform::FormatError) << bad;
}

TEST(ShopProfileCodec, DemoIdsIgnoreTheMapExceptDailyAndPrivateOnes) {
    const Json map =
        Json{{"shopName", "ร้านจริง"}, {"receiptHeader", "H"}, {"approxCostPercent", 55}};
    // For the bare demo id the map is not read: the cost percentage is the default of a new
    // ShopSettings, not 55.
    const ShopSettings fixed = ShopProfileStore::decodeProfile(map, DemoShop::storeId());
    EXPECT_EQ(fixed.shopName, settings::demoShopName());
    EXPECT_EQ(fixed.approxCostPercent, ShopSettings{}.approxCostPercent);

    // A dated demo id does read the map, which is why 55 arrives, but the demo identity is then
    // laid over it and replaces both the name and the receipt header.
    const QString daily = DemoShop::storeId() + QStringLiteral("20261214");
    const ShopSettings day = ShopProfileStore::decodeProfile(map, daily);
    EXPECT_EQ(day.approxCostPercent, 55);
    EXPECT_EQ(day.shopName, settings::demoShopName());  // protected all the same
    EXPECT_EQ(day.receiptHeader, QStringLiteral("ใบเสร็จตัวอย่าง · ไม่มีการรับเงินจริง"));
}

TEST(ShopProfileCodec, MergeKeepsARealLocalNameOverACloudPlaceholder) {
    ShopSettings local = richShop();
    // KORVANTA counts as a placeholder, so it may not replace a real local name. The address is
    // taken from the cloud, and taxId, which the cloud map lacks, stays local.
    const ShopSettings merged = ShopProfileStore::mergeCloudProfile(
        Json{{"shopName", "KORVANTA"}, {"address", "ที่อยู่จากคลาวด์"}}, local, kId);
    EXPECT_EQ(merged.shopName, local.shopName);
    EXPECT_EQ(merged.address, QStringLiteral("ที่อยู่จากคลาวด์"));
    EXPECT_EQ(merged.taxId, local.taxId);
    EXPECT_EQ(
        ShopProfileStore::mergeCloudProfile(Json{{"shopName", "ร้านคลาวด์"}}, local, kId).shopName,
        QStringLiteral("ร้านคลาวด์"));
}

TEST(ShopProfileCodec, WorthACloudCopy) {
    const auto fresh = [] { return ShopSettings::freshFor(kId); };
    // Each case makes its change on a fresh value, so nothing carries over from the case before.
    // Blank text and a logo that is set but empty count as no content.
    const struct {
        const char* what;
        std::function<void(ShopSettings&)> change;
        bool worth;
    } cases[] = {
        {"fresh value", [](ShopSettings&) {}, false},
        {"PromptPay id only", [](ShopSettings& s) { s.promptPayId = QStringLiteral("0812345678"); },
         true},
        {"real name", [](ShopSettings& s) { s.shopName = QStringLiteral("ร้านป้าแดง"); }, true},
        {"only latitude", [](ShopSettings& s) { s.shopLat = 13.0; }, false},
        {"both coordinates",
         [](ShopSettings& s) {
             // Coordinates count only as a pair; the case above, with latitude alone, is not worth
             // a copy.
             s.shopLat = 13.0;
             s.shopLng = 100.0;
         },
         true},
        {"points", [](ShopSettings& s) { s.pointsPerBaht = 1; }, true},
        {"blank LINE id", [](ShopSettings& s) { s.lineId = QStringLiteral("  "); }, false},
        {"empty logo", [](ShopSettings& s) { s.logoBytes = QByteArray(); }, false},
        {"logo", [](ShopSettings& s) { s.logoBytes = QByteArray("x"); }, true},
        {"no store id",
         [](ShopSettings& s) {
             // An id without any digits is no usable store id, and switching VAT on does not make
             // up for that.
             s.storeId = QStringLiteral("abc");
             s.vatEnabled = true;
         },
         false},
    };
    for (const auto& c : cases) {
        ShopSettings s = fresh();
        c.change(s);
        EXPECT_EQ(ShopProfileStore::shouldSyncToCloud(s), c.worth) << c.what;
    }
}

TEST(DemoShopProfile, LaysTheDemoIdentityOverDemoSettingsOnly) {
    ShopSettings s = richShop();
    s.storeId = DemoShop::storeId() + QStringLiteral("20261214");
    // These values are set so that the protection has something to undo. The drawer and online
    // orders must end up off, while the paper size, a matter of the device, must pass through.
    s.slipPrinter.openDrawerOnPrint = true;
    s.slipPrinter.paperSize = SlipPaperSize::mm80;
    s.onlineOrdersEnabled = true;
    const ShopSettings p = protectDemoProfile(s);
    EXPECT_EQ(p.shopName, settings::demoShopName());
    EXPECT_EQ(p.taxCompanyName, settings::demoShopName());
    EXPECT_EQ(p.branchName, QStringLiteral("สาขาสาธิต"));
    // The phone shown is the bare demo id, without the day that s.storeId carries.
    EXPECT_EQ(p.phone, DemoShop::storeId());
    EXPECT_EQ(p.receiptFooter, QStringLiteral("ร้านเดโม่ KORVANTA · สำหรับทดลองใช้งานเท่านั้น"));
    EXPECT_TRUE(p.lineId.isEmpty() && p.lineChannelAccessToken.isEmpty() &&
                p.promptPayId.isEmpty());
    EXPECT_FALSE(p.logoBytes);
    EXPECT_TRUE(p.customerDisplayImages.isEmpty());
    EXPECT_FALSE(p.shopLat || p.shopLng);
    EXPECT_FALSE(p.slipPrinter.openDrawerOnPrint || p.onlineOrdersEnabled ||
                 p.printPromptPayOnSlip);
    EXPECT_EQ(p.slipPrinter.paperSize, SlipPaperSize::mm80);
    EXPECT_EQ(p.pointsPerBaht, s.pointsPerBaht);  // not part of the identity
    // The channels are replaced by the built-in set with only cash switched on, so richShop's own
    // choice of channels is lost.
    ASSERT_EQ(p.paymentChannels.size(), PaymentChannel::builtins().size());
    for (const auto& c : p.paymentChannels)
        EXPECT_EQ(c.enabled, c.kind == PaymentChannelKind::cash) << c.id.toStdString();

    // A real shop id passes through with every compared field unchanged, so callers need not check
    // for demo first.
    EXPECT_EQ(protectDemoProfile(richShop()), richShop());
    EXPECT_EQ(demoDefaultSettings(DemoShop::storeId()).shopName, settings::demoShopName());
    EXPECT_EQ(demoDefaultSettings(DemoShop::storeId()).storeId, DemoShop::storeId());
}

TEST(ShopSessionSettings, SettingsForSession) {
    const auto session = [](const char* id, const char* name) {
        StoreSession s;
        s.storeId = QString::fromUtf8(id);
        s.storeName = QString::fromUtf8(name);
        return s;
    };
    ShopSettings current = richShop();
    current.slipPrinter.paperSize = SlipPaperSize::mm80;
    current.idCardReader.device.enabled = true;

    // 66812345678 is the shop's 0812345678 written with country code 66, so this is the same shop.
    // Id and name are taken from the session as given, and the rest of the settings stays.
    const ShopSettings same = settingsForSession(current, session("66812345678", "ร้านใหม่"));
    EXPECT_EQ(same.storeId, QStringLiteral("66812345678"));
    EXPECT_EQ(same.shopName, QStringLiteral("ร้านใหม่"));
    EXPECT_EQ(same.taxId, current.taxId);

    // A different shop must not inherit shop data such as the tax id, but settings tied to this
    // device, the printer and the card reader, move along.
    const ShopSettings other = settingsForSession(current, session("0899999999", "ร้านอื่น"));
    EXPECT_EQ(other.storeId, QStringLiteral("0899999999"));
    EXPECT_TRUE(other.taxId.isEmpty());
    EXPECT_EQ(other.slipPrinter.paperSize, SlipPaperSize::mm80);  // this device's printers stay
    EXPECT_TRUE(other.idCardReader.device.enabled);

    // Entering a demo shop is the exception: the device settings are not carried over and start
    // from their defaults.
    const ShopSettings demo = settingsForSession(current, session("0990009364", "x"));
    EXPECT_EQ(demo.shopName, settings::demoShopName());
    EXPECT_EQ(demo.slipPrinter.paperSize, SlipPrinterConfig{}.paperSize);
    EXPECT_EQ(demo.idCardReader.device.linkType, PrinterLinkType::usb);

    // Leaving the demo shop carries nothing either, so a paper size tried out there does not reach
    // the real shop's printer.
    ShopSettings fromDemo = demo;
    fromDemo.slipPrinter.paperSize = SlipPaperSize::mm80;
    EXPECT_EQ(settingsForSession(fromDemo, session("0899999999", "ร้านอื่น")).slipPrinter.paperSize,
              SlipPrinterConfig{}.paperSize);
}

// The settings' name is used only when they belong to the session's shop and the name is no
// placeholder; otherwise the session's name is shown. For a demo session neither counts, and the
// fixed demo name is returned.
TEST(ShopSessionSettings, HeaderName) {
    StoreSession s;
    s.storeId = kId;
    s.storeName = QStringLiteral("ร้านจากเซสชัน");
    ShopSettings settings = richShop();
    EXPECT_EQ(activeShopHeaderName(settings, s), settings.shopName);
    settings.storeId = QStringLiteral("0899999999");
    EXPECT_EQ(activeShopHeaderName(settings, s), s.storeName);
    settings.storeId = kId;
    settings.shopName = QStringLiteral("KORVANTA");
    EXPECT_EQ(activeShopHeaderName(settings, s), s.storeName);
    s.storeId = DemoShop::storeId();
    EXPECT_EQ(activeShopHeaderName(settings, s), QStringLiteral("ร้านเดโม่ KORVANTA"));
}
