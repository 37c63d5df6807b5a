#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/features/admin/reports/charts/horizontal_bars.h"
#include "app/features/admin/reports/charts/sales_bar_chart.h"

using namespace korvanta;

namespace {

QImage render(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

bool reddish(QColor c) { return c.red() > 140 && c.green() < 60 && c.blue() < 80; }

// Rows of column x, from y0 down to y1, that are not the white background.
int inkedRows(const QImage& image, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += image.pixel(x, y) != 0xFFFFFFFFu;
    return n;
}

TEST(SalesBarChart, GeometryFloorColoursAndScrolling) {
    SalesBarChart chart;
    chart.resize(300, chart.height());
    SalesBarData data;
    data.values = {100, 0, 50, -20, 0, 0, 0, 0, 0, 25};
    for (int i = 0; i < data.values.size(); ++i) {
        data.labels.append(QString::number(i + 1));
        data.subLabels.append(QStringLiteral("Mon"));
    }
    chart.setData(data);
    chart.show();
    EXPECT_EQ(chart.objectName(), "overview_period_chart");
    SalesBarCanvas* canvas = chart.canvas();
    EXPECT_EQ(canvas->width(), 640);  // 64 a bucket beats the 300 available
    EXPECT_EQ(canvas->height(), 180);

    const int free = SalesBarCanvas::kFreeHeight;
    const QRect full = SalesBarCanvas::barRect(640, 10, 0, 1.0);
    EXPECT_EQ(full, QRect(3, 144 - free, 58, free));  // 6 apart
    EXPECT_EQ(SalesBarCanvas::barRect(640, 10, 1, 0.5).left(), 67);
    EXPECT_DOUBLE_EQ(SalesBarCanvas::fraction(0, 100), 0.04);
    EXPECT_DOUBLE_EQ(SalesBarCanvas::fraction(-20, 100), 0.04);
    EXPECT_DOUBLE_EQ(SalesBarCanvas::fraction(50, 100), 0.5);
    EXPECT_DOUBLE_EQ(SalesBarCanvas::fraction(0, 0), 0.04);

    const QImage image = render(canvas);
    const int floor = int(std::lround(0.04 * free));
    // The largest bar is brand red top to bottom.
    EXPECT_TRUE(reddish(image.pixelColor(32, 144 - free + 2)));
    EXPECT_TRUE(reddish(image.pixelColor(32, 142)));
    // Half height for half the value.
    EXPECT_TRUE(reddish(image.pixelColor(160, 144 - free / 2 + 2)));
    EXPECT_FALSE(reddish(image.pixelColor(160, 144 - free / 2 - 4)));
    // Zero and negative buckets: a grey floor, nothing above it.
    for (int col : {1, 3}) {
        const int x = col * 64 + 32;
        const QColor c = image.pixelColor(x, 142);
        EXPECT_FALSE(reddish(c)) << col;
        EXPECT_NE(c.rgba(), 0xFFFFFFFFu) << col;
        EXPECT_EQ(inkedRows(image, x, 0, 144), floor) << col;  // no value text
    }
    // Only the value of a positive bar is written above it.
    EXPECT_GT(inkedRows(image, 9 * 64 + 32, 0, 144 - int(0.25 * free) - 1), 0);

    // A sideways scroll exposes only the columns under the view.
    EXPECT_EQ(SalesBarCanvas::columnsIn(640, 10, 128, 300), std::make_pair(2, 4));
    EXPECT_EQ(SalesBarCanvas::columnsIn(640, 0, 0, 300), std::make_pair(0, -1));
}

TEST(SalesBarChart, FitsTheViewWhenFewBuckets) {
    SalesBarChart chart;
    chart.resize(900, chart.height());
    chart.setData({{10, 20}, {"a", "b"}, {"", ""}});
    chart.show();
    EXPECT_EQ(chart.canvas()->width(), chart.viewport()->width());
}

TEST(HorizontalBars, FractionsTrackAndEmptyText) {
    EXPECT_DOUBLE_EQ(HorizontalBars::fraction(1, 1000), 0.02);
    EXPECT_DOUBLE_EQ(HorizontalBars::fraction(1000, 1000), 1);
    EXPECT_DOUBLE_EQ(HorizontalBars::fraction(5, 0), 1);

    HorizontalBars bars;
    bars.resize(400, 140);
    bars.setEntries({{QStringLiteral("เงินสด"), 1000, QColor(0xC5, 0x14, 0x36)},
                     {QStringLiteral("พร้อมเพย์"), 1, QColor(0x25, 0x63, 0xEB)}});
    EXPECT_EQ(bars.height(), 140);
    const QRect track = HorizontalBars::trackRect(400, 0);
    EXPECT_EQ(track, QRect(80, 7, 400 - 80 - 8 - 72, 14));
    const QImage image = render(&bars);
    const int y0 = track.center().y();
    const int y1 = HorizontalBars::trackRect(400, 1).center().y();
    // The largest fills its track in its colour; 1 of 1000 shows the 2 % stub.
    EXPECT_TRUE(reddish(image.pixelColor(track.right() - 8, y0)));
    const QRect stub = HorizontalBars::fillRect(400, 1, 0.02);
    EXPECT_EQ(stub.width(), int(std::lround(track.width() * 0.02)));
    EXPECT_EQ(image.pixelColor(stub.left() + 3, y1).blue(), 0xEB);
    EXPECT_GT(image.pixelColor(track.right() - 8, y1).red(), 200);  // pale track

    QList<BarEntry> many(7, BarEntry{QStringLiteral("x"), 1, Qt::red});
    bars.setEntries(many);
    EXPECT_EQ(bars.height(), 7 * HorizontalBars::kLineHeight);
    bars.setEntries({});
    EXPECT_EQ(bars.height(), 140);
    const QImage empty = render(&bars);
    EXPECT_GT(inkedRows(empty, 200, 0, 140), 0);  // the centred text
}

}  // namespace
