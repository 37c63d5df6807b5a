/*
 * Shows the cart total as one large tap target. The constructor builds a tile, the total and a
 * white box whose labels let the mouse through, so the bar itself handles the tap. setCart
 * replaces the stored cart and amount, and refresh derives both texts and the box's opacity from
 * them. The background is painted as a gradient under the children.
 */
#include "app/features/till/cart/mobile_cart_bar.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"
#include "app/features/till/cart/cart_icons.h"
#include "app/features/till/cart/cart_panel.h"

namespace korvanta {

// The compact choice is fixed here; setCart changes the content but not the sizes.
MobileCartBar::MobileCartBar(const CartState& cart, double amountDue, std::function<void()> onTap,
                             bool compact, QWidget* parent)
    : QWidget(parent),
      cart_(cart),
      amountDue_(amountDue),
      onTap_(std::move(onTap)),
      compact_(compact) {
    setObjectName(QStringLiteral("mobile_cart_bar"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    const int pad = compact_ ? 6 : 10;
    row->setContentsMargins(12, pad, 12, pad);
    row->setSpacing(12);

    // Compact takes 12 off the tile: 48 becomes 36, and with the padding 6 + 36 + 6 = 48 instead
    // of 10 + 48 + 10 = 68. The box's minimum height shrinks by the same 12 so that the two stay
    // level.
    const int tileH = compact_ ? kTileHeight - 12 : kTileHeight;
    auto* tile = materialIconLabel(cart_icons::shoppingCart, Qt::white, compact_ ? 22 : 26);
    tile->setObjectName(QStringLiteral("mobile_cart_bar_tile"));
    tile->setFixedSize(kTileWidth, tileH);
    tile->setAlignment(Qt::AlignCenter);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(tile);

    total_ = new QLabel;
    total_->setObjectName(QStringLiteral("mobile_cart_bar_total"));
    PosTheme::thai(Qt::white, compact_ ? 22 : 28, 800).applyTo(total_);
    total_->setAlignment(Qt::AlignCenter);
    total_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(total_, 1);

    box_ = new QWidget;
    box_->setObjectName(QStringLiteral("mobile_cart_bar_box"));
    box_->setAttribute(Qt::WA_StyledBackground);
    box_->setStyleSheet(
        QStringLiteral("QWidget#mobile_cart_bar_box { background: white; "
                       "border-radius: 12px; }"));
    box_->setMinimumWidth(kBoxMinWidth);
    box_->setMinimumHeight(compact_ ? kBoxHeight - 12 : kBoxHeight);
    box_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* col = new QVBoxLayout(box_);
    col->setContentsMargins(10, 2, 10, 2);
    col->setSpacing(0);
    auto* look = new QLabel(QStringLiteral("ดูตะกร้า"));
    look->setObjectName(QStringLiteral("mobile_cart_bar_look"));
    PosTheme::thai(PosTheme::color(PosColors::crimson), compact_ ? 14 : 16, 800).applyTo(look);
    look->setAlignment(Qt::AlignCenter);
    count_ = new QLabel(box_);  // owned even when the compact bar leaves it out
    count_->setObjectName(QStringLiteral("mobile_cart_bar_count"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 12, 600).applyTo(count_);
    count_->setAlignment(Qt::AlignCenter);
    col->addWidget(look);
    if (!compact_)
        col->addWidget(count_);
    else
        count_->hide();
    row->addWidget(box_);
    // Must be in place before refresh, which finds the effect through the box to set its opacity.
    // The box owns it.
    box_->setGraphicsEffect(new QGraphicsOpacityEffect(box_));
    refresh();
}

// The amount isn't worked out from the cart, so the caller has to pass a pair that belongs
// together.
void MobileCartBar::setCart(const CartState& cart, double amountDue) {
    cart_ = cart;
    amountDue_ = amountDue;
    refresh();
}

QString MobileCartBar::totalText() const {
    return QStringLiteral("฿") + cartNumberText(amountDue_);
}

QString MobileCartBar::countText() const {
    return QStringLiteral("(") + QString::number(cart_.itemCount()) + QStringLiteral(" รายการ)");
}

// Decided by the cart having no lines, not by the amount being zero. The bar can still be tapped
// while dimmed.
bool MobileCartBar::boxDimmed() const { return cart_.lines.isEmpty(); }

void MobileCartBar::refresh() {
    total_->setText(totalText());
    count_->setText(countText());
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(box_->graphicsEffect()))
        fade->setOpacity(boxDimmed() ? kEmptyBoxOpacity : 1.0);
}

void MobileCartBar::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed, even outside it. The rect test lets the
    // user cancel by sliding off before letting go, and an empty onTap_ is skipped because calling
    // it would throw.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
        onTap_();
    // Runs after the tap action, so the action must not delete the bar on the spot.
    QWidget::mouseReleaseEvent(event);
}

void MobileCartBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PosTheme::gradient(PosGradient::header, QRectF(rect())));
}

}  // namespace korvanta
