/*
 * Builds the function objects through which the hydration reaches the shop profile and the receipt
 * coupons, bound to the engine of the cell that creates them. Nothing is cached or caught here, so
 * an error reaches whoever awaits the task.
 */
#include "app/services/settings/shop_settings_loaders.h"

#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

QCoro::Task<void> loadCouponSettings(platform::EngineContext& ctx, QString storeId) {
    co_await ReceiptCouponStore::loadSettings(ctx, std::move(storeId));
}

}  // namespace

// The closures capture only the engine, which outlives its cells; the
// coroutines get everything else as parameters.
std::shared_ptr<ShopProfileLoader> createShopProfileLoader(platform::Ref& ref) {
    platform::EngineContext& engine = ref.engine();
    return std::make_shared<ShopProfileLoader>(
        [&engine](StoreSession session, bool requireCloudSuccess) {
            // Only the shop's id and name are taken from the session. The lambda is no coroutine
            // itself: it returns the store's task.
            return ShopProfileStore::loadOrRecover(engine, session.storeId, session.storeName,
                                                   requireCloudSuccess);
        });
}

std::shared_ptr<ShopReceiptCouponLoader> createShopReceiptCouponLoader(platform::Ref& ref) {
    platform::EngineContext& engine = ref.engine();
    return std::make_shared<ShopReceiptCouponLoader>(
        [&engine](QString storeId) { return loadCouponSettings(engine, std::move(storeId)); });
}

}  // namespace korvanta
