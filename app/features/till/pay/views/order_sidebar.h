#pragma once
// The pay sheet's order sidebar: what is being paid (the cart lines, the
// discount and coupon boxes) and what has been tendered so far. Stateless:
// the sheet hands in every value and action and rebuilds it on change.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/cart_state.h"
#include "app/features/common/pay_view_kit.h"
#include "app/features/till/pay/tender_line.h"

class QImage;
class QLabel;
class QScrollArea;

namespace korvanta {

class ProductImageLoader;

struct OrderSidebarModel {
    CartState cart;
    // The product's picture address, from the catalog.
    std::function<std::optional<QString>(const QString& productId)> pictureOf;
    ProductImageLoader* images = nullptr;
    double sum = 0;
    double remaining = 0;
    double change = 0;
    bool hasEntry = false;
    QList<TenderLine> tenderLines;
    int committedCount = 0;
    PaymentChannel current;
    std::optional<QString> couponCode;
    bool compact = false;
    std::function<void(int)> removeTender;
    std::function<void()> back;
    std::function<void()> editDiscount;
    std::function<void()> clearDiscount;  // absent when there is nothing to clear
    std::function<void()> editCoupon;
};

// The status line above the tender lines.
struct SidebarStatus {
    QString text;
    bool warn = false;  // amber; accent otherwise
};
SidebarStatus sidebarStatus(bool hasEntry, double change, double remaining);

// The quantity after "x": whole without decimals, else the money format.
QString payLineQuantity(double qty);

class PayLineTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPicture = 54;
    PayLineTile(const CartLine& line, std::optional<QString> picture, ProductImageLoader* images,
                bool compact, QWidget* parent = nullptr);
    // True once a picture replaced the box icon.
    bool showsPicture() const { return showsPicture_; }
    void setPicture(const QImage& image);

private:
    QLabel* picture_ = nullptr;
    bool showsPicture_ = false;
};

class SummaryLine : public QWidget {
    Q_OBJECT
public:
    SummaryLine(const QString& label, const QString& value, bool emphasis, bool compact,
                QWidget* parent = nullptr);
};

class ChannelPaidLine : public QWidget {
    Q_OBJECT
public:
    ChannelPaidLine(MaterialIcon icon, const QString& name, const QString& amount,
                    std::optional<QString> subtitle, bool compact, std::function<void()> onRemove,
                    QWidget* parent = nullptr);
};

class OrderSidebar : public QWidget {
    Q_OBJECT
public:
    // Content height of the compact sidebar's scroll view.
    static int compactContentHeight(int available, qreal textScale);

    explicit OrderSidebar(OrderSidebarModel model, QWidget* parent = nullptr);
    const OrderSidebarModel& model() const { return model_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildContent();
    OrderSidebarModel model_;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace korvanta
