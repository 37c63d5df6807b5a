/*
 * Runs TillStationStore against simulated engines to check how a device of a shop gets its till
 * number, keeps it and loses it. A claim lives in two places: the device's own preferences, which
 * answer repeat calls, and one shared document per shop that maps device ids to codes. Engines
 * built on the same backend act as several devices of one shop, so a test can change the document
 * through one and watch another react. Part of the work runs in the background, so tests move
 * virtual time forward before they look at its effect. The remaining tests cover the ways out of
 * the shared document: no cloud, unreadable codes, a full shop, the demo shop and no storage at
 * all.
 */
#include "app/services/settings/till_station_store.h"

#include <QRegularExpression>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStationStore = QString::fromLatin1(kShop);
const QString kDocPath = QStringLiteral("shopTills/") + QString::fromLatin1(kShop);

int ensure(CloudEngine& e, const QString& storeId = kStationStore) {
    return e.run(TillStationStore::ensureForStore(e.ctx(), storeId));
}
QString deviceOf(CloudEngine& e) { return e.run(TillStationStore::deviceId(e.ctx())); }
// A document that does not exist yet, or has no devices key, reads as an empty object, so callers
// can index or count without a check of their own.
Json devicesIn(CloudEngine& e) {
    return e.read(kDocPath).value_or(Json::object()).value("devices", Json::object());
}

// The code is taken as Json rather than int, so that a test can store a fraction such as 1.7 or a
// text such as "4" exactly as it would stand in the document.
Json entry(Json code) {
    Json e = Json::object();
    e["code"] = std::move(code);
    e["updatedAt"] = "2026-12-14T10:00:00.000";
    e["platform"] = "Windows";
    return e;
}

void putDevices(CloudEngine& e, const Json& devices) {
    Json doc = Json::object();
    doc["storeId"] = kShop;
    doc["devices"] = devices;
    e.put(kDocPath, doc);
}

}  // namespace

TEST(TillStationStoreTest, PureRules) {
    EXPECT_EQ(TillStationStore::offlineStableCode(QString()), 1);
    EXPECT_EQ(TillStationStore::offlineStableCode(QStringLiteral("abc")), 28);
    // Numbers outside 1 to 99 are pulled to the nearest end: 0 gives "01" and 150 gives "99".
    const std::pair<int, const char*> digits[] = {{7, "07"}, {0, "01"}, {150, "99"}, {42, "42"}};
    for (const auto& [code, text] : digits)
        EXPECT_EQ(TillStationStore::twoDigits(code), QLatin1String(text)) << code;

    TillDeviceInfo row;
    row.code = 3;
    // The platform is trimmed before it goes into the title, so one made of blanks counts as
    // missing and gets the "unknown platform" wording below.
    row.platform = QStringLiteral(" Linux ");
    EXPECT_EQ(row.title(), QStringLiteral("เครื่องขาย 03 · Linux"));
    row.platform = QStringLiteral("  ");
    EXPECT_EQ(row.title(), QStringLiteral("เครื่องขาย 03 · ไม่ทราบแพลตฟอร์ม"));
}

TEST(TillStationStoreTest, DevicesOfOneShopGetTheLowestFreeNumbers) {
    CloudEngine first;
    // Sharing the backend makes this a second device of the same shop; each engine still has its
    // own device id.
    CloudEngine second(first.backend);
    EXPECT_EQ(ensure(first), 1);
    EXPECT_EQ(ensure(second), 2);
    // Asking again answers from the device.
    EXPECT_EQ(ensure(first), 1);

    const QString firstId = deviceOf(first);
    // The pattern is anchored at both ends: the prefix and exactly 32 lowercase hex digits, 36
    // characters in all.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^dev_[0-9a-f]{32}$")).match(firstId).hasMatch())
        << firstId.toStdString();
    const Json devices = devicesIn(first);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[firstId.toStdString()]["code"], 1);
    EXPECT_EQ(devices[firstId.toStdString()]["platform"], settings::kPlatformName);
    EXPECT_EQ(first.read(kDocPath)->value("storeId", ""), kShop);

    // One device may remove another. That frees number 1 while 2 stays taken, so the third device
    // gets 1 and not 3.
    second.run(TillStationStore::removeDevice(second.ctx(), firstId, kStationStore));
    EXPECT_FALSE(devicesIn(second).contains(firstId.toStdString()));
    CloudEngine third(first.backend);
    EXPECT_EQ(ensure(third), 1);

    const QList<TillDeviceInfo> list =
        third.run(TillStationStore::listDevices(third.ctx(), kStationStore));
    ASSERT_EQ(list.size(), 2);
    int own = 0;
    // Adding the bool counts the rows marked as this device. Of the two left, second and third,
    // just the one that asks may be marked.
    for (const TillDeviceInfo& d : list) own += d.isThisDevice;
    EXPECT_EQ(own, 1);
}

TEST(TillStationStoreTest, ClaimReadsTheCodesInTheDocument) {
    // Codes out of range do not count; a real code is truncated.
    CloudEngine e;
    const QString me = deviceOf(e);
    Json devices = Json::object();
    // The device's own 0 is no valid claim, so it needs a new number. 1.7 counts as 1, 100 is
    // ignored and 3 is taken, which leaves 2 as the lowest free one.
    devices[me.toStdString()] = entry(0);
    devices["dev_a"] = entry(1.7);
    devices["dev_b"] = entry(100);
    devices["dev_c"] = entry(3);
    putDevices(e, devices);
    EXPECT_EQ(ensure(e), 2);
    // The device's own entry keeps its other keys.
    CloudEngine keeps;
    const QString keeper = deviceOf(keeps);
    // The own code 3.7 is a valid claim once truncated to 3. The device keeps that number, and the
    // whole number is written back in place of the fraction.
    Json own = entry(3.7);
    own["note"] = "kept";
    Json mine = Json::object();
    mine[keeper.toStdString()] = own;
    putDevices(keeps, mine);
    EXPECT_EQ(ensure(keeps), 3);
    EXPECT_EQ(devicesIn(keeps)[keeper.toStdString()]["note"], "kept");
    EXPECT_EQ(devicesIn(keeps)[keeper.toStdString()]["code"], 3);
}

TEST(TillStationStoreTest, UnreadableCodeOrFullShopFallsBackToTheOfflineCode) {
    CloudEngine e;
    LogCapture log;
    const QString me = deviceOf(e);
    Json devices = Json::object();
    // A number stored as text is not converted. It makes the whole read fail, for the claim and
    // for the list alike, instead of being skipped like a code out of range.
    devices["dev_text"] = entry("4");
    putDevices(e, devices);
    EXPECT_EQ(ensure(e), TillStationStore::offlineStableCode(me));
    EXPECT_TRUE(log.contains(QStringLiteral("till claimCloud failed: ")));
    EXPECT_TRUE(e.run(TillStationStore::listDevices(e.ctx(), kStationStore)).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("till listDevices failed: ")));
    // The claim is published in the background, so time has to move before its failure reaches the
    // log.
    e.advance(60000);
    EXPECT_TRUE(log.contains(QStringLiteral("till publishClaim failed: ")));

    CloudEngine full;
    const QString other = deviceOf(full);
    Json all = Json::object();
    // All numbers from 1 to 99 are taken by other devices, so there is no free one to hand out.
    // The fallback may then equal a number already in use.
    for (int n = 1; n <= 99; ++n) all["dev_" + std::to_string(n)] = entry(n);
    putDevices(full, all);
    EXPECT_EQ(ensure(full), TillStationStore::offlineStableCode(other));
}

TEST(TillStationStoreTest, WithoutCloudTheNumberComesFromTheDeviceId) {
    EngineFixture bare;
    LogCapture log;
    const QString id = bare.run(TillStationStore::deviceId(*bare.ctx));
    EXPECT_EQ(bare.run(TillStationStore::deviceId(*bare.ctx)), id);
    const int code = bare.run(TillStationStore::ensureForStore(*bare.ctx, kStationStore));
    EXPECT_EQ(code, TillStationStore::offlineStableCode(id));
    // The shop is recorded as claimed even though no cloud confirmed it, and load answers with the
    // same code afterwards.
    EXPECT_EQ(bare.prefs->getString(QLatin1String(TillStationStore::kClaimedStoreKey)),
              kStationStore);
    EXPECT_EQ(bare.run(TillStationStore::load(*bare.ctx)), code);
    // The same id after a restart of the preference view.
    EngineFixture again(bare);
    EXPECT_EQ(again.run(TillStationStore::deviceId(*again.ctx)), id);

    try {
        // Removal has to reach the shared document, so without a cloud it throws, while listing at
        // the end of this test just returns nothing.
        bare.run(TillStationStore::removeDevice(*bare.ctx, id, kStationStore));
        FAIL() << "removed without a cloud";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ลบเครื่องไม่ได้ — ตรวจการเชื่อมต่ออินเทอร์เน็ต"));
    }
    CloudEngine cloud;
    // Here a cloud is present, so the error comes from the device id, which is blank once trimmed.
    EXPECT_THROW(
        cloud.run(TillStationStore::removeDevice(cloud.ctx(), QStringLiteral("  "), kStationStore)),
        StateError);
    EXPECT_TRUE(bare.run(TillStationStore::listDevices(*bare.ctx, kStationStore)).isEmpty());
}

TEST(TillStationStoreTest, ChosenNumberEvictsTheOtherDevice) {
    CloudEngine a;
    CloudEngine b(a.backend);
    EXPECT_EQ(ensure(a), 1);
    EXPECT_EQ(ensure(b), 2);
    // Saving a number that is in use takes it over: A's entry is dropped from the document, not
    // renumbered, which leaves B's as the single one.
    b.run(TillStationStore::save(b.ctx(), 1, kStationStore));
    const Json devices = devicesIn(b);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[deviceOf(b).toStdString()]["code"], 1);

    // A still answers 1 from the device, finds itself gone in the
    // background and claims afresh next time.
    EXPECT_EQ(ensure(a), 1);
    // Gives the background check time to run. It clears the claimed shop from A's preferences, and
    // that is what makes the next call claim again and get 2, since B holds 1.
    a.advance(1000);
    EXPECT_FALSE(
        a.fixture->prefs->getString(QLatin1String(TillStationStore::kClaimedStoreKey)).has_value());
    EXPECT_EQ(ensure(a), 2);
}

// Every sale asks for the number: the shop's one till document is written
// again only when the claim changed or its time is old.
TEST(TillStationStoreTest, AClaimHeldAsItIsIsNotRewrittenUntilItsTimeIsOld) {
    CloudEngine a;
    CloudEngine b(a.backend);
    EXPECT_EQ(ensure(a), 1);
    EXPECT_EQ(ensure(b), 2);
    const std::string me = deviceOf(a).toStdString();
    // Keeps the whole entry, time included, so that any rewrite shows up as a difference.
    const Json claimed = devicesIn(a)[me];
    // Three sales, each 60,010 ms apart, cover about three minutes. kClaimRefreshMs has to be
    // longer than that for the entry to stay untouched.
    for (int sale = 0; sale < 3; ++sale) {
        a.advance(60 * 1000);
        EXPECT_EQ(ensure(a), 1);
        // A short step lets a background write land, if there is one, before the document is
        // compared.
        a.advance(10);
    }
    EXPECT_EQ(devicesIn(a)[me], claimed);

    // Now the entry is older than the refresh interval, so the next request keeps number 1 but
    // stamps a new time.
    a.advance(TillStationStore::kClaimRefreshMs);
    EXPECT_EQ(ensure(a), 1);
    a.advance(10);
    EXPECT_NE(devicesIn(a)[me]["updatedAt"], claimed["updatedAt"]);

    // Another device holding the same number is taken off at once.
    Json devices = devicesIn(a);
    devices["dev_other"] = entry(1);
    putDevices(a, devices);
    EXPECT_EQ(ensure(a), 1);
    a.advance(10);
    EXPECT_FALSE(devicesIn(a).contains("dev_other"));
}

TEST(TillStationStoreTest, DemoShopStaysOnTheDevice) {
    CloudEngine e;
    const QString demo = DemoShop::storeId();
    EXPECT_EQ(ensure(e, demo), 1);
    e.run(TillStationStore::save(e.ctx(), 7, demo));
    EXPECT_EQ(ensure(e, demo), 7);
    // The demo number has a key of its own per demo shop. The ordinary code key stays empty, so
    // trying the demo cannot change the number used in a real shop.
    EXPECT_EQ(e.fixture->prefs->getInt(QLatin1String(TillStationStore::kDemoCodePrefix) + demo), 7);
    EXPECT_FALSE(e.fixture->prefs->getInt(QLatin1String(TillStationStore::kCodeKey)).has_value());
    const QList<TillDeviceInfo> list = e.run(TillStationStore::listDevices(e.ctx(), demo));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].deviceId, QStringLiteral("demo-local"));
    EXPECT_EQ(list[0].code, 7);
    // Neither the claim nor the saved number may leave a document on the server.
    EXPECT_EQ(serverDocumentCount(e.backend), 0);
}

TEST(TillStationStoreTest, ListIsNewestFirst) {
    CloudEngine e;
    Json devices = Json::object();
    Json old = entry(4);
    old["updatedAt"] = "2026-01-01T08:00:00.000";
    Json undated = entry(5);
    // An entry without a time is still listed, but after the dated ones and with an empty
    // updatedAt.
    undated.erase("updatedAt");
    Json recent = entry(6);
    recent["updatedAt"] = "2026-06-01T08:00:00.000";
    devices["dev_old"] = old;
    devices["dev_undated"] = undated;
    devices["dev_recent"] = recent;
    // An entry without a code is left out of the list, so four entries give three rows.
    devices["dev_none"] = Json::object();
    putDevices(e, devices);
    const QList<TillDeviceInfo> list = e.run(TillStationStore::listDevices(e.ctx(), kStationStore));
    QStringList order;
    for (const TillDeviceInfo& d : list) order << d.deviceId;
    EXPECT_EQ(order, (QStringList{"dev_recent", "dev_old", "dev_undated"}));
    EXPECT_FALSE(list[2].updatedAt.has_value());
    EXPECT_EQ(list[0].title(), QStringLiteral("เครื่องขาย 06 · Windows"));
}

TEST(TillStationStoreTest, WithoutStorageEachStepFallsBackAndLeavesOneLine) {
    VirtualTimeSource time;
    // The context has no services registered, so each call meets a missing preference store and
    // must cope with it.
    EngineContext bare(time);
    LogCapture log;
    EXPECT_EQ(QCoro::waitFor(TillStationStore::deviceId(bare)), QStringLiteral("dev_fallback"));
    EXPECT_EQ(QCoro::waitFor(TillStationStore::load(bare)), 1);
    QCoro::waitFor(TillStationStore::save(bare, 5, kStationStore));
    for (const char* step : {"deviceId", "load", "save"})
        EXPECT_EQ(log.count(QStringLiteral("till %1 failed (korvanta::platform::StateError)")
                                .arg(QLatin1String(step))),
                  1)
            << step;
    // Three calls, three lines: save must not add a second line for a device id it could not read.
    EXPECT_EQ(log.lines().size(), 3);
}
