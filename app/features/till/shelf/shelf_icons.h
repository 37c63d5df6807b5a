#pragma once
// Glyphs of the icon font that only the shelf, its tiles and the category
// strip draw.

#include "app/core/ui/material_icons.h"

namespace korvanta {

inline constexpr MaterialIcon kShelfAddIcon = MaterialIcon(0xE145);
inline constexpr MaterialIcon kShelfRemoveIcon = MaterialIcon(0xE15B);
inline constexpr MaterialIcon kShelfEditIcon = MaterialIcon(0xE3C9);
inline constexpr MaterialIcon kShelfStarIcon = MaterialIcon(0xE838);
inline constexpr MaterialIcon kShelfChevronLeftIcon = MaterialIcon(0xE5CB);
inline constexpr MaterialIcon kShelfArrowForwardIcon = MaterialIcon(0xE5C8);
inline constexpr MaterialIcon kShelfMoveIcon = MaterialIcon(0xE89F);
inline constexpr MaterialIcon kShelfGridIcon = MaterialIcon(0xE9B0);
inline constexpr MaterialIcon kShelfImageIcon = MaterialIcon(0xE3F4);

}  // namespace korvanta
