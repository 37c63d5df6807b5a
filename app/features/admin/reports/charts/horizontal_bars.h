#pragma once
// Amounts as horizontal bars, one line an entry: the label (72 wide), a bar
// 14 high filled to amount / largest (2 % at least) in the entry's colour on
// a pale track, and the amount right-aligned in 72.

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

namespace korvanta {

struct BarEntry {
    QString label;
    double value = 0;
    QColor colour;
};

class HorizontalBars : public QWidget {
public:
    static constexpr int kMinHeight = 140;
    static constexpr int kLabelWidth = 72;
    static constexpr int kAmountWidth = 72;
    static constexpr int kBarHeight = 14;
    static constexpr int kLineHeight = 28;
    static constexpr int kGap = 8;
    static constexpr double kMinFraction = 0.02;

    explicit HorizontalBars(QWidget* parent = nullptr);
    void setEntries(QList<BarEntry> entries);
    const QList<BarEntry>& entries() const { return entries_; }

    static double fraction(double value, double largest);
    // The track of line i, and its filled part.
    static QRect trackRect(int width, int index);
    static QRect fillRect(int width, int index, double fraction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<BarEntry> entries_;
};

}  // namespace korvanta
