/*
 * Runs the admin hub page inside a real router and navigator and checks what a person sees and
 * where each action leads. The fixture puts a session into the providers, opens a location at a
 * given window size, lets pending work finish, and finds widgets by type, title or object name.
 * Hub and tests share state through providers: the session, the catalog flag, the overlay flag,
 * the pending till menu and the notification feed. A test signs in before opening the hub and
 * settles after an action before it reads the result. Pages that frame themselves in the hub are
 * covered at the end.
 */
#include "app/features/admin/hub/admin_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/hub/admin_hub_tile.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/router.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using platform::Router;

namespace {

const QString kStore = QStringLiteral("0812345678");

class AdminPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        // Comes before the first use of the router, so that the hub is known when a location is
        // opened.
        registerManagementHub(*fx.ctx);
    }

    Router& router() {
        // The router comes from the provider at first use. Context and theme are attached to its
        // navigator once, guarded by the flag, so tests can call this as often as they like.
        Router& r = fx.ctx->providers().read(appRouterProvider);
        if (!attached) {
            attached = true;
            fx.ctx->attachTo(r.navigator());
            PosTheme::applyTo(r.navigator());
        }
        return r;
    }
    void signIn(StaffRole role, QString staffName = QStringLiteral("สมชาย")) {
        StoreSession s;
        s.storeId = kStore;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("s1");
        s.staffName = std::move(staffName);
        // Admin and owner both count as isAdmin; staffRole is what tells the two apart.
        s.isAdmin = role != StaffRole::cashier;
        s.staffRole = role;
        fx.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        // The sign-out test expects this flag and the session to be cleared together, so both are
        // set here.
        fx.ctx->providers().set(catalogReadyProvider, true);
        settle();
    }
    // The hub at location, in a window of w x h.
    AdminPage* open(const QString& location, int w = 1280, int h = 800) {
        Router& r = router();
        // The size is set before the location, so the hub is built for this window and its first
        // layout is already the one under test.
        r.navigator()->resize(w, h);
        r.navigator()->show();
        r.go(location);
        settle();
        return page();
    }
    // The visible hub, or null when there is none. A hidden hub does not count, so tests call this
    // again after navigating instead of trusting an older pointer.
    AdminPage* page() {
        for (AdminPage* p : router().navigator()->findChildren<AdminPage*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    void settle() {
        // Engine work and Qt events can trigger one another, so both get several turns; a single
        // pass could leave a rebuild pending.
        for (int i = 0; i < 3; ++i) {
            fx.settle();
            QApplication::processEvents();
        }
    }
    static QStringList tileTitles(QWidget* root) {
        QStringList out;
        for (AdminHubTile* t : root->findChildren<AdminHubTile*>())
            if (t->isVisibleTo(root)) out << t->title();
        return out;
    }
    static QStringList groupTitles(QWidget* root) {
        QStringList out;
        // Groups are found by object name and give their title through a dynamic property, so
        // renaming either one in the hub makes this return empty strings or an empty list.
        for (QWidget* g : root->findChildren<QWidget*>(QStringLiteral("admin_hub_group")))
            if (g->isVisibleTo(root)) out << g->property("groupTitle").toString();
        return out;
    }
    // Returns the menu now showing, whether it stands permanently at the side or in the open
    // drawer, and null while the drawer is closed.
    static QWidget* menu(AdminPage* p) {
        for (QWidget* m : p->findChildren<QWidget*>(QStringLiteral("shop_menu_list")))
            if (m->isVisibleTo(p)) return m;
        return nullptr;
    }
    // Null means either that no menu is showing or that it has no such entry, so a test for a
    // missing entry needs a visible menu to prove anything.
    static QAbstractButton* menuEntry(AdminPage* p, const QString& title) {
        QWidget* m = menu(p);
        return m ? m->findChild<QAbstractButton*>(QStringLiteral("shop_menu_") + title) : nullptr;
    }
    static QAbstractButton* logout(AdminPage* p) {
        QWidget* m = menu(p);
        return m ? m->findChild<QAbstractButton*>(QStringLiteral("shop_menu_logout")) : nullptr;
    }
    // Returns each checked entry, so comparing with a one-title list also shows that no second
    // entry is lit. Without a visible menu the list is empty.
    static QStringList selectedEntries(AdminPage* p) {
        QStringList out;
        if (QWidget* m = menu(p))
            for (QAbstractButton* b : m->findChildren<QAbstractButton*>())
                if (b->isChecked()) out << b->text();
        return out;
    }
    AdminHubTile* tile(AdminPage* p, const QString& title) {
        for (AdminHubTile* t : p->findChildren<AdminHubTile*>())
            if (t->title() == title && t->isVisibleTo(p)) return t;
        return nullptr;
    }
    QDialog* dialog() {
        // Searches from the top-level window, as a dialog need not sit below the page that opened
        // it. The visibility test passes over one that was answered but not yet destroyed.
        for (QDialog* d : router().navigator()->window()->findChildren<QDialog*>(
                 QStringLiteral("admin_sign_out_dialog")))
            if (d->isVisible()) return d;
        return nullptr;
    }

    NotificationStore& feed() { return fx.ctx->providers().read(notificationStoreProvider); }
    // The clock-outs of the feed as actor|shop.
    QStringList clockOuts() {
        QStringList out;
        for (const ShopNotification& n : feed().items())
            if (n.title == QStringLiteral("ออกงาน")) out << (n.actor + u'|' + n.storeId);
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so providers, router and feed start
    // fresh and attached starts out false.
    korvanta::testing::EngineFixture fx;
    bool attached = false;
};

}  // namespace

TEST(AdminPageLayoutTest, SizesDecideMenuHeaderLogoAndRole) {
    // The rows sit on both sides of each limit. The menu is permanent from 1024 x 500. The role
    // needs a width of 1120 and a scale below 1.5. At a width of 359 the logo stays at 15 x 19/15
    // = 19 but goes at 15 x 1.3 = 19.5.
    const struct {
        QSize window;
        qreal scale;
        // A session adds a line to the header. At scale 3 that gives 87.4 + 48.55 = 135.95,
        // rounded up to 136; at scale 1 the base stays at 68, since 1.4 x 17 + 16 is just 39.8.
        bool session;
        AdminPage::Layout expected;
    } cases[] = {
        // wide, permanent menu, header height, home logo, role
        {{1280, 800}, 1.0, true, {true, true, 87, true, true}},  // ceil(68 + 14.85 + 4)
        {{1023, 800}, 1.0, true, {true, false, 87, true, false}},
        {{1024, 499}, 1.0, false, {true, false, 68, true, false}},
        {{1024, 500}, 1.0, false, {true, true, 68, true, false}},
        {{719, 800}, 1.0, false, {false, false, 68, true, false}},
        {{1119, 800}, 1.0, false, {true, true, 68, true, false}},
        // 1.4 x 17 x 3 + 16 = 87.4 (+ 1.35 x 33 + 4 = 48.55)
        {{1400, 900}, 3.0, true, {true, true, 136, true, false}},
        // A narrow window keeps the logo only while s(15) stays at most 19.
        {{359, 640}, 19.0 / 15.0, false, {false, false, 68, true, false}},
        {{359, 640}, 1.3, false, {false, false, 68, false, false}},
        {{1120, 800}, 1.49, false, {true, true, 68, true, true}},
        {{1120, 800}, 1.5, false, {true, true, 68, true, false}},
    };
    for (const auto& c : cases) {
        const AdminPage::Layout got = AdminPage::layoutFor(c.window, c.scale, c.session);
        EXPECT_EQ(got.wide, c.expected.wide) << c.window.width() << "x" << c.window.height();
        EXPECT_EQ(got.permanentMenu, c.expected.permanentMenu)
            << c.window.width() << "x" << c.window.height();
        // The message names the scale instead of the window height, because this value and the two
        // after it change with the text scale.
        EXPECT_EQ(got.headerHeight, c.expected.headerHeight) << c.window.width() << " @" << c.scale;
        EXPECT_EQ(got.showHomeLogo, c.expected.showHomeLogo) << c.window.width() << " @" << c.scale;
        EXPECT_EQ(got.showRole, c.expected.showRole) << c.window.width() << " @" << c.scale;
    }
}

TEST_F(AdminPageTest, CashierHubShowsOnlyPermittedTilesAndTheHeaderNamesTheShop) {
    signIn(StaffRole::cashier);
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    EXPECT_FALSE(hub->showsDetail());
    const QStringList shown = tileTitles(hub);
    // The first two tiles need the owner flag; the other two are missing from the default
    // cashier's list.
    for (const char* hidden : {"ข้อมูลร้าน", "ตำแหน่งร้าน", "พนักงานร้าน", "แจ้งปัญหาการใช้งานระบบ POS"})
        EXPECT_FALSE(shown.contains(QString::fromUtf8(hidden))) << hidden;
    EXPECT_TRUE(shown.contains("ประวัติการขาย"));
    EXPECT_TRUE(shown.contains("เสียง"));
    EXPECT_EQ(groupTitles(hub).last(), "เมนูหน้าขาย");  // the till's functions come last

    auto* name = hub->findChild<PosElidedLabel*>(QStringLiteral("active_shop_header_name"));
    auto* id = hub->findChild<PosElidedLabel*>(QStringLiteral("active_shop_header_id"));
    ASSERT_TRUE(name && id);
    EXPECT_EQ(name->text(), "ร้านทดสอบ");
    EXPECT_EQ(id->text(), "รหัสร้าน " + kStore);
    // The tooltip sits on the parent that holds both labels and gives name and id in full, which
    // matters when the labels are elided.
    EXPECT_EQ(name->parentWidget()->toolTip(), "ร้านทดสอบ · รหัสร้าน " + kStore);
    // Role and avatar at 1280 wide.
    auto* role = hub->findChild<QLabel*>(QStringLiteral("admin_header_role"));
    ASSERT_TRUE(role);
    // This is the role label in the header. Its text equals the title of the staff tile that has
    // to be hidden above, but it is a different widget.
    EXPECT_EQ(role->text(), "พนักงานร้าน");
    // The avatar exposes the first character of the staff name as its accessible name: "สมชาย"
    // gives "ส".
    EXPECT_EQ(hub->findChild<QWidget*>(QStringLiteral("admin_header_avatar"))->accessibleName(),
              "ส");
}

TEST_F(AdminPageTest, WithoutASessionTheHubIsGeneric) {
    // The page is built directly and not reached through a route, so the context has to be
    // attached by hand.
    auto page = std::make_unique<AdminPage>(*fx.ctx);
    fx.ctx->attachTo(page.get());
    page->resize(1280, 800);
    page->show();
    settle();
    auto* name = page->findChild<PosElidedLabel*>(QStringLiteral("active_shop_header_name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "จัดการร้าน");
    EXPECT_EQ(name->parentWidget()->toolTip(), "จัดการร้าน");
    // The id label is not created at all without a session, and the header falls back to its base
    // height of 68 for the same reason.
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("active_shop_header_id")));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("admin_header_avatar"))->accessibleName(),
              "พ");
    EXPECT_EQ(page->currentLayout().headerHeight, 68);
}

TEST_F(AdminPageTest, SearchFiltersBodyAndHubMenuButNeverAFramedPagesMenu) {
    signIn(StaffRole::owner);
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    auto* search = hub->findChild<QLineEdit*>(QStringLiteral("shop_menu_search"));
    ASSERT_TRUE(search);
    QAction* clear = search->findChild<QAction*>(QStringLiteral("shop_menu_search_clear"));
    ASSERT_TRUE(clear);
    EXPECT_FALSE(clear->isVisible());

    // The outer spaces are trimmed by the filter, so body and menu show the same two hits as the
    // bare word would.
    search->setText(QStringLiteral(" สต็อก "));
    settle();
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(clear->toolTip(), "ล้างการค้นหา");
    EXPECT_EQ(tileTitles(hub), QStringList({"สินค้าและสต็อก", "การแจ้งเตือน"}));
    EXPECT_EQ(groupTitles(hub), QStringList({"สินค้าและการขาย", "ตั้งค่าร้านและอุปกรณ์"}));
    EXPECT_TRUE(menuEntry(hub, "สินค้าและสต็อก"));
    EXPECT_FALSE(menuEntry(hub, "รายงาน"));

    search->setText(QStringLiteral("ไม่มีเมนูนี้"));
    settle();
    EXPECT_TRUE(tileTitles(hub).isEmpty());
    EXPECT_TRUE(hub->findChild<QLabel*>(QStringLiteral("admin_hub_empty"))->isVisibleTo(hub));
    ASSERT_TRUE(menu(hub));
    EXPECT_TRUE(menu(hub)->findChild<QLabel*>(QStringLiteral("shop_menu_empty")));
    // The entry for the hub itself stays when nothing matches, so there is a way back even from an
    // empty result.
    EXPECT_TRUE(menuEntry(hub, "จัดการร้าน"));

    // The same frame showing a page lists every tile in its menu.
    router().go(QStringLiteral("/admin/members"));
    settle();
    // The same hub object now shows the members page, so the search field and clear action found
    // earlier can still be used below.
    ASSERT_EQ(page(), hub);
    EXPECT_TRUE(hub->showsDetail());
    EXPECT_TRUE(menuEntry(hub, "รายงาน"));
    EXPECT_FALSE(menu(hub)->findChild<QLabel*>(QStringLiteral("shop_menu_empty")));

    clear->trigger();
    settle();
    EXPECT_EQ(search->text(), "");
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(AdminPageTest, SideMenuIsPermanentFrom1024By500ElseADrawer) {
    signIn(StaffRole::owner);
    AdminPage* hub = open(QStringLiteral("/admin"), 1023, 800);
    ASSERT_TRUE(hub);
    EXPECT_FALSE(hub->findChild<QWidget*>(QStringLiteral("admin_side_menu"))->isVisible());
    // Below 1024 the closed drawer holds no visible menu, so the helper returns null until the
    // button is pressed.
    EXPECT_FALSE(menu(hub));
    auto* button = hub->findChild<PosButton*>(QStringLiteral("admin_menu_button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), "เมนูร้าน");
    button->click();
    settle();
    ASSERT_TRUE(hub->drawerOpen());
    ASSERT_TRUE(menu(hub));

    // A tap in the drawer first closes it.
    menuEntry(hub, "รายงาน")->click();
    settle();
    EXPECT_EQ(router().location(), "/admin/reports");
    // Looked up again because the entry changed the location and the drawer must be closed on
    // whichever hub shows now.
    hub = page();
    ASSERT_TRUE(hub);
    EXPECT_FALSE(hub->drawerOpen());

    // Width and height are both tested at their limit: 1024 is wide enough, but 499 is one pixel
    // too low. The live resize also shows that the hub switches without being reopened.
    router().navigator()->resize(1024, 499);
    settle();
    EXPECT_FALSE(hub->currentLayout().permanentMenu);
    router().navigator()->resize(1024, 500);
    settle();
    EXPECT_TRUE(hub->currentLayout().permanentMenu);
    EXPECT_TRUE(hub->findChild<QWidget*>(QStringLiteral("admin_side_menu"))->isVisible());
    // With the menu permanent the button is gone from the widget tree, not merely hidden, since
    // findChild would still find a hidden one.
    EXPECT_FALSE(hub->findChild<QWidget*>(QStringLiteral("admin_menu_button")));
}

TEST_F(AdminPageTest, MenuSelectionFollowsTheLocation) {
    signIn(StaffRole::owner);
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    // The lit entry is the menu's own one for the hub; no tile matches the bare /admin path.
    EXPECT_EQ(selectedEntries(hub), QStringList({"จัดการร้าน"}));
    router().go(QStringLiteral("/admin/settings/printers"));
    settle();
    EXPECT_EQ(selectedEntries(page()), QStringList({"อุปกรณ์เชื่อมต่อ"}));
}

TEST_F(AdminPageTest, TilesPushMenuEntriesReplaceAndOnlyTheMenuClearsTheOverlay) {
    signIn(StaffRole::owner);
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    // Set by hand so that the test can tell which way of navigating resets it.
    fx.ctx->providers().set(shopServicesOverlayOpenProvider, true);
    tile(hub, "สมาชิก · แต้ม · เงินเซนต์")->tap();
    settle();
    EXPECT_EQ(router().location(), "/admin/members");
    // A tile with a route leaves the flag as it was, while the menu entry below resets it.
    EXPECT_TRUE(fx.ctx->providers().read(shopServicesOverlayOpenProvider));
    // Pushed: popping returns to the hub.
    EXPECT_TRUE(router().pop());
    settle();
    EXPECT_EQ(router().location(), "/admin");

    // The menu is fetched from the hub now visible, since the pop may have brought back a
    // different one.
    menuEntry(page(), "เสียง")->click();
    settle();
    EXPECT_EQ(router().location(), "/admin/settings/sound");
    EXPECT_FALSE(fx.ctx->providers().read(shopServicesOverlayOpenProvider));
}

TEST_F(AdminPageTest, TillFunctionsAreHandedToTheTill) {
    signIn(StaffRole::cashier);
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    fx.ctx->providers().set(shopServicesOverlayOpenProvider, true);
    tile(hub, "เปิด–ปิดกะ")->tap();
    settle();
    // A tile without a route leaves its entry name in this provider and goes to /till, where the
    // till can pick it up. Unlike a tile with a route, it also clears the overlay flag.
    EXPECT_EQ(fx.ctx->providers().read(pendingTillMenuProvider), std::optional<QString>("shift"));
    EXPECT_FALSE(fx.ctx->providers().read(shopServicesOverlayOpenProvider));
    EXPECT_EQ(router().location(), "/till");

    // The header's button goes back the same way, closing pages pushed above the router's.
    hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    auto* pushed = new QWidget;
    // A plain page pushed on the navigator does not change the router's location, so checking
    // /till alone would not notice it staying open; hence the loop over the routes at the end.
    router().navigator()->pushPage(pushed);
    settle();
    hub->findChild<PosButton*>(QStringLiteral("admin_back_to_till"))->click();
    settle();
    EXPECT_EQ(router().location(), "/till");
    for (platform::Route* r : router().navigator()->routes()) EXPECT_TRUE(r->isRouterPage());
}

TEST_F(AdminPageTest, SignOutAsksThenClocksOutClearsTheSessionAndGoesToLogin) {
    signIn(StaffRole::admin, QStringLiteral("มานี"));
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);

    ASSERT_TRUE(logout(hub));
    logout(hub)->click();
    settle();
    QDialog* asked = dialog();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->findChild<QLabel*>(QStringLiteral("admin_sign_out_text"))->text(),
              "ต้องการออกจากระบบและกลับหน้าเข้าสู่ระบบหรือไม่?");
    // Cancelling comes first, so the test can show that asking alone changes nothing: the session,
    // the feed and the location stay as they were.
    asked->findChild<PosButton*>(QStringLiteral("admin_sign_out_cancel"))->click();
    settle();
    EXPECT_TRUE(fx.ctx->providers().read(sessionProvider));
    EXPECT_TRUE(clockOuts().isEmpty());
    EXPECT_EQ(router().location(), "/admin");

    ASSERT_TRUE(page());
    ASSERT_TRUE(logout(page()));
    // Hub and menu are looked up afresh, because the first round may have rebuilt them.
    logout(page())->click();
    settle();
    ASSERT_TRUE(dialog());
    dialog()->findChild<PosButton*>(QStringLiteral("admin_sign_out_confirm"))->click();
    settle();
    // The notice carries the staff name and shop id that the session held, so they must be taken
    // before the session is cleared. Exactly one notice also shows that the cancelled round left
    // none.
    EXPECT_EQ(clockOuts(), QStringList({"มานี|" + kStore}));
    EXPECT_FALSE(fx.ctx->providers().read(sessionProvider));
    EXPECT_FALSE(fx.ctx->providers().read(catalogReadyProvider));
    EXPECT_EQ(router().location(), "/login");
}

TEST_F(AdminPageTest, AHubGoneBeforeTheAnswerSignsNobodyOut) {
    signIn(StaffRole::owner);
    // A navigator of its own, apart from the router's, lets the test destroy the hub while the
    // page around it and the dialog live on.
    platform::Navigator nav;
    fx.ctx->attachTo(&nav);
    nav.resize(1280, 800);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    QPointer<AdminPage> hub = new AdminPage(*fx.ctx);
    layout->addWidget(hub);
    nav.pushPage(holder);
    nav.show();
    settle();
    hub->startSignOut();
    settle();
    QPointer<QDialog> asked;
    // The dialog helper looks in the router's window, so the dialog of this separate navigator has
    // to be found here.
    for (QDialog* d : nav.findChildren<QDialog*>(QStringLiteral("admin_sign_out_dialog")))
        asked = d;
    ASSERT_TRUE(asked);
    // The dialog must outlive the hub for the click to work, so it cannot be the hub's child. Its
    // answer then reaches a hub that no longer exists and must change neither session nor feed.
    delete hub.data();
    asked->findChild<PosButton*>(QStringLiteral("admin_sign_out_confirm"))->click();
    settle();
    EXPECT_TRUE(fx.ctx->providers().read(sessionProvider));
    EXPECT_TRUE(clockOuts().isEmpty());
}

TEST_F(AdminPageTest, UnreadCountOfTheSessionShopRedrawsTheNotificationsTile) {
    // Three unread notices belong to the signed-in shop and nine to another one, so a count that
    // ignored the shop would show 12 instead of 3.
    for (int i = 0; i < 3; ++i)
        fx.run(feed().add(kStore, ShopNotificationType::lowStock, QStringLiteral("น้ำ")));
    for (int i = 0; i < 9; ++i)
        fx.run(feed().add(QStringLiteral("0899999999"), ShopNotificationType::lowStock,
                          QStringLiteral("น้ำ")));
    signIn(StaffRole::owner);
    AdminPage* hub = open(QStringLiteral("/admin"));
    ASSERT_TRUE(hub);
    EXPECT_EQ(tile(hub, "การแจ้งเตือน")->subtitle(), "ยังไม่อ่าน 3 รายการ · สต็อก · หมดอายุ · เพิ่มสินค้า");
    // Nothing is reopened after this: the visible hub has to follow the feed itself. The tile is
    // looked up again, as a redraw may replace it.
    fx.run(feed().markAllRead(kStore));
    settle();
    EXPECT_EQ(tile(hub, "การแจ้งเตือน")->subtitle(),
              "สต็อกใกล้หมด · ใกล้หมดอายุ · เพิ่มสินค้าใหม่ · กะ · ใบเสร็จ");
}

TEST_F(AdminPageTest, AWorkspaceRoutePageFramesItselfInTheHub) {
    registerRoutePage(
        *fx.ctx, QStringLiteral("/till/history"),
        [](platform::EngineContext&, const platform::RouterState&) -> QWidget* {
            auto* body = new QWidget;
            // The object names let the test find the body and the button again after the workspace
            // has moved them into the hub.
            body->setObjectName(QStringLiteral("history_body"));
            PosWorkspaceOptions options;
            options.floatingActionButton = new QWidget;
            options.floatingActionButton->setObjectName(QStringLiteral("history_fab"));
            return new PosWorkspace(new PosChromeAppBar(QStringLiteral("ประวัติการขาย")), body,
                                    options);
        });
    signIn(StaffRole::owner);
    AdminPage* hub = open(QStringLiteral("/till/history"));
    ASSERT_TRUE(hub);
    auto* ws = qobject_cast<PosWorkspace*>(router().currentPage());
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->hubFramed());
    // The nesting runs from the workspace through the hub to the body: the page the router holds
    // is still the workspace, and the hub is built inside it around the content.
    EXPECT_TRUE(ws->isAncestorOf(hub));
    EXPECT_TRUE(hub->showsDetail());
    EXPECT_TRUE(hub->isAncestorOf(ws->findChild<QWidget*>(QStringLiteral("history_body"))));
    EXPECT_EQ(selectedEntries(hub), QStringList({"ประวัติการขาย"}));
    EXPECT_EQ(hub->findChildren<AdminPage*>().size(), 0);  // framed once
    // The floating button travels with the page into the framed area.
    QWidget* fab = ws->findChild<QWidget*>(QStringLiteral("history_fab"));
    ASSERT_TRUE(fab);
    EXPECT_EQ(fab->parentWidget(), ws->scaffold());
    // QRect::bottomRight lies one pixel inside the true edge, so adding 17 stands for a margin of
    // 16 from the right and bottom of the scaffold.
    EXPECT_EQ(fab->geometry().bottomRight() + QPoint(17, 17),
              QPoint(ws->scaffold()->width(), ws->scaffold()->height()));
}

TEST_F(AdminPageTest, APagePushedFromARoutePageKeepsTheHubAndItsMenu) {
    registerRoutePage(*fx.ctx, QStringLiteral("/till/history"),
                      [](platform::EngineContext&, const platform::RouterState&) -> QWidget* {
                          return new PosWorkspace(
                              new PosChromeAppBar(QStringLiteral("ประวัติการขาย")), new QWidget);
                      });
    signIn(StaffRole::owner);
    ASSERT_TRUE(open(QStringLiteral("/till/history")));
    // No parent is given, because pushPosFullScreen places the body in a new workspace, which the
    // checks below find as the top route's widget.
    auto* body = new QWidget;
    (void)pushPosFullScreen(router().currentPage(), QStringLiteral("รายละเอียดบิล"), body);
    settle();
    auto* pushed = qobject_cast<PosWorkspace*>(router().navigator()->currentRoute()->widget());
    ASSERT_TRUE(pushed);
    EXPECT_TRUE(pushed->hubFramed());
    // Searched within the pushed workspace, which has a hub of its own; the page helper could
    // return the one of the page beneath.
    AdminPage* hub = pushed->findChild<AdminPage*>();
    ASSERT_TRUE(hub);
    EXPECT_TRUE(hub->isVisible());
    EXPECT_TRUE(hub->showsDetail());
    EXPECT_TRUE(hub->isAncestorOf(body));
    // The push leaves the router's location alone, and the menu marks its entry by that location,
    // so the history entry stays lit under the detail page.
    EXPECT_EQ(selectedEntries(hub), QStringList({"ประวัติการขาย"}));
    EXPECT_EQ(router().location(), QStringLiteral("/till/history"));
}
