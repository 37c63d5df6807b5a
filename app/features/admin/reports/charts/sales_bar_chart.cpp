/*
 * Draws one column per value, with the amount above the bar and two label lines below it, inside a
 * sideways scrolling box. SalesBarChart passes the data to the canvas and then the point count to
 * its base, which sizes the canvas; the canvas derives its slots from its own width and repaints
 * only the columns in the exposed area.
 */
#include "app/features/admin/reports/charts/sales_bar_chart.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_theme.h"
#include "app/services/reports/sales_overview.h"

namespace korvanta {

namespace {

// The baseline: bars grow upwards from this y and the labels are placed below it.
constexpr int kBarBottom = SalesBarCanvas::kHeight - SalesBarCanvas::kLabelsHeight;
const QColor kZeroBar(0xE2, 0xE8, 0xF0);

double slotWidth(int width, int count) { return count > 0 ? double(width) / count : 0; }

}  // namespace

SalesBarCanvas::SalesBarCanvas(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SalesBarCanvas::setData(SalesBarData data) {
    data_ = std::move(data);
    largest_ = 0;
    // The scale is found once per data set rather than at each paint. It starts at 0, so it stays
    // 0 if no value is positive, and fraction() then divides by 1.
    for (double v : data_.values)
        if (std::isfinite(v)) largest_ = std::max(largest_, v);
    update();
}

double SalesBarCanvas::fraction(double value, double largest) {
    const double max = largest > 0 ? largest : 1;
    const double f = value / max;
    if (!std::isfinite(f)) return kMinFraction;
    return std::clamp(f, kMinFraction, 1.0);
}

// The slot's edges are rounded, not its width, so neighbours meet without drift: 3 columns in 100
// px have edges at 0, 33, 67 and 100. Half the gap is then taken off each side, and a bar keeps at
// least 1 px of width.
QRect SalesBarCanvas::barRect(int width, int count, int index, double fraction) {
    const double slot = slotWidth(width, count);
    const int left = int(std::lround(index * slot)) + kGap / 2;
    const int right = int(std::lround((index + 1) * slot)) - kGap / 2;
    const int h = int(std::lround(fraction * kFreeHeight));
    return {left, kBarBottom - h, std::max(1, right - left), h};
}

// Gives the inclusive range of columns touched by left to right. With slots of 64, 130 to 200
// gives columns 2 and 3. No columns or no width gives {0, -1}, for which the paint loop does not
// run.
std::pair<int, int> SalesBarCanvas::columnsIn(int width, int count, int left, int right) {
    const double slot = slotWidth(width, count);
    if (count <= 0 || slot <= 0) return {0, -1};
    const int first = std::clamp(int(std::floor(left / slot)), 0, count - 1);
    const int last = std::clamp(int(std::floor(right / slot)), 0, count - 1);
    return {first, last};
}

void SalesBarCanvas::paintEvent(QPaintEvent* event) {
    const int n = int(data_.values.size());
    if (n == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    // Skipping the other columns works because each text rectangle widens its bar only by the gap,
    // back to about its own slot.
    const auto [first, last] = columnsIn(width(), n, exposed.left(), exposed.right());
    const QFont valueFont = PosTheme::thai({}, 10).font(font());
    const QFont labelFont = PosTheme::thai({}, 12, 700).font(font());
    const QFont subFont = PosTheme::thai({}, 10).font(font());
    const QColor ink = PosTheme::color(PosColors::ink);
    const QColor slate = PosTheme::color(PosColors::slate);
    for (int i = first; i <= last; ++i) {
        const double v = data_.values[i];
        const QRect bar = barRect(width(), n, i, fraction(v, largest_));
        const QRect column(bar.left(), 0, bar.width(), kHeight);
        // Zero, negative and NaN values fail this test and get a grey stub of minimum height
        // without an amount.
        if (v > 0) {
            QLinearGradient g(bar.topLeft(), bar.bottomLeft());
            g.setColorAt(0, PosTheme::color(PosColors::crimson));
            g.setColorAt(1, PosTheme::color(PosColors::deepCrimson));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRect(bar);
            p.setFont(valueFont);
            p.setPen(slate);
            p.drawText(QRect(column.left() - kGap / 2, bar.top() - kValueHeight,
                             column.width() + kGap, kValueHeight),
                       Qt::AlignHCenter | Qt::AlignBottom, overviewMoney(v));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(kZeroBar);
            p.drawRect(bar);
        }
        p.setFont(labelFont);
        p.setPen(ink);
        // value(i) yields an empty string past the end, so label lists shorter than the values are
        // allowed.
        p.drawText(QRect(column.left() - kGap / 2, kBarBottom + 2, column.width() + kGap, 18),
                   Qt::AlignHCenter | Qt::AlignTop, data_.labels.value(i));
        p.setFont(subFont);
        p.setPen(slate);
        p.drawText(QRect(column.left() - kGap / 2, kBarBottom + 20, column.width() + kGap, 16),
                   Qt::AlignHCenter | Qt::AlignTop, data_.subLabels.value(i));
    }
}

SalesBarChart::SalesBarChart(QWidget* parent)
    : ChartSideScroll(SalesBarCanvas::kHeight, parent), canvas_(new SalesBarCanvas) {
    setObjectName(QStringLiteral("overview_period_chart"));
    // Hands the canvas to the scroll area, which owns it from here on; canvas_ remains a plain
    // pointer to it.
    setChart(canvas_, 0);
}

void SalesBarChart::setData(SalesBarData data) {
    // Counted before the move below empties data. The count then sets the width: 20 points need 20
    // * 64 = 1280 px, or the view's width if that is larger.
    const int n = int(data.values.size());
    canvas_->setData(std::move(data));
    setPointCount(n);
}

}  // namespace korvanta
