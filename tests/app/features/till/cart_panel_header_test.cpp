// The header row: two groups pushed apart, and a row too wide for its width
// built again at a uniform smaller scale instead of clipping.

#include <gtest/gtest.h>

#include <QApplication>

#include "app/features/till/cart/cart_header_actions_layout.h"

namespace korvanta {
namespace {

// A group whose natural size is w x 40 at scale 1.
CartHeaderActionsLayout::GroupBuilder group(int w, QList<qreal>* scales) {
    return [w, scales](qreal s) {
        scales->append(s);
        auto* g = new QWidget;
        g->setFixedSize(int(w * s), int(40 * s));
        return g;
    };
}

TEST(CartHeaderActionsLayout, PushesTheGroupsApartOrShrinksTheWholeRow) {
    QList<qreal> built;
    CartHeaderActionsLayout row(group(150, &built), group(100, &built));
    EXPECT_EQ(row.sizeHint(), QSize(150 + CartHeaderActionsLayout::kMinGap + 100, 40));
    row.show();

    row.resize(400, 40);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(row.scale(), 1);
    EXPECT_EQ(row.leading()->geometry().left(), 0);
    EXPECT_EQ(row.trailing()->geometry().right(), 399);

    // 262 natural, 131 given: half size, left-aligned, gap kept in scale.
    row.resize(131, 40);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(row.scale(), 0.5);
    EXPECT_EQ(row.leading()->width(), 75);
    EXPECT_LE(row.trailing()->geometry().right(), 130);
    EXPECT_GE(row.trailing()->geometry().left() - row.leading()->geometry().right() - 1,
              CartHeaderActionsLayout::kMinGap / 2);
    EXPECT_DOUBLE_EQ(built.last(), 0.5);

    row.resize(600, 40);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(row.scale(), 1);
}

}  // namespace
}  // namespace korvanta
