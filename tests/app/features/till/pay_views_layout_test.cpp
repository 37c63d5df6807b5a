/*
 * Pins the functions that size the pay sheet and word its short texts, without building a widget
 * or running an event loop. Several tables have rows on both sides of a limit, so a shifted
 * threshold shows up as a failed row.
 */
#include <gtest/gtest.h>

#include "app/features/till/pay/pay_sheet.h"
#include "app/features/till/pay/views/cash_keypad.h"
#include "app/features/till/pay/views/order_sidebar.h"
#include "app/features/till/pay/views/pay_main_panel.h"

using namespace korvanta;

namespace {

using Kind = PaySheetArrangement::Kind;

TEST(PayViewsLayout, PageArrangementForItsSize) {
    const struct {
        QSize size;
        Kind kind;
        int margin;
        // The sidebar's width when wide, its height when stacked, in whole pixels: 0.26 of 1248 is
        // 324.48, giving 324.
        int extent;
        bool dense;
    } cases[] = {
        {{1280, 800}, Kind::wide, 16, 324, false},   // 0.26 of the 1248 inside
        {{1920, 1080}, Kind::wide, 16, 340, false},  // capped
        {{900, 490}, Kind::wide, 16, 240, true},     // floored; short is dense
        {{700, 800}, Kind::compact, 8, 0, true},     // portrait
        {{1000, 460}, Kind::compact, 8, 0, true},    // short landscape
        {{599, 500}, Kind::compact, 8, 0, true},     // narrow
        {{700, 600}, Kind::stacked, 16, 110, true},  // 0.16 of 568 is below the floor
        {{771, 771}, Kind::stacked, 16, 118, true},  // square is not portrait
        {{772, 1000}, Kind::compact, 8, 0, true},
    };
    for (const auto& c : cases) {
        const PaySheetArrangement a = PaySheetArrangement::forSize(c.size);
        EXPECT_EQ(a.kind, c.kind) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(a.margin, c.margin) << c.size.width() << "x" << c.size.height();
        // Compact shows no sidebar, so the 0 in those rows is a filler and isn't compared.
        if (c.kind != Kind::compact)
            EXPECT_EQ(a.sidebarExtent, c.extent) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(a.dense, c.dense) << c.size.width() << "x" << c.size.height();
    }
}

TEST(PayViewsLayout, ControlsAndKeypadShareThePanel) {
    using A = PayControlsArrangement;
    // Neighbouring rows bracket the limits: at height 380 a width of 439 is too narrow for the
    // landscape row, at width 700 a height of 400 is too tall, and the plain column is lost
    // between 700 and 699.
    const struct {
        bool compact;
        QSize panel;
        A arrangement;
    } cases[] = {
        {true, {700, 380}, A::landscapeRow},  {true, {439, 380}, A::limitedColumn},
        {true, {380, 370}, A::limitedColumn}, {true, {700, 400}, A::limitedColumn},
        {false, {900, 700}, A::column},       {false, {900, 699}, A::limitedColumn},
        {true, {600, 900}, A::limitedColumn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(payControlsArrangement(c.compact, c.panel), c.arrangement)
            << c.compact << " " << c.panel.width() << "x" << c.panel.height();
    // The height less 258, but at least 0.35 of the height capped at 96: 700 - 258 = 442, while
    // 200 gives 70 because 200 - 258 is negative.
    EXPECT_EQ(payControlsHeightLimit(700), 442);
    EXPECT_EQ(payControlsHeightLimit(300), 96);  // min(105, 96) beats 42
    EXPECT_EQ(payControlsHeightLimit(200), 70);
}

TEST(PayViewsLayout, KeypadScrollsFixedCellsWhenTheGridIsShort) {
    const struct {
        int height;
        int confirm;
        int grid;
        bool scrolls;
    } cases[] = {
        {600, 72, 522, false},                         // capped at 72
        {500, 60, 434, false}, {300, 54, 240, false},  // cell 55.5
        {230, 54, 170, true},                          // cell 38
        {40, 54, 0, true},
    };
    // The grid gets what the button and a gap of 6 leave, with 0 as the floor: 500 - 60 - 6 = 434.
    // Four rows and three gaps of 6 make a cell (170 - 18) / 4 = 38 at height 230, which is too
    // low, so it scrolls.
    for (const auto& c : cases) {
        const CashKeypadGeometry g = CashKeypadGeometry::forHeight(c.height);
        EXPECT_EQ(g.confirmHeight, c.confirm) << c.height;
        EXPECT_EQ(g.gridHeight, c.grid) << c.height;
        EXPECT_EQ(g.scrolls, c.scrolls) << c.height;
    }
}

TEST(PayViewsLayout, CompactSidebarKeepsItsPartsAtTheirSize) {
    // A base of 500 is multiplied by the second argument, held between 1 and 2: 0.8 still gives
    // 500 and 3.0 gives 1000. A larger first argument, such as 640, wins.
    EXPECT_EQ(OrderSidebar::compactContentHeight(120, 1.0), 500);
    EXPECT_EQ(OrderSidebar::compactContentHeight(120, 0.8), 500);
    EXPECT_EQ(OrderSidebar::compactContentHeight(120, 1.5), 750);
    EXPECT_EQ(OrderSidebar::compactContentHeight(120, 3.0), 1000);
    EXPECT_EQ(OrderSidebar::compactContentHeight(640, 1.0), 640);
}

TEST(PayViewsLayout, SidebarStatusLine) {
    const struct {
        bool entry;
        double change;
        double remaining;
        const char* text;
        bool warn;
    } cases[] = {
        {false, 0, 100, "ยังไม่ได้กรอกยอด", true}, {true, 50, 0, "เงินทอน 50", false},
        {true, 0.5, 0, "เงินทอน 0.5", false},    {true, 0, 8, "ยังชำระไม่ครบ", true},
        {true, 0, 0, "รับครบแล้ว", false},
    };
    // A missing entry is reported before the unpaid 100. warn marks the two states in which the
    // bill isn't covered.
    for (const auto& c : cases) {
        const SidebarStatus s = sidebarStatus(c.entry, c.change, c.remaining);
        EXPECT_EQ(s.text, QString::fromUtf8(c.text));
        EXPECT_EQ(s.warn, c.warn) << c.text;
    }
}

TEST(PayViewsLayout, LineQuantityAndMemberLabel) {
    EXPECT_EQ(payLineQuantity(2), QStringLiteral("2"));
    EXPECT_EQ(payLineQuantity(1.5), QStringLiteral("1.5"));
    EXPECT_EQ(payLineQuantity(1250), QStringLiteral("1250"));
    // Two decimals at most, with the half rounded up.
    EXPECT_EQ(payLineQuantity(0.125), QStringLiteral("0.13"));

    PayMainPanelModel m;
    EXPECT_FALSE(m.hasMember());
    EXPECT_EQ(m.memberLabel(), QString());
    // A phone of blanks counts as absent, and points alone don't make a member. Points of 0 are
    // still printed, unlike points that aren't set.
    m.memberPhone = QStringLiteral("   ");
    m.memberPoints = 0;
    EXPECT_FALSE(m.hasMember());
    EXPECT_EQ(m.memberLabel(), QStringLiteral("แต้ม 0"));
    m.memberName = QStringLiteral(" สมชาย ");
    m.memberPhone = QStringLiteral("0812345678");
    m.memberPoints = 120;
    EXPECT_TRUE(m.hasMember());
    EXPECT_EQ(m.memberLabel(), QStringLiteral("สมชาย · 0812345678 · แต้ม 120"));
}

}  // namespace
