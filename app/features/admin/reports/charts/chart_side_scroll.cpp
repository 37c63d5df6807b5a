#include "app/features/admin/reports/charts/chart_side_scroll.h"

#include <QScrollBar>
#include <algorithm>

namespace korvanta {

int chartContentWidth(int available, int pointCount) {
    return std::max(available, kChartPointWidth * std::max(0, pointCount));
}

ChartSideScroll::ChartSideScroll(int height, QWidget* parent)
    : QScrollArea(parent), height_(height) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The bar sits under the chart rather than over it.
    setFixedHeight(height_ + horizontalScrollBar()->sizeHint().height());
    // The chart sits on its card's colour, not the window's grey.
    setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }"));
}

void ChartSideScroll::setChart(QWidget* chart, int pointCount) {
    if (QWidget* old = takeWidget()) old->deleteLater();
    chart_ = chart;
    pointCount_ = pointCount;
    if (chart) {
        setWidget(chart);
        // setWidget turns the fill on; the chart sits on its card's colour.
        chart->setAutoFillBackground(false);
    }
    fit();
}

void ChartSideScroll::setPointCount(int pointCount) {
    pointCount_ = pointCount;
    fit();
}

void ChartSideScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}

void ChartSideScroll::fit() {
    if (!chart_) return;
    chart_->setFixedSize(chartContentWidth(viewport()->width(), pointCount_), height_);
}

}  // namespace korvanta
