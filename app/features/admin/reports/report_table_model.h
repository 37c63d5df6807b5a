#pragma once
// One page of a report table for a QTableView: the page's rows only, made
// when it is shown; the cells as text, numeric
// columns right-aligned by what the page holds, and a delegate that keeps a
// cell to two lines of at most 280 pixels (the items cell of the receipts
// table with a chevron).

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

#include "app/services/reports/report_search_index.h"
#include "app/services/reports/shop_reports.h"

namespace korvanta {

// Per column: right-aligned when its header is not the first header (by its
// first occurrence), the page has rows and every one holds a number there.
QList<bool> reportNumericColumns(const QStringList& header, const QList<const ReportRow*>& page);

class ReportTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;
    using Table = std::shared_ptr<const ShopReportTable>;
    using Rows = std::shared_ptr<const QList<qsizetype>>;  // null: every row

    explicit ReportTableModel(QObject* parent = nullptr);

    // Shows page `page` of the rows. Rows that stay are updated in place.
    void setPage(Table table, Rows shown, int page, int itemsColumn);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const ReportRow* rowAt(int row) const {
        return row >= 0 && row < page_.size() ? &page_[row] : nullptr;
    }
    bool numeric(int column) const {
        return column >= 0 && column < numeric_.size() && numeric_[column];
    }
    int itemsColumn() const { return itemsColumn_; }

private:
    Table table_;
    // The shown page's rows, made for it (a table may make rows when read).
    QList<ReportRow> page_;
    QList<bool> numeric_;
    int itemsColumn_ = -1;
};

class ReportCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 280;
    static constexpr int kPadding = 10;
    static constexpr int kChevron = 22;
    static constexpr int kIconGap = 6;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // At most two lines of width, the second cut with an ellipsis.
    static QStringList twoLines(const QString& text, const QFont& font, int width);

private:
    // Shaping Thai text is most of a page flip, and a bill's item lines
    // repeat from page to page: each text is measured and laid out once
    // for the view's font (dropped when many or another font).
    int lineWidth(const QFontMetrics& metrics, const QString& line) const;
    // The room a cell's decoration takes before its text (0: none).
    static int iconRoom(const QStyleOptionViewItem& opt);
    const QStringList& linesOf(const QString& text, const QFont& font, int width) const;
    void keepFont(const QFont& font) const;

    mutable QString fontKey_;
    mutable QHash<QString, int> widths_;
    mutable QHash<QString, QHash<int, QStringList>> lines_;
};

}  // namespace korvanta
