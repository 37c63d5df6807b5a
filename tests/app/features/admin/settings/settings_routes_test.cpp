/*
 * Drives the app router through three settings paths and checks that each one lands on the page
 * with the expected object name. The pages are registered on the engine's context first, then a
 * signed-in session and a ready catalog go into the providers, and only after that is the router
 * read and its navigator shown. One router serves all the paths, so the later ones also cover
 * moving from one settings page to another.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/settings/online_order_settings_page.h"
#include "app/features/admin/settings/settings_customer_display_page.h"
#include "app/features/admin/settings/settings_service_fees_page.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/router.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

TEST(SettingsRoutesTest, EachPathShowsItsPageInsideTheHub) {
    registerBundledFonts();
    testing::EngineFixture fx;
    registerManagementHub(*fx.ctx);
    registerSettingsServiceFeesPage(*fx.ctx);
    registerSettingsCustomerDisplayPage(*fx.ctx);
    registerOnlineOrderSettingsPage(*fx.ctx);

    StoreSession s;
    s.storeId = QStringLiteral("0812345678");
    s.storeName = QStringLiteral("ร้านทดสอบ");
    s.staffId = QStringLiteral("s1");
    s.isAdmin = true;
    s.staffRole = StaffRole::owner;
    fx.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
    fx.ctx->providers().set(catalogReadyProvider, true);

    platform::Router& router = fx.ctx->providers().read(appRouterProvider);
    fx.ctx->attachTo(router.navigator());
    PosTheme::applyTo(router.navigator());
    router.navigator()->resize(1280, 800);
    router.navigator()->show();
    const struct {
        const char* path;
        const char* page;
    } routes[] = {
        {"/admin/settings/service-fees", "settings_service_fees_page"},
        {"/admin/settings/customer-display", "settings_customer_display_page"},
        {"/admin/settings/online-orders", "online_order_settings_page"},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.path);
        router.go(QLatin1String(r.path));
        // Work queued in one round can queue more, so the route gets three rounds of settling
        // before its page is read.
        for (int i = 0; i < 3; ++i) {
            fx.settle();
            QApplication::processEvents();
        }
        EXPECT_EQ(router.location(), QLatin1String(r.path));
        QWidget* page = router.currentPage();
        // An ASSERT, because the next line dereferences the page; a null page ends the whole test
        // and the remaining paths are not tried.
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QLatin1String(r.page));
    }
    router.navigator()->hide();
    fx.settle();
}

}  // namespace
}  // namespace korvanta
