/*
 * Tests how device-local settings (printers, merchant QR texts, payment QR images and shelf size)
 * are written to and read back from the preference store. Cases run store coroutines to completion
 * through one engine fixture, then check both the value a store returns and the raw preference key
 * behind it. Seeding raw keys exercises decoding and migration, while injected write refusals
 * exercise the failure paths. The demo shop recurs as a special case: its printer and shelf
 * settings are kept apart from those of real shops, and its QR changes are refused.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/settings/device_merchant_qr_store.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "app/services/settings/device_shelf_size_store.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// The id is all digits, so it appears unchanged in the keys below. Those keys are spelled out in
// full rather than built by the stores, so a change to the key format, which would cut devices off
// from their saved data, fails here.
const QString kStore = QStringLiteral("0812345678");
const QString kMerchantKey = QStringLiteral("korvanta_device_merchant_qr_v1_shop_0812345678");
const QString kImageKey = QStringLiteral("korvanta_device_payment_qr_v1_shop_0812345678");

// Builds a payload that the merchant store accepts. Only the name field varies, which lets a test
// hold two different valid payloads at once.
QString merchantPayload(const QString& name = QStringLiteral("SHOP")) {
    return MerchantQr::encode({{"00", "01"},
                               {"01", "11"},
                               {"30", "0016A000000677010112011501055461495313002031234"},
                               {"53", "764"},
                               {"58", "TH"},
                               {"59", name}});
}

// Turns a task's outcome into text that can be compared. A task that finishes without throwing
// gives "<no error>", so a missing refusal shows up as a plain mismatch; exceptions other than the
// platform Error pass through and fail the test.
template <typename T>
QString errorMessage(EngineFixture& f, QCoro::Task<T> task) {
    try {
        // The task is move-only, so it has to be handed over to the runner.
        f.run(std::move(task));
    } catch (const korvanta::platform::Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// GoogleTest constructs this anew for each test, so each one starts with its own EngineFixture.
class DeviceSettingsTest : public ::testing::Test {
protected:
    EngineFixture f;
    EngineContext& ctx() { return *f.ctx; }
    // Waits for the write to finish, so the value is in place before a store under test reads it.
    void put(const QString& key, const QString& value) { f.run(f.prefs->setString(key, value)); }
};

}  // namespace

TEST_F(DeviceSettingsTest, PrinterSettingsDecodeAndSave) {
    // An empty object counts as saved settings and takes its fields from defaults, whereas the
    // unparseable text further down gives no settings at all.
    put(QLatin1String(DeviceSettingsScope::kPrinterKey), QStringLiteral("{}"));
    const auto defaults = f.run(ShopPrinterSettingsStore::load(ctx(), kStore));
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->slip.paperSize, SlipPaperSize::mm58);
    EXPECT_EQ(defaults->idCardReader.device.linkType, PrinterLinkType::usb);
    EXPECT_EQ(defaults->sticker.labelSize, StickerLabelSize::mm50x30);

    put(QLatin1String(DeviceSettingsScope::kPrinterKey), QStringLiteral("not json"));
    EXPECT_FALSE(f.run(ShopPrinterSettingsStore::load(ctx(), kStore)).has_value());

    // The demo shop saves under its own key and never kicks the drawer.
    SlipPrinterConfig slip;
    slip.openDrawerOnPrint = true;
    slip.paperSize = SlipPaperSize::mm80;
    const QString demo = DemoShop::storeId();
    f.run(ShopPrinterSettingsStore::save(ctx(), slip, StickerPrinterConfig{},
                                         ThaiIdCardReaderConfig{}, demo));
    const auto demoSaved = f.run(ShopPrinterSettingsStore::load(ctx(), demo));
    ASSERT_TRUE(demoSaved.has_value());
    EXPECT_FALSE(demoSaved->slip.openDrawerOnPrint);
    EXPECT_EQ(demoSaved->slip.paperSize, SlipPaperSize::mm80);
    // The unparseable text put there earlier is still present, which shows that the demo save did
    // not touch the shared device key.
    EXPECT_EQ(f.prefs->getString(QLatin1String(DeviceSettingsScope::kPrinterKey)),
              QStringLiteral("not json"));

    // A real shop keeps the drawer kick; the current shop is used when none is given.
    ctx().get<DeviceSettingsScope>().setCurrentStoreId(kStore);
    EXPECT_TRUE(f.run(ShopPrinterSettingsStore::save(ctx(), slip, StickerPrinterConfig{})));
    const auto real = f.run(ShopPrinterSettingsStore::load(ctx()));
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(real->slip.openDrawerOnPrint);
    // Reading the raw value shows that the real shop's save replaced the unparseable text under
    // the device key. All three sections are written, even though this call passed no card reader
    // config.
    const Json stored =
        jsonParse(*f.prefs->getString(QLatin1String(DeviceSettingsScope::kPrinterKey)));
    EXPECT_TRUE(stored.contains("slip") && stored.contains("sticker") &&
                stored.contains("idCardReader"));

    LogCapture log;
    f.prefs->faults().refuseWrites(QLatin1String(DeviceSettingsScope::kPrinterKey));
    // Starts as true so that the false checked below can only come from save, which reports a
    // refused write through its result and the log instead of throwing.
    bool written = true;
    EXPECT_NO_THROW(written =
                        f.run(ShopPrinterSettingsStore::save(ctx(), slip, StickerPrinterConfig{})));
    EXPECT_FALSE(written);
    EXPECT_TRUE(log.contains(QStringLiteral("printer settings save failed: ")));
}

// Neither legacy key carries the id of the shop being loaded, so the choice between them does not
// depend on a matching shop. The two paper sizes differ to reveal which one was taken: mm80 means
// the 0822222222 entry.
TEST_F(DeviceSettingsTest, PrinterSettingsMoveTheLastLegacyKeyOnce) {
    LogCapture log;
    put(QStringLiteral("korvanta_printer_settings_v1_0811111111"),
        QStringLiteral(R"({"slip":{"paperSize":"mm58"}})"));
    put(QStringLiteral("tavrino_printer_settings_v1_0822222222"),
        QStringLiteral(R"({"slip":{"paperSize":"mm80"}})"));

    // The demo shop never takes an older key.
    EXPECT_FALSE(f.run(ShopPrinterSettingsStore::load(ctx(), DemoShop::storeId())).has_value());

    const auto moved = f.run(ShopPrinterSettingsStore::load(ctx(), kStore));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->slip.paperSize, SlipPaperSize::mm80);
    // The old text is copied as it stands, without filling in the missing sections.
    EXPECT_EQ(f.prefs->getString(QLatin1String(DeviceSettingsScope::kPrinterKey)),
              QStringLiteral(R"({"slip":{"paperSize":"mm80"}})"));
    EXPECT_EQ(log.count(QStringLiteral("printer settings: migrated legacy store key → device key")),
              1);
    // Migration copies and leaves the legacy key behind. The next load finds the device key
    // already filled, so the log count stays at one.
    EXPECT_TRUE(f.prefs->containsKey(QStringLiteral("tavrino_printer_settings_v1_0822222222")));
    f.run(ShopPrinterSettingsStore::load(ctx(), kStore));
    EXPECT_EQ(log.count(QStringLiteral("printer settings: migrated")), 1);
}

// Unlike the printer store, this one reports refusals by throwing, so each message is compared.
// The payload is valid in all but the checksum case, which leaves the shop, the kind or the
// refused write as the cause.
TEST_F(DeviceSettingsTest, MerchantQrRefusals) {
    const QString payload = merchantPayload();
    EXPECT_EQ(
        errorMessage(f, DeviceMerchantQrStore::save(ctx(), "wallet", payload, DemoShop::storeId())),
        DemoShop::externalConnectionMessage());
    EXPECT_EQ(errorMessage(f, DeviceMerchantQrStore::save(ctx(), "wallet", payload, "  ")),
              QStringLiteral("เลือกร้านก่อนตั้งค่า QR รับเงิน"));
    // The kind is trimmed before it is checked, and a blank kind is refused with the same message
    // as "transfer".
    for (const char* kind : {"transfer", " transfer ", "  "})
        EXPECT_EQ(errorMessage(f, DeviceMerchantQrStore::save(ctx(), kind, payload, kStore)),
                  QStringLiteral("เงินโอนใช้รูป QR ที่อัปโหลดเท่านั้น"))
            << kind;
    // Replacing the final character keeps the length but breaks the checksum that ends the
    // payload.
    EXPECT_EQ(errorMessage(f, DeviceMerchantQrStore::save(
                                  ctx(), "wallet", payload.left(payload.size() - 1) + "X", kStore)),
              MerchantQr::checksumMessage());
    // None of the refused calls above may leave a partial entry behind.
    EXPECT_FALSE(f.prefs->containsKey(kMerchantKey));

    f.prefs->faults().refuseWrites(kMerchantKey);
    EXPECT_EQ(errorMessage(f, DeviceMerchantQrStore::save(ctx(), "wallet", payload, kStore)),
              QStringLiteral("บันทึกการตั้งค่า QR ในเครื่องไม่สำเร็จ"));
}

TEST_F(DeviceSettingsTest, MerchantQrTextsReplaceUploadedImages) {
    const QString payload = merchantPayload();
    ASSERT_TRUE(
        f.run(DevicePaymentQrStore::save(ctx(), "merchant_wallet", QByteArray("jpeg"), kStore)));
    ASSERT_TRUE(f.run(DevicePaymentQrStore::save(ctx(), "promptpay", QByteArray("png"), kStore)));

    // Saving a wallet text drops the image stored under "merchant_wallet", so the two cannot
    // compete; the "promptpay" image is unrelated and stays.
    f.run(DeviceMerchantQrStore::save(ctx(), "wallet", payload, kStore));
    EXPECT_EQ(f.run(DeviceMerchantQrStore::load(ctx(), "wallet", kStore)), payload);
    EXPECT_FALSE(f.run(DevicePaymentQrStore::has(ctx(), "merchant_wallet", kStore)));
    EXPECT_TRUE(f.run(DevicePaymentQrStore::has(ctx(), "promptpay", kStore)));

    f.run(DeviceMerchantQrStore::save(ctx(), "linepay", merchantPayload("LP"), kStore));
    // An empty payload means removal. It takes out only "wallet" here, and removing "linepay", the
    // last entry, deletes the whole key.
    f.run(DeviceMerchantQrStore::save(ctx(), "wallet", "", kStore));
    EXPECT_EQ(f.run(DeviceMerchantQrStore::loadAll(ctx(), kStore)).keys(), QStringList{"linepay"});
    f.run(DeviceMerchantQrStore::save(ctx(), "linepay", "", kStore));
    EXPECT_FALSE(f.prefs->containsKey(kMerchantKey));
    EXPECT_EQ(f.run(DeviceMerchantQrStore::load(ctx(), "linepay", kStore)), QString());
}

// Each entry is judged separately, so one bad entry does not hide the good one. "broken" holds
// only a single field, "number" is not a string, and "transfer" is dropped despite its valid
// payload because that kind takes images only.
TEST_F(DeviceSettingsTest, MerchantQrLoadAllKeepsOnlyReadablePayloads) {
    Json stored = Json::object();
    stored["wallet"] = merchantPayload().toStdString();
    stored["broken"] = "000201";
    stored["transfer"] = merchantPayload().toStdString();
    stored["number"] = 5;
    put(kMerchantKey, jsonDump(stored));
    EXPECT_EQ(f.run(DeviceMerchantQrStore::loadAll(ctx(), kStore)).keys(), QStringList{"wallet"});
    put(kMerchantKey, QStringLiteral("{not json"));
    EXPECT_TRUE(f.run(DeviceMerchantQrStore::loadAll(ctx(), kStore)).isEmpty());
}

TEST_F(DeviceSettingsTest, StoreIdIsPercentEncodedNotNormalisedInQrKeys) {
    // Outer spaces are trimmed and the inner one is encoded, so " 08 12 " becomes "08%2012".
    ASSERT_TRUE(f.run(DevicePaymentQrStore::save(ctx(), "promptpay", QByteArray("x"), " 08 12 ")));
    EXPECT_TRUE(f.prefs->containsKey(QStringLiteral("korvanta_device_payment_qr_v1_shop_08%2012")));
    f.run(DeviceMerchantQrStore::save(ctx(), "wallet", merchantPayload(), "08 12"));
    EXPECT_TRUE(
        f.prefs->containsKey(QStringLiteral("korvanta_device_merchant_qr_v1_shop_08%2012")));
}

TEST_F(DeviceSettingsTest, PaymentQrImages) {
    // The explicit length is needed because of the zero byte: without it the array would end after
    // three bytes instead of eight.
    const QByteArray bytes("\xFF\xD8\xFF\x00jpeg", 8);
    // A blank channel, empty image or empty shop id gives false, while the demo shop throws on
    // save and clear. Loading for the demo shop just finds nothing.
    EXPECT_FALSE(f.run(DevicePaymentQrStore::save(ctx(), "  ", bytes, kStore)));
    EXPECT_FALSE(f.run(DevicePaymentQrStore::save(ctx(), "promptpay", QByteArray(), kStore)));
    EXPECT_FALSE(f.run(DevicePaymentQrStore::save(ctx(), "promptpay", bytes, "")));
    EXPECT_EQ(
        errorMessage(f, DevicePaymentQrStore::save(ctx(), "promptpay", bytes, DemoShop::storeId())),
        DemoShop::externalConnectionMessage());
    EXPECT_EQ(errorMessage(f, DevicePaymentQrStore::clear(ctx(), "promptpay", DemoShop::storeId())),
              DemoShop::externalConnectionMessage());
    EXPECT_FALSE(
        f.run(DevicePaymentQrStore::load(ctx(), "promptpay", DemoShop::storeId())).has_value());

    // The channel name is trimmed on save, so the plain name finds the image again.
    ASSERT_TRUE(f.run(DevicePaymentQrStore::save(ctx(), " promptpay ", bytes, kStore)));
    EXPECT_EQ(f.run(DevicePaymentQrStore::load(ctx(), "promptpay", kStore)), bytes);
    const Json stored = jsonParse(*f.prefs->getString(kImageKey));
    EXPECT_EQ(stored["promptpay"]["mime"], "image/jpeg");
    EXPECT_EQ(stored["promptpay"]["b64"], bytes.toBase64().toStdString());

    // Clearing a channel without an image writes nothing.
    const quint64 revision = f.prefs->revision(kImageKey);
    EXPECT_TRUE(f.run(DevicePaymentQrStore::clear(ctx(), "other", kStore)));
    EXPECT_EQ(f.prefs->revision(kImageKey), revision);
    // Removing the last image deletes the key itself instead of leaving an empty object.
    EXPECT_TRUE(f.run(DevicePaymentQrStore::clear(ctx(), "promptpay", kStore)));
    EXPECT_FALSE(f.prefs->containsKey(kImageKey));

    // Entries without "mime" read as JPEG; bad Base64 and bad JSON read as none.
    LogCapture log;
    // "eHl6" is Base64 for the three bytes "xyz". An empty "b64" counts as having no image.
    put(kImageKey, QStringLiteral(R"({"a":{"b64":"eHl6"},"b":{"b64":"@@@"},"c":{"b64":""}})"));
    EXPECT_EQ(f.run(DevicePaymentQrStore::load(ctx(), "a", kStore)), QByteArray("xyz"));
    EXPECT_FALSE(f.run(DevicePaymentQrStore::load(ctx(), "b", kStore)).has_value());
    EXPECT_FALSE(f.run(DevicePaymentQrStore::has(ctx(), "c", kStore)));
    put(kImageKey, QStringLiteral("{oops"));
    EXPECT_FALSE(f.run(DevicePaymentQrStore::load(ctx(), "a", kStore)).has_value());
    // Save must read the existing entries first, so unreadable JSON makes it return false. The two
    // load failures counted below come from "b" and from this broken text.
    EXPECT_FALSE(f.run(DevicePaymentQrStore::save(ctx(), "a", bytes, kStore)));
    EXPECT_EQ(log.count(QStringLiteral(
                  "device payment qr load failed (korvanta::platform::FormatError)")),
              2);
    EXPECT_TRUE(log.contains(QStringLiteral("device payment qr save failed: ")));
}

TEST_F(DeviceSettingsTest, ShelfSizeLevels) {
    // Stored before the store is constructed, so that ready() has a level to pick up; state() is
    // read only after that task finishes.
    f.run(f.prefs->setInt(QLatin1String(DeviceSettingsScope::kShelfSizeKey), 3));
    DeviceShelfSizeStore store(ctx(), kStore);
    f.run(store.ready());
    EXPECT_EQ(store.state(), 3);

    // Levels are clamped to 0 through 4, so 9 becomes 4 and -1 becomes 0, and the clamped value is
    // what gets stored.
    f.run(store.setLevel(9));
    EXPECT_EQ(store.state(), 4);
    EXPECT_EQ(f.prefs->getInt(QLatin1String(DeviceSettingsScope::kShelfSizeKey)), 4);
    f.run(store.setLevel(-1));
    EXPECT_EQ(store.state(), 0);

    // A demo shop has its own level.
    DeviceShelfSizeStore demo(ctx(), DemoShop::storeId());
    f.run(demo.ready());
    EXPECT_EQ(demo.state(), 0);
    // Both shops are at level 0 by now, so the separation shows in the key, which gains an
    // underscore and the demo shop id.
    EXPECT_EQ(demo.key(),
              QLatin1String(DeviceSettingsScope::kShelfSizeKey) + "_" + DemoShop::storeId());

    // A refused write fails its task but keeps the level; later writes still run.
    f.prefs->faults().refuseWrites(store.key());
    EXPECT_EQ(errorMessage(f, store.setLevel(2)), QStringLiteral("จำขนาดรายการบนเครื่องไม่สำเร็จ"));
    EXPECT_EQ(store.state(), 2);
    f.prefs->faults().clear();
    f.run(store.setLevel(1));
    EXPECT_EQ(f.prefs->getInt(store.key()), 1);
}
