#pragma once
// The sales overview's bucket chart: one bottom-aligned bar a bucket, 64 px
// a bucket at least, scrolling sideways. Bars are value / largest of the free
// height, never below 4 %; only bars above 0 get the brand gradient and a
// value text. Paints only the exposed part (an all-time chart is very wide).

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/features/admin/reports/charts/chart_side_scroll.h"

namespace korvanta {

struct SalesBarData {
    QList<double> values;
    QStringList labels;
    QStringList subLabels;
};

// The painted columns; sized by its SalesBarChart.
class SalesBarCanvas : public QWidget {
public:
    static constexpr int kHeight = 180;
    static constexpr int kGap = 6;  // between columns
    static constexpr int kValueHeight = 18;
    static constexpr int kLabelsHeight = 36;  // under the bars: label and sublabel
    static constexpr int kFreeHeight = kHeight - kValueHeight - kLabelsHeight;
    static constexpr double kMinFraction = 0.04;

    explicit SalesBarCanvas(QWidget* parent = nullptr);
    void setData(SalesBarData data);
    const SalesBarData& data() const { return data_; }

    // Share of the free height: value / largest (1 when the largest is not
    // above 0), clamped to 0.04..1.
    static double fraction(double value, double largest);
    // Column index's bar of count columns in a canvas of the given width.
    static QRect barRect(int width, int count, int index, double fraction);
    // Columns [first, last] that touch the horizontal span.
    static std::pair<int, int> columnsIn(int width, int count, int left, int right);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SalesBarData data_;
    double largest_ = 0;
};

class SalesBarChart : public ChartSideScroll {
public:
    explicit SalesBarChart(QWidget* parent = nullptr);
    void setData(SalesBarData data);
    SalesBarCanvas* canvas() const { return canvas_; }

private:
    SalesBarCanvas* canvas_;
};

}  // namespace korvanta
