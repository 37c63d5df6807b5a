#pragma once
// One page of a report table for a QTableView: the page's rows only, made
// when it is shown; the cells as text, numeric
// columns right-aligned by what the page holds, and a delegate that keeps a
// cell to two lines of at most 280 pixels (the items cell of the receipts
// table with a chevron).

#include <QAbstractTableModel>
#include <QList>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

#include "app/services/reports/shop_reports.h"

namespace korvanta {

// "#,##0.##" for numbers, nothing for an empty cell, text as it is.
QString reportScreenCellText(const ReportCell& cell);

// Per column: right-aligned when its header is not the first header (by its
// first occurrence), the page has rows and every one holds a number there.
QList<bool> reportNumericColumns(const QStringList& header, const QList<const ReportRow*>& page);

// The search texts of a table: each row's screen cells joined by spaces and
// lower-cased, split at its line breaks. A line is kept once per run of rows
// (a bill's items repeat across bills), in one shared block, ASCII and Thai
// at a byte a character. A year of receipts held as a text per row was
// a tenth of a gigabyte.
class ReportSearchIndex {
public:
    using Rows = std::shared_ptr<const QList<qsizetype>>;

    // `spread`: over every worker (only on a worker).
    static std::shared_ptr<const ReportSearchIndex> of(const ShopReportTable& table, bool spread);

    qsizetype size() const { return rows_; }
    // The rows whose text holds `query` (lower-cased), in order.
    Rows matching(const QString& query, bool spread) const;
    // One row's text as searched.
    QString text(qsizetype row) const;
    // What the index holds.
    qsizetype bytes() const;

    struct Line {
        quint64 at = 0;  // in narrow_ or wide_
        quint32 size = 0;
        bool wide = false;
    };

private:
    bool lineHolds(const Line& line, const QByteArray* narrow, QStringView query) const;

    qsizetype rows_ = 0;
    QByteArray narrow_;
    std::vector<char16_t> wide_;
    std::vector<Line> lines_;
    // Row r's lines are lineOf_[rowStart_[r] .. rowStart_[r + 1]).
    std::vector<quint64> rowStart_;
    std::vector<quint32> lineOf_;
};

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

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // At most two lines of width, the second cut with an ellipsis.
    static QStringList twoLines(const QString& text, const QFont& font, int width);
};

}  // namespace korvanta
