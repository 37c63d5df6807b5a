#pragma once
// Glyphs of the icon font the cart pieces draw that the kit has no name for.

#include "app/core/ui/material_icons.h"

namespace korvanta::cart_icons {

inline constexpr MaterialIcon qrCode = MaterialIcon(0xEF6B);
inline constexpr MaterialIcon shoppingCart = MaterialIcon(0xE8CC);
inline constexpr MaterialIcon shoppingBag = MaterialIcon(0xF1CC);
inline constexpr MaterialIcon add = MaterialIcon(0xE145);
inline constexpr MaterialIcon remove = MaterialIcon(0xE15B);
inline constexpr MaterialIcon giftCard = MaterialIcon(0xE8F6);
inline constexpr MaterialIcon history = MaterialIcon(0xE889);
inline constexpr MaterialIcon arrowDropDown = MaterialIcon(0xE5C5);
inline constexpr MaterialIcon cancel = MaterialIcon(0xE5C9);

}  // namespace korvanta::cart_icons
