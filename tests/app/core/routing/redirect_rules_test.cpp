#include "app/core/routing/redirect_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/routing/route_table.h"
#include "support/engine_fixture.h"
#include "support/whole_text.h"

using namespace korvanta;

namespace {

RedirectInputs signedOut() { return {}; }
RedirectInputs notReady() { return {true, false, allStaffPermissions()}; }
RedirectInputs owner() { return {true, true, allStaffPermissions()}; }
RedirectInputs cashier() { return {true, true, defaultStaffPermissions(StaffRole::cashier)}; }
RedirectInputs noRights() { return {true, true, {}}; }

}  // namespace

TEST(RedirectRulesTest, RulesApplyInOrder) {
    struct Case {
        const char* what;
        RedirectInputs in;
        const char* path;
        const char* to;  // "" = stay
    };
    const Case cases[] = {
        // Signed out: only sign-in and public paths are open.
        {"out", signedOut(), "/admin/members", "/login"},
        {"out", signedOut(), "/superadmin/x", "/superadmin"},
        {"out", signedOut(), "/superadmin", "/login"},
        {"out", signedOut(), "/boot", "/login"},
        {"out", signedOut(), "/till", "/login"},
        {"out", signedOut(), "/", "/login"},
        {"out", signedOut(), "/login", ""},
        {"out", signedOut(), "/register-shop", ""},
        {"out", signedOut(), "/join-shop-server", ""},
        {"out", signedOut(), "/0812345678", ""},
        {"out", signedOut(), "/0812345678/", ""},
        {"out", signedOut(), "/081234567", "/login"},
        {"out", signedOut(), "/1812345678", "/login"},
        {"out", signedOut(), "/customer-display", ""},
        {"out", signedOut(), "/customer-display/x", "/login"},
        {"out", signedOut(), "/share/tax", ""},
        {"out", signedOut(), "/share/tax/tok", ""},
        {"out", signedOut(), "/price-check/0812345678", ""},
        {"out", signedOut(), "/p/abc", ""},
        {"out", signedOut(), "/m/0812345678", ""},
        {"out", signedOut(), "/pp/abc", "/login"},
        // Signed in, catalog not loaded: through "/boot" unless open anyway.
        {"not ready", notReady(), "/till", "/boot"},
        {"not ready", notReady(), "/admin/settings", "/boot"},
        {"not ready", notReady(), "/boot", ""},
        {"not ready", notReady(), "/p/abc", ""},
        {"not ready", notReady(), "/customer-display", ""},
        {"not ready", notReady(), "/login", "/boot"},
        {"not ready", notReady(), "/superadmin/deep", "/superadmin"},
        // Signed in and ready.
        {"owner", owner(), "/login", "/boot"},
        {"owner", owner(), "/register-shop", "/boot"},
        {"owner", owner(), "/join-shop-server", "/boot"},
        {"owner", owner(), "/till", ""},
        {"owner", owner(), "/superadmin", ""},
        {"owner", owner(), "/admin/settings", "/admin"},
        {"owner", owner(), "/admin/settings/shop", ""},
        {"owner", owner(), "/admin/reports/sales", ""},
        {"cashier", cashier(), "/admin/reports/sales", "/till"},
        {"cashier", cashier(), "/admin/reports", "/till"},
        {"cashier", cashier(), "/admin", ""},
        {"no rights", noRights(), "/admin/members", "/till"},
        {"no rights", noRights(), "/admin/settings/customer-display", "/till"},
        {"no rights", noRights(), "/admin", ""},
        {"no rights", noRights(), "/till", ""},
    };
    for (const Case& c : cases) {
        const auto to = appRedirect(QString::fromLatin1(c.path), c.in);
        EXPECT_EQ(to.value_or(QString()), QString::fromLatin1(c.to)) << c.what << " " << c.path;
    }
}

TEST(RedirectRulesTest, ShopPhonePathsAreWholeTexts) {
    using korvanta::testing::visible;
    const QString phone = QStringLiteral("0812345678");
    korvanta::testing::EngineFixture f;
    const std::vector<platform::RouteDef> routes = appRoutes(*f.ctx);
    const auto route = std::find_if(routes.begin(), routes.end(), [](const platform::RouteDef& d) {
        return d.path == QLatin1String("/:storePhone");
    });
    ASSERT_NE(route, routes.end());
    ASSERT_TRUE(route->redirect);
    const auto routeRedirectFor = [&](const QString& storePhone) {
        platform::RouterState s;
        s.pathParameters.insert(QStringLiteral("storePhone"), storePhone);
        return route->redirect(s).value_or(QString());
    };

    EXPECT_TRUE(isPublicPath(QLatin1Char('/') + phone));
    EXPECT_EQ(routeRedirectFor(phone), QString());
    for (const QString& form : korvanta::testing::strayEdgeForms(phone)) {
        const QString path = QLatin1Char('/') + form;
        EXPECT_FALSE(isPublicPath(path)) << visible(path);
        EXPECT_EQ(appRedirect(path, signedOut()), QStringLiteral("/login")) << visible(path);
        EXPECT_EQ(routeRedirectFor(form), QStringLiteral("/login")) << visible(form);
    }
}

TEST(RedirectRulesTest, EachAdminPathNeedsItsOwnRight) {
    // Holding every right but the one a page needs is not enough.
    for (const auto& [path, right] : std::initializer_list<std::pair<const char*, StaffPermission>>{
             {"/admin/members", StaffPermission::members},
             {"/admin/settings/points", StaffPermission::pointsSettings},
             {"/admin/purchase-tax", StaffPermission::expenses},
             {"/admin/price-tags/printer", StaffPermission::products},
         }) {
        RedirectInputs in = owner();
        EXPECT_FALSE(appRedirect(QString::fromLatin1(path), in)) << path;
        in.permissions.erase(right);
        EXPECT_EQ(appRedirect(QString::fromLatin1(path), in), "/till") << path;
    }
}
