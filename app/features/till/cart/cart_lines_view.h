#pragma once
// The cart's lines painted by a delegate, newest first: per line the
// picture, the name on at most two lines, the unit price, the stepper around
// the quantity and the line total. No line is a widget: the texts of a line
// are laid out once and kept until the line or the width changes, and a
// changed line repaints only its own row.

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/cart_line.h"

namespace korvanta {

namespace platform {
class EngineContext;
}
class CartLinesModel;
class RowThumbCache;

// What a line's row reads.
struct CartLineTexts {
    QString name;
    QString price;  // "10 ×"
    QString qty;
    QString total;  // "฿20"
    static CartLineTexts of(const CartLine& line);
    bool operator==(const CartLineTexts&) const = default;
};

class CartLinesView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 100;  // without the 1-pixel divider
    static constexpr int kStepperSize = 40;
    static constexpr int kThumbSize = 52;
    static constexpr int kThumbDecodeSize = 104;
    static constexpr int kMinusPart = 2;
    static constexpr int kPlusPart = 3;

    // Steps a line's quantity by delta (-1 or +1).
    using Step = std::function<void(const QString& lineId, double delta)>;
    // The picture a line shows: its product's, else its own.
    using ImageOf = std::function<std::optional<QString>(const CartLine& line)>;

    CartLinesView(platform::EngineContext& ctx, CartLinesModel* model, ImageOf imageOf, Step step,
                  QWidget* parent = nullptr);
    ~CartLinesView() override;

    CartLinesModel* lines() const { return model_; }
    int count() const;

    // What a row shows at the view's width.
    struct Shown {
        QString lineId;
        QStringList nameLines;
        CartLineTexts texts;
        QString imageUrl;  // trimmed; empty for the red cart tile
    };
    Shown shownAt(int row);

    QRect rowRect(int row) const;
    // The steppers' squares in viewport coordinates.
    QRect minusRect(int row);
    QRect plusRect(int row);
    // Runs what a tap on the stepper does.
    void stepRow(int row, double delta);

    // Rows laid out anew and rows painted so far, for the views' checks.
    int layoutsMade() const { return layoutsMade_; }
    int rowsPainted() const { return rowsPainted_; }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
    QString partToolTip(int row, int part) const override;

private:
    class Delegate;
    struct Laid;
    // The row's texts laid out for its current line and width.
    const Laid& laidOut(int row, int width);
    void prune();

    CartLinesModel* model_;
    ImageOf imageOf_;
    Step step_;
    platform::EngineContext& ctx_;
    std::unique_ptr<RowThumbCache> thumbs_;
    QHash<QString, std::shared_ptr<Laid>> laid_;  // by line id
    int layoutsMade_ = 0;
    int rowsPainted_ = 0;
};

}  // namespace korvanta
