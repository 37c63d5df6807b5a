/*
 * Checks which notifications the service hands on to the host, with which texts, and how it acts
 * when the switch, the permission or the channel says no. Calls go from the service through the
 * channel to the recording handler of NotificationEngine, and the tests read them back from
 * e.host. The service keeps its switch and the ids it has shown per engine, so a test that needs
 * fresh state builds a second engine.
 */
#include <gtest/gtest.h>

#include "notifications_test_support.h"
#include "platform/log/log.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kOptIn = QLatin1String(SystemNotificationService::kOptInKey);

class SystemNotificationServiceTest : public ::testing::Test {
protected:
    NotificationEngine e;
    SystemNotificationService& service() { return SystemNotificationService::instance(e.ctx()); }
    ShopNotification note(const QString& id) {
        ShopNotification n;
        n.id = id;
        n.type = ShopNotificationType::lowStock;
        n.title = QStringLiteral("สินค้าใกล้หมดสต็อก");
        return n;
    }
    void show(const QString& id) { e.run(service().show(note(id))); }
};

TEST_F(SystemNotificationServiceTest, OnByDefaultAndTheWarmupAsksOnce) {
    EXPECT_TRUE(e.run(service().isOptedIn()));
    e.run(service().warmup());
    EXPECT_EQ(e.host->count("requestPermission"), 1);
    e.host->permission = false;
    EXPECT_FALSE(e.run(service().requestPermission()));
    // One service per engine.
    EXPECT_EQ(&service(), &SystemNotificationService::instance(e.ctx()));
}

TEST_F(SystemNotificationServiceTest, SwitchedOffNothingReachesTheHostUntilSwitchedOn) {
    e.run(service().setOptedIn(false));
    EXPECT_EQ(e.prefs().getBool(kOptIn), false);
    show(QStringLiteral("n_1"));
    EXPECT_FALSE(e.run(service().requestPermission()));
    e.run(service().warmup());
    EXPECT_TRUE(e.host->calls.isEmpty());

    e.run(service().setOptedIn(true));
    // Switching on asks for permission by itself; the earlier requests were stopped before the
    // channel, so the count is 1.
    EXPECT_EQ(e.host->count("requestPermission"), 1);
    // The refused offer was not remembered.
    show(QStringLiteral("n_1"));
    EXPECT_EQ(e.host->shownIds(), QStringList{"n_1"});
}

TEST_F(SystemNotificationServiceTest, AStoredSwitchIsReadAndAFailedStoreKeepsTheChoice) {
    EXPECT_TRUE(e.run(e.prefs().setBool(kOptIn, false)));
    EXPECT_FALSE(e.run(service().isOptedIn()));

    // A second engine has its own preferences and a service that has not read its switch yet.
    NotificationEngine other;
    // Text under a key meant for a bool is not taken as a choice, so the default, on, applies.
    EXPECT_TRUE(other.run(other.prefs().setString(kOptIn, QStringLiteral("yes"))));
    EXPECT_TRUE(other.run(SystemNotificationService::instance(other.ctx()).isOptedIn()));

    other.prefs().faults().refuseWrites(kOptIn);
    LogCapture log;
    other.run(SystemNotificationService::instance(other.ctx()).setOptedIn(false));
    EXPECT_FALSE(other.run(SystemNotificationService::instance(other.ctx()).isOptedIn()));
    EXPECT_TRUE(log.contains(QStringLiteral("system notifications switch not stored")));
}

TEST_F(SystemNotificationServiceTest, AnIdIsShownOnceAmongTheLastFourHundred) {
    show(QStringLiteral("first"));
    show(QStringLiteral("first"));
    show(QString());
    EXPECT_EQ(e.host->shownIds(), QStringList{"first"});
    // With L as the limit, first and these L - 1 ids fill the memory, so first is still refused
    // and the count stays L. That refusal does not renew it: n_last then pushes first out as the
    // oldest, and both are shown, which makes L + 2.
    for (int i = 0; i < SystemNotificationService::kShownIdLimit - 1; ++i)
        show(QStringLiteral("n_%1").arg(i));
    show(QStringLiteral("first"));
    EXPECT_EQ(e.host->count("show"), SystemNotificationService::kShownIdLimit);
    show(QStringLiteral("n_last"));
    show(QStringLiteral("first"));
    EXPECT_EQ(e.host->count("show"), SystemNotificationService::kShownIdLimit + 2);
    EXPECT_EQ(e.host->shownIds().last(), QStringLiteral("first"));
}

TEST_F(SystemNotificationServiceTest, TitleAndBodyOfAShownNotification) {
    ShopNotification voided;
    voided.id = QStringLiteral("n_v");
    voided.type = ShopNotificationType::voidReceipt;
    // A title of blanks gives way to the type's own title. The body joins the type's label, actor,
    // receipt number, body and amount, trimmed, and leaves out empty parts, as the bare example
    // below shows.
    voided.title = QStringLiteral("   ");
    voided.actor = QStringLiteral(" A ");
    voided.receiptNo = QStringLiteral(" R1 ");
    voided.body = QStringLiteral(" B ");
    voided.amount = 120;
    e.run(service().show(voided));
    ASSERT_EQ(e.host->calls.size(), 1);
    EXPECT_EQ(e.host->calls[0].title, QStringLiteral("ยกเลิกใบเสร็จ"));
    EXPECT_EQ(e.host->calls[0].body, QStringLiteral("ยกเลิกใบเสร็จ · A · ใบเสร็จ R1 · B · 120 บาท"));

    ShopNotification bare;
    bare.type = ShopNotificationType::newProduct;
    bare.title = QStringLiteral(" ใหม่ ");
    bare.amount = 12.5;
    EXPECT_EQ(shopSystemNotificationTitle(bare), QStringLiteral("ใหม่"));
    EXPECT_EQ(shopSystemNotificationBody(bare), QStringLiteral("เพิ่มสินค้าใหม่ · 12.50 บาท"));
}

TEST_F(SystemNotificationServiceTest, WithoutAHandlerShowCompletesAndNothingIsGranted) {
    e.ctx().channels().removeHandler(QLatin1String(SystemNotificationBridge::kChannel));
    LogCapture log;
    show(QStringLiteral("n_1"));
    show(QStringLiteral("n_2"));
    EXPECT_FALSE(e.run(service().requestPermission()));
    // Two calls to show leave one log line, so a missing handler does not fill the log.
    EXPECT_EQ(log.count(QStringLiteral("system notifications show failed: ")), 1);

    // An answer of the wrong type, here text, does not count as granted.
    e.ctx().channels().setHandler(
        QLatin1String(SystemNotificationBridge::kChannel),
        [](const MethodCall&) { return ChannelValue(QStringLiteral("yes")); });
    EXPECT_FALSE(e.run(service().requestPermission()));
}

TEST_F(SystemNotificationServiceTest, AnAddedRowIsOfferedOnce) {
    const ShopNotification n =
        e.run(e.feed().add(QString::fromLatin1(NotificationEngine::kA),
                           ShopNotificationType::lowStock, QStringLiteral("น้ำ")));
    // Settling lets the offer made by the addition arrive at the host before it is checked.
    e.settle();
    EXPECT_EQ(e.host->shownIds(), QStringList{n.id});
}

}  // namespace
