#pragma once
// Goods takings as a line over five grid lines: the lowest of 0 and the
// totals sits on y = 168, the highest of 1 and the totals 130 above it; the
// area under the line fades towards the baseline. Object name
// "sales_line_chart". Repaints on every new set of data; paints only the
// exposed stretch.

#include <QList>
#include <QPointF>
#include <QStringList>
#include <QWidget>

namespace korvanta {

struct SalesLineGeometry {
    static constexpr qreal kBaseline = 168;
    static constexpr qreal kRise = 130;
    static constexpr qreal kLabelTop = 190;
    static constexpr qreal kValueAbove = 20;
    static constexpr qreal kGridInset = 16;

    double lo = 0;
    double hi = 1;
    QList<qreal> gridY;  // 24, 60, 96, 132, 168
    qreal gridLeft = 0;
    qreal gridRight = 0;
    QList<QPointF> points;
    QList<QPointF> labelTops;  // centre x, top y
    QList<QPointF> valueTops;
};

SalesLineGeometry salesLineGeometry(const QList<double>& totals, qreal width);

class SalesLineChart : public QWidget {
    Q_OBJECT
public:
    explicit SalesLineChart(QWidget* parent = nullptr);
    void setData(QStringList labels, QList<double> totals);
    const SalesLineGeometry& geometry() const { return geometry_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList labels_;
    QList<double> totals_;
    QStringList values_;
    SalesLineGeometry geometry_;
};

}  // namespace korvanta
