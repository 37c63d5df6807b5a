/*
 * Checks which stored preferences removeExpiredDemoCache deletes, edits or leaves alone. Each test
 * seeds data for the previous day's demo id, the current day's demo id and a real shop, runs the
 * cleanup through cleanFor, then looks at what survived. Three storage shapes are covered in turn:
 * a key for each shop, shared keys that hold rows of several shops, and PreferenceCollection rows.
 * The day that counts as current comes from the store id handed in, and the last test covers a
 * real shop and a failing reload.
 */
#include "app/core/shop_scope/demo_cache_cleanup.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/shop_key_families.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_collection.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

// The ids nest: a daily id is the base id plus eight digits, and a private one adds twenty more.
// Every demo id here therefore starts with kDemo, so a prefix test on kDemo alone cannot tell
// expired from live.
const QString kDemo = DemoShop::storeId();
const QString kToday = kDemo + QStringLiteral("20261214");
const QString kTodayPrivate = kToday + QStringLiteral("12345678901234567890");
const QString kYesterday = kDemo + QStringLiteral("20261213");
const QString kYesterdayPrivate = kYesterday + QStringLiteral("09876543210987654321");
const QString kReal = QStringLiteral("0812345678");

class DemoCacheCleanupTest : public ::testing::Test {
protected:
    korvanta::testing::EngineFixture f;
    void put(const QString& key, const QString& value) { f.run(f.prefs->setString(key, value)); }
    void put(const QString& key, const Json& value) { put(key, jsonDump(value)); }
    void cleanFor(const QString& storeId) { f.run(removeExpiredDemoCache(*f.ctx, storeId)); }
    // value() throws when the key is absent, so reading a key that was wrongly removed fails the
    // test.
    Json get(const QString& key) { return jsonParse(f.prefs->getString(key).value()); }
};

Json row(const QString& storeId, const char* id) {
    return Json{{"id", id}, {"storeId", storeId.toStdString()}};
}

}  // namespace

TEST_F(DemoCacheCleanupTest, RemovesPerShopKeysOfEarlierDemoDaysOnly) {
    const QString profile = QStringLiteral("korvanta_shop_profile_v1_");
    const QString printer = QStringLiteral("korvanta_device_printer_settings_v1_demo_");
    // The bare kDemo key carries no day at all and still goes once a dated demo shop is active.
    for (const QString& id : {kYesterday, kYesterdayPrivate, kTodayPrivate, kToday, kReal, kDemo})
        put(profile + id, QStringLiteral("{}"));
    put(printer + kYesterday, QStringLiteral("{}"));
    // Ends in an expired id but belongs to no known key family, so it must survive.
    put(QStringLiteral("korvanta_unrelated_") + kYesterday, QStringLiteral("x"));
    // An integer, so removal cannot depend on the value being text.
    f.run(f.prefs->setInt(QStringLiteral("korvanta_demo_till_code_") + kYesterday, 3));

    // The active id is the private one, yet the plain kToday key stays as well: the day decides,
    // not the full id.
    cleanFor(kTodayPrivate);
    for (const QString& gone :
         {profile + kYesterday, profile + kYesterdayPrivate, profile + kDemo, printer + kYesterday,
          QStringLiteral("korvanta_demo_till_code_") + kYesterday})
        EXPECT_FALSE(f.prefs->containsKey(gone)) << gone.toStdString();
    for (const QString& kept : {profile + kTodayPrivate, profile + kToday, profile + kReal,
                                QStringLiteral("korvanta_unrelated_") + kYesterday})
        EXPECT_TRUE(f.prefs->containsKey(kept)) << kept.toStdString();
}

TEST_F(DemoCacheCleanupTest, PrunesExpiredRowsFromSharedKeys) {
    // Rows a and d expire, one naming its shop in storeId and the other in shopId. The bare 5 has
    // no owner and stays, and the survivors keep their order.
    const Json members = Json::array({row(kYesterday, "a"), row(kReal, "b"), row(kToday, "c"), 5,
                                      Json{{"id", "d"}, {"shopId", kYesterday.toStdString()}}});
    put(QStringLiteral("korvanta_members_v1"), members);
    // Maps keyed by store id lose the expired shops; a row of a live shop is
    // kept without looking inside.
    const Json byStore =
        Json{{kYesterday.toStdString(), Json::array({1})},
             {kReal.toStdString(), Json::array({2})},
             {"nested", Json{{"storeId", kReal.toStdString()}, {kYesterday.toStdString(), 1}}}};
    put(QStringLiteral("korvanta_staff_v1"), byStore);
    // A single object instead of a list: when its owner has expired, the whole key goes.
    put(QStringLiteral("korvanta_shop_profile_device_last_v1"), row(kYesterday, "p"));
    put(QStringLiteral("korvanta_sale_journal_v1_x"),
        Json::array({row(kYesterday, "s1"), row(kToday, "s2")}));
    put(QStringLiteral("korvanta_expenses_v1"), QStringLiteral("not json"));
    put(QStringLiteral("korvanta_cash_shifts_v1"), Json::array({row(kReal, "z")}));
    // Taken after seeding, so an equal revision later proves that a key with nothing to prune was
    // not rewritten.
    const quint64 untouched = f.prefs->revision(QStringLiteral("korvanta_cash_shifts_v1"));

    cleanFor(kToday);
    EXPECT_EQ(get(QStringLiteral("korvanta_members_v1")),
              Json::array({row(kReal, "b"), row(kToday, "c"), 5}));
    EXPECT_EQ(
        get(QStringLiteral("korvanta_staff_v1")),
        (Json{{kReal.toStdString(), Json::array({2})},
              {"nested", Json{{"storeId", kReal.toStdString()}, {kYesterday.toStdString(), 1}}}}));
    EXPECT_FALSE(f.prefs->containsKey(QStringLiteral("korvanta_shop_profile_device_last_v1")));
    EXPECT_EQ(get(QStringLiteral("korvanta_sale_journal_v1_x")), Json::array({row(kToday, "s2")}));
    EXPECT_EQ(f.prefs->getString(QStringLiteral("korvanta_expenses_v1")),
              QStringLiteral("not json"));
    EXPECT_EQ(f.prefs->revision(QStringLiteral("korvanta_cash_shifts_v1")), untouched);
}

TEST_F(DemoCacheCleanupTest, RemovesMemberRowsOfEarlierDemoDays) {
    // The shop id sits only inside the row key, as the first element of a JSON array; the value {}
    // names no owner.
    const auto keyOf = [](const QString& shop) {
        return jsonDump(Json::array({shop.toStdString(), "m1"}));
    };
    for (const char* collection : memberRowCollections()) {
        PreferenceCollection rows(*f.prefs, QString::fromLatin1(collection));
        ASSERT_TRUE(f.run(rows.upsert({{keyOf(kYesterday), QStringLiteral("{}")},
                                       {keyOf(kToday), QStringLiteral("{}")},
                                       {keyOf(kReal), QStringLiteral("{}")}})));
    }
    cleanFor(kToday);
    for (const char* collection : memberRowCollections()) {
        PreferenceCollection rows(*f.prefs, QString::fromLatin1(collection));
        QStringList kept;
        for (const auto& r : f.run(rows.readAll()).rows) kept.append(r.key);
        kept.sort();
        QStringList expected{keyOf(kToday), keyOf(kReal)};
        expected.sort();
        EXPECT_EQ(kept, expected) << collection;
    }
}

TEST_F(DemoCacheCleanupTest, DoesNothingForARealShopAndNeverFails) {
    put(QStringLiteral("korvanta_shop_profile_v1_") + kYesterday, QStringLiteral("{}"));
    cleanFor(kReal);
    EXPECT_TRUE(f.prefs->containsKey(QStringLiteral("korvanta_shop_profile_v1_") + kYesterday));

    // The same call without this fault would delete the key, as the first test shows. With it, the
    // error is swallowed and the data stays.
    f.prefs->faults().failReloads();
    EXPECT_NO_THROW(cleanFor(kToday));
    EXPECT_TRUE(f.prefs->containsKey(QStringLiteral("korvanta_shop_profile_v1_") + kYesterday));
}
