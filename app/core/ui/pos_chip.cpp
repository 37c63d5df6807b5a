/*
 * Draws its own background, border and icon, and leaves the text to a child label laid out to the
 * right of the icon. Selection lives in selected_ and not in the button's checked state: a click
 * does not change it, and the owner has to call setSelected.
 */
#include "app/core/ui/pos_chip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

PosChip::PosChip(const QString& label, std::optional<MaterialIcon> icon, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(PosTheme::kMinTouch);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    // Reserves 8 + 18 + 8 = 34 pixels on the left, matching the 18-pixel icon that paintEvent
    // draws at x = 8.
    row->setContentsMargins(icon ? 8 + 18 + 8 : 12, 6, 12, 6);
    row->setSpacing(0);
    label_ = new PosElidedLabel(label, 1, this);
    // Lets clicks on the text reach the chip.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A chip reads whole, its count included; a row of them scrolls instead.
    // Only a label longer than most of a phone's width is cut.
    label_->setWholeTextUpTo(kWholeLabelWidth);
    row->addWidget(label_);
    setText(label);
    // Has to come last, because it uses label_ and text().
    restyle();
}

void PosChip::setLabelText(const QString& text) {
    setText(text);
    label_->setText(text);
    updateGeometry();
}

void PosChip::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    restyle();
    update();
}

void PosChip::setMaterialIcon(MaterialIcon icon) {
    // A chip built without an icon has no room reserved for one, so the call is ignored.
    if (!icon_ || *icon_ == icon) return;
    icon_ = icon;
    update();
}

void PosChip::restyle() {
    label_->setFont(PosTheme::thai(std::nullopt, 14, selected_ ? 700 : 600).font(label_->font()));
    label_->setTextColor(PosTheme::color(selected_ ? PosColors::deepCrimson : PosColors::ink));
    setAccessibleName(text());
}

void PosChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, PosTheme::kControlRadius, PosTheme::kControlRadius);
    p.fillPath(shape, PosTheme::color(selected_ ? PosColors::paleRose : PosColors::white));
    p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
    if (isDown() || hasFocus()) {
        // Goes on before the icon, so the glyph is not darkened.
        QColor o = PosTheme::color(PosColors::ink);
        o.setAlphaF(0.08);
        p.fillPath(shape, o);
    }
    if (icon_)
        paintMaterialIcon(p, QRectF(8, (height() - 18) / 2.0, 18, 18), *icon_,
                          PosTheme::color(PosColors::crimson), 18);
}

}  // namespace korvanta
