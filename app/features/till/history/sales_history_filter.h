#pragma once
// Which bills of the shop's merged sale list the history shows: the shop,
// the period, the search and the kind, with the chip counts and the net
// total. The list is newest first, so a period is a slice found by binary
// search; the result is a vector of positions into the list, never a copy.

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"

namespace korvanta {

enum class HistoryKind { all, sales, voided, refunds };
inline constexpr std::pair<HistoryKind, const char*> kHistoryKindNames[] = {
    {HistoryKind::all, "all"},
    {HistoryKind::sales, "sales"},
    {HistoryKind::voided, "voided"},
    {HistoryKind::refunds, "refunds"},
};
inline constexpr int kHistoryKindCount = 4;
QString historyKindName(HistoryKind kind);
QString historyKindLabel(HistoryKind kind);
bool historyKindHolds(HistoryKind kind, const Sale& bill);

// The lower-cased search texts of one list revision, built once (on a
// worker for a big list) and reused by every keystroke. Line names repeat
// across bills, so each distinct name is kept once and a bill holds ids.
class SalesHistorySearchIndex {
public:
    static SalesHistorySearchIndex build(const QList<Sale>& sales);

    struct Row {
        QString receipt;  // lower-cased
        QString source;   // a credit note's source receipt, lower-cased
        QString member;   // lower-cased
        QString phone;    // as stored
        quint32 firstName = 0;
        quint32 endName = 0;
    };
    qsizetype size() const { return qsizetype(rows_.size()); }
    const Row& row(qsizetype i) const { return rows_[size_t(i)]; }
    const QStringList& names() const { return names_; }
    quint32 nameAt(quint32 k) const { return nameIds_[k]; }

private:
    std::vector<Row> rows_;
    QStringList names_;
    std::vector<quint32> nameIds_;
};

struct SalesHistoryFilter {
    QString storeId;  // empty: nothing
    ReportPeriod period = ReportPeriod::allTime();
    QString query;  // trimmed and lower-cased
    HistoryKind kind = HistoryKind::all;
};

struct SalesHistoryResult {
    std::vector<int> rows;  // positions in the list, newest first
    std::array<int, kHistoryKindCount> counts{};
    qint64 netSatang = 0;  // shown bills not voided
};

// The trimmed, lower-cased query of a search text.
QString salesHistoryQuery(const QString& text);

// The slice [first, end) of a newest-first list inside the period.
std::pair<qsizetype, qsizetype> salesHistorySlice(const QList<Sale>& sales,
                                                  const ReportPeriod& period);

// index: the list's search texts, or null to match the bills' own fields
// (fine for a small slice).
SalesHistoryResult filterSalesHistory(const QList<Sale>& sales,
                                      const SalesHistorySearchIndex* index,
                                      const SalesHistoryFilter& filter);

}  // namespace korvanta
