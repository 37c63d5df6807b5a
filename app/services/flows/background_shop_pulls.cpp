/*
 * Routes a record family to the pull of the store that keeps it and waits for that pull to end.
 * Some stores are reached through the context or its providers, others through static functions
 * that take the context. Nothing is kept between calls, so the order and overlap of the pulls are
 * up to the caller.
 */
#include "app/services/flows/background_shop_pulls.h"

#include "app/services/books/after_sales_store.h"
#include "app/services/books/expense_store.h"
#include "app/services/books/service_contact_store.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/shop_category_order_store.h"
#include "app/services/catalog/shop_shelf_order_store.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "app/services/members/member_store.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/shift/shift_store.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/tax/tax_buyer_store.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Each handled case ends in co_return, so the log line after the switch is reached only through
// default. For couriers, say, the courier store's pull is awaited, its result dropped and nothing
// logged here. An exception thrown by a store is not caught and reaches whoever awaits this task.
QCoro::Task<void> ShopBackgroundPulls::pullFromCloud(BackgroundShopPull which, QString storeId) {
    platform::EngineContext& ctx = ctx_;
    switch (which) {
        case BackgroundShopPull::members:
            co_await ctx.get<MemberStore>().pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::shifts:
            co_await ctx.providers().read(shiftStoreProvider).pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::shelfOrder:
            co_await ShopShelfOrderStore::pullFromCloud(ctx, storeId);
            co_return;
        case BackgroundShopPull::categoryOrder:
            co_await ShopCategoryOrderStore::pullFromCloud(ctx, storeId);
            co_return;
        case BackgroundShopPull::notifications:
            co_await ctx.providers().read(notificationStoreProvider).pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::taxBuyers:
            co_await ctx.providers().read(taxBuyerStoreProvider).pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::serviceContacts:
            co_await ctx.providers().read(serviceContactStoreProvider).pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::expenses:
            co_await ctx.providers().read(expenseStoreProvider).pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::afterSales:
            co_await ctx.providers().read(afterSalesStoreProvider).pullFromCloud(storeId);
            co_return;
        case BackgroundShopPull::couriers:
            co_await DeliveryCourierStore::pullFromCloud(ctx, storeId);
            co_return;
        case BackgroundShopPull::stockWithdraw:
            co_await ctx.providers().read(stockWithdrawStoreProvider).pullFromCloud(storeId);
            co_return;
        // A family added to the enum compiles without a case of its own and ends up here, with a
        // log line and no pull, until a case is added above.
        default:
            break;
    }
    platform::debugLog(
        QStringLiteral("BackgroundShopPulls not available yet: ") +
        QString::fromLatin1(platform::json::enumName(which, kBackgroundShopPullNames)));
}

}  // namespace korvanta
