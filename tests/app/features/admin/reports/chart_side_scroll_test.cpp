/*
 * Checks that a chart in the side scroller is as wide as the view or 64 per point, whichever is
 * larger.
 */
#include "app/features/admin/reports/charts/chart_side_scroll.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace korvanta {
namespace {

TEST(ChartSideScrollTest, ChartTakesTheViewOrSixtyFourAPoint) {
    // 12 points need 768 and fit in 800, while 30 points need 1920 and scroll.
    EXPECT_EQ(chartContentWidth(800, 12), 800);
    EXPECT_EQ(chartContentWidth(800, 30), 1920);
    EXPECT_EQ(chartContentWidth(390, 0), 390);

    ChartSideScroll box(180);
    box.resize(800, box.height());
    box.setChart(new QWidget, 30);
    box.show();
    QApplication::processEvents();
    EXPECT_EQ(box.chart()->size(), QSize(1920, 180));
    box.setPointCount(5);
    EXPECT_EQ(box.chart()->width(), box.viewport()->width());
}

}  // namespace
}  // namespace korvanta
