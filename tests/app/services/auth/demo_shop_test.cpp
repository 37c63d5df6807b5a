/*
 * Pins the rules for demo store ids and for sessions opened on them. An id is the 10-character
 * base `D`, optionally followed by an 8-digit day (18 characters) and then by 20 private digits
 * (38 characters). The day comes from the instant passed in and turns at 17:00 UTC, which is
 * midnight at UTC+7. A session from another day moves to the current day's id, and the guards
 * refuse account and cloud features for demo shops while letting ordinary ones through.
 */
#include "app/core/shop_scope/demo_shop.h"

#include <gtest/gtest.h>

#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "platform/errors/errors.h"

using namespace korvanta;
using korvanta::platform::DateTime;

namespace {
const QString D = QLatin1String(settings::kDemoStoreId);
}

TEST(DemoShop, RecognisesDemoIds) {
    EXPECT_TRUE(StoreId::isValidThaiMobile(D));
    EXPECT_TRUE(DemoShop::isDemo(QStringLiteral(" store_demo ")));
    EXPECT_FALSE(DemoShop::isDemo(QStringLiteral("STORE_DEMO")));
    // Writes the base id in its +66 form, without the leading zero; `isDemo` normalises before it
    // compares.
    EXPECT_TRUE(DemoShop::isDemo(QStringLiteral("+66 ") + D.mid(1, 2) + u'-' + D.mid(3)));
    // Just the day (8 digits) or day plus private part (28) may follow the base; one digit more or
    // less makes an ordinary text.
    for (int extra : {7, 8, 9, 27, 28}) {
        const bool expected = extra == 8 || extra == 28;
        EXPECT_EQ(DemoShop::isDemo(D + QString(extra, u'1')), expected) << extra;
    }
    const QString isolated = D + QString(28, u'2');
    EXPECT_TRUE(DemoShop::isIsolated(isolated));
    // The inner blank is forgiven by `isDemo` but not by `isIsolated`, which takes the id as
    // written.
    EXPECT_FALSE(DemoShop::isIsolated(D + QString(14, u'2') + u' ' + QString(14, u'2')));
    EXPECT_TRUE(DemoShop::isDemo(D + QString(14, u'2') + u' ' + QString(14, u'2')));
    // The private digits are cut off, so isolated trials of one day share an entitlement id.
    EXPECT_EQ(DemoShop::entitlementStoreId(isolated), isolated.left(18));
    EXPECT_EQ(DemoShop::entitlementStoreId(D + QStringLiteral("20261214")),
              D + QStringLiteral("20261214"));
    EXPECT_FALSE(DemoShop::sameDay(D, D + QStringLiteral("20261214")));
}

TEST(DemoShop, DayChangesAtShopMidnight) {
    // 16:59:59 UTC is 23:59:59 in the shop, so one second later the id carries the next date.
    const auto before = DateTime::utcOf(2026, 12, 14, 16, 59, 59);
    const auto after = DateTime::utcOf(2026, 12, 14, 17, 0, 0);
    EXPECT_EQ(DemoShop::dailyStoreId(before), D + QStringLiteral("20261214"));
    EXPECT_EQ(DemoShop::dailyStoreId(after), D + QStringLiteral("20261215"));
    EXPECT_EQ(DemoShop::nextMidnight(DateTime::utcOf(2026, 12, 31, 10)),
              DateTime::utcOf(2026, 12, 31, 17));
    EXPECT_EQ(DemoShop::nextMidnight(DateTime::utcOf(2026, 11, 30, 3)).toIso(),
              QStringLiteral("2026-11-30T17:00:00.000Z"));
    const QString trial = DemoShop::newTrialStoreId(after);
    EXPECT_EQ(trial.size(), 38);
    EXPECT_TRUE(DemoShop::isCurrentDay(trial, after));
    EXPECT_FALSE(DemoShop::isCurrentDay(trial, after.addDays(1)));
    EXPECT_FALSE(DemoShop::isCurrentDay(D, after));
}

TEST(DemoShop, SessionRollsToTheCurrentDay) {
    const auto yesterday = DateTime::utcOf(2026, 12, 13, 5);
    const auto today = DateTime::utcOf(2026, 12, 14, 5);
    StoreSession s;
    s.storeId = DemoShop::newTrialStoreId(yesterday);
    s.storeName = QStringLiteral("x");
    s.staffId = QStringLiteral("st_demo_owner");
    const auto rolled = DemoShop::currentSession(s, today);
    // Position 18 is where the private digits begin; keeping them keeps the trial's own identity
    // while the day in front changes.
    EXPECT_EQ(rolled.storeId.mid(18), s.storeId.mid(18));
    EXPECT_EQ(rolled.storeId.left(18), D + QStringLiteral("20261214"));
    EXPECT_EQ(rolled.storeName, settings::demoShopName());
    EXPECT_EQ(rolled.staffId, s.staffId);
    // Rolling a session that is already on today's id changes nothing, so it can be repeated.
    EXPECT_EQ(DemoShop::currentSession(rolled, today), rolled);
    StoreSession bare = s;
    bare.storeId = D;
    // A bare base id has no private digits to keep, so each call draws new ones; a caller has to
    // store the result to stay in one shop.
    EXPECT_NE(DemoShop::currentSession(bare, today).storeId,
              DemoShop::currentSession(bare, today).storeId);
    StoreSession real = s;
    real.storeId = QStringLiteral("0812345678");
    EXPECT_EQ(DemoShop::currentSession(real, today), real);
}

TEST(DemoShop, RosterAndGuards) {
    const auto roster = DemoShop::staffRoster(QStringLiteral("h"));
    ASSERT_EQ(roster.size(), 3);
    EXPECT_EQ(roster[0].id, QStringLiteral("st_demo_owner"));
    EXPECT_EQ(roster[1].name, QStringLiteral("ผู้จัดการเดโม่"));
    EXPECT_EQ(roster[2].code, QStringLiteral("3"));
    EXPECT_EQ(roster[2].storeId, D);
    // No value at all, as distinct from an empty set of permissions.
    EXPECT_FALSE(roster[0].permissions.has_value());
    try {
        DemoShop::requireMutableAccount(D);
        FAIL();
    } catch (const platform::StateError& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral(
                "ร้านเดโม่ใช้รหัส 9364 คงที่ ไม่รองรับการเชื่อม Google / Apple การเปลี่ยนรหัสผ่าน หรือ 2FA"));
    }
    EXPECT_THROW(DemoShop::requireCloudFeature(QStringLiteral("store_demo")), platform::StateError);
    EXPECT_NO_THROW(DemoShop::requireExternalConnection(QStringLiteral("0812345678")));
}
