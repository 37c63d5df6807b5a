#pragma once

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {
// Registers the pages of "/admin/settings/points" and "/admin/settings/coupons".
void registerLoyaltySettingsPages(platform::EngineContext& ctx);
}  // namespace korvanta
