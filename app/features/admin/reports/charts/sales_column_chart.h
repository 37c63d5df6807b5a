#pragma once
// Goods takings as one column per bucket: the value over a rounded bar of
// height |total| / M x 110 + 2, the bucket label under it; the bucket of
// now in the strong brand gradient. Paints only the exposed columns.

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace korvanta {

inline constexpr int kSalesChartHeight = 220;

struct SalesColumnGeometry {
    QRectF bar;
    QRectF value;  // text box above the bar
    QRectF label;  // text box under the bar
};

// M: the largest |total|, at least 1.
double salesChartScale(const QList<double>& totals);
QList<SalesColumnGeometry> salesColumnGeometry(const QList<double>& totals, qreal width);

class SalesColumnChart : public QWidget {
    Q_OBJECT
public:
    explicit SalesColumnChart(QWidget* parent = nullptr);
    // current: the index of now's bucket, or -1.
    void setData(QStringList labels, QList<double> totals, int current);
    const QList<SalesColumnGeometry>& geometry() const { return geometry_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList labels_;
    QList<double> totals_;
    QStringList values_;
    int current_ = -1;
    QList<SalesColumnGeometry> geometry_;
};

}  // namespace korvanta
