/*
 * Drives the notification feed through additions, marks, clears, loads and pulls, and checks the
 * places where a row can be seen: the list in memory, the JSON text in the preferences and the
 * cloud list of its shop. e.run carries one asynchronous call to its end, while start leaves it
 * pending so that a test can look at the state in between. Tests that need earlier rows write the
 * preference before the feed first loads. Write faults on the feed's key show what a refused or
 * held local write does to the steps after it.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/services/notifications/shop_notification_log.h"
#include "notifications_test_support.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kA = QString::fromLatin1(NotificationEngine::kA);
const QString kB = QString::fromLatin1(NotificationEngine::kB);
const QString kKey = QLatin1String(NotificationStore::kKey);

class NotificationStoreTest : public ::testing::Test {
protected:
    NotificationEngine e;
    NotificationStore& feed() { return e.feed(); }
    DateTime now() { return e.ctx().clock().now(); }
    void store(const Json& list) { EXPECT_TRUE(e.run(e.prefs().setString(kKey, jsonDump(list)))); }
    ShopNotification add(const QString& storeId, const char* title = "t") {
        return e.run(feed().add(storeId, ShopNotificationType::lowStock, QString::fromUtf8(title)));
    }
    // Gives an empty list both for a missing cloud list and for an empty one; compare cloudItems
    // where the difference counts.
    QStringList cloudIds(const QString& storeId) {
        QStringList out;
        if (const auto items = e.cloudItems(storeId))
            for (const Json& r : *items) out << qstr(r["id"].get<std::string>());
        return out;
    }
};

// Even numbers go to A and odd ones to B, 250 each, and r0 is the newest. The new A row makes 501,
// so r499 falls out: A then has 251 unread rows and B 249.
TEST_F(NotificationStoreTest, TheAdditionPastTheLimitDropsTheOldestRowOfAnyShop) {
    Json list = Json::array();
    for (int i = 0; i < NotificationStore::kNotificationLimit; ++i)
        list.push_back(row(QStringLiteral("r%1").arg(i), i % 2 ? kB : kA, now().addSecs(-60 * i)));
    store(list);

    const ShopNotification added = add(QStringLiteral("081-234-5678"));
    // The pattern covers the whole id: n_, eight hex digits, a dash and exactly one more hex
    // digit, as in n_0a1b2c3d-4.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("n_[0-9a-f]{8}-[0-9a-f]"))
                    .match(added.id)
                    .hasMatch())
        << added.id.toStdString();
    EXPECT_EQ(added.storeId, kA);
    const QList<ShopNotification> rows = feed().items();
    ASSERT_EQ(rows.size(), NotificationStore::kNotificationLimit);
    EXPECT_EQ(rows.first().id, added.id);
    // r499 was B's: the limit counts every shop together.
    EXPECT_EQ(rows.last().id, QStringLiteral("r498"));
    EXPECT_EQ(feed().unreadCount(kA), 251);
    EXPECT_EQ(feed().unreadCount(kB), 249);
    // The push carries A's rows only, in list order.
    const QStringList pushed = cloudIds(kA);
    ASSERT_EQ(pushed.size(), 251);
    EXPECT_EQ(pushed.first(), added.id);
    EXPECT_EQ(pushed.at(1), QStringLiteral("r0"));
    // B lost a row here too, yet an addition for A does not push B's list.
    EXPECT_FALSE(e.cloudItems(kB));
}

TEST_F(NotificationStoreTest, LoggingTakesTheShopAndTheActorFromTheSessionWhenNotGiven) {
    ShopNotificationEntry plain;
    plain.type = ShopNotificationType::stockAdjust;
    plain.title = QStringLiteral("ปรับจำนวนสต็อก");
    logShopNotification(e.cells(), plain);
    e.settle();
    ASSERT_EQ(feed().items().size(), 1);
    // With no session and no shop given the row is still kept, under an empty shop id; asking for
    // the empty shop finds nothing.
    EXPECT_EQ(feed().items()[0].storeId, QString());
    EXPECT_EQ(feed().items()[0].actor, QStringLiteral("ระบบ"));
    EXPECT_TRUE(feed().forStore(QString()).isEmpty());
    EXPECT_EQ(feed().unreadCount(QString()), 0);

    e.signIn(kA, QStringLiteral("มานี"));
    struct Case {
        std::optional<QString> actor;
        QString storeId;
        QString wantActor;
        QString wantStore;
    };
    // Blank text counts as not given and falls back to the session. Given values are trimmed, and
    // the shop id loses its dashes.
    const Case cases[] = {
        {QStringLiteral("   "), {}, QStringLiteral("มานี"), kA},
        {QStringLiteral(" เอ "), QStringLiteral(" 089-999-9999 "), QStringLiteral("เอ"), kB},
        {std::nullopt, QStringLiteral("  "), QStringLiteral("มานี"), kA},
    };
    for (const Case& c : cases) {
        ShopNotificationEntry entry = plain;
        entry.actor = c.actor;
        entry.storeId = c.storeId;
        logShopNotification(e.cells(), entry);
        e.settle();
        const ShopNotification n = feed().items().first();
        EXPECT_EQ(n.actor, c.wantActor);
        EXPECT_EQ(n.storeId, c.wantStore);
    }
    e.drain();
    EXPECT_EQ(cloudIds(kA).size(), 2);
    EXPECT_EQ(cloudIds(kB).size(), 1);
}

TEST_F(NotificationStoreTest, MarkingWritesOnlyWhatChanged) {
    const ShopNotification a = add(kA);
    add(kB);
    add(kB);
    const quint64 before = e.writes();

    e.run(feed().markRead(QStringLiteral("n_unknown")));
    EXPECT_EQ(e.writes(), before);
    e.run(feed().markRead(a.id));
    EXPECT_EQ(e.writes(), before + 1);
    EXPECT_TRUE(e.cloudItems(kA)->at(0)["read"].get<bool>());
    // None of these changes a row: a is already read, it is A's one row, and a blank shop matches
    // nothing.
    e.run(feed().markRead(a.id));
    e.run(feed().markAllRead(kA));
    e.run(feed().markAllRead(QString()));
    EXPECT_EQ(e.writes(), before + 1);

    e.run(feed().markAllRead(QStringLiteral("089 999 9999")));
    EXPECT_EQ(e.writes(), before + 2);
    EXPECT_EQ(feed().unreadCount(kB), 0);
    for (const ShopNotification& n : feed().items()) EXPECT_TRUE(n.read);
}

TEST_F(NotificationStoreTest, ClearingOneShopKeepsTheOthersAndClearingAllEmptiesEveryCloudList) {
    add(kA);
    const ShopNotification b = add(kB);
    add(QString());

    e.run(feed().clear(kA));
    EXPECT_EQ(feed().forStore(kB).size(), 1);
    EXPECT_EQ(feed().items().size(), 2);
    // A cleared shop gets an empty list in the cloud, not a missing one.
    EXPECT_EQ(e.cloudItems(kA), Json::array());
    EXPECT_EQ(cloudIds(kB), QStringList{b.id});

    // A blank shop id clears the whole feed, the row without a shop included; in markAllRead a
    // blank id matches nothing.
    e.run(feed().clear(QStringLiteral("   ")));
    EXPECT_TRUE(feed().items().isEmpty());
    EXPECT_EQ(e.cloudItems(kB), Json::array());
    EXPECT_EQ(e.prefs().getString(kKey), QStringLiteral("[]"));
}

TEST_F(NotificationStoreTest, StoredRowsReadAsTheirTypeAndUnreadableRowsAreLeftOut) {
    // Rows come back newest first, here against their stored order. The unknown type party reads
    // as voidReceipt, and a missing title is filled from the type. The bare string and the row
    // with a text value in read are left out.
    store(Json::parse(R"([
        {"id":"old","storeId":"0812345678","type":"party","createdAt":"2026-01-01T08:00:00.000"},
        {"id":"new","storeId":"0812345678","type":"lowStock","createdAt":"2026-01-02T08:00:00.000"},
        "not a row",
        {"id":"bad","read":"true"}
    ])"));
    e.run(feed().hydrate());
    const QList<ShopNotification> rows = feed().items();
    EXPECT_EQ(idsOf(rows), (QStringList{"new", "old"}));
    EXPECT_EQ(rows[0].title, QStringLiteral("สินค้าใกล้หมดสต็อก"));
    EXPECT_EQ(rows[1].type, ShopNotificationType::voidReceipt);
    EXPECT_EQ(rows[1].title, QStringLiteral("ยกเลิกใบเสร็จ"));
}

TEST_F(NotificationStoreTest, ADamagedStoredListIsKeptAsideBeforeTheFirstWrite) {
    const QString damaged = QStringLiteral("[{\"id\":\"n_1\",\"title\":\"ขาด");
    EXPECT_TRUE(e.run(e.prefs().setString(kKey, damaged)));
    LogCapture log;
    add(kA);
    EXPECT_EQ(feed().items().size(), 1);
    EXPECT_EQ(jsonParse(*e.prefs().getString(kKey)).size(), 1u);
    QStringList kept;
    for (const QString& key : e.prefs().keys())
        if (key.startsWith(kKey + QStringLiteral("_damaged_"))) kept << key;
    // The unreadable text is kept unchanged under a key of its own, while the feed's key now holds
    // the new row alone.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(e.prefs().getString(kept[0]), damaged);
    EXPECT_EQ(log.count(QStringLiteral("notifications: stored text unreadable")), 1);
}

TEST_F(NotificationStoreTest, ALocalWriteFailureIsLoggedFailsTheAddAndTheRowStays) {
    e.prefs().faults().refuseWrites(kKey);
    LogCapture log;
    // The add reports the failure, but its row stays in the list in memory. The cloud push depends
    // on the local write, so nothing reaches the cloud until a later write succeeds and carries
    // both rows.
    EXPECT_THROW(add(kA), StateError);
    EXPECT_EQ(feed().items().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("notifications persist failed: ")));
    EXPECT_TRUE(cloudIds(kA).isEmpty());
    e.prefs().faults().clear();
    add(kA);  // the next write stores both
    EXPECT_EQ(cloudIds(kA).size(), 2);
}

TEST_F(NotificationStoreTest, ABurstOfAdditionsIsWrittenAFewTimesAndTheLastStateLands) {
    e.prefs().faults().holdWrites(kKey);
    QList<std::shared_ptr<Pending<ShopNotification>>> pending;
    // While the write is held, the additions wait and then share what follows: 50 additions need
    // at most three writes after the release, and the last text holds the 50 rows.
    for (int i = 0; i < 50; ++i)
        pending << start(feed().add(kA, ShopNotificationType::lowStock, "t"));
    e.settle();
    for (const auto& p : pending) EXPECT_FALSE(p->done);
    const quint64 before = e.writes();
    e.prefs().faults().releaseWrites();
    for (int i = 0; i < 50 && !pending.last()->done; ++i) e.advance(10);
    for (const auto& p : pending) EXPECT_TRUE(p->done);
    EXPECT_LE(e.writes() - before, 3u);
    EXPECT_EQ(jsonParse(*e.prefs().getString(kKey)).size(), 50u);
    EXPECT_EQ(cloudIds(kA).size(), 50);
}

// ---- pull ----------------------------------------------------------------------

class NotificationPullTest : public NotificationStoreTest {
protected:
    // Replaces the shop's cloud document directly, without going through the feed.
    void putCloud(const QString& storeId, Json items) {
        e.put(QStringLiteral("shopNotifications/") + storeId,
              Json{{"storeId", storeId.toStdString()},
                   {"schema", "notifications_v1"},
                   {"items", std::move(items)}});
    }
};

TEST_F(NotificationPullTest, OnlyNewUnreadRowsOfTheLastFifteenMinutesAreRaised) {
    store(Json::array({row("known", kA, now().addSecs(-60))}));
    e.run(feed().hydrate());
    struct Case {
        const char* id;
        qint64 ageSecs;
        bool read;
        bool raised;
    };
    // Fifteen minutes are 900 seconds: 880 is inside with 20 seconds to spare and 1200 is outside.
    // A row from the future, at age -300, is raised as well; one already read or already in the
    // list is not.
    const Case cases[] = {
        {"ten_minutes", 600, false, true}, {"twenty_minutes", 1200, false, false},
        {"read", 300, true, false},        {"known", 60, false, false},
        {"ahead", -300, false, true},      {"edge", 880, false, true},
    };
    Json items = Json::array();
    for (const Case& c : cases)
        items.push_back(row(QString::fromLatin1(c.id), kA, now().addSecs(-c.ageSecs), c.read));
    putCloud(kA, items);

    const ShopCloudSyncResult result = e.run(feed().pullFromCloud(kA));
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    e.settle();
    QStringList want;
    for (const Case& c : cases)
        if (c.raised) want << QString::fromLatin1(c.id);
    QStringList shown = e.host->shownIds();
    shown.sort();
    want.sort();
    EXPECT_EQ(shown, want);
    // By time from the newest: ages -300, 60, 300, 600, 880 and 1200 seconds. Rows that raise
    // nothing are still merged.
    EXPECT_EQ(idsOf(feed().items()),
              (QStringList{"ahead", "known", "read", "ten_minutes", "edge", "twenty_minutes"}));

    // Pulled again: nothing is new any more.
    e.run(feed().pullFromCloud(kA));
    e.settle();
    EXPECT_EQ(e.host->shownIds().size(), want.size());
}

TEST_F(NotificationPullTest, ARowOfAnotherShopFailsThePullAndChangesNothing) {
    const ShopNotification mine = add(kA);
    // Overwrites the list that add pushed, so the pull meets a row whose storeId is B's inside A's
    // document. One such row rejects the whole pull.
    putCloud(kA, Json::array({row("theirs", kB, now())}));
    const ShopCloudSyncResult result = e.run(feed().pullFromCloud(kA));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(idsOf(feed().items()), QStringList{mine.id});
}

TEST_F(NotificationPullTest, RaisingWaitsForTheLocalWrite) {
    e.run(feed().hydrate());
    putCloud(kA, Json::array({row("fresh", kA, now())}));
    e.prefs().faults().holdWrites(kKey);
    const auto pull = start(feed().pullFromCloud(kA));
    for (int i = 0; i < 20; ++i) e.advance(10);
    // The pulled row is already in the list while its write is held, but the host hears of it once
    // the write has landed.
    EXPECT_EQ(idsOf(feed().items()), QStringList{"fresh"});
    EXPECT_TRUE(e.host->shownIds().isEmpty());
    e.prefs().faults().releaseWrites();
    for (int i = 0; i < 20 && !pull->done; ++i) e.advance(10);
    ASSERT_TRUE(pull->done);
    e.settle();
    EXPECT_EQ(e.host->shownIds(), QStringList{"fresh"});
}

// ---- the loggers' texts -----------------------------------------------------------

TEST_F(NotificationStoreTest, ClockInClockOutAndNewProductTexts) {
    Product water;
    water.id = QStringLiteral("p1");
    water.storeId = kA;
    water.name = QStringLiteral("น้ำดื่ม");
    // The log functions run in the loop below, one after the other, and share water by reference:
    // the price is 25 in the fourth case and 25.5 in the fifth. The whole price prints without
    // decimals, the other with two.
    struct Case {
        std::function<void()> log;
        const char* title;
        const char* body;
        std::optional<double> amount;
        const char* actor;
    };
    // The flag of logStaffClockIn picks the role text, ผู้ดูแล for true and พนักงาน for false. The
    // product logger is given no actor and there is no session, so ระบบ stands in.
    const Case cases[] = {
        {[&] { logStaffClockIn(e.cells(), true, QStringLiteral("สมชาย"), kA); }, "เข้างาน",
         "สมชาย · ผู้ดูแล · เข้าสู่ระบบด้วย PIN", std::nullopt, "สมชาย"},
        {[&] { logStaffClockIn(e.cells(), false, QStringLiteral("มานี"), kA); }, "เข้างาน",
         "มานี · พนักงาน · เข้าสู่ระบบด้วย PIN", std::nullopt, "มานี"},
        {[&] { logStaffClockOut(e.cells(), QStringLiteral("สมชาย"), kA); }, "ออกงาน",
         "สมชาย · ออกจากระบบ", std::nullopt, "สมชาย"},
        {[&] {
             water.price = 25;
             logNewProductNotification(e.cells(), water);
         },
         "เพิ่มสินค้าใหม่", "น้ำดื่ม · ราคา 25 บาท", 25.0, "ระบบ"},
        {[&] {
             water.price = 25.5;
             logNewProductNotification(e.cells(), water);
         },
         "เพิ่มสินค้าใหม่", "น้ำดื่ม · ราคา 25.50 บาท", 25.5, "ระบบ"},
    };
    for (const Case& c : cases) {
        c.log();
        e.settle();
        const ShopNotification n = feed().items().first();
        EXPECT_EQ(n.title, QString::fromUtf8(c.title));
        EXPECT_EQ(n.body, QString::fromUtf8(c.body));
        EXPECT_EQ(n.amount, c.amount);
        EXPECT_EQ(n.actor, QString::fromUtf8(c.actor));
        EXPECT_EQ(n.storeId, kA);
    }
}

}  // namespace
