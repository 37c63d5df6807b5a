/*
 * Maps totals to points between two fixed heights, then paints grid, shaded area, line, dots and
 * texts in that order, so later layers lie over earlier ones. setData and resizeEvent rebuild the
 * geometry for the current width; paintEvent reads it and handles only the points around the
 * exposed rectangle. Value texts have one entry per total, as the points do, while labels may be
 * fewer. With no labels at all nothing is drawn, not even the grid.
 */
#include "app/features/admin/reports/charts/sales_line_chart.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_theme.h"
#include "app/features/admin/reports/charts/sales_column_chart.h"
#include "app/services/reports/sales_dashboard.h"

namespace korvanta {

namespace {

// Width of the box centred on a point for its texts, the same whatever the distance between
// points.
constexpr qreal kTextWidth = 120;

}  // namespace

// lo starts at 0 and hi at 1, so hi - lo is at least 1 and the division below is defined. Totals
// -50, 0 and 150 at width 600 give lo -50 and hi 150, with points at (100, 168), (300, 135.5) and
// (500, 38).
SalesLineGeometry salesLineGeometry(const QList<double>& totals, qreal width) {
    using G = SalesLineGeometry;
    G g;
    g.gridY = {24, 60, 96, 132, G::kBaseline};
    g.gridLeft = G::kGridInset;
    g.gridRight = width - G::kGridInset;
    for (double t : totals) {
        // Left out of the range here, yet still given a point at the height of 0 below, so indexes
        // keep matching the labels.
        if (!std::isfinite(t)) continue;
        g.lo = std::min(g.lo, t);
        g.hi = std::max(g.hi, t);
    }
    const qsizetype n = totals.size();
    g.points.reserve(n);
    g.labelTops.reserve(n);
    g.valueTops.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const double t = std::isfinite(totals[i]) ? totals[i] : 0;
        const qreal x = (qreal(i) + 0.5) * width / qreal(n);
        const qreal y = G::kBaseline - (t - g.lo) / (g.hi - g.lo) * G::kRise;
        g.points.append({x, y});
        g.labelTops.append({x, G::kLabelTop});
        g.valueTops.append({x, y - G::kValueAbove});
    }
    return g;
}

SalesLineChart::SalesLineChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sales_line_chart"));
    setMinimumHeight(kSalesChartHeight);
}

void SalesLineChart::setData(QStringList labels, QList<double> totals) {
    labels_ = std::move(labels);
    totals_ = std::move(totals);
    values_.clear();
    values_.reserve(totals_.size());
    for (double t : totals_) values_.append(dashboardWholeText(t));
    geometry_ = salesLineGeometry(totals_, width());
    update();
}

void SalesLineChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    geometry_ = salesLineGeometry(totals_, width());
}

void SalesLineChart::paintEvent(QPaintEvent* event) {
    if (labels_.isEmpty()) return;
    const SalesLineGeometry& g = geometry_;
    const qsizetype n = g.points.size();
    if (n == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();

    QPen grid(PosTheme::color(PosColors::line));
    grid.setWidthF(1);
    p.setPen(grid);
    const qreal left = std::max<qreal>(g.gridLeft, exposed.left());
    // QRect::right() is the last pixel inside, so its far edge is one further.
    const qreal right = std::min<qreal>(g.gridRight, exposed.right() + 1);
    if (left < right)
        for (qreal y : g.gridY) p.drawLine(QPointF(left, y), QPointF(right, y));

    // The exposed points and one neighbour either side, so the segments
    // crossing the edges are drawn whole.
    const qreal slot = qreal(width()) / qreal(n);
    // At width 600 with 6 points a slot is 100 px; exposing x 250 to 349 gives first 1 and last 4.
    const qsizetype first =
        std::clamp<qsizetype>(qsizetype(std::floor(exposed.left() / slot)) - 1, 0, n - 1);
    const qsizetype last =
        std::clamp<qsizetype>(qsizetype(std::floor(exposed.right() / slot)) + 1, 0, n - 1);

    QPainterPath line;
    line.moveTo(g.points[first]);
    for (qsizetype i = first + 1; i <= last; ++i) line.lineTo(g.points[i]);
    // Copied while the line is still open; closing the line itself would stroke the baseline and
    // both sides too.
    QPainterPath area = line;
    area.lineTo(g.points[last].x(), SalesLineGeometry::kBaseline);
    area.lineTo(g.points[first].x(), SalesLineGeometry::kBaseline);
    area.closeSubpath();
    QColor top = PosTheme::color(PosColors::crimson);
    QColor bottom = top;
    top.setAlphaF(0.22);
    bottom.setAlphaF(0.02);
    // Fixed to the chart's heights, not to the exposed rectangle or the highest point, so a
    // partial repaint blends with what is already on screen.
    QLinearGradient fade(0, SalesLineGeometry::kBaseline - SalesLineGeometry::kRise, 0,
                         SalesLineGeometry::kBaseline);
    fade.setColorAt(0, top);
    fade.setColorAt(1, bottom);
    p.fillPath(area, fade);

    QPen stroke(PosTheme::color(PosColors::crimson));
    stroke.setWidthF(2.5);
    stroke.setJoinStyle(Qt::RoundJoin);
    p.setPen(stroke);
    // drawPath also fills with the current brush, so it must be empty for a bare line.
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);

    p.setPen(Qt::NoPen);
    p.setBrush(PosTheme::color(PosColors::crimson));
    for (qsizetype i = first; i <= last; ++i) p.drawEllipse(g.points[i], 3.5, 3.5);

    const QFont valueFont = PosTheme::thai({}, 11, 700).font(font());
    const QFont labelFont = PosTheme::thai({}, 11).font(font());
    const QFontMetricsF vm(valueFont), lm(labelFont);
    for (qsizetype i = first; i <= last; ++i) {
        p.setFont(valueFont);
        p.setPen(PosTheme::color(PosColors::ink));
        const QPointF v = g.valueTops[i];
        p.drawText(QRectF(v.x() - kTextWidth / 2, v.y(), kTextWidth, vm.height()),
                   Qt::AlignHCenter | Qt::AlignTop, values_[i]);
        p.setFont(labelFont);
        p.setPen(PosTheme::color(PosColors::slate));
        const QPointF l = g.labelTops[i];
        p.drawText(QRectF(l.x() - kTextWidth / 2, l.y(), kTextWidth, lm.height()),
                   Qt::AlignHCenter | Qt::AlignTop, i < labels_.size() ? labels_[i] : QString());
    }
}

}  // namespace korvanta
