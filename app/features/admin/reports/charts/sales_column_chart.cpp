/*
 * Turns bucket totals into column rectangles and paints each with its value above and its label
 * below. setData and resizeEvent both recompute the geometry from the stored totals and the
 * widget's width, and paintEvent only reads the result. The value texts are made in setData alone,
 * as they do not depend on the width. Totals, value texts and geometry share one index, so they
 * must be replaced together.
 */
#include "app/features/admin/reports/charts/sales_column_chart.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_theme.h"
#include "app/services/reports/sales_dashboard.h"

namespace korvanta {

namespace {

constexpr qreal kMargin = 4;
constexpr qreal kBarWidth = 24;
constexpr qreal kBarMax = 110;
constexpr qreal kLabelHeight = 18;
constexpr qreal kValueHeight = 16;
constexpr qreal kGap = 4;
// 220 - 18 - 4 = 198, so the label box below it, from 202 to 220, ends exactly at the chart's
// height.
constexpr qreal kBarBottom = kSalesChartHeight - kLabelHeight - kGap;

QColor fadedRed() {
    QColor c = PosTheme::color(PosColors::crimson);
    c.setAlphaF(0.28);
    return c;
}

}  // namespace

// Starting at 1 keeps the division in salesColumnGeometry off zero when every total is 0 or the
// list is empty. Totals of -300 and 150 give 300.
double salesChartScale(const QList<double>& totals) {
    double m = 1;
    for (double t : totals)
        if (std::isfinite(t)) m = std::max(m, std::abs(t));
    return m;
}

// At width 700 with 7 totals a slot is 100 px: the first bar spans x 38 to 62 and its text boxes 4
// to 96.
QList<SalesColumnGeometry> salesColumnGeometry(const QList<double>& totals, qreal width) {
    QList<SalesColumnGeometry> out;
    const qsizetype n = totals.size();
    if (n == 0) return out;
    out.reserve(n);
    const double m = salesChartScale(totals);
    const qreal slot = width / qreal(n);
    const qreal inner = std::max<qreal>(0, slot - 2 * kMargin);
    for (qsizetype i = 0; i < n; ++i) {
        const qreal left = qreal(i) * slot + kMargin;
        const qreal centre = left + inner / 2;
        const double t = std::isfinite(totals[i]) ? totals[i] : 0;
        // A negative total stands as tall as a positive one. The extra 2 px keep a zero total
        // visible; the largest gets 112 px, so its bar starts at y 86 and its value box at 66.
        const qreal h = std::abs(t) / m * kBarMax + 2;
        SalesColumnGeometry g;
        g.bar = QRectF(centre - kBarWidth / 2, kBarBottom - h, kBarWidth, h);
        g.value = QRectF(left, g.bar.top() - kGap - kValueHeight, inner, kValueHeight);
        g.label = QRectF(left, kBarBottom + kGap, inner, kLabelHeight);
        out.append(g);
    }
    return out;
}

SalesColumnChart::SalesColumnChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sales_column_chart"));
    setMinimumHeight(kSalesChartHeight);
}

void SalesColumnChart::setData(QStringList labels, QList<double> totals, int current) {
    labels_ = std::move(labels);
    totals_ = std::move(totals);
    current_ = current;
    values_.clear();
    values_.reserve(totals_.size());
    for (double t : totals_) values_.append(dashboardWholeText(t));
    geometry_ = salesColumnGeometry(totals_, width());
    update();
}

void SalesColumnChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    geometry_ = salesColumnGeometry(totals_, width());
}

void SalesColumnChart::paintEvent(QPaintEvent* event) {
    const qsizetype n = geometry_.size();
    if (n == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    const qreal slot = qreal(width()) / qreal(n);
    const qsizetype first = std::clamp<qsizetype>(qsizetype(exposed.left() / slot), 0, n - 1);
    const qsizetype last = std::clamp<qsizetype>(qsizetype(exposed.right() / slot), 0, n - 1);

    QFont valueFont = PosTheme::thai({}, 11, 700).font(font());
    const QFont labelFont = PosTheme::thai({}, 11).font(font());
    const QColor faded = fadedRed();
    for (qsizetype i = first; i <= last; ++i) {
        const SalesColumnGeometry& g = geometry_[i];
        p.setPen(Qt::NoPen);
        // With current_ at -1 no index matches and every bar is faded.
        if (i == current_)
            p.setBrush(PosTheme::gradient(PosGradient::primary, g.bar));
        else
            p.setBrush(faded);
        // Half the height caps the corner, so the 2 px bar of a zero total gets radius 1.
        const qreal radius = std::min<qreal>(6, g.bar.height() / 2);
        p.drawRoundedRect(g.bar, radius, radius);

        // Shrunk until the value fits its column.
        QFont f = valueFont;
        const QString& value = values_[i];
        // If even 7 px is too wide, the loop ends and the text stays at 7 px.
        for (int px = 11; px >= 7; --px) {
            f.setPixelSize(px);
            if (QFontMetricsF(f).horizontalAdvance(value) <= g.value.width()) break;
        }
        p.setFont(f);
        p.setPen(PosTheme::color(PosColors::ink));
        p.drawText(g.value, Qt::AlignHCenter | Qt::AlignBottom, value);

        p.setFont(labelFont);
        p.setPen(PosTheme::color(PosColors::slate));
        p.drawText(g.label, Qt::AlignHCenter | Qt::AlignTop,
                   i < labels_.size() ? labels_[i] : QString());
    }
}

}  // namespace korvanta
