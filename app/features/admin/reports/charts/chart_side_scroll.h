#pragma once
// A chart box of fixed height that scrolls sideways once its points need
// more room than the view has (64 px a point).

#include <QPointer>
#include <QScrollArea>

namespace korvanta {

inline constexpr int kChartPointWidth = 64;

int chartContentWidth(int available, int pointCount);

class ChartSideScroll : public QScrollArea {
public:
    explicit ChartSideScroll(int height, QWidget* parent = nullptr);

    // Takes ownership; the chart is resized with the view.
    void setChart(QWidget* chart, int pointCount);
    void setPointCount(int pointCount);
    QWidget* chart() const { return chart_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    QPointer<QWidget> chart_;
    int pointCount_ = 0;
    int height_;
};

}  // namespace korvanta
