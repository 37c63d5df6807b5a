/*
 * Follows card-terminal settings between memory, JSON, the device preferences and the shop's cloud
 * profile. The model tests pin the defaults, the stored names and how the reader treats missing,
 * unknown and wrongly typed values. The store tests run a save and then look at both destinations,
 * the preference key and the edcTerminals part of the profile document. Their failure cases rank
 * the two: a device copy that cannot be kept fails the save, while a failed cloud push is logged
 * and the save still succeeds.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/payments/edc/edc_models.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Written out as text, so a changed prefix or version part fails here; settings already stored on
// a device would no longer be found under a different key.
const QString kEdcKey = QStringLiteral("korvanta_edc_settings_v1_0812345678");
const QString kEdcProfilePath = QStringLiteral("shopProfiles/0812345678");

// The texts passed in are well-formed JSON, so a FormatError in these tests comes from reading the
// fields, not from parsing.
EdcTerminalConfig readConfig(const char* json) {
    return EdcTerminalConfig::fromJson(jsonParse(json));
}

// Starts from the defaults of every provider and then replaces kbank with a copy. Fields not named
// in copyWith keep their default, so kbank's timeout stays 120.
EdcSettings configured() {
    EdcSettings s;
    for (EdcProvider p : kEdcProviders) s.insert(p, EdcTerminalConfig::defaults(p));
    s[EdcProvider::kbank] =
        s[EdcProvider::kbank].copyWith({.merchantId = "M1", .terminalId = "T1", .enabled = true});
    return s;
}

// gtest builds a new fixture object for each test, so the preferences and cloud documents written
// by one test are not seen by the next.
class EdcSettingsStoreTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    EngineContext& ctx() { return cloud.ctx(); }
    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
};

}  // namespace

TEST(EdcModelsTest, ProvidersAndDefaults) {
    // Compares the dumped text rather than a Json value, which pins the key order and the stored
    // names along with the values.
    EXPECT_EQ(jsonDump(EdcTerminalConfig::defaults(EdcProvider::kbank).toJson()),
              QStringLiteral(R"({"provider":"kbank","linkType":"usb","merchantId":"",)"
                             R"("terminalId":"","deviceAddress":"","timeoutSeconds":120,)"
                             R"("enabled":false,"demoMode":false})"));
    // The default link depends on the provider: kbank above gets usb, rivaVizu gets cloudPairing.
    EXPECT_EQ(EdcTerminalConfig::defaults(EdcProvider::rivaVizu).linkType,
              EdcLinkType::cloudPairing);

    // Three channel ids are "edc_" plus the enumerator name, but rivaVizu has edc_beam_bolt. The
    // id therefore cannot be built from the enumerator name.
    const struct {
        EdcProvider provider;
        const char* channel;
        const char* label;
        const char* debug;
    } rows[] = {
        {EdcProvider::scb, "edc_scb", "SCB EDC", "EdcProvider.scb"},
        {EdcProvider::kbank, "edc_kbank", "KBank EDC", "EdcProvider.kbank"},
        {EdcProvider::krungthai, "edc_krungthai", "กรุงไทย EDC", "EdcProvider.krungthai"},
        {EdcProvider::rivaVizu, "edc_beam_bolt", "Beam Bolt+", "EdcProvider.rivaVizu"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(EdcProviderX::channelId(r.provider), QLatin1String(r.channel));
        // One label is Thai, so the bytes need fromUtf8; QLatin1String would turn them into wrong
        // characters.
        EXPECT_EQ(EdcProviderX::label(r.provider), QString::fromUtf8(r.label));
        EXPECT_EQ(toString(r.provider), QLatin1String(r.debug));
    }
    EXPECT_EQ(toString(EdcLinkType::appIntent), QStringLiteral("EdcLinkType.appIntent"));

    const EdcTerminalConfig base = EdcTerminalConfig::defaults(EdcProvider::scb);
    // Naming two fields must leave the rest as in base: the timeout goes from 120 to 45, while the
    // link, the ids and the enabled flag stay. Comparing whole objects catches a field that
    // changed by accident.
    const EdcTerminalConfig changed = base.copyWith({.timeoutSeconds = 45, .demoMode = true});
    EdcTerminalConfig expected = base;
    expected.timeoutSeconds = 45;
    expected.demoMode = true;
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(EdcTerminalConfig::fromJson(changed.toJson()), changed);
}

TEST(EdcModelsTest, ReaderIsLenientOnNamesAndStrictOnTypes) {
    // A missing or null linkType takes the default of the provider just read, so "beam" becomes
    // rivaVizu and then cloudPairing. A linkType that is present but unknown, such as "fax", gives
    // usb even for rivaVizu. The reader has to keep these two cases apart. An unknown or missing
    // provider reads as scb.
    const struct {
        const char* json;
        EdcProvider provider;
        EdcLinkType link;
    } names[] = {
        {R"({"provider":"beam"})", EdcProvider::rivaVizu, EdcLinkType::cloudPairing},
        {R"({"provider":"bolt","linkType":null})", EdcProvider::rivaVizu,
         EdcLinkType::cloudPairing},
        {R"({"provider":"rivaVizu","linkType":"network"})", EdcProvider::rivaVizu,
         EdcLinkType::network},
        {R"({"provider":"krungthai"})", EdcProvider::krungthai, EdcLinkType::usb},
        {R"({"provider":"amex"})", EdcProvider::scb, EdcLinkType::usb},
        {R"({})", EdcProvider::scb, EdcLinkType::usb},
        {R"({"provider":"rivaVizu","linkType":"fax"})", EdcProvider::rivaVizu, EdcLinkType::usb},
    };
    for (const auto& n : names) {
        const EdcTerminalConfig c = readConfig(n.json);
        EXPECT_EQ(c.provider, n.provider) << n.json;
        EXPECT_EQ(c.linkType, n.link) << n.json;
    }

    const EdcTerminalConfig empty = readConfig(R"({"provider":"kbank"})");
    EXPECT_EQ(empty, EdcTerminalConfig::defaults(EdcProvider::kbank));
    // Fractions are cut off, not rounded, so 45.9 gives 45. The value 1e30 does not fit an int,
    // and converting it directly would be undefined behaviour, so the reader has to limit it to
    // the int maximum first.
    EXPECT_EQ(readConfig(R"({"timeoutSeconds":45.9})").timeoutSeconds, 45);
    EXPECT_EQ(readConfig(R"({"timeoutSeconds":1e30})").timeoutSeconds,
              std::numeric_limits<int>::max());
    const EdcTerminalConfig full =
        readConfig(R"({"merchantId":"M","terminalId":"T","deviceAddress":"D",)"
                   R"("timeoutSeconds":60,"enabled":true,"demoMode":true})");
    // Joining the three texts checks them together; two swapped fields would give something other
    // than "MTD".
    EXPECT_EQ(full.merchantId + full.terminalId + full.deviceAddress, QStringLiteral("MTD"));
    EXPECT_EQ(full.timeoutSeconds, 60);
    EXPECT_TRUE(full.enabled && full.demoMode);

    // Values are not converted between types: the text "45" is no timeout and the number 1 is no
    // flag. An array instead of an object is refused as well.
    for (const char* bad :
         {R"({"provider":3})", R"({"linkType":1})", R"({"merchantId":5})", R"({"terminalId":true})",
          R"({"deviceAddress":[]})", R"({"timeoutSeconds":"45"})", R"({"timeoutSeconds":true})",
          R"({"enabled":"yes"})", R"({"demoMode":1})", R"([])"})
        EXPECT_THROW(readConfig(bad), FormatError) << bad;
}

TEST_F(EdcSettingsStoreTest, SaveWritesTheDeviceCopyAndMergesTheProfile) {
    // Seeds fields that the save does not write. Replacing the whole document instead of merging
    // into it would lose shopName and fail the checks below.
    cloud.put(kEdcProfilePath,
              jsonParse(R"({"profile":{"shopName":"kept"},"storeId":"0812345678"})"));
    const EdcSettings settings = configured();
    // The id is given in its 66 form but looked for in its 0 form: 66812345678 must end up as
    // 0812345678 in both the preference key and the document path.
    cloud.run(EdcSettingsStore::saveAll(ctx(), settings, QStringLiteral("66812345678")));

    const Json raw = EdcSettingsStore::toRaw(settings);
    // Collects the keys by walking the object, because the order in which the providers are
    // written is part of what is checked.
    QStringList order;
    for (auto it = raw.begin(); it != raw.end(); ++it) order << qstr(it.key());
    EXPECT_EQ(order, (QStringList{"scb", "kbank", "krungthai", "rivaVizu"}));
    EXPECT_EQ(raw["kbank"], settings[EdcProvider::kbank].toJson());
    // ASSERT leaves the test when the key is absent, since the next line dereferences the
    // optional.
    ASSERT_TRUE(prefs().getString(kEdcKey).has_value());
    EXPECT_EQ(jsonParse(*prefs().getString(kEdcKey)), raw);

    const auto doc = cloud.read(kEdcProfilePath);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["profile"]["shopName"], "kept");
    EXPECT_EQ((*doc)["storeId"], "0812345678");
    EXPECT_EQ((*doc)["edcTerminals"]["kbank"]["merchantId"], "M1");
    EXPECT_EQ((*doc)["edcTerminals"]["kbank"]["enabled"], true);
    // configured() gives rivaVizu nothing beyond its defaults, so finding it here shows that
    // unchanged providers are pushed too.
    EXPECT_EQ((*doc)["edcTerminals"]["rivaVizu"]["linkType"], "cloudPairing");
    // Device local time, without a zone suffix.
    EXPECT_FALSE(DateTime::parse(qstr((*doc)["updatedAt"].get<std::string>())).isUtc());
}

// Both ids are refused with a StateError, each with its own message. An id made of two spaces
// counts as empty, which leaves no shop to store the settings under.
TEST_F(EdcSettingsStoreTest, DemoShopAndEmptyIdWriteNothingAndFail) {
    const struct {
        QString storeId;
        QString message;
    } rows[] = {
        {DemoShop::storeId(), DemoShop::mutableAccountMessage()},
        // Nothing was kept, so the save must not readConfig as saved.
        {QStringLiteral("  "), QStringLiteral("บันทึกการตั้งค่า EDC ในเครื่องไม่สำเร็จ")},
    };
    for (const auto& r : rows) {
        try {
            cloud.run(EdcSettingsStore::saveAll(ctx(), configured(), r.storeId));
            // ADD_FAILURE lets the loop go on to the next row, where FAIL would leave the test.
            ADD_FAILURE() << "saved for " << r.storeId.toStdString();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), r.message);
        }
    }
    // Searches by prefix instead of one exact key, because a wrong save for these ids could land
    // under a key that cannot be named beforehand.
    for (const QString& k : prefs().keys())
        EXPECT_FALSE(k.startsWith(QLatin1String(EdcSettingsStore::kKeyPrefix))) << k.toStdString();
    EXPECT_EQ(cloud.backend->documentCount(), 0);
}

TEST_F(EdcSettingsStoreTest, FailingCloudKeepsTheDeviceCopy) {
    LogCapture log;
    CloudFault fault;
    // The path names the collection that holds the profile document. The fault covers writes, so
    // the read further down can still show that nothing arrived.
    fault.path = "shopProfiles";
    fault.ops = CloudOps::writes();
    fault.code = CloudErrorCode::Unavailable;
    cloud.db->addFault(fault);
    // There is no try block here: an exception would end the test as a failure, so the plain call
    // checks that a failed push is not passed on to the caller.
    cloud.run(EdcSettingsStore::saveAll(ctx(), configured(), QStringLiteral("0812345678")));
    EXPECT_TRUE(prefs().containsKey(kEdcKey));
    EXPECT_FALSE(cloud.read(kEdcProfilePath).has_value());
    // Expects exactly one log entry, with the shop id in it, so one failed push is not reported
    // twice.
    EXPECT_EQ(log.count(QStringLiteral("edc settings push failed (0812345678): ")), 1);
}

// The device write decides the save. The cloud works normally here, yet the profile document must
// stay absent, because a refused device write ends the save before the push.
TEST_F(EdcSettingsStoreTest, RefusedDeviceWriteFailsTheSave) {
    LogCapture log;
    prefs().faults().refuseWrites(QLatin1String(EdcSettingsStore::kKeyPrefix));
    try {
        cloud.run(EdcSettingsStore::saveAll(ctx(), configured(), QStringLiteral("0812345678")));
        FAIL() << "a save that kept nothing reported success";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกการตั้งค่า EDC ในเครื่องไม่สำเร็จ"));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("edc settings save local failed: not written")));
    EXPECT_FALSE(prefs().containsKey(kEdcKey));
    EXPECT_FALSE(cloud.read(kEdcProfilePath).has_value());
}

// Uses the plain engine fixture, which has no cloud client. That counts as a normal state: the
// save succeeds and no failed push is logged.
TEST(EdcSettingsStoreLocalTest, WithoutACloudOnlyTheDeviceCopyIsWritten) {
    EngineFixture f;
    LogCapture log;
    // The hyphens drop out of the id, so 081-234-5678 is stored under the key for 0812345678.
    f.run(EdcSettingsStore::saveAll(*f.ctx, configured(), QStringLiteral("081-234-5678")));
    EXPECT_TRUE(f.prefs->containsKey(kEdcKey));
    EXPECT_FALSE(log.contains(QStringLiteral("edc settings push failed")));
}
