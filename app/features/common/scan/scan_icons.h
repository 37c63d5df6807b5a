#pragma once
// Glyphs of the icon font that only the scan controls draw.

#include "app/core/ui/material_icons.h"

namespace korvanta {

inline constexpr MaterialIcon kFlashOnIcon = MaterialIcon(0xE3E7);
inline constexpr MaterialIcon kFlashOffIcon = MaterialIcon(0xE3E6);
inline constexpr MaterialIcon kSwitchCameraIcon = MaterialIcon(0xE41E);
inline constexpr MaterialIcon kQrScannerIcon = MaterialIcon(0xF206);

}  // namespace korvanta
