#pragma once
// The fixed, harmless identity of the demo shop, laid over any settings
// value that belongs to it, whatever a profile, a cloud copy or a settings
// screen holds.

#include <QString>

#include "app/domain/models/shop_settings.h"

namespace korvanta {

// The value unchanged unless its storeId is a demo id; else the demo name,
// sample address and branch, no logo, images, location, drawer kick or LINE
// data, and the built-in channels with only cash enabled.
ShopSettings protectDemoProfile(const ShopSettings& settings);

// Fresh settings of a demo shop, protected.
ShopSettings demoDefaultSettings(const QString& storeId);

}  // namespace korvanta
