/*
 * Checks the page shown where the platform dashboard used to be: which paths lead to it, who may
 * see it, and what its open, copy and back buttons do. The first test goes through the app router,
 * with the page registered in SetUp and the session written straight into the providers. The
 * second builds the page in a plain window with its own URL opener, so no browser starts. Both
 * call settle() after navigation or an open click, so that redirects and notices are in place
 * before they are checked.
 */
#include "app/features/superadmin/super_admin_moved_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

using namespace korvanta;

namespace {

class SuperAdminMovedPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        registerSuperAdminMovedPage(*fx.ctx);
    }
    // Lets queued work run while fx and its context still exist.
    void TearDown() override {
        fx.settle();
        QApplication::processEvents();
    }

    platform::Router& router() { return fx.ctx->providers().read(appRouterProvider); }
    void signIn() {
        auto session = std::make_shared<StoreSession>();
        session->storeId = QStringLiteral("0812345678");
        session->staffId = QStringLiteral("owner");
        fx.ctx->providers().set(sessionProvider, SessionPtr(session));
        fx.ctx->providers().set(catalogReadyProvider, true);
    }
    void go(const QString& path) {
        auto& r = router();
        r.navigator()->resize(1024, 768);
        r.navigator()->show();
        r.go(path);
        settle();
    }
    // One step can queue work for the next, hence several rounds. They add up to 5 x 10 = 50 ms of
    // virtual time, far below the 4000 ms a notice lasts, so a notice raised by a click is still
    // up afterwards.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            fx.settle();
            fx.time.advance(10);
            QApplication::processEvents();
        }
    }
    SuperAdminMovedPage* shown() {
        return qobject_cast<SuperAdminMovedPage*>(router().currentPage());
    }
    PosButton* button(QWidget* page, const char* name) {
        return page->findChild<PosButton*>(QLatin1String(name));
    }
    // Empty both when the window has no notice host and when the host shows nothing.
    std::optional<PosSnackBar> notice(QWidget* window) {
        auto* host = PosNoticeHost::forWindow(window);
        return host ? host->current() : std::nullopt;
    }

    korvanta::testing::EngineFixture fx;
};

}  // namespace

TEST_F(SuperAdminMovedPageTest, EveryPathBelowItShowsThePageOnlyWithAShopSession) {
    go(QStringLiteral("/superadmin/login"));
    EXPECT_EQ(router().location(), "/login");

    signIn();
    for (const char* path : {"/superadmin", "/superadmin/login", "/superadmin/shops/x"}) {
        SCOPED_TRACE(path);
        go(QLatin1String(path));
        EXPECT_EQ(router().location(), "/superadmin");
        SuperAdminMovedPage* page = shown();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("superadmin_title"))
                        ->text()
                        .contains(QStringLiteral("แดชบอร์ดแพลตฟอร์มย้ายไปเว็บไซต์แล้ว")));
        EXPECT_LE(page->findChild<QFrame*>(QStringLiteral("superadmin_card"))->width(),
                  SuperAdminMovedPage::kCardMaxWidth);
    }

    // Back to the shop's login, which a signed-in shop passes on to the boot page.
    button(shown(), "superadmin_back")->click();
    settle();
    EXPECT_EQ(router().location(), "/boot");
}

TEST_F(SuperAdminMovedPageTest, OpeningTheConsoleTellsWhereOnlyWhenItOpened) {
    QList<QUrl> opened;
    // The opener reads this by reference, so changing it alters the result of the next click on
    // the same page.
    bool accept = false;
    QWidget window;
    window.resize(800, 600);
    // The window owns the page. It is declared after opened and accept, so it is destroyed before
    // the locals that the opener refers to.
    auto* page = new SuperAdminMovedPage(
        *fx.ctx,
        [&](const QUrl& url) {
            opened.append(url);
            return accept;
        },
        &window);
    page->resize(800, 600);
    window.show();
    QApplication::processEvents();

    button(page, "superadmin_open")->click();
    settle();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://korvanta.app/platform/"))}));
    EXPECT_FALSE(notice(&window));

    accept = true;
    button(page, "superadmin_open")->click();
    settle();
    ASSERT_TRUE(notice(&window));
    EXPECT_EQ(notice(&window)->text, QStringLiteral("เปิด korvanta.app/platform ในเบราว์เซอร์"));
    EXPECT_EQ(notice(&window)->durationMs, 4000);

    // No settle() follows, so the clipboard and the notice have to be ready when click() returns.
    // The opening notice has not run out by then, so the copy notice must replace it.
    button(page, "superadmin_copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("https://korvanta.app/platform/"));
    ASSERT_TRUE(notice(&window));
    EXPECT_EQ(notice(&window)->text, QStringLiteral("คัดลอกลิงก์แล้ว"));
}
