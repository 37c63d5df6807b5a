#pragma once
// The bar at the bottom of the mobile till: the cart tile, what the
// customer pays (VAT on top and delivery included, as the pay sheet asks)
// and the "ดูตะกร้า" box. A tap anywhere on it runs the tap action.

#include <QWidget>
#include <functional>

#include "app/domain/models/cart_state.h"

class QLabel;

namespace korvanta {

class MobileCartBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTileWidth = 44;
    static constexpr int kTileHeight = 48;
    static constexpr int kBoxMinWidth = 120;
    static constexpr int kBoxHeight = 48;
    static constexpr qreal kEmptyBoxOpacity = 0.8;

    // amountDue: tillAmountDue of the cart.
    MobileCartBar(const CartState& cart, double amountDue, std::function<void()> onTap,
                  bool compact = false, QWidget* parent = nullptr);

    void setCart(const CartState& cart, double amountDue);
    bool compact() const { return compact_; }
    // "฿" + the amount due.
    QString totalText() const;
    // "(<n> รายการ)".
    QString countText() const;
    bool boxDimmed() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    CartState cart_;
    double amountDue_ = 0;
    std::function<void()> onTap_;
    bool compact_;
    QLabel* total_ = nullptr;
    QWidget* box_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace korvanta
