#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/services/routing/app_router_cell.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::platform::Navigator;
using korvanta::platform::RouterState;

namespace {

SessionPtr session(std::optional<StaffPermissionSet> rights = allStaffPermissions()) {
    StoreSession s;
    s.storeId = QStringLiteral("0812345678");
    s.staffId = QStringLiteral("owner");
    s.permissions = std::move(rights);
    return std::make_shared<const StoreSession>(s);
}

QString pageName(QWidget* page) {
    if (!page) return QStringLiteral("<none>");
    const QVariant name = page->property("korvanta_page_name");
    return name.isValid() ? name.toString() : page->objectName();
}

class AppRouterTest : public ::testing::Test {
protected:
    platform::Router& router() {
        auto& r = fx.ctx->providers().read(appRouterProvider);
        r.navigator()->resize(800, 600);
        return r;
    }
    void signIn(std::optional<StaffPermissionSet> rights = allStaffPermissions()) {
        fx.ctx->providers().set(sessionProvider, session(std::move(rights)));
        fx.ctx->providers().set(catalogReadyProvider, true);
        fx.settle();
    }
    // The page shown for location, and where it ended.
    std::pair<QString, QString> open(const QString& location) {
        router().go(location);
        return {router().location(), pageName(router().currentPage())};
    }
    korvanta::testing::EngineFixture fx;
};

}  // namespace

TEST(CustomerDisplayLaunchTest, TheTrimmedNameIsTheWholeDisplayRoute) {
    const std::pair<const char*, bool> cases[] = {
        {"/customer-display", true},
        {"  /customer-display \n", true},
        {"/x/customer-display", false},
        {"/admin/settings/customer-display", false},
        {"/customer-display/", false},
        {"/customer-displays", false},
        {"", false},
        {"/", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(isCustomerDisplayLaunch(QString::fromLatin1(name)), expected) << name;
}

TEST_F(AppRouterTest, StartsAtLoginOrAtTheCustomerDisplay) {
    EXPECT_EQ(router().location(), "/login");
    EXPECT_EQ(pageName(router().currentPage()), "LoginPage");

    korvanta::testing::EngineFixture second(fx);
    second.ctx->set(std::make_shared<PlatformInitialRoute>(
        PlatformInitialRoute{QStringLiteral(" /customer-display")}));
    auto& display = second.ctx->providers().read(appRouterProvider);
    EXPECT_EQ(display.location(), "/customer-display");
    EXPECT_EQ(pageName(display.currentPage()), "CustomerDisplayPage");
}

TEST_F(AppRouterTest, ChangesOfTheCellsMoveTheRouterWithoutANavigationCall) {
    auto& r = router();
    fx.ctx->providers().set(sessionProvider, session());
    fx.settle();
    EXPECT_EQ(r.location(), "/boot");  // a restored session passes through the boot page

    fx.ctx->providers().set(catalogReadyProvider, true);
    r.go(QStringLiteral("/admin/members"));
    EXPECT_EQ(r.location(), "/admin/members");

    // Sign-out while on a management page.
    fx.ctx->providers().set(sessionProvider, SessionPtr());
    fx.ctx->providers().set(catalogReadyProvider, false);
    fx.settle();
    EXPECT_EQ(r.location(), "/login");
    EXPECT_EQ(pageName(r.currentPage()), "LoginPage");

    // No roster is known: the rights are the session's own; losing one leaves its page.
    signIn();
    r.go(QStringLiteral("/admin/members"));
    StaffPermissionSet fewer = allStaffPermissions();
    fewer.erase(StaffPermission::members);
    fx.ctx->providers().set(sessionProvider, session(fewer));
    fx.settle();
    EXPECT_EQ(r.location(), "/till");
}

TEST_F(AppRouterTest, AnInstalledRightsSourceIsReadAndFollowed) {
    StaffPermissionSet rights = allStaffPermissions();
    std::function<void()> changed;
    AppRouterSetup setup;
    setup.permissions = StaffPermissionsSource{[&rights] { return rights; },
                                               [&changed](std::function<void()> fn) {
                                                   changed = std::move(fn);
                                                   return platform::Subscription();
                                               }};
    fx.ctx->set(std::make_shared<AppRouterSetup>(setup));
    signIn(std::nullopt);
    auto& r = router();
    r.go(QStringLiteral("/admin/reports/sales"));
    EXPECT_EQ(r.location(), "/admin/reports/sales");
    rights = defaultStaffPermissions(StaffRole::cashier);
    ASSERT_TRUE(changed);
    changed();
    fx.settle();
    EXPECT_EQ(r.location(), "/till");
}

TEST_F(AppRouterTest, EveryRouteOfTheTableShowsItsPage) {
    signIn();
    for (const RouteTableEntry& e : routeTableEntries()) {
        QString location = e.pattern;
        location.replace(QStringLiteral(":storePhone"), QStringLiteral("0812345678"))
            .replace(QStringLiteral(":kind"), QStringLiteral("daily"))
            .replace(QRegularExpression(QStringLiteral(":[A-Za-z]+")), QStringLiteral("abc"));
        const bool signInPath =
            e.page == "LoginPage" || e.page == "RegisterShopPage" || e.page == "JoinShopServerPage";
        fx.ctx->providers().set(sessionProvider, signInPath ? SessionPtr() : session());
        const auto [at, page] = open(location);
        if (e.page.isEmpty()) continue;  // the empty boxes; their redirects are below
        EXPECT_EQ(at, location) << e.pattern.toStdString();
        EXPECT_EQ(page, e.page) << e.pattern.toStdString();
    }
}

TEST_F(AppRouterTest, RouteRulesOfTheTable) {
    signIn();
    struct Case {
        const char* location;
        const char* endsAt;
        const char* page;
    };
    const Case cases[] = {
        {"/0812345678", "/0812345678", "PriceCheckPage"},
        {"/0812345678/", "/0812345678", "PriceCheckPage"},
        {"/12345", "/boot", "BootLoadingPage"},  // "/login", then signed in: "/boot"
        {"/admin/customer-after-sales", "/till/history", "SalesHistoryPage"},
        {"/admin/settings", "/admin", "route_empty_box"},
        {"/admin/settings/printers", "/admin/settings/printers", "SettingsPrintersPage"},
        {"/admin/price-tags/printer", "/admin/price-tags/printer", "sticker-printer"},
        {"/till/nothing", "/till/nothing", "not_found_page"},
    };
    for (const Case& c : cases) {
        const auto [at, page] = open(QString::fromLatin1(c.location));
        EXPECT_EQ(at, c.endsAt) << c.location;
        EXPECT_EQ(page, c.page) << c.location;
    }
    // History opens above the till: back goes to the till.
    router().go(QStringLiteral("/till/history"));
    router().pop();
    EXPECT_EQ(router().location(), "/till");
}

TEST_F(AppRouterTest, RegisteredPagesAndTheHubFrameReplaceTheStandIns) {
    QStringList told;
    registerRoutePage(*fx.ctx, QStringLiteral("/admin/reports/detail/:kind"),
                      [](platform::EngineContext&, const RouterState& s) {
                          auto* w = new QLabel(s.pathParameter(QStringLiteral("kind")));
                          w->setObjectName(QStringLiteral("report"));
                          return w;
                      });
    registerAdminFrame(*fx.ctx, {[](platform::EngineContext&, Navigator* detail) {
                                     auto* frame = new QWidget;
                                     frame->setObjectName(QStringLiteral("hub"));
                                     (new QVBoxLayout(frame))->addWidget(detail);
                                     return frame;
                                 },
                                 [&told](QWidget*, bool showDetail, const RouterState& s) {
                                     told << s.path + (showDetail ? " detail" : " tiles");
                                 }});
    EXPECT_THROW(
        registerRoutePage(*fx.ctx, QStringLiteral("/admin/nothing"),
                          [](platform::EngineContext&, const RouterState&) { return new QWidget; }),
        platform::ArgumentError);
    signIn();
    auto& r = router();
    r.go(QStringLiteral("/admin/reports/detail/receipts"));
    auto* report = qobject_cast<QLabel*>(r.currentPage());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text(), "receipts");
    EXPECT_EQ(r.navigator()->topPage()->widget()->objectName(), "hub");
    r.go(QStringLiteral("/admin"));
    r.go(QStringLiteral("/admin/members"));
    EXPECT_EQ(told, QStringList({"/admin/reports/detail/receipts detail", "/admin tiles",
                                 "/admin/members detail"}));
}

TEST_F(AppRouterTest, WorkspacePagesByName) {
    RouterState state;
    state.location = state.path = QStringLiteral("/admin/staff");
    std::unique_ptr<QWidget> staff(workspacePage(*fx.ctx, QStringLiteral("AdminStaffPage"), state));
    EXPECT_EQ(pageName(staff.get()), "AdminStaffPage");
    try {
        workspacePage(*fx.ctx, QStringLiteral("LoginPage"), state);  // a plain route's page
        ADD_FAILURE() << "no error";
    } catch (const platform::ArgumentError& e) {
        EXPECT_EQ(e.message(), "name: Unknown workspace page");
    }
    QStringList expected{"AdminPage",
                         "sticker-printer",
                         "AdminShopReportPage",
                         "AccountingSharePage",
                         "AdminCouponReportPage",
                         "AdminExpensesPage",
                         "AdminExpiryReportPage",
                         "AdminMembersPage",
                         "AdminNotificationsPage",
                         "AdminOrdersPage",
                         "AdminPackStockPage",
                         "AdminPriceTagsPage",
                         "AdminProductsPage",
                         "AdminPurchaseTaxPage",
                         "AdminReportsPage",
                         "AdminSalesDashboardPage",
                         "AdminSalesOverviewPage",
                         "AdminSalesProfitPage",
                         "AdminSalesTaxReportPage",
                         "AdminServiceContactsPage",
                         "AdminShopServicesReportPage",
                         "AdminStaffPage",
                         "AdminStockCountPage",
                         "AdminStockWithdrawPage",
                         "AdminSunkCostPage",
                         "AdminTaxBuyersPage",
                         "OnlineOrderSettingsPage",
                         "PriceCheckSetupPage",
                         "ProductsStockHubPage",
                         "PromotionsPage",
                         "SalesAdjustmentSummaryPage",
                         "SalesHistoryPage",
                         "SettingsCouponPage",
                         "SettingsCouriersPage",
                         "SettingsCustomerDisplayPage",
                         "SettingsEdcPage",
                         "SettingsLocationPage",
                         "SettingsPaymentsPage",
                         "SettingsPointsPage",
                         "SettingsPriceTagFormPage",
                         "SettingsPrintersPage",
                         "SettingsPromptPayPage",
                         "SettingsServiceFeesPage",
                         "SettingsShopPage",
                         "SettingsSoundPage",
                         "SettingsTaxPage",
                         "ShopServerPage",
                         "ShopServicesPage",
                         "SystemSupportPage",
                         "TillPage"};
    QStringList known = workspacePageNames();
    expected.sort();
    known.sort();
    EXPECT_EQ(known, expected);
}
