#pragma once
// One line of the cart panel: the thumbnail, the name on at most two lines,
// the unit price, the stepper around the quantity and the line total. A row
// belongs to one line id for its life; a change of that line updates its
// texts in place.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/cart_line.h"

class QHBoxLayout;
class QLabel;

namespace korvanta {

class CartFitLabel;
class CartLineThumb;
class PosElidedLabel;

class CartLineRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStepperSize = 40;
    // Steps a line's quantity by delta (-1 or +1).
    using Step = std::function<void(const QString& lineId, double delta)>;

    // image: the picture shown, the line's own or its product's.
    CartLineRow(const CartLine& line, const std::optional<QString>& image, Step step,
                QWidget* parent = nullptr);

    const QString& lineId() const { return lineId_; }
    // The line's new figures and picture.
    void setLine(const CartLine& line, const std::optional<QString>& image);

private:
    QString lineId_;
    Step step_;
    QHBoxLayout* layout_;
    CartLineThumb* thumb_;
    PosElidedLabel* name_;
    QLabel* price_;
    QLabel* qty_;
    CartFitLabel* total_;
};

}  // namespace korvanta
