#pragma once
// The display engine's shop settings: this device's copy of the profile of
// the shop session stored here, read at start and again after each idle
// snapshot (the till pushes one at every change of shop and after every
// sale). No cloud call and no session restore; an unreadable copy keeps
// what the engine holds, a removed session (signed out) the defaults.

#include <QCoro/QCoroFwd>
#include <QString>
#include <optional>

#include "app/domain/models/shop_settings.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The stored session's shop profile, from the two stored texts; none when
// either is missing or unreadable.
std::optional<ShopSettings> decodeDeviceShopSettings(const std::optional<QString>& sessionText,
                                                     const std::optional<QString>& profileText);

// Reads now and follows the engine's bridge.
void followDeviceShopSettings(platform::EngineContext& ctx);

}  // namespace korvanta
