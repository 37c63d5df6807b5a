#pragma once
// Signing the shop out of this device: the till's cart is emptied (no grace
// period, no sound), the session and the catalog-ready flag are cleared and
// the stored session is removed. Returns at once; the removal finishes in
// the background.

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

void signOutShop(platform::EngineContext& ctx);

}  // namespace korvanta
