#pragma once
// What a search of a report table reads: each cell as the screen shows it,
// and an index of the rows' texts, made on the workers with a big table.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

#include "app/services/reports/shop_reports.h"

namespace korvanta {

// A table of at least this many rows comes with its search index.
inline constexpr qsizetype kReportIndexedRows = 10'000;

// "#,##0.##" for numbers, nothing for an empty cell, text as it is.
QString reportScreenCellText(const ReportCell& cell);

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

}  // namespace korvanta
