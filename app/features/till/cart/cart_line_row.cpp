/*
 * Builds one cart line out of widgets: a thumbnail beside a column with the name above a strip of
 * price, minus, quantity, plus and total. The stepper buttons only report the line id and a delta
 * through the step callback. The figures on screen change when the owner hands the updated line
 * back to setLine, which writes into the same widgets and swaps the thumbnail only for a different
 * picture.
 */
#include "app/features/till/cart/cart_line_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/cart/cart_fit_label.h"
#include "app/features/till/cart/cart_icons.h"
#include "app/features/till/cart/cart_line_thumb.h"
#include "app/features/till/cart/cart_panel.h"

namespace korvanta {

namespace {

QString lineTotalText(const CartLine& line) {
    return QStringLiteral("฿") + formatSlipMoney(line.netAmount());
}

QString unitPriceText(const CartLine& line) {
    return cartNumberText(line.unitPrice) + QStringLiteral(" ×");
}

}  // namespace

CartLineRow::CartLineRow(const CartLine& line, const std::optional<QString>& image, Step step,
                         QWidget* parent)
    : QWidget(parent), lineId_(line.lineId), step_(std::move(step)) {
    // The object name carries the line id, so each row can be found by its line.
    setObjectName(QStringLiteral("cart_line_") + line.lineId);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(10, 8, 10, 8);
    layout_->setSpacing(10);

    thumb_ = new CartLineThumb(image);
    layout_->addWidget(thumb_, 0, Qt::AlignTop);

    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    name_ = new PosElidedLabel(line.name, 2);
    name_->setObjectName(QStringLiteral("cart_line_name"));
    name_->setFont(PosTheme::thai(std::nullopt, 14, 600).font(name_->font()));
    name_->setTextColor(PosTheme::color(PosColors::ink));
    col->addWidget(name_);

    auto* steps = new QHBoxLayout;
    steps->setSpacing(4);
    price_ = new QLabel(unitPriceText(line));
    price_->setObjectName(QStringLiteral("cart_line_price"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(price_);
    steps->addWidget(price_);
    // Both buttons come from this one builder and differ in icon, name, tip and delta. The press
    // handler captures this and is owned by a child button.
    const auto stepper = [this](MaterialIcon icon, const char* name, const QString& tip,
                                double delta) {
        auto* b = new PosButton(PosButtonKind::outlined);
        b->setObjectName(QString::fromLatin1(name));
        b->setMaterialIcon(icon, 20);
        b->setMinimumTouchSize(QSize(kStepperSize, kStepperSize));
        b->setFixedSize(kStepperSize, kStepperSize);
        b->setContentPadding(QMargins());
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setOnPressed([this, delta] {
            // An empty callback makes the buttons do nothing.
            if (step_) step_(lineId_, delta);
        });
        return b;
    };
    steps->addWidget(stepper(cart_icons::remove, "cart_line_minus", QStringLiteral("ลดจำนวน"), -1));
    qty_ = new QLabel(cartNumberText(line.qty));
    qty_->setObjectName(QStringLiteral("cart_line_qty"));
    // The minimum width keeps the plus button from shifting while the number's text still fits in
    // 28 px.
    qty_->setMinimumWidth(28);
    qty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(qty_);
    steps->addWidget(qty_);
    steps->addWidget(stepper(cart_icons::add, "cart_line_plus", QStringLiteral("เพิ่มจำนวน"), 1));
    total_ =
        new CartFitLabel(lineTotalText(line),
                         PosTheme::thai(PosTheme::color(PosColors::ink), 15, 800), Qt::AlignRight);
    total_->setObjectName(QStringLiteral("cart_line_total"));
    // The stretch gives the total whatever the price and stepper leave; CartFitLabel shrinks its
    // font when that is too little.
    steps->addWidget(total_, 1);
    col->addLayout(steps);
    layout_->addLayout(col, 1);
}

// line must be the one the row was made for: lineId_ is not updated here, so the buttons would go
// on stepping the first id.
void CartLineRow::setLine(const CartLine& line, const std::optional<QString>& image) {
    name_->setText(line.name);
    price_->setText(unitPriceText(line));
    qty_->setText(cartNumberText(line.qty));
    total_->setText(lineTotalText(line));
    // Trimmed the same way as in the CartLineThumb constructor, so a missing, empty or blank
    // address all compare equal and keep the present thumbnail.
    if (image.value_or(QString()).trimmed() == thumb_->imageUrl()) return;
    auto* thumb = new CartLineThumb(image);
    // replaceWidget hands back the old layout item, which the caller owns. Deleting it does not
    // delete the widget, so the old thumbnail is hidden, detached and deleted separately.
    delete layout_->replaceWidget(thumb_, thumb);
    thumb_->deleteLater();
    thumb_->hide();
    thumb_->setParent(nullptr);
    thumb_ = thumb;
}

}  // namespace korvanta
