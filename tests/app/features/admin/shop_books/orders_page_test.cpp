// The online-orders inbox through the real router: the empty state's two
// ways to the settings, and one tile per order of the cell.

#include <QLabel>

#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/orders/admin_orders_page.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/router.h"
#include "shop_books_fixture.h"

namespace korvanta::testing {
namespace {

// Builds on ScreenTest, not on ShopBooksTest, because the navigator here is the router's own and
// no cloud is needed.
class OrdersTest : public ScreenTest {
public:
    // The session and the catalogue-ready cell are set, and both pages registered, before the
    // router is first read, so the first visit already finds an owner signed in and the routes in
    // place. The navigator must be shown, since visitOrders and the checks rely on isVisible().
    void SetUp() override {
        ScreenTest::SetUp();
        StoreSession s;
        s.storeId = kBooksShop;
        s.staffId = QStringLiteral("s1");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        engine.ctx->providers().set(catalogReadyProvider, true);
        registerManagementHub(*engine.ctx);
        registerAdminOrdersPage(*engine.ctx);
        platform::Router& r = router();
        engine.ctx->attachTo(r.navigator());
        PosTheme::applyTo(r.navigator());
        r.navigator()->resize(1280, 800);
        r.navigator()->show();
    }
    platform::Router& router() { return engine.ctx->providers().read(appRouterProvider); }
    // Goes there by route and returns the orders page that is visible now, as pages from earlier
    // visits may still be in the navigator. Null if none is shown, so callers assert on it.
    AdminOrdersPage* visitOrders() {
        router().go(QStringLiteral("/admin/orders"));
        runFor(100);
        for (auto* page : router().navigator()->findChildren<AdminOrdersPage*>())
            if (page->isVisible()) return page;
        return nullptr;
    }
};

TEST_F(OrdersTest, BothWaysOfTheEmptyInboxLeadToTheSettings) {
    // The second round starts on the settings page that the first one ended on, so visitOrders
    // also covers the way back.
    for (const char* button : {"orders_settings", "orders_connect"}) {
        SCOPED_TRACE(button);
        AdminOrdersPage* page = visitOrders();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(child<QWidget>(page, "orders_empty")->isVisible());
        EXPECT_FALSE(child<QWidget>(page, "orders_list")->isVisible());
        press(page, button);
        runFor(100);
        EXPECT_EQ(router().location(), QLatin1String(AdminOrdersPage::kSettingsRoute));
    }
}

TEST_F(OrdersTest, OneTilePerOrder) {
    AdminOrdersPage* page = visitOrders();
    ASSERT_NE(page, nullptr);
    // Set after the page has opened, so the inbox must swap the empty state for the list while it
    // is showing.
    engine.ctx->providers().set(
        onlineOrdersProvider,
        QList<OnlineOrder>{{QStringLiteral("o1"), QStringLiteral("ข้าวผัด 2 จาน")},
                           {QStringLiteral("o2"), QStringLiteral("ชาเย็น")}});
    runFor(20);
    EXPECT_FALSE(child<QWidget>(page, "orders_empty")->isVisible());
    EXPECT_EQ(page->findChildren<PosRecordTile*>(QStringLiteral("orders_row")).size(), 2);
    QStringList texts;
    // Collects every label's text, so the check does not depend on how a tile is built inside.
    for (QLabel* l : page->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("ชาเย็น")));
}

}  // namespace
}  // namespace korvanta::testing
