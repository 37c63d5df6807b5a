/*
 * Draws a list of amounts as bars scaled against the largest one. setEntries() stores the list and
 * sets the widget's height from it, and paintEvent() finds the largest value and places each line
 * through the static geometry functions, which depend only on their arguments.
 */
#include "app/features/admin/reports/charts/horizontal_bars.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_theme.h"
#include "app/services/reports/sales_overview.h"

namespace korvanta {

HorizontalBars::HorizontalBars(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kMinHeight);
}

// The height follows the number of entries but not below kMinHeight: 3 entries need 84 and get
// 140, 6 get 168.
void HorizontalBars::setEntries(QList<BarEntry> entries) {
    entries_ = std::move(entries);
    setFixedHeight(sizeHint().height());
    update();
}

QSize HorizontalBars::sizeHint() const {
    return {kLabelWidth + kAmountWidth + 2 * kGap + 40,
            std::max(kMinHeight, int(entries_.size()) * kLineHeight)};
}

// With 200 as the largest, 50 gives 0.25 and 1 is raised from 0.005 to 0.02. A largest of 0 is
// replaced by 1 to avoid dividing by zero; negative and non-finite results get the minimum.
double HorizontalBars::fraction(double value, double largest) {
    const double max = largest > 0 ? largest : 1;
    const double f = value / max;
    if (!std::isfinite(f)) return kMinFraction;
    return std::clamp(f, kMinFraction, 1.0);
}

QRect HorizontalBars::trackRect(int width, int index) {
    const int left = kLabelWidth + kGap;
    const int w = std::max(0, width - left - kGap - kAmountWidth);
    return {left, index * kLineHeight + (kLineHeight - kBarHeight) / 2, w, kBarHeight};
}

QRect HorizontalBars::fillRect(int width, int index, double fraction) {
    QRect r = trackRect(width, index);
    r.setWidth(int(std::lround(r.width() * fraction)));
    return r;
}

void HorizontalBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (entries_.isEmpty()) {
        p.setFont(PosTheme::thai({}, 13).font(font()));
        p.setPen(PosTheme::color(PosColors::slate));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("ยังไม่มีข้อมูลช่องทางชำระ"));
        return;
    }
    double largest = 0;
    for (const BarEntry& e : entries_)
        if (std::isfinite(e.value)) largest = std::max(largest, e.value);
    const QFont labelFont = PosTheme::thai({}, 12, 600).font(font());
    const QFontMetrics fm(labelFont);
    for (int i = 0; i < entries_.size(); ++i) {
        const BarEntry& e = entries_[i];
        const QRect line(0, i * kLineHeight, width(), kLineHeight);
        p.setFont(labelFont);
        p.setPen(PosTheme::color(PosColors::ink));
        p.drawText(QRect(0, line.top(), kLabelWidth, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(e.label, Qt::ElideRight, kLabelWidth));
        const QRect track = trackRect(width(), i);
        QColor pale = e.colour;
        pale.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(pale);
        p.drawRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
        p.setBrush(e.colour);
        p.drawRoundedRect(fillRect(width(), i, fraction(e.value, largest)), kBarHeight / 2.0,
                          kBarHeight / 2.0);
        p.setPen(PosTheme::color(PosColors::ink));
        p.drawText(QRect(width() - kAmountWidth, line.top(), kAmountWidth, kLineHeight),
                   Qt::AlignRight | Qt::AlignVCenter, overviewMoney(e.value));
    }
}

}  // namespace korvanta
