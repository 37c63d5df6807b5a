/*
 * Picks a till layout from plain numbers, with no widget involved. Width and usable height choose
 * the kind first; only the desktop kind then gets header, rail and cart panel sizes.
 */
#include "app/features/till/page/till_layout.h"

#include <QtMath>
#include <algorithm>

namespace korvanta {

// At scale 1.5 the growth is 16.5 + 9 = 25.5, so 72 becomes 97.5 and rounds up to 98. Scales below
// 1 keep the base.
int tillHeaderHeight(bool compactSizes, qreal textScale) {
    const qreal base = compactSizes ? 72 : 92;
    const qreal grown = base + 1.5 * (22 * textScale - 22) + 1.5 * (12 * textScale - 12);
    // A hair below a whole pixel is float noise, not a pixel more.
    return qCeil(std::max(base, grown) - 1e-9);
}

TillLayout tillLayoutFor(QSize window, int systemPadding, qreal textScale) {
    const int w = window.width();
    const int h = window.height();
    const bool isShort = (h - systemPadding) < 600;
    TillLayout l;
    if (w >= 900 && !isShort) {
        l.kind = TillLayoutKind::desktop;
        l.compactSizes = w < 1200;
        l.headerHeight = tillHeaderHeight(l.compactSizes, textScale);
        l.logoSize = l.compactSizes ? 40 : 52;
        l.railWidth = l.compactSizes ? 68 : 92;
        // Width 1000 gives 300, raised to 310; width 1500 gives 480, cut to 460.
        const qreal panel = l.compactSizes ? std::clamp(0.30 * w, 310.0, 340.0)
                                           : std::clamp(0.32 * w, 340.0, 460.0);
        l.cartPanelWidth = qRound(panel);
        l.shelfGap = l.compactSizes ? 4 : 14;
        return l;
    }
    l.kind = isShort ? TillLayoutKind::shortCompact : TillLayoutKind::tallCompact;
    l.shelfGap = 8;
    // The full height decides, padding included.
    l.bottomNavigation = !isShort && w < 600 && h >= 600;
    return l;
}

}  // namespace korvanta
