/*
 * Joins the separately written features to one engine context, so that pages, actions and runtime
 * wrappers are known to it. The work is a single ordered run: catalog and shop-server hooks first,
 * then the till's shared state, then the loaders the catalog bootstrap calls, then the pages, and
 * the wrappers around the app last. Data passes between the steps only through the context, since
 * no call hands a result to the next. The first steps and the wrappers depend on their position.
 */
#include "app/shell/app_modules.h"

#include "app/features/admin/books/service_contacts_page.h"
#include "app/features/admin/books/tax_buyers_page.h"
#include "app/features/admin/expenses/admin_expenses_page.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/location/settings_location_page.h"
#include "app/features/admin/loyalty/loyalty_settings_pages.h"
#include "app/features/admin/members/admin_members_page.h"
#include "app/features/admin/members/member_sheets.h"
#include "app/features/admin/notifications/admin_notifications_page.h"
#include "app/features/admin/orders/admin_orders_page.h"
#include "app/features/admin/payments/settings_payments_page.h"
#include "app/features/admin/price_tag_form/price_tag_form_page.h"
#include "app/features/admin/price_tags/admin_price_tags_page.h"
#include "app/features/admin/printers/settings_printers_page.h"
#include "app/features/admin/products/admin_products_page.h"
#include "app/features/admin/products/pack_stock_page.h"
#include "app/features/admin/products/price_check_setup_page.h"
#include "app/features/admin/products/product_edit_page.h"
#include "app/features/admin/products/products_stock_hub_page.h"
#include "app/features/admin/products/stock_count_page.h"
#include "app/features/admin/products/stock_withdraw_page.h"
#include "app/features/admin/promotions/promotions_page.h"
#include "app/features/admin/reports/admin_expiry_report_page.h"
#include "app/features/admin/reports/admin_reports_page.h"
#include "app/features/admin/reports/admin_sales_dashboard_page.h"
#include "app/features/admin/reports/admin_sales_overview_page.h"
#include "app/features/admin/reports/admin_shop_report_page.h"
#include "app/features/admin/reports/admin_sunk_cost_page.h"
#include "app/features/admin/reports/coupon_report_page.h"
#include "app/features/admin/reports/sales_adjustment_summary_page.h"
#include "app/features/admin/reports/sales_profit_page.h"
#include "app/features/admin/reports/sales_tax_report_page.h"
#include "app/features/admin/reports/shop_services_report_page.h"
#include "app/features/admin/security/cloud_owner_pin_update.h"
#include "app/features/admin/settings/online_order_settings_page.h"
#include "app/features/admin/settings/settings_customer_display_page.h"
#include "app/features/admin/settings/settings_service_fees_page.h"
#include "app/features/admin/settings/settings_shop_page.h"
#include "app/features/admin/shop_server/shop_server_page.h"
#include "app/features/admin/sound/settings_sound_page.h"
#include "app/features/admin/staff/admin_staff_page.h"
#include "app/features/admin/support/system_support_page.h"
#include "app/features/admin/tax/accounting_share_page.h"
#include "app/features/admin/tax/purchase_tax_page.h"
#include "app/features/auth/boot_page.h"
#include "app/features/auth/join_shop_server_page.h"
#include "app/features/auth/login_page.h"
#include "app/features/auth/privacy/account_privacy_page.h"
#include "app/features/auth/register_shop_page.h"
#include "app/features/customer_display/customer_display_page.h"
#include "app/features/share/accounting_share_viewer_page.h"
#include "app/features/share/member_join_page.h"
#include "app/features/share/price_check_page.h"
#include "app/features/superadmin/super_admin_moved_page.h"
#include "app/features/till/actions/till_actions.h"
#include "app/features/till/counter/shop_services_page.h"
#include "app/features/till/counter/transfer_wizard_page.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/history/sales_history_sheet.h"
#include "app/features/till/returns/sale_return_page.h"
#include "app/features/till/shelf_order.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_page.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/flows/shop_server_join.h"
#include "app/shell/demo_daily_runtime.h"
#include "app/shell/system_runtime.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Meant to finish before the first page opens or a session starts. There is no handler here: an
// exception from one step leaves the function at once, and the steps after it are not carried out.
// To add a page, include its header and call its register function among the others, after the
// till's state and before the runtime wrappers.
void registerAppModules(platform::EngineContext& ctx) {
    // These two install hooks and not pages, and they come before the steps that set up state or
    // screens. Keep new hooks of this sort in the same place, ahead of the page list.
    installCatalogBootstrap(ctx);
    installShopServerHandOver(ctx);
    // Before any page reads the cart cell.
    registerTillModule(ctx);
    // Placed with the till's shared state and ahead of the till page registered further down, so
    // the held bills are set up by the time that page is.
    registerHeldBills(ctx);
    // Before the first sign-in or restored session.
    installShelfSessionReset(ctx);
    // This has to stay a reference: the loaders are written into the object kept by the provider
    // container, where the bootstrap reads them later. Assigning them to a copy would compile and
    // change nothing for the catalog.
    CatalogBootstrapLoads& loads = ctx.providers().read(catalogBootstrapLoadsProvider);
    // The catalog bootstrap reaches the two order loaders through these pointers, which are joined
    // up here, where the headers of both sides are included. Set them before a bootstrap can run,
    // and keep the signatures in step with the pointer types.
    loads.loadCategoryOrder = &loadCategoryOrder;
    loads.loadShelfOrder = &loadShelfOrder;
    // From here to the wrappers, each call registers one feature's pages, sheets or actions with
    // the context. The calls take nothing but ctx and pass nothing on, so a feature dropped from
    // this list still compiles and is simply not registered by this function.
    registerLoginPages(ctx);
    registerAccountPrivacyPage(ctx);
    registerRegisterShopPage(ctx);
    registerJoinShopServerPage(ctx);
    registerBootPage(ctx);
    registerTillActions(ctx);
    registerTillPage(ctx);
    registerShopServicesPage(ctx);
    registerTransferWizardPage(ctx);
    registerSaleReturnPage(ctx);
    registerSalesHistoryPage(ctx);
    registerManagementHub(ctx);
    registerAdminStaffPages(ctx);
    registerCloudOwnerPinUpdate(ctx);
    registerSettingsSoundPage(ctx);
    registerShopServerPage(ctx);
    registerLocationSettingsPages(ctx);
    registerPriceTagFormPage(ctx);
    registerAdminPriceTagsPage(ctx);
    registerSettingsPrintersPages(ctx);
    registerProductEditor(ctx);
    registerAdminProductsPage(ctx);
    registerAdminStockCountPage(ctx);
    registerAdminStockWithdrawPage(ctx);
    registerAdminPackStockPage(ctx);
    registerProductsStockHubPage(ctx);
    registerPriceCheckSetupPage(ctx);
    registerAdminExpiryReportPage(ctx);
    registerAdminSunkCostPage(ctx);
    registerLoyaltySettingsPages(ctx);
    registerPaymentSettingsPages(ctx);
    registerAdminMembersPage(ctx);
    registerMemberPointsSheet(ctx);
    registerPromotionsPage(ctx);
    registerSystemSupportPage(ctx);
    registerServiceContactsPages(ctx);
    registerTaxBuyersPage(ctx);
    registerAdminExpensesPage(ctx);
    registerAdminNotificationsPage(ctx);
    registerAdminOrdersPage(ctx);
    registerSuperAdminMovedPage(ctx);
    registerCustomerDisplayPage(ctx);
    registerSettingsServiceFeesPage(ctx);
    registerSettingsCustomerDisplayPage(ctx);
    registerSettingsShopPages(ctx);
    registerOnlineOrderSettingsPage(ctx);
    registerMemberJoinPage(ctx);
    registerPriceCheckPages(ctx);
    registerAccountingSharePage(ctx);
    registerPurchaseTaxPage(ctx);
    registerAccountingShareViewerPage(ctx);
    registerAdminReportsPage(ctx);
    registerAdminShopReportPage(ctx);
    registerAdminShopServicesReportPage(ctx);
    registerAdminSalesProfitPage(ctx);
    registerAdminCouponReportPage(ctx);
    registerSalesAdjustmentSummaryPage(ctx);
    registerAdminSalesTaxReportPage(ctx);
    registerAdminSalesOverviewPage(ctx);
    registerAdminSalesDashboardPage(ctx);
    // Wrappers apply innermost first: the demo banner sits outside the
    // system runtime.
    registerSystemRuntime(ctx);
    // Stays the last call, after the system runtime: the wrapper registered later ends up outside.
    // Swapping the two would put the demo banner inside the system runtime, and a wrapper added
    // after this line would enclose them both.
    registerDemoDailyRuntime(ctx);
}

}  // namespace korvanta
