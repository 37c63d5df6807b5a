/*
 * Binds two settings paths to factories that build a new page from the engine context on each
 * call. The router state is ignored, and the page is given no parent here, so placing it is left
 * to the route code.
 */
#include "app/features/admin/loyalty/loyalty_settings_pages.h"

#include "app/core/routing/route_table.h"
#include "app/features/admin/loyalty/settings_coupon_page.h"
#include "app/features/admin/loyalty/settings_points_page.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void registerLoyaltySettingsPages(platform::EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/admin/settings/points"),
        [](platform::EngineContext& engine, const platform::RouterState&) -> QWidget* {
            return new SettingsPointsPage(engine);
        });
    registerRoutePage(
        ctx, QStringLiteral("/admin/settings/coupons"),
        [](platform::EngineContext& engine, const platform::RouterState&) -> QWidget* {
            return new SettingsCouponPage(engine);
        });
}

}  // namespace korvanta
