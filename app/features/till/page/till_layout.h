#pragma once
// Which till layout a window gets and the sizes of its parts. A pure rule
// over the window size, the system padding at top and bottom and the text
// scale, so it can be checked without a window.

#include <QSize>
#include <QtGlobal>

namespace korvanta {

enum class TillLayoutKind { desktop, tallCompact, shortCompact };

struct TillLayout {
    TillLayoutKind kind = TillLayoutKind::desktop;
    // Desktop below 1200 wide: the smaller header, rail and cart panel.
    bool compactSizes = false;
    // Desktop only; 0 in the compact layouts.
    int headerHeight = 0;
    int logoSize = 0;
    int railWidth = 0;
    int cartPanelWidth = 0;
    // Between the strip and the shelf.
    int shelfGap = 0;
    // Tall compact only, and only on a narrow but tall window.
    bool bottomNavigation = false;

    bool isDesktop() const { return kind == TillLayoutKind::desktop; }
    bool operator==(const TillLayout&) const = default;
};

// window: the logical size; systemPadding: the system bars at top and
// bottom together (0 on the desktop); textScale: the kit's text scale.
TillLayout tillLayoutFor(QSize window, int systemPadding, qreal textScale);

// max(base, base + 1.5 x (S22 - 22) + 1.5 x (S12 - 12)), S the scaled sizes.
int tillHeaderHeight(bool compactSizes, qreal textScale);

}  // namespace korvanta
