/*
 * Runs the till page in a test window and checks what a cashier would see: layout by window size,
 * header and rail texts, menu actions, notices, the services overlay and the narrow layout. A test
 * changes cells, clicks a button or sends the router to a location, lets the page settle, and
 * reads widgets, cells or the router's location back. Hooks are installed before the page opens
 * and stand in for the dialogs. The overlay can be opened by menu or by location; a new location
 * brings a new page, so page pointers are fetched again after it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/shop_logo.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/counter/shop_services_page.h"
#include "app/features/till/page/till_compact_header.h"
#include "app/features/till/services/shop_services_overlay.h"
#include "app/features/till/shelf/product_shelf.h"
#include "app/features/till/shelf/shelf_grid.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/sync/till_runtime_cells.h"
#include "till_page_fixture.h"

using namespace korvanta;
using korvanta::testing::TillPageTest;

namespace {

TEST_F(TillPageTest, LayoutFollowsTheWindow) {
    struct Case {
        int w, h;
        const char* body;
        bool navigation;
    };
    const Case cases[] = {
        {1280, 800, "till_desktop", false},
        {1000, 580, "till_short_compact", false},
        {899, 800, "till_tall_compact", false},
        {599, 800, "till_tall_compact", true},
    };
    for (const Case& c : cases) {
        TillPage* p = open(c.w, c.h);
        ASSERT_NE(p, nullptr) << c.w;
        EXPECT_NE(p->findChild<QWidget*>(QString::fromLatin1(c.body)), nullptr) << c.w;
        const auto* nav = p->findChild<TillBottomNavigation*>();
        EXPECT_EQ(nav != nullptr && nav->isVisible(), c.navigation) << c.w << "x" << c.h;
    }
    // The short rule counts the system padding.
    TillPage* p = open(1000, 620);
    // With no padding the full 620 count, which is above the limit of 600. Padding of 30 leaves
    // 590, and the layout switches without a resize of the window.
    EXPECT_TRUE(p->currentLayout().isDesktop());
    p->setSystemPadding(30);
    EXPECT_EQ(p->currentLayout().kind, TillLayoutKind::shortCompact);
}

TEST_F(TillPageTest, DesktopHeaderAndRail) {
    TillPage* p = open();
    EXPECT_EQ(p->headerName(), "ร้านทดสอบ");
    EXPECT_EQ(p->headerSubtitle(), "จุดขาย · ยังไม่เปิดกะ · v1.1.3");
    EXPECT_EQ(p->findChild<QWidget*>("till_header")->height(), 92);
    EXPECT_EQ(p->findChild<QWidget*>("till_rail")->width(), 92);
    // 0.32 x 1280 = 409.6, which comes out as 410.
    EXPECT_EQ(p->findChild<QWidget*>("till_cart_panel")->width(), 410);
    EXPECT_EQ(p->railEntries(), defaultTillMenuOrder());
    EXPECT_EQ(p->railLabel(TillMenu::shift), "เปิดกะ");
    ASSERT_NE(button("till_rail_arrange"), nullptr);
    EXPECT_EQ(button("till_rail_arrange")->text(), "จัดเมนู");

    // The store notifies its listeners, so the open page changes both the rail label and the
    // subtitle without being opened again.
    shift().setOpen(true);
    settle();
    EXPECT_EQ(button("till_rail_shift")->text(), "ปิดกะ");
    EXPECT_EQ(p->headerSubtitle(), "จุดขาย · กะเปิดอยู่ · v1.1.3");
    shift().setOpen(false);
    settle();
    EXPECT_EQ(button("till_rail_shift")->text(), "เปิดกะ");
}

// The right is missing before the page opens and comes back while it is open, so both the first
// build and a live update of the rail are covered.
TEST_F(TillPageTest, PriceTagsOnlyWithTheProductsRight) {
    StaffPermissionSet cashier = allStaffPermissions();
    cashier.erase(StaffPermission::products);
    setRights(cashier);
    TillPage* p = open();
    EXPECT_FALSE(p->railEntries().contains(TillMenu::priceTags));
    EXPECT_EQ(button("till_rail_priceTags"), nullptr);
    setRights(allStaffPermissions());
    settle();
    EXPECT_TRUE(p->railEntries().contains(TillMenu::priceTags));
    EXPECT_NE(button("till_rail_priceTags"), nullptr);
}

// Names are added in click order, so one comparison shows that each button ran its own hook, once.
TEST_F(TillPageTest, RailEntriesRunTheirActionsAndHooks) {
    QStringList ran;
    TillPageHooks hooks;
    hooks.openHub = [&](TillPage&) { ran << "hub"; };
    hooks.openCalculator = [&](TillPage&) { ran << "calculator"; };
    hooks.openDrawer = [&](TillPage&) { ran << "drawer"; };
    hooks.showShortcuts = [&](TillPage&) { ran << "shortcuts"; };
    hooks.openThaiHelp = [&](TillPage&) { ran << "thaiHelp"; };
    hooks.openMenuEditor = [&](TillPage&) { ran << "editor"; };
    installTillPageHooks(*engine.ctx, hooks);
    ASSERT_NE(open(), nullptr);
    for (TillMenu m : {TillMenu::admin, TillMenu::calculator, TillMenu::drawer, TillMenu::shortcuts,
                       TillMenu::thaiHelp})
        button(QStringLiteral("till_rail_") + tillMenuName(m))->click();
    button("till_rail_arrange")->click();
    EXPECT_EQ(ran, QStringList({"hub", "calculator", "drawer", "shortcuts", "thaiHelp", "editor"}));

    // Clicked last because it has no hook here: it navigates and leaves the till.
    button("till_rail_priceTags")->click();
    settle();
    EXPECT_EQ(router().location(), "/admin/price-tags");
}

TEST_F(TillPageTest, PendingEntryRunsOnceAndUnknownNamesAreDropped) {
    TillPage* p = open();
    cells().set(pendingTillMenuProvider, std::optional<QString>(QStringLiteral("services")));
    settle();
    EXPECT_EQ(cells().read(pendingTillMenuProvider), std::nullopt);
    EXPECT_TRUE(cells().read(shopServicesOverlayOpenProvider));
    ASSERT_NE(p->servicesOverlay(), nullptr);
    // A QPointer turns null when its object is deleted. Had the second settle replaced the
    // overlay, this would not match by chance on a reused address.
    const QPointer<ShopServicesOverlay> first = p->servicesOverlay();
    settle();
    EXPECT_EQ(p->servicesOverlay(), first.data());

    cells().set(shopServicesOverlayOpenProvider, false);
    // Names are matched by exact case, so "Services" is unknown. The cell is still emptied, or the
    // entry would stay pending.
    cells().set(pendingTillMenuProvider, std::optional<QString>(QStringLiteral("Services")));
    settle();
    EXPECT_EQ(cells().read(pendingTillMenuProvider), std::nullopt);
    EXPECT_FALSE(cells().read(shopServicesOverlayOpenProvider));
    EXPECT_EQ(p->servicesOverlay(), nullptr);
}

TEST_F(TillPageTest, FlashMessageShowsOnceForFiveSeconds) {
    open();
    cells().set(tillFlashMessageProvider, std::optional<QString>(QStringLiteral("ส่งบิลไม่สำเร็จ")));
    settle();
    ASSERT_TRUE(notices->current().has_value());
    EXPECT_EQ(notices->current()->text, "ส่งบิลไม่สำเร็จ");
    EXPECT_EQ(notices->current()->durationMs, kTillFlashMessageMs);
    // The serial tells one notice from the next. If it is unchanged at the end, neither the resize
    // nor the empty text showed another.
    const int serial = notices->serial();
    // Stops 100 ms before the end, when the message must still be in its cell; the 200 ms that
    // follow pass the end, and the cell is cleared along with the notice.
    runFor(kTillFlashMessageMs - 100);
    EXPECT_TRUE(cells().read(tillFlashMessageProvider).has_value());
    runFor(200);
    EXPECT_EQ(cells().read(tillFlashMessageProvider), std::nullopt);
    // A rebuild shows nothing again; nor does an empty text.
    window->resize(1000, 800);
    settle();
    cells().set(tillFlashMessageProvider, std::optional<QString>(QString()));
    settle();
    EXPECT_EQ(notices->serial(), serial);
}

TEST_F(TillPageTest, SigningOutLeavesForTheSignInPage) {
    ASSERT_NE(open(), nullptr);
    // A null session means signed out. The test does not navigate itself, so reaching the sign-in
    // page is the app's own reaction.
    cells().set(sessionProvider, SessionPtr());
    runFor(50);
    EXPECT_EQ(router().location(), "/login");
}

TEST_F(TillPageTest, ServicesInTheLocationOpenTheOverlayOnThatKind) {
    TillPage* p = open(1280, 800, QStringLiteral("/till?services=topup"));
    ASSERT_NE(p->servicesOverlay(), nullptr);
    EXPECT_EQ(p->servicesOverlay()->location(), "/till/services?kind=topup");
    EXPECT_EQ(p->servicesOverlay()->geometry(), p->rect());
    // The white cart panel beside the dialog lies under the scrim.
    EXPECT_LT(p->grab().toImage().pixelColor(1270, 400).lightness(), 200);
    // The logo closes it and stays at the till.
    p->goHome();
    settle();
    // The new location has a page of its own; the old one is gone.
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->servicesOverlay(), nullptr);
    EXPECT_FALSE(cells().read(shopServicesOverlayOpenProvider));
    EXPECT_EQ(router().location(), "/till");
}

TEST_F(TillPageTest, TheServicesScreenInTheOverlayKeepsOneCloseAndLeavesItsOwnWay) {
    // Registers the real services screen, so that the overlay holds a ShopServicesPage.
    registerShopServicesPage(*engine.ctx);
    TillPage* p = open(1280, 800);
    p->openServices(ShopServiceKind::topup);
    settle();
    ASSERT_NE(p->servicesOverlay(), nullptr);
    EXPECT_NE(qobject_cast<ShopServicesPage*>(p->servicesOverlay()->servicesPage()), nullptr);
    // The screen's own close icon is the only one.
    auto* ownClose = p->servicesOverlay()->findChild<QToolButton*>("shop_services_close");
    ASSERT_NE(ownClose, nullptr);
    EXPECT_FALSE(ownClose->isVisible());
    settle();
    EXPECT_EQ(cells().read(customerDisplayBridgeProvider).current().mode,
              CustomerDisplayMode::serviceTopup);

    // Esc leaves through the screen: the display goes back to the till's.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the overlay, so the result does not depend on which widget has the focus.
    QApplication::sendEvent(p->servicesOverlay(), &esc);
    settle();
    EXPECT_FALSE(cells().read(shopServicesOverlayOpenProvider));
    EXPECT_EQ(p->servicesOverlay(), nullptr);
    EXPECT_EQ(cells().read(customerDisplayBridgeProvider).current().mode,
              CustomerDisplayMode::idle);
    EXPECT_EQ(router().location(), "/till");
    // This overlay was opened by a call and not by a location, so closing it leaves the same page
    // in place.
    EXPECT_EQ(page(), p);
}

TEST_F(TillPageTest, ForegroundWithTheOverlayOpenKeepsTheFocusButStillRecovers) {
    TillPage* p = open();
    // The scheduler has to be quiet first, or work left from opening would blur the count compared
    // below.
    runFor(1000);  // the first frame's background work is done
    TillSchedulerImpl& scheduler = cells().read(tillSchedulerProvider);
    p->runTillMenu(TillMenu::services);
    settle();
    auto* field = new QLineEdit(p->servicesOverlay());
    field->show();
    // A widget reports focus only inside the active window, so the window is activated before the
    // field gets the focus.
    QApplication::setActiveWindow(window.get());
    field->setFocus();
    // Counted after the overlay is up, so a rise can only come from the return to the foreground.
    const int queued = scheduler.backgroundQueued();
    toForeground();
    settle();
    EXPECT_TRUE(field->hasFocus());
    // The wake flush is queued whether or not there is stock to recover.
    EXPECT_GT(scheduler.backgroundQueued(), queued);
}

TEST_F(TillPageTest, CompactHeaderAndBottomNavigation) {
    TillPageHooks hooks;
    int carts = 0;
    hooks.openCartPage = [&](TillPage&) { ++carts; };
    installTillPageHooks(*engine.ctx, hooks);
    ShopSettings settings = cells().read(shopSettingsProvider);
    // Only the name is emptied, and the settings still belong to this shop. The header text
    // expected below equals the store name of the session.
    settings.shopName.clear();
    cells().set(shopSettingsProvider, settings);
    TillPage* p = open(599, 800);
    auto* header = p->findChild<TillCompactHeader*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->nameText(), "ร้านทดสอบ");
    EXPECT_EQ(header->subText(), "สมศรี · v1.1.3");
    EXPECT_EQ(header->nameButton()->toolTip(), "จัดการร้าน");

    auto* nav = p->findChild<TillBottomNavigation*>();
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->height(), TillBottomNavigation::kHeight);
    QStringList labels;
    for (QToolButton* b : nav->buttons()) labels << b->text();
    EXPECT_EQ(labels, QStringList({"ขายสินค้า", "ตะกร้า", "ประวัติ", "จัดการร้าน"}));
    nav->buttons()[1]->click();
    EXPECT_EQ(carts, 1);
    nav->buttons()[2]->click();
    settle();
    EXPECT_EQ(router().location(), "/till/history");
    router().pop();
    settle();
    // Looked up again from the page now visible after the pop. The history button was clicked
    // last, but the sale entry must be the checked one back at the till.
    nav = page()->findChild<TillBottomNavigation*>();
    EXPECT_TRUE(nav->buttons()[0]->isChecked());
    EXPECT_FALSE(nav->buttons()[2]->isChecked());
}

TEST_F(TillPageTest, CompactHeaderFallsBackToTheStoreName) {
    open(599, 800);
    // The header name of a shop whose settings are someone else's comes out
    // empty: the session's store name stands in.
    ShopSettings settings;
    settings.storeId = QStringLiteral("0800000000");
    settings.shopName = QString();
    cells().set(shopSettingsProvider, settings);
    settle();
    auto* header = page()->findChild<TillCompactHeader*>();
    EXPECT_EQ(header->nameText(), "ร้านทดสอบ");
    settings.storeId = QString::fromLatin1(kStore);
    settings.shopName = QStringLiteral("ร้านใหม่");
    cells().set(shopSettingsProvider, settings);
    // There is no settle before this check: the header has to follow the cell at once.
    EXPECT_EQ(header->nameText(), "ร้านใหม่");
}

}  // namespace

namespace {

// Sends press and release directly to the widget, in its own coordinates. The release names the
// left button as its cause but lists no button as still held, as Qt does for a real click.
void tap(QWidget* w, QPoint at) {
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QApplication::sendEvent(w, &up);
}

TEST_F(TillPageTest, DemoShopWalkthroughOnANarrowWindow) {
    const QString demo = DemoShop::storeId();
    // Replaces the sign-in from SetUp. The index is then bound to the demo shop before products
    // carrying that shop's id are added.
    signIn(demo);
    CatalogIndex& index = cells().read(catalogIndexProvider);
    index.bindStore(demo);
    for (int i = 0; i < 3; ++i) {
        Product p;
        p.id = QStringLiteral("demo_%1").arg(i);
        p.storeId = demo;
        p.name = QStringLiteral("น้ำดื่ม %1").arg(i);
        p.price = 10 + i;
        index.upsert(p);
    }
    // The products went into the index directly, so the catalog's watchers have to be told before
    // the shelf can show them.
    touchCatalog(cells());
    cells().set(shelfCategoryProvider, QStringLiteral("all"));
    int carts = 0;
    TillPageHooks hooks;
    hooks.openCartPage = [&](TillPage&) { ++carts; };
    installTillPageHooks(*engine.ctx, hooks);

    TillPage* p = open(599, 800);
    ASSERT_NE(p, nullptr);
    runFor(1000);
    auto* shelf = p->findChild<ProductShelf*>();
    ASSERT_NE(shelf, nullptr);
    ProductShelfView* view = shelf->view();
    // Confirms that the shelf has painted tiles, so the tap at the centre of tile 0 has something
    // to land on.
    ASSERT_GT(view->lastPaintedTiles(), 0);
    tap(view->viewport(), view->tileRect(0).center());
    runFor(100);
    EXPECT_EQ(tillController(cells()).cart().lines.size(), 1);

    p->runTillMenu(TillMenu::services);
    settle();
    ASSERT_NE(p->servicesOverlay(), nullptr);
    // On a narrow window the overlay fills its area, yet the logo in the compact header must still
    // close it.
    EXPECT_TRUE(p->servicesOverlay()->fillsArea());
    auto* header = p->findChild<TillCompactHeader*>();
    header->logo()->click();
    settle();
    EXPECT_EQ(p->servicesOverlay(), nullptr);
    EXPECT_EQ(router().location(), "/till");

    // p is still valid here: the overlay came from the menu, so closing it did not bring a new
    // page.
    auto* nav = p->findChild<TillBottomNavigation*>();
    ASSERT_NE(nav, nullptr);
    nav->buttons()[1]->click();
    EXPECT_EQ(carts, 1);
}

}  // namespace

namespace {
// The screenshot tool's way in: the till is up, then the services location.
TEST_F(TillPageTest, AServicesLocationAfterTheTillShowsThatKind) {
    registerShopServicesPage(*engine.ctx);
    open(1280, 800);
    router().go(QStringLiteral("/till?services=topup"));
    settle();
    runFor(100);
    // Fetched only after the jump, because going to the services location replaces the page that
    // open() returned.
    TillPage* p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->servicesOverlay(), nullptr);
    EXPECT_EQ(p->servicesOverlay()->location(), "/till/services?kind=topup");
    auto* s = qobject_cast<ShopServicesPage*>(p->servicesOverlay()->servicesPage());
    ASSERT_NE(s, nullptr);
    // The kind must reach the screen inside the overlay, not just the overlay's location.
    EXPECT_EQ(s->chosenKind(), ShopServiceKind::topup);
}
}  // namespace
