/*
 * Answers whether a shop's records stay on this device, asking first the demo rule and then the
 * scope kept in the engine.
 */
#include "app/core/shop_scope/shop_sync_reach.h"

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "platform/state/engine_context.h"

namespace korvanta {

bool shopNeverSyncs(platform::EngineContext& ctx, const QString& storeId) {
    // A blank id names no shop, so nothing is promised for it.
    if (storeId.trimmed().isEmpty()) return false;
    if (DemoShop::isDemo(storeId)) return true;
    const LocalShopCloudScope* scope = ctx.find<LocalShopCloudScope>();
    return scope && scope->isKnownDeviceOnly(storeId);
}

}  // namespace korvanta
