/*
 * Runs the low-stock and near-expiry checks against a seeded catalog and stock ledger and compares
 * the rows they add to the shop feed. put collects products in memory and install copies them into
 * the providers, so install has to come before a check. What was already raised on a day is kept
 * in one preference per shop, which the tests read through record or seed with their own text.
 * Results are read through logged, which settles the engine first.
 */
#include "app/services/notifications/inventory_alerts.h"

#include <gtest/gtest.h>

#include <QDate>

#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "notifications_test_support.h"
#include "platform/log/log.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kA = QString::fromLatin1(NotificationEngine::kA);
const QString kDedupe = QLatin1String(kInventoryAlertDedupePrefix) + kA;

class InventoryAlertsTest : public ::testing::Test {
protected:
    NotificationEngine e;

    void SetUp() override { e.cells().read(catalogIndexProvider).bindStore(kA); }

    DateTime now() { return e.ctx().clock().now(); }
    // Forms the date part of a record key from the engine's clock, not the machine's: on 14
    // December 2026 offset 0 gives 20261214 and offset -4 gives 20261210.
    QString day(int offset = 0) {
        const DateTime t = now().addDays(offset);
        return QDate(t.year(), t.month(), t.day()).toString(QStringLiteral("yyyyMMdd"));
    }
    // The returned reference points into products_, so a later put may leave it dangling; set
    // extra fields in the same statement. stock_ grows in step, and install pairs the two lists by
    // index.
    Product& put(const char* id, const char* name, double stock, bool alert = true) {
        Product p;
        p.id = QString::fromLatin1(id);
        p.storeId = kA;
        p.name = QString::fromUtf8(name);
        p.trackStock = true;
        p.lowStockAlert = alert;
        products_.append(p);
        stock_.append(stock);
        return products_.last();
    }
    // The products put so far, into the catalog and the ledger.
    void install() {
        // Starts from the first product again on a second call, so earlier products are upserted
        // once more and their stock is set back to the value given to put.
        for (qsizetype i = 0; i < products_.size(); ++i) {
            e.cells().read(catalogIndexProvider).upsert(products_[i]);
            e.cells().read(stockLedgerProvider).set(products_[i].id, stock_[i]);
        }
    }
    QStringList ids() const {
        QStringList out;
        for (const Product& p : products_) out << p.id;
        return out;
    }
    QList<ShopNotification> logged() {
        e.settle();
        QList<ShopNotification> rows = e.feed().items();
        // The feed lists the newest row first; reversed, the rows stand in the order they were
        // raised and can be matched to the order of put.
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    QStringList bodies() {
        QStringList out;
        for (const ShopNotification& n : logged()) out << n.body;
        return out;
    }
    void check(std::optional<QString> storeId = kA) {
        e.run(checkAndLogLowStock(e.cells(), ids(), std::move(storeId)));
    }
    Json record() { return jsonParse(e.prefs().getString(kDedupe).value_or("null")); }

    QList<Product> products_;
    QList<double> stock_;
};

// Eight products go in and five raise a row: 5.5 is above the threshold of 5, poff has its alert
// off and puntracked does not track stock. A stock of zero or below takes the sold-out title.
TEST_F(InventoryAlertsTest, LowStockThresholdTitlesAndQuantityTexts) {
    put("p5", "น้ำดื่ม", 5);
    put("p55", "ข้าว", 5.5);
    put("p0", "นม", 0);
    put("pneg", "ไข่", -2);
    put("poff", "ปิดเตือน", 1, false);
    put("puntracked", "ไม่นับ", 1).trackStock = false;
    // The unit is trimmed before it goes into the text, and one of blanks alone gives way to the
    // default ชิ้น.
    put("ppack", "ขนม", 3).unit = QStringLiteral(" แพ็ค ");
    put("phalf", "น้ำตาล", 2.5).unit = QStringLiteral("  ");
    install();
    check();

    const QList<ShopNotification> rows = logged();
    ASSERT_EQ(rows.size(), 5);
    struct Want {
        const char* title;
        const char* body;
        double amount;
    };
    const Want want[] = {
        {"สินค้าใกล้หมดสต็อก", "น้ำดื่ม · คงเหลือ 5 ชิ้น", 5},
        {"สินค้าหมดสต็อก", "นม · คงเหลือ 0 ชิ้น", 0},
        {"สินค้าหมดสต็อก", "ไข่ · คงเหลือ -2 ชิ้น", -2},
        {"สินค้าใกล้หมดสต็อก", "ขนม · คงเหลือ 3 แพ็ค", 3},
        {"สินค้าใกล้หมดสต็อก", "น้ำตาล · คงเหลือ 2.50 ชิ้น", 2.5},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].type, ShopNotificationType::lowStock);
        EXPECT_EQ(rows[i].title, QString::fromUtf8(want[i].title));
        EXPECT_EQ(rows[i].body, QString::fromUtf8(want[i].body));
        EXPECT_EQ(rows[i].amount, want[i].amount);
        EXPECT_EQ(rows[i].storeId, kA);
    }
    EXPECT_TRUE(record().contains(("lowStock:p5:" + day()).toStdString()));
}

TEST_F(InventoryAlertsTest, OnceADayPerProduct) {
    put("p5", "น้ำดื่ม", 5);
    install();
    check();
    // The padded id trims to the same shop and so meets the record of the first check.
    check(QStringLiteral(" 0812345678 "));
    EXPECT_EQ(logged().size(), 1);

    // To a minute past the next local midnight.
    const DateTime t = now();
    // Minutes left until midnight plus one: at 10:15 that is 14 * 60 - 15 + 1 = 826, which lands
    // on 00:01 of the next day, a date the record has no key for yet.
    e.advance(((24 - t.hour()) * 60 - t.minute() + 1) * 60000LL);
    check();
    EXPECT_EQ(logged().size(), 2);
}

// Near expiry reaches 30 days ahead with day 30 included, and an expiry 400 days past or back in
// 2020 still raises a row.
TEST_F(InventoryAlertsTest, NearExpiryDaysTextsOncePerDay) {
    const DateTime today = now();
    put("d30", "นม 30", 50).expiresAt = today.addDays(30);
    put("d31", "นม 31", 50).expiresAt = today.addDays(31);
    put("d0", "นม 0", 50).expiresAt = today;
    put("dpast", "นม เก่า", 50).expiresAt = today.addDays(-400);
    put("dfixed", "นม ปี 2020", 50).expiresAt = DateTime::local(2020, 3, 5, 9, 0);
    put("dnone", "ไม่มีวันหมดอายุ", 50);
    install();

    // Indexes follow the order of put: 0 is d30, 1 is d31 and 5 is dnone.
    EXPECT_EQ(productDaysUntilExpiry(products_[0], today), 30);
    EXPECT_FALSE(productIsNearExpiry(products_[1], today));
    EXPECT_FALSE(productDaysUntilExpiry(products_[5], today));

    e.run(scanAndLogNearExpiry(e.cells(), kA));
    const QStringList texts = bodies();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("นม 30 · เหลือ 30 วัน · ")))
        << texts[0].toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("นม 0 · หมดอายุวันนี้ · ")));
    EXPECT_TRUE(texts[2].startsWith(QStringLiteral("นม เก่า · หมดอายุแล้ว 400 วัน · ")));
    EXPECT_TRUE(texts[3].endsWith(QStringLiteral(" · 5 มี.ค. 2020"))) << texts[3].toStdString();
    for (const ShopNotification& n : logged()) {
        EXPECT_EQ(n.title, QStringLiteral("สินค้าใกล้หมดอายุ"));
        EXPECT_FALSE(n.amount);
    }
    e.run(scanAndLogNearExpiry(e.cells(), kA));
    EXPECT_EQ(logged().size(), 4);
}

TEST_F(InventoryAlertsTest, TheRecordDropsOldAndUnreadableEntriesAndReplacesPlainText) {
    put("p5", "น้ำดื่ม", 5);
    install();
    EXPECT_TRUE(e.run(e.prefs().setString(kDedupe, QStringLiteral("not json"))));
    check();
    EXPECT_EQ(record().size(), 1u);

    Json old = Json::object();
    // Keys have the form kind:product:date. The entry from three days back stays and the one from
    // four days back goes; twoparts:x has too few parts and abc is no date. With the new p4 entry
    // two keys remain.
    old[("lowStock:four:" + day(-4)).toStdString()] = true;
    old[("lowStock:three:" + day(-3)).toStdString()] = true;
    old["twoparts:x"] = true;
    old["lowStock:word:abc"] = true;
    EXPECT_TRUE(e.run(e.prefs().setString(kDedupe, jsonDump(old))));
    put("p4", "โซดา", 4);
    install();
    e.run(checkAndLogLowStock(e.cells(), {QStringLiteral("p4")}, kA));
    Json kept = record();
    EXPECT_EQ(kept.size(), 2u) << kept.dump();
    EXPECT_TRUE(kept.contains(("lowStock:three:" + day(-3)).toStdString()));
    EXPECT_TRUE(kept.contains(("lowStock:p4:" + day()).toStdString()));
}

TEST_F(InventoryAlertsTest, WithoutAShopNothingIsCheckedOrWritten) {
    // Low in stock and expiring today, so either pass would raise a row if it ran.
    put("p5", "น้ำดื่ม", 5).expiresAt = now();
    install();
    check(QStringLiteral("   "));
    e.run(scanInventoryAlerts(e.cells(), QString()));
    EXPECT_TRUE(logged().isEmpty());
    for (const QString& key : e.prefs().keys())
        EXPECT_FALSE(key.startsWith(QLatin1String(kInventoryAlertDedupePrefix)));

    // With a session its shop is used.
    e.signIn(kA, QStringLiteral("มานี"));
    check(std::nullopt);
    ASSERT_EQ(logged().size(), 1);
    EXPECT_EQ(logged()[0].actor, QStringLiteral("มานี"));
}

TEST_F(InventoryAlertsTest, TheFullScanClaimsOncePerPassAndARefusedRecordStillRaises) {
    put("p5", "น้ำดื่ม", 5);
    put("p3", "โซดา", 3);
    put("soon", "ข้าว", 50).expiresAt = now().addDays(2);
    put("soon2", "นม", 50).expiresAt = now().addDays(3);
    install();
    // Refuses the record's key alone, so rows can still be written to the feed.
    e.prefs().faults().refuseWrites(kDedupe);
    LogCapture log;
    e.run(scanInventoryAlerts(e.cells(), kA));
    // Two low products and two close to expiry; the record that could not be stored holds none of
    // them back.
    EXPECT_EQ(logged().size(), 4);
    // One write per pass, each refused.
    EXPECT_EQ(log.count(QStringLiteral("inv alert dedupe failed: write refused")), 2);
}

TEST_F(InventoryAlertsTest, TheSecondFullScanOfTheDayRaisesNothing) {
    put("p5", "น้ำดื่ม", 5);
    put("soon", "ข้าว", 50).expiresAt = now().addDays(2);
    install();
    e.run(scanInventoryAlerts(e.cells(), kA));
    EXPECT_EQ(logged().size(), 2);
    e.run(scanInventoryAlerts(e.cells(), kA));
    EXPECT_EQ(logged().size(), 2);
}

}  // namespace
