/*
 * Passes the load on with the engine held since construction; the qualified name is needed because
 * the method hides the free function it calls.
 */
#include "app/services/settings/shop_settings_hydration_cell.h"

#include "app/services/settings/shop_settings_hydration.h"

namespace korvanta {

QCoro::Task<ShopSettings> EngineShopSettingsHydration::hydrateShopSettings(
    StoreSession session, ShopSettingsAuthorize authorize, bool requireCloudSuccess) {
    ShopSettings loaded = co_await korvanta::hydrateShopSettings(
        ctx_, std::move(session), std::move(authorize), requireCloudSuccess);
    co_return loaded;
}

}  // namespace korvanta
