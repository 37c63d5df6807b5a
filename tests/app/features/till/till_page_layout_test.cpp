/*
 * Pins the till's layout rules through the pure functions tillLayoutFor and tillHeaderHeight, so
 * no window is needed. Each table sits on the limits where the answer flips: widths 600, 900 and
 * 1200, and a usable height of 600.
 */
#include <gtest/gtest.h>

#include "app/features/till/page/till_layout.h"

using namespace korvanta;

namespace {

struct LayoutCase {
    int w, h, padding;
    TillLayoutKind kind;
    bool bottomNavigation;
};

// 900 is the first desktop width and 599 the last with bottom navigation. At 599 x 640 with
// padding 30, 610 remain, so the layout is tall and keeps its navigation; at 599 x 590 it is short
// and has none, narrow as it is.
TEST(TillPageLayout, VariantByWindowAndPadding) {
    const LayoutCase cases[] = {
        // Short wins over width: (620 - 30) < 600.
        {1000, 620, 30, TillLayoutKind::shortCompact, false},
        {1000, 620, 0, TillLayoutKind::desktop, false},
        {900, 600, 0, TillLayoutKind::desktop, false},
        {899, 800, 0, TillLayoutKind::tallCompact, false},
        {599, 800, 0, TillLayoutKind::tallCompact, true},
        // The navigation looks at the full height, padding included.
        {599, 640, 30, TillLayoutKind::tallCompact, true},
        {599, 590, 0, TillLayoutKind::shortCompact, false},
        {1280, 800, 0, TillLayoutKind::desktop, false},
    };
    for (const LayoutCase& c : cases) {
        const TillLayout l = tillLayoutFor(QSize(c.w, c.h), c.padding, 1.0);
        EXPECT_EQ(l.kind, c.kind) << c.w << "x" << c.h << " V" << c.padding;
        EXPECT_EQ(l.bottomNavigation, c.bottomNavigation) << c.w << "x" << c.h;
    }
}

// Below 1200 the cart panel takes 0.30 of the width, held between 310 and 340, so 1100 gives 330
// untouched. From 1200 on it takes 0.32, up to 460.
TEST(TillPageLayout, DesktopSizesSwitchAt1200) {
    struct Case {
        int w;
        int header, logo, rail, panel, gap;
    };
    const Case cases[] = {
        {900, 72, 40, 68, 310, 4},                                 // 0.30 x 900 = 270, held at 310
        {1199, 72, 40, 68, 340, 4},                                // 359.7, held at 340
        {1200, 92, 52, 92, 384, 14},                               // 0.32 x 1200
        {1000, 72, 40, 68, 310, 4},                                // 300 -> 310
        {1100, 72, 40, 68, 330, 4},  {2000, 92, 52, 92, 460, 14},  // 640, held at 460
    };
    for (const Case& c : cases) {
        const TillLayout l = tillLayoutFor(QSize(c.w, 800), 0, 1.0);
        ASSERT_TRUE(l.isDesktop()) << c.w;
        EXPECT_EQ(l.compactSizes, c.w < 1200) << c.w;
        EXPECT_EQ(l.headerHeight, c.header) << c.w;
        EXPECT_EQ(l.logoSize, c.logo) << c.w;
        EXPECT_EQ(l.railWidth, c.rail) << c.w;
        EXPECT_EQ(l.cartPanelWidth, c.panel) << c.w;
        EXPECT_EQ(l.shelfGap, c.gap) << c.w;
    }
}

TEST(TillPageLayout, HeaderGrowsWithLargeTextAndNeverShrinks) {
    // 1.5 x (44 - 22) + 1.5 x (24 - 12) = 51 above the base at double text.
    EXPECT_EQ(tillHeaderHeight(false, 2.0), 92 + 51);
    EXPECT_EQ(tillHeaderHeight(true, 2.0), 72 + 51);
    // The extra height is rounded up: 15.3 becomes 16, so enlarged text is not cut by a fraction
    // of a pixel.
    EXPECT_EQ(tillHeaderHeight(true, 1.3), 72 + 16);  // 1.5 x 6.6 + 1.5 x 3.6 = 15.3
    for (qreal small : {1.0, 0.8, 0.5}) {
        EXPECT_EQ(tillHeaderHeight(false, small), 92) << small;
        EXPECT_EQ(tillHeaderHeight(true, small), 72) << small;
    }
    // 1280 is in the large size range, so the layout passes on 92 + 51 = 143.
    EXPECT_EQ(tillLayoutFor(QSize(1280, 800), 0, 2.0).headerHeight, 143);
}

}  // namespace
