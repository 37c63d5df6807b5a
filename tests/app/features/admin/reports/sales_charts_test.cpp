/*
 * Checks the geometry and painting of the dashboard's column and line charts. The geometry
 * functions are pure, turning totals and a width into rectangles and points, so their numbers are
 * tested without a widget. Painting is tested by rendering a chart onto a white image and
 * comparing pixels, which shows the current bucket's colour and that a chart without data leaves
 * the image untouched.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/features/admin/reports/charts/sales_column_chart.h"
#include "app/features/admin/reports/charts/sales_line_chart.h"
#include "app/services/reports/sales_dashboard.h"

namespace korvanta {
namespace {

TEST(SalesChartsTest, ColumnsScaleByTheLargestAbsoluteTotal) {
    // 3 columns in 300: 100 each, 4 of margin each side.
    const QList<double> totals = {400, -200, 0};
    const QList<SalesColumnGeometry> g = salesColumnGeometry(totals, 300);
    ASSERT_EQ(g.size(), 3);
    struct Case {
        qreal height;
        qreal centre;
    };
    // A bar is 110 times its share of the largest absolute total, plus 2. With 400 as the largest,
    // -200 gives 0.5 × 110 + 2 = 57, and 0 still leaves a stub of 2. A negative total also grows
    // upwards.
    const Case cases[] = {{112, 50}, {57, 150}, {2, 250}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(g[i].bar.width(), 24) << i;
        EXPECT_DOUBLE_EQ(g[i].bar.height(), cases[i].height) << i;
        EXPECT_DOUBLE_EQ(g[i].bar.center().x(), cases[i].centre) << i;
        EXPECT_DOUBLE_EQ(g[i].bar.bottom(), g[0].bar.bottom()) << "bottom-aligned " << i;
        EXPECT_DOUBLE_EQ(g[i].value.width(), 92) << i;
        EXPECT_LE(g[i].value.bottom(), g[i].bar.top()) << i;
        EXPECT_GE(g[i].label.top(), g[i].bar.bottom()) << i;
        EXPECT_LE(g[i].label.bottom(), kSalesChartHeight) << i;
    }
    // The value of a negative bucket keeps its sign.
    EXPECT_EQ(dashboardWholeText(-200), "-200");
    // Whole text rounds a half up and groups the thousands.
    EXPECT_EQ(dashboardWholeText(1234567.5), "1,234,568");
    // Small totals still scale against 1.
    EXPECT_DOUBLE_EQ(salesColumnGeometry({0.5}, 64)[0].bar.height(), 0.5 * 110 + 2);
}

TEST(SalesChartsTest, LinePointsGridAndLabels) {
    // Totals are spread between y 38 for the highest and 168 for the lowest, 130 in all. With a
    // range from -100 to 300, the total 100 lies halfway, at 168 - 65 = 103.
    const SalesLineGeometry g = salesLineGeometry({300, -100, 100}, 600);
    EXPECT_EQ(g.gridY, (QList<qreal>{24, 60, 96, 132, 168}));
    EXPECT_DOUBLE_EQ(g.gridLeft, 16);
    EXPECT_DOUBLE_EQ(g.gridRight, 584);
    EXPECT_DOUBLE_EQ(g.lo, -100);
    EXPECT_DOUBLE_EQ(g.hi, 300);
    // x = (i + 0.5) * 600 / 3; the lowest total sits on the baseline.
    const QList<QPointF> points = {{100, 38}, {300, 168}, {500, 103}};
    EXPECT_EQ(g.points, points);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.labelTops[i], QPointF(points[i].x(), 190)) << i;
        EXPECT_EQ(g.valueTops[i], QPointF(points[i].x(), points[i].y() - 20)) << i;
    }
    // Without a negative total the baseline is 0, and the top at least 1.
    const SalesLineGeometry flat = salesLineGeometry({0, 0.5}, 200);
    EXPECT_EQ(flat.points, (QList<QPointF>{{50, 168}, {150, 168 - 65}}));
}

// The colour at the middle of each bar of a painted chart.
QList<QRgb> barMiddles(const QList<double>& totals, int current) {
    SalesColumnChart chart;
    chart.resize(300, kSalesChartHeight);
    chart.setData({QStringLiteral("09:00"), QStringLiteral("10:00"), QStringLiteral("11:00")},
                  totals, current);
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Without render flags neither the window background nor child widgets are drawn, so what the
    // chart does not paint itself stays white.
    chart.render(&image, {}, {}, QWidget::RenderFlags());
    QList<QRgb> out;
    for (const SalesColumnGeometry& g : chart.geometry())
        out.append(image.pixel(g.bar.center().toPoint()));
    return out;
}

TEST(SalesChartsTest, CurrentBucketStandsOut) {
    // Only the middle bucket is current, so the outer two must match each other and differ from
    // it. All totals are equal, which leaves colour as the only difference.
    const QList<QRgb> px = barMiddles({100, 100, 100}, 1);
    EXPECT_NE(px[1], px[0]);
    EXPECT_EQ(px[0], px[2]);
    // The current bar is the stronger red.
    EXPECT_LT(qGreen(px[1]), qGreen(px[0]));
    // The other bars are paler but must still be visible on white.
    EXPECT_NE(px[0], qRgb(255, 255, 255));
    // No current bucket: all alike.
    const QList<QRgb> none = barMiddles({100, 100, 100}, -1);
    EXPECT_EQ(none[0], none[1]);
}

TEST(SalesChartsTest, LineChartDrawsNothingWithoutLabels) {
    SalesLineChart chart;
    chart.resize(300, kSalesChartHeight);
    chart.setData({}, {});
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    chart.render(&image, {}, {}, QWidget::RenderFlags());
    QImage blank(chart.size(), QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(image, blank);

    chart.setData({QStringLiteral("1/3"), QStringLiteral("2/3")}, {100, 50});
    // The image is still blank from the first rendering, so every difference now comes from the
    // two points.
    chart.render(&image, {}, {}, QWidget::RenderFlags());
    EXPECT_NE(image, blank);
    EXPECT_EQ(chart.objectName(), "sales_line_chart");
}

}  // namespace
}  // namespace korvanta
