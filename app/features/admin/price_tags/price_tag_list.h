#pragma once
// The price-tag page's product list as a model and a painted view.
//
// A list whose rows grow with the shop's data is model/view: the rows (the
// pinned and selected products, then the search results) are plain records
// the page hands over per change; a change that keeps the order repaints
// only the rows it touches, and no row is a widget.

#include <QAbstractListModel>
#include <QList>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"

class QCheckBox;

namespace korvanta {

struct PriceTagRow {
    Product product;
    int position = -1;  // 0-based in the selection; -1 when not selected
    int copies = 0;
    bool operator==(const PriceTagRow&) const = default;
};

class PriceTagListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProductIdRole = Qt::UserRole + 1, DetailRole };

    explicit PriceTagListModel(QObject* parent = nullptr);

    // The rows in the order shown; busy disables every control.
    void setRows(QList<PriceTagRow> rows, bool busy);
    const PriceTagRow& rowAt(int row) const { return rows_.at(row); }
    int rowOf(const QString& productId) const;
    bool busy() const { return busy_; }

    // "[ลำดับ n · ]<price>[ · <unit>][ · <barcode>]".
    static QString detailOf(const PriceTagRow& row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<PriceTagRow> rows_;
    bool busy_ = false;
};

// A row: the check box, the name on up to two lines, the details, and at
// the end the count controls (selected rows) and the remove button; on a
// narrow list the count controls sit under the details.
class PriceTagListView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kRemovePart = 2;
    static constexpr int kMinusPart = 3;
    static constexpr int kPlusPart = 4;
    static constexpr int kNarrowWidth = 600;
    static constexpr int kMaxCopies = 99;

    explicit PriceTagListView(PriceTagListModel* model, QWidget* parent = nullptr);

    PriceTagListModel* rows() const { return model_; }
    bool narrow() const { return viewport()->width() < kNarrowWidth; }
    // A part's rectangle in viewport coordinates (row part: the check box),
    // and the details text's.
    QRect partRect(int row, int part) const;
    QRect detailsRect(int row) const;
    bool partEnabled(int row, int part) const;
    QCheckBox* checkLook() const { return look_; }

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
    QString partToolTip(int row, int part) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PriceTagListModel* model_;
    QCheckBox* look_;
};

}  // namespace korvanta
