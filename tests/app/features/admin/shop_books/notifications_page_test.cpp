// The notification history: which rows a shop sees and counts, the type
// filter, read marks, clearing, the card texts and the column breakpoint.

#include <QLabel>

#include "app/core/ui/pos_openers.h"
#include "app/features/admin/notifications/admin_notifications_page.h"
#include "app/features/admin/notifications/notification_feed.h"
#include "app/services/notifications/notification_store.h"
#include "shop_books_fixture.h"

namespace korvanta::testing {
namespace {

using T = ShopNotificationType;

// Puts rows straight into the store and then looks at the page, either opened afterwards or
// already open and following the store.
class NotificationsTest : public ShopBooksTest {
public:
    NotificationStore& store() { return engine.ctx->providers().read(notificationStoreProvider); }
    // The title is derived from the type and the body stays empty, so tests differ only in shop,
    // type and amount.
    ShopNotification put(const QString& storeId, T type, std::optional<double> amount = {}) {
        return engine.run(
            store().add(storeId, type, shopNotificationTitle(type), QString(), amount));
    }
    // The window is resized before the page is built, so the page is laid out at the wanted width
    // from the start.
    AdminNotificationsPage* openPage(int width = 1100) {
        window->resize(width, 800);
        auto* page = new AdminNotificationsPage(*engine.ctx);
        nav->pushPage(page);
        runFor(300);
        return page;
    }
    // name is the last part of the chip's object name: "all" or the name of a type.
    NotificationTypeChip* chip(QWidget* page, const char* name) {
        return child<NotificationTypeChip>(
            page, QStringLiteral("notifications_chip_") + QLatin1String(name));
    }
    // True only if the widget and all its parents are visible, so the page has to be on screen.
    bool shown(QWidget* page, const char* name) { return child<QWidget>(page, name)->isVisible(); }
};

TEST_F(NotificationsTest, ARowWithoutAShopShowsAndCountsForEveryShop) {
    signIn();
    put(kBooksShop, T::voidReceipt, 80);
    // An empty shop id marks a row that belongs to every shop. With the shop's own row that makes
    // 2; the third row, of another shop, stays out.
    put(QString(), T::lowStock);
    put(QStringLiteral("0899999999"), T::lowStock);
    AdminNotificationsPage* page = openPage();
    EXPECT_EQ(page->feed()->cardCount(), 2);
    EXPECT_EQ(chip(page, "all")->count(), 2);
    EXPECT_EQ(chip(page, "lowStock")->count(), 1);
    EXPECT_EQ(chip(page, "attendance")->count(), 0);
    EXPECT_EQ(child<QLabel>(page, "notifications_badge")->text(), QStringLiteral("2"));
    EXPECT_EQ(child<QLabel>(page, "notifications_unread")->text(),
              QStringLiteral("ยังไม่อ่าน 2 รายการ"));

    // Without a shop: every row.
    signIn(QString());
    // The page is not opened again: the changed session alone must make it choose its rows anew.
    EXPECT_EQ(page->feed()->cardCount(), 3);
}

TEST_F(NotificationsTest, ATypeWithoutRowsShowsTheEmptyTextAndKeepsTheBin) {
    signIn();
    AdminNotificationsPage* page = openPage();
    EXPECT_TRUE(shown(page, "notifications_empty"));
    EXPECT_FALSE(shown(page, "notifications_clear"));
    // Added while the page is open, so the feed has to appear through the store's change.
    put(kBooksShop, T::voidReceipt);
    runFor(50);
    EXPECT_TRUE(shown(page, "notifications_feed"));

    // The only row is a voided receipt, so this filter leaves nothing to show. The unread line
    // goes with it, but the bin stays because it depends on the shop having rows, not on the
    // filter.
    press(page, "notifications_chip_attendance");
    runFor(20);
    EXPECT_TRUE(chip(page, "attendance")->isSelected());
    EXPECT_FALSE(chip(page, "all")->isSelected());
    EXPECT_TRUE(shown(page, "notifications_empty"));
    EXPECT_FALSE(shown(page, "notifications_unread"));
    EXPECT_TRUE(shown(page, "notifications_clear"));
    // Only the first line of the label is compared; whatever follows the line break is left open.
    EXPECT_EQ(child<QLabel>(page, "notifications_empty")->text().section(u'\n', 0, 0),
              QStringLiteral("ยังไม่มีการแจ้งเตือน"));
}

TEST_F(NotificationsTest, ReadingEveryRowHidesReadAllAndTheBadge) {
    signIn();
    put(kBooksShop, T::voidReceipt);
    put(kBooksShop, T::attendance);
    // Kept to check that reading all stops at the shop's own rows.
    const ShopNotification far = put(QStringLiteral("0899999999"), T::attendance);
    AdminNotificationsPage* page = openPage();
    EXPECT_TRUE(shown(page, "notifications_read_all"));
    EXPECT_TRUE(shown(page, "notifications_badge"));
    press(page, "notifications_read_all");
    runFor(300);
    EXPECT_FALSE(shown(page, "notifications_read_all"));
    EXPECT_FALSE(shown(page, "notifications_badge"));
    EXPECT_FALSE(shown(page, "notifications_unread"));
    EXPECT_EQ(chip(page, "all")->count(), 0);
    // Another shop's row stays unread.
    for (const ShopNotification& n : store().items())
        if (n.id == far.id) EXPECT_FALSE(n.read);
}

// The first tap must write the read mark; the second, on the same card, must not touch the store
// at all.
TEST_F(NotificationsTest, ATapMarksAnUnreadCardReadAndAReadCardStays) {
    signIn();
    const ShopNotification first = put(kBooksShop, T::shiftToggle);
    AdminNotificationsPage* page = openPage();
    NotificationFeedView* view = page->feedView();
    tapAt(view->viewport(), view->cardRect(0).center());
    runFor(300);
    ASSERT_EQ(store().items().size(), 1);
    EXPECT_TRUE(store().items().front().read);
    // The row is still held, yet the chip reads 0: chips count unread rows, not all rows.
    EXPECT_EQ(chip(page, "all")->count(), 0);

    // Counting starts after the first tap's change has been delivered, so any change seen here
    // comes from the second tap.
    int changes = 0;
    QObject::connect(&store(), &platform::ChangeNotifier::changed, page, [&] { ++changes; });
    tapAt(view->viewport(), view->cardRect(0).center());
    runFor(300);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(first.id, store().items().front().id);
}

TEST_F(NotificationsTest, ClearingAsksFirstAndTakesOnlyTheShopsRows) {
    signIn();
    put(kBooksShop, T::voidReceipt);
    // Stands for the rows that clearing must leave alone.
    const ShopNotification far = put(QStringLiteral("0899999999"), T::attendance);
    AdminNotificationsPage* page = openPage();
    press(page, "notifications_clear");
    runFor(300);
    QDialog* question = shownDialog(QStringLiteral("notifications-clear-dialog"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(child<QLabel>(question, "notifications-clear-dialog-text")->text(),
              QStringLiteral("ลบรายการทั้งหมดบนเครื่องนี้"));
    closeFormDialog(question, true);
    runFor(300);
    ASSERT_EQ(store().items().size(), 1);
    // The other shop's row is still in the store, yet the page shows the empty state and no bin,
    // since both look only at rows this shop can see.
    EXPECT_EQ(store().items().front().id, far.id);
    EXPECT_TRUE(shown(page, "notifications_empty"));
    EXPECT_FALSE(shown(page, "notifications_clear"));
}

// Covers the two static text helpers, so no page is opened. In the time case 03:04 UTC must stay
// 03:04; moved to Bangkok time it would read 10:04.
TEST_F(NotificationsTest, CardTexts) {
    // No amount gives a dash, not a zero. 2500.75 gets a thousands comma and keeps its decimals,
    // and 80 shows none.
    const struct {
        std::optional<double> amount;
        const char* shown;
    } amounts[] = {{std::nullopt, "—"}, {2500.75, "2,500.75 บาท"}, {80, "80 บาท"}};
    for (const auto& c : amounts)
        EXPECT_EQ(NotificationFeedView::amountText(c.amount), QString::fromUtf8(c.shown));
    // The time as held, not moved to the device's zone.
    EXPECT_EQ(NotificationFeedView::timeText(platform::DateTime::utcOf(2026, 6, 1, 3, 4, 5)),
              QStringLiteral("01/06/2026 03:04:05 น."));
}

TEST_F(NotificationsTest, TwoColumnsFrom720PixelsOfWidth) {
    signIn();
    put(kBooksShop, T::voidReceipt);
    put(kBooksShop, T::attendance);
    put(kBooksShop, T::lowStock);
    // The last width with one column and the first with two.
    for (const int width : {719, 720}) {
        SCOPED_TRACE(width);
        AdminNotificationsPage* page = openPage(width);
        NotificationFeedView* view = page->feedView();
        // The layout follows the view's own width, so the case only means something if the feed
        // fills the whole window.
        ASSERT_EQ(view->width(), width);
        const QRect a = view->cardRect(0);
        const QRect b = view->cardRect(1);
        const QRect c = view->cardRect(2);
        if (width < 720) {
            // QRect::bottom() is the last row of pixels inside the rectangle (top 0 and height 100
            // give 99), so 1 is added to reach the edge before the gap. The same holds for right()
            // below.
            EXPECT_EQ(b.top(), a.bottom() + 1 + NotificationFeedView::kGap);
            EXPECT_EQ(b.left(), a.left());
        } else {
            EXPECT_EQ(b.top(), a.top());
            EXPECT_EQ(b.left(), a.right() + 1 + NotificationFeedView::kGap);
            // The third card no longer fits beside the others and starts the second line.
            EXPECT_EQ(c.top(), a.bottom() + 1 + NotificationFeedView::kGap);
            // Widths and heights are whole pixels, so the ratio can only come close to kAspect.
            EXPECT_NEAR(double(a.width()) / a.height(), NotificationFeedView::kAspect, 0.02);
        }
        nav->pop();
        runFor(400);
    }
}

}  // namespace
}  // namespace korvanta::testing
