/*
 * Paints a cart line's picture square as a white rounded ground with a child tile over it, crimson
 * with a white cart icon. Both shapes use the same size and radius, so their corners coincide.
 */
#include "app/features/till/cart/cart_line_thumb.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"
#include "app/features/till/cart/cart_icons.h"

namespace korvanta {

CartThumbFallback::CartThumbFallback(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cart_thumb_fallback"));
    setMinimumSize(CartLineThumb::kSize, CartLineThumb::kSize);
}

void CartThumbFallback::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), CartLineThumb::kRadius, CartLineThumb::kRadius);
    p.fillPath(shape, PosTheme::color(PosColors::crimson));
    paintMaterialIcon(p, QRectF(rect()), cart_icons::shoppingCart, Qt::white, kIconSize);
}

// A missing or blank address is stored as an empty string, which CartLineRow compares to decide
// whether a new thumbnail is needed.
CartLineThumb::CartLineThumb(const std::optional<QString>& imageUrl, QWidget* parent)
    : QWidget(parent), url_(imageUrl.value_or(QString()).trimmed()) {
    setObjectName(QStringLiteral("cart_line_thumb"));
    setFixedSize(kSize, kSize);
    auto* layout = new QVBoxLayout(this);
    // Without margins the child covers the whole square.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CartThumbFallback);
}

// A parent paints before its children, so this ground lies beneath the tile.
void CartLineThumb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, Qt::white);
}

}  // namespace korvanta
