/*
 * Draws one line of text and reduces the font at paint time when the text is wider than the label.
 */
#include "app/features/till/cart/cart_fit_label.h"

#include <QPainter>
#include <algorithm>

namespace korvanta {

CartFitLabel::CartFitLabel(const QString& text, const PosTextStyle& style, Qt::Alignment align,
                           QWidget* parent)
    : QLabel(text, parent) {
    restyle(style, align);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CartFitLabel::restyle(const PosTextStyle& style, Qt::Alignment align) {
    style.applyTo(this);
    setAlignment(align | Qt::AlignVCenter);
}

// The zero minimum width lets a layout squeeze the label below its text, which paintEvent then
// answers by shrinking.
QSize CartFitLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void CartFitLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont f = font();
    const int natural = QFontMetrics(f).horizontalAdvance(text());
    // Scaled by room over need: 15 px text needing 200 in a width of 100 gets int(7.5) = 7 px; a
    // width of 50 would give 3, so the floor of 6 applies.
    if (natural > width() && natural > 0)
        f.setPixelSize(std::max(6, int(f.pixelSize() * qreal(width()) / natural)));
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), int(alignment()), text());
}

}  // namespace korvanta
