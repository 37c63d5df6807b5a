/*
 * Opens the products and stock hub through the app's router with an owner's session and checks its
 * seven tiles: their routes, the first and last title, the layout in a wide and in a phone-sized
 * window, and that a tap changes the router's location. All steps share one router and one hub, so
 * their order matters: each layout check relies on the size set before it, and the tap comes last
 * because it leaves the hub.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/hub/admin_hub_tile.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/products/products_stock_hub_page.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/router.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

TEST(ProductsStockHub, SevenTilesTwoPerRowEachPushingItsRoute) {
    testing::EngineFixture fx;
    registerManagementHub(*fx.ctx);
    registerProductsStockHubPage(*fx.ctx);
    StoreSession s;
    s.storeId = QStringLiteral("0812345678");
    s.staffId = QStringLiteral("s1");
    s.isAdmin = true;
    s.staffRole = StaffRole::owner;
    // Both values are in place before the router is first read, so it starts out with a ready
    // catalog and a session.
    fx.ctx->providers().set(catalogReadyProvider, true);
    fx.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));

    platform::Router& router = fx.ctx->providers().read(appRouterProvider);
    fx.ctx->attachTo(router.navigator());
    PosTheme::applyTo(router.navigator());
    router.navigator()->resize(1280, 800);
    router.navigator()->show();
    // Several rounds, because handling one batch of events can post more, as a resize does with
    // its layout.
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            fx.settle();
            QApplication::processEvents();
        }
    };
    router.go(QStringLiteral("/admin/products"));
    settle();
    ASSERT_EQ(router.location(), "/admin/products");
    ASSERT_NE(router.currentPage(), nullptr);
    auto* hub = qobject_cast<ProductsStockHubPage*>(router.currentPage());
    // The current page may be the hub or merely contain it, and findChild does not look at the
    // page itself.
    if (!hub) hub = router.currentPage()->findChild<ProductsStockHubPage*>();
    ASSERT_NE(hub, nullptr) << router.currentPage()->objectName().toStdString();

    const QStringList routes = {"/admin/products/price-check", "/admin/products/list",
                                "/admin/stock-count",          "/admin/sunk-cost",
                                "/admin/expiry-report",        "/admin/pack-stock",
                                "/admin/stock-withdraw"};
    const QList<AdminHubTile*>& tiles = hub->tiles();
    ASSERT_EQ(tiles.size(), 7);
    QStringList titles;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(tiles[i]->route(), routes[i]);
        titles << tiles[i]->title();
    }
    EXPECT_EQ(titles.first(), "QR เช็กราคาสินค้า");
    EXPECT_EQ(titles.last(), "เบิกสินค้าใช้ในร้าน");
    // Pairs share a row; the seventh sits alone at half width.
    for (int i = 0; i + 1 < 7; i += 2) {
        // i takes the values 0, 2 and 4; the seventh tile has no partner and is checked after the
        // loop.
        EXPECT_EQ(tiles[i]->y(), tiles[i + 1]->y());
        // x and y are relative to the parent, so comparing them means something only if both tiles
        // share one.
        EXPECT_EQ(tiles[i]->parentWidget(), tiles[i + 1]->parentWidget());
        EXPECT_LT(tiles[i]->x(), tiles[i + 1]->x());
    }
    // Equal width and x in a row of its own show that the lone tile keeps to the left column and
    // leaves the other half empty.
    EXPECT_EQ(tiles[6]->width(), tiles[5]->width());
    EXPECT_EQ(tiles[6]->x(), tiles[4]->x());
    EXPECT_NE(tiles[6]->parentWidget(), tiles[5]->parentWidget());

    // On a phone each tile has a row of its own and its title whole.
    router.navigator()->resize(390, 844);
    settle();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // Mapped to the hub because the tiles can sit in different row widgets, whose own
        // coordinates cannot be compared.
        if (i > 0)
            EXPECT_GT(tiles[i]->mapTo(hub, QPoint()).y(), tiles[i - 1]->mapTo(hub, QPoint()).y());
        EXPECT_EQ(tiles[i]->width(), tiles[0]->width());
        auto* title = tiles[i]->findChild<PosElidedLabel*>(QStringLiteral("admin_hub_tile_title"));
        ASSERT_NE(title, nullptr);
        EXPECT_FALSE(title->isElided(title->width())) << title->text().toStdString();
    }
    router.navigator()->resize(1280, 800);
    settle();

    // Routes without a page here still change the location the tile asked for.
    tiles[3]->tap();
    settle();
    EXPECT_EQ(router.location(), "/admin/sunk-cost");
    // Hidden and settled while fx still exists, so that pending work runs before the fixture is
    // destroyed.
    router.navigator()->hide();
    fx.settle();
}

}  // namespace
}  // namespace korvanta
