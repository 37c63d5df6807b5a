#pragma once
// The history's bills as a model over positions in the shop's merged sale
// list (shared, never copied) and a view painting each visible bill as a
// tile: round icon, receipt number, time and line count, member, status,
// total and chevron. A new filter tells the view only the rows that moved.

#include <QAbstractListModel>
#include <QList>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"

namespace korvanta {

// The rows two filters share at their ends (same bill ids), the rest being
// replaced: a new sale at the top of a long list is one row inserted.
// Worked out where the new rows are made (any thread), so the event loop
// never compares two long lists.
struct SaleHistoryRowsDiff {
    size_t head = 0;
    size_t tail = 0;
};
SaleHistoryRowsDiff saleHistoryRowsDiff(const SaleList& was, const std::vector<int>& wasRows,
                                        const SaleList& now, const std::vector<int>& nowRows);

class SaleHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Sales = std::shared_ptr<const SaleList>;

    explicit SaleHistoryModel(QObject* parent = nullptr);
    // The last copy of a list is freed off the event loop.
    ~SaleHistoryModel() override;

    // Rows kept at both ends (same bill ids) stay and are repainted when the
    // list changed; the middle is replaced. diff, when given, is
    // saleHistoryRowsDiff from the rows shown at generation().
    void setRows(Sales sales, std::vector<int> rows,
                 std::optional<SaleHistoryRowsDiff> diff = std::nullopt);
    const Sale& saleAt(int row) const { return sales_->at(rows_[size_t(row)]); }
    const Sales& sales() const { return sales_; }
    const std::vector<int>& rows() const { return rows_; }
    // Raised by every setRows.
    quint64 generation() const { return generation_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    Sales sales_ = std::make_shared<const SaleList>();
    std::vector<int> rows_;
    quint64 generation_ = 0;
};

// The tile's texts, as painted.
struct SaleTileTexts {
    QString receipt;
    QString time;  // "d/M/yyyy HH:mm · n รายการ" on the shop clock
    QString member;
    QString status;  // "ยกเลิกแล้ว", "คืนสินค้า", "มีการคืนสินค้า" or empty
    QString amount;  // "฿" + the total as stored
};
SaleTileTexts saleTileTexts(const Sale& bill);

class SaleHistoryListView : public PosRowListView {
    Q_OBJECT
public:
    explicit SaleHistoryListView(SaleHistoryModel* model, QWidget* parent = nullptr);
    SaleHistoryModel* bills() const { return model_; }
    // The amount column: 30 % of the window's width, kept within 90..180.
    int amountWidth() const;
    // Painted rows since the view was made (every visible row per frame).
    qint64 paintedRows() const { return painted_; }
    void countPainted() const { ++painted_; }

private:
    SaleHistoryModel* model_;
    mutable qint64 painted_ = 0;
};

}  // namespace korvanta
