/*
 * Checks how stored EDC settings are parsed and how loading chooses between the device copy, the
 * copy in the cloud shop profile and the defaults. A readable cloud copy wins and is written to
 * the device; a configured device copy is pushed to a profile that has none; a cloud failure
 * leaves the device copy as the answer. These failures are logged and not thrown, so the tests
 * compare the answer, the stored text and the log lines together.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kLoadShopId = QStringLiteral("0812345678");
// The key and the path are spelled out in full, so a change to either in the store, which would
// lose sight of settings already saved, fails these tests.
const QString kKey = QStringLiteral("korvanta_edc_settings_v1_0812345678");
const QString kProfilePath = QStringLiteral("shopProfiles/0812345678");

EdcTerminalConfig def(EdcProvider p) { return EdcTerminalConfig::defaults(p); }

class EdcSettingsLoadTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;
    EngineContext& ctx() { return cloud.ctx(); }
    PreferenceStore& prefs() { return *cloud.fixture->prefs; }

    // A failed ASSERT leaves only this helper; the test that called it goes on, already marked as
    // failed.
    void storeLocal(const QString& key, const QString& text) {
        ASSERT_TRUE(cloud.run(prefs().setString(key, text)));
    }
    void storeLocal(const char* json) { storeLocal(kKey, QString::fromUtf8(json)); }
    EdcSettings load(const QString& id = kLoadShopId) {
        return cloud.run(EdcSettingsStore::loadAll(ctx(), id));
    }
    // Only reads are made to fail, and only under shopProfiles; local preferences keep working.
    void failProfileReads() {
        CloudFault fault;
        fault.path = "shopProfiles";
        fault.ops = CloudOps::reads();
        fault.code = CloudErrorCode::Unavailable;
        cloud.db->addFault(fault);
    }
};

// A configured kbank record as stored.
const char* kConfiguredKbank =
    R"({"kbank":{"provider":"kbank","merchantId":"KM","terminalId":"KT","enabled":true}})";

}  // namespace

TEST(EdcSettingsRulesTest, StoredObjectsReadBack) {
    EdcTerminalConfig beamBolt = def(EdcProvider::rivaVizu);
    beamBolt.enabled = true;
    // Expected from merging the two old entries: the merchant id comes from beam, the terminal id
    // and the enabled switch from bolt. Where both give a value, beam as the primary wins, so the
    // link is network and the time-out 90, not usb and 30.
    EdcTerminalConfig legacy = def(EdcProvider::rivaVizu);
    legacy.merchantId = "M1";
    legacy.terminalId = "T9";
    legacy.enabled = true;
    legacy.linkType = EdcLinkType::network;
    legacy.timeoutSeconds = 90;
    // A device address alone makes the rivaVizu entry count as configured, so the old entries are
    // ignored entirely, including beam's enabled switch.
    EdcTerminalConfig ownRiva = def(EdcProvider::rivaVizu);
    ownRiva.deviceAddress = "D";
    EdcTerminalConfig boltOnly = def(EdcProvider::rivaVizu);
    boltOnly.demoMode = true;
    EdcTerminalConfig scb45 = def(EdcProvider::scb);
    scb45.timeoutSeconds = 45;
    EdcTerminalConfig kbankKeyed = def(EdcProvider::kbank);
    kbankKeyed.merchantId = "K";
    // Here beam has no ids, so bolt supplies the merchant id and the bluetooth link, yet beam's
    // enabled switch still carries over.
    EdcTerminalConfig idsFromBolt = def(EdcProvider::rivaVizu);
    idsFromBolt.merchantId = "BM";
    idsFromBolt.enabled = true;
    idsFromBolt.linkType = EdcLinkType::bluetooth;

    // Among the other rows, 45.9 seconds is cut to 45 and not rounded, and an entry filed under
    // "kbank" stays KBank although its own provider field says "scb".
    const struct {
        const char* name;
        const char* raw;
        EdcProvider provider;
        EdcTerminalConfig expected;
    } rows[] = {
        {"enabled rivaVizu", R"({"rivaVizu":{"enabled":true}})", EdcProvider::rivaVizu, beamBolt},
        {"legacy pair merged",
         R"({"rivaVizu":{"provider":"rivaVizu"},)"
         R"("beam":{"merchantId":"M1","linkType":"network","timeoutSeconds":90},)"
         R"("bolt":{"terminalId":"T9","enabled":true,"linkType":"usb","timeoutSeconds":30}})",
         EdcProvider::rivaVizu, legacy},
        {"configured rivaVizu ignores legacy",
         R"({"rivaVizu":{"deviceAddress":"D"},"beam":{"merchantId":"M1","enabled":true},)"
         R"("bolt":{"terminalId":"T9"}})",
         EdcProvider::rivaVizu, ownRiva},
        {"bolt alone", R"({"bolt":{"provider":"bolt","demoMode":true}})", EdcProvider::rivaVizu,
         boltOnly},
        // A beam entry without ids is not the primary: link and ids come from bolt.
        {"bolt primary",
         R"({"beam":{"enabled":true,"linkType":"usb"},)"
         R"("bolt":{"merchantId":"BM","linkType":"bluetooth"}})",
         EdcProvider::rivaVizu, idsFromBolt},
        {"cut time-out", R"({"scb":{"timeoutSeconds":45.9}})", EdcProvider::scb, scb45},
        {"key decides provider", R"({"kbank":{"provider":"scb","merchantId":"K"}})",
         EdcProvider::kbank, kbankKeyed},
        {"unknown key", R"({"amex":{"enabled":true}})", EdcProvider::scb, def(EdcProvider::scb)},
        {"not a map entry", R"({"scb":"on"})", EdcProvider::scb, def(EdcProvider::scb)},
        {"not a map", R"([1])", EdcProvider::rivaVizu, def(EdcProvider::rivaVizu)},
    };
    for (const auto& r : rows) {
        const EdcSettings s = EdcSettingsStore::fromRaw(jsonParse(r.raw));
        // The result holds one entry for each of the four providers, even when the stored value is
        // a list or names none of them.
        EXPECT_EQ(s.size(), 4) << r.name;
        EXPECT_EQ(s.value(r.provider), r.expected) << r.name;
        // An entry must not leak into the settings of another provider.
        for (EdcProvider p : kEdcProviders)
            if (p != r.provider) EXPECT_EQ(s.value(p), def(p)) << r.name;
    }
    // Unknown keys and entries that are not maps are passed over, but a field of the wrong type
    // inside an entry throws, and the loader has to catch it.
    EXPECT_THROW(EdcSettingsStore::fromRaw(jsonParse(R"({"scb":{"timeoutSeconds":"45"}})")),
                 FormatError);

    EdcSettings settings = EdcSettingsStore::defaults();
    EXPECT_FALSE(EdcSettingsStore::hasAnyConfigured(settings));
    // Ids are trimmed before they count, so blanks alone do not make a terminal configured.
    settings[EdcProvider::krungthai].terminalId = "  ";
    EXPECT_FALSE(EdcSettingsStore::hasAnyConfigured(settings));
    settings[EdcProvider::krungthai].terminalId = " x ";
    EXPECT_TRUE(EdcSettingsStore::hasAnyConfigured(settings));
}

TEST_F(EdcSettingsLoadTest, DeviceCopyFallsBackToDefaults) {
    const EdcSettings defaults = EdcSettingsStore::defaults();
    // Without a cloud document and nothing configured.
    EXPECT_EQ(load(), defaults);

    // One bad field costs the whole device copy: the valid rivaVizu entry beside it is dropped
    // too.
    storeLocal(R"({"scb":{"timeoutSeconds":"45"},"rivaVizu":{"enabled":true}})");
    EXPECT_EQ(load(), defaults);
    EXPECT_EQ(log.count(QStringLiteral("edc settings load failed: ")), 1);

    storeLocal(R"({"scb":{"enab)");
    EXPECT_EQ(load(), defaults);
    EXPECT_EQ(log.count(QStringLiteral("edc settings load failed: ")), 2);
    // The log must not quote the stored text, which can hold merchant and terminal ids.
    EXPECT_FALSE(log.contains(QStringLiteral("enab")));

    // With the shop's own copy empty, a configured copy under a key without a shop id is noticed
    // but not taken over, since nothing ties it to this shop. It only leaves a log line.
    storeLocal(kKey, QString());
    storeLocal(QStringLiteral("korvanta_device_edc_settings_v1"),
               QString::fromUtf8(kConfiguredKbank));
    EXPECT_EQ(load(), defaults);
    EXPECT_TRUE(
        log.contains(QStringLiteral("edc settings: unscoped legacy config needs explicit setup")));
    // A missing cloud document is a normal state and is not logged as a failed pull.
    EXPECT_FALSE(log.contains(QStringLiteral("edc settings pull failed")));
}

TEST_F(EdcSettingsLoadTest, CloudCopyReplacesTheDeviceCopy) {
    // The device knows only KBank and the cloud only SCB, so the result shows whether the copies
    // are merged or replaced.
    storeLocal(kConfiguredKbank);
    cloud.put(kProfilePath,
              jsonParse(R"({"storeId":"0812345678","edcTerminals":{"scb":{"demoMode":true}}})"));
    // The id is normalised the way the shop profile's is.
    const EdcSettings loaded = load(QStringLiteral("66812345678"));
    EXPECT_TRUE(loaded[EdcProvider::scb].demoMode);
    // Replaced as a whole: KBank falls back to its defaults because the cloud copy does not
    // mention it.
    EXPECT_EQ(loaded[EdcProvider::kbank], def(EdcProvider::kbank));
    // The device now holds the full set as toRaw writes it, under the key with 0812345678 although
    // 66812345678 was asked for.
    EXPECT_EQ(jsonParse(*prefs().getString(kKey)), EdcSettingsStore::toRaw(loaded));
    EXPECT_EQ(cloud.run(EdcSettingsStore::load(ctx(), EdcProvider::scb, kLoadShopId)),
              loaded[EdcProvider::scb]);
}

TEST_F(EdcSettingsLoadTest, ConfiguredDeviceCopyIsPushedToAProfileWithoutOne) {
    cloud.put(kProfilePath, jsonParse(R"({"profile":{"shopName":"kept"}})"));
    // The profile exists but has no terminals. With nothing configured on the device, the load
    // must not write defaults into it.
    const EdcSettings unconfigured = load();
    EXPECT_EQ(unconfigured, EdcSettingsStore::defaults());
    EXPECT_EQ(*cloud.read(kProfilePath), jsonParse(R"({"profile":{"shopName":"kept"}})"));

    storeLocal(kConfiguredKbank);
    const EdcSettings local = load();
    EXPECT_EQ(local[EdcProvider::kbank].merchantId, "KM");
    const Json doc = *cloud.read(kProfilePath);
    QStringList keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys << qstr(it.key());
    keys.sort();
    // The push merges into the document: the existing profile field survives next to the three
    // that are added. Sorting makes the comparison independent of field order.
    EXPECT_EQ(keys, (QStringList{"edcTerminals", "profile", "storeId", "updatedAt"}));
    EXPECT_EQ(doc["storeId"], "0812345678");
    EXPECT_EQ(doc["edcTerminals"], EdcSettingsStore::toRaw(local));
}

TEST_F(EdcSettingsLoadTest, CloudFailuresAnswerTheDeviceCopy) {
    storeLocal(kConfiguredKbank);
    const EdcSettings local = EdcSettingsStore::fromRaw(jsonParse(kConfiguredKbank));

    // The number 9 where text is expected makes the cloud copy unreadable, which counts as a
    // failed pull just like the unavailable read further down.
    cloud.put(kProfilePath, jsonParse(R"({"edcTerminals":{"scb":{"merchantId":9}}})"));
    EXPECT_EQ(load(), local);
    EXPECT_EQ(log.count(QStringLiteral("edc settings pull failed: ")), 1);

    failProfileReads();
    EXPECT_EQ(load(), local);
    EXPECT_EQ(log.count(QStringLiteral("edc settings pull failed: ")), 2);
    // Neither failure may touch the stored copy, as it is the only good one left.
    EXPECT_EQ(jsonParse(*prefs().getString(kKey)), jsonParse(kConfiguredKbank));
}

TEST_F(EdcSettingsLoadTest, ACloudCopyTheDeviceCannotKeepIsAnsweredAnyway) {
    storeLocal(kConfiguredKbank);
    // The owner switched the terminal off in the cloud.
    cloud.put(kProfilePath, jsonParse(R"({"edcTerminals":{"kbank":{"enabled":false}}})"));
    // Refuses writes to the settings keys only; reading them still works, so the old copy stays
    // available as a wrong answer.
    prefs().faults().refuseWrites(QLatin1String(EdcSettingsStore::kKeyPrefix));
    const EdcSettings loaded = load();
    // The cloud copy is answered although it could not be saved. Falling back to the device copy
    // would keep a terminal enabled that the owner has switched off.
    EXPECT_EQ(loaded, EdcSettingsStore::fromRaw(jsonParse(R"({"kbank":{"enabled":false}})")));
    EXPECT_FALSE(loaded[EdcProvider::kbank].enabled);
    EXPECT_EQ(log.count(QStringLiteral("edc settings save local failed: ")), 1);
    // A failed local save has its own log line and must not pass for a failed pull.
    EXPECT_FALSE(log.contains(QStringLiteral("edc settings pull failed")));
    // The device keeps its old text, so it now differs from the answer just given.
    EXPECT_EQ(jsonParse(*prefs().getString(kKey)), jsonParse(kConfiguredKbank));
}

TEST_F(EdcSettingsLoadTest, DemoShopReadsAndWritesNothing) {
    const QString demoKey = EdcSettingsStore::key(StoreId::normalized(DemoShop::storeId()));
    // Both sources are prepared to give themselves away: reading the device copy would return the
    // KBank entry, and reading the cloud would fail and leave a log line.
    storeLocal(demoKey, QString::fromUtf8(kConfiguredKbank));
    failProfileReads();
    const QStringList keysBefore = prefs().keys();
    EXPECT_EQ(load(DemoShop::storeId()), EdcSettingsStore::defaults());
    EXPECT_EQ(prefs().keys(), keysBefore);
    // Nothing was pushed either, although the device copy is configured.
    EXPECT_EQ(cloud.backend->documentCount(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("edc settings")));
}

TEST(EdcSettingsLocalOnlyTest, WithoutACloudTheDeviceCopyIsAnswered) {
    EngineFixture f;
    LogCapture log;
    ASSERT_TRUE(f.run(f.prefs->setString(kKey, QString::fromUtf8(kConfiguredKbank))));
    const EdcSettings s = f.run(EdcSettingsStore::loadAll(*f.ctx, kLoadShopId));
    EXPECT_EQ(s[EdcProvider::kbank].terminalId, "KT");
    // A blank shop id gives the defaults, not the copy stored for the other shop a moment ago.
    EXPECT_EQ(f.run(EdcSettingsStore::loadAll(*f.ctx, QStringLiteral(" "))),
              EdcSettingsStore::defaults());
    // Having no cloud at all is not a failure, so nothing is logged as a failed pull.
    EXPECT_FALSE(log.contains(QStringLiteral("edc settings pull failed")));
}
