#pragma once
// Which bills of the shop's merged sale list the history shows: the shop,
// the period, the search and the kind, with the chip counts and the net
// total. The list is newest first, so a period is a slice found by binary
// search; the result is a vector of positions into the list, never a copy.

#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"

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

// The search texts of one list revision, built off the event loop and
// reused by every keystroke. Each bill's lower-cased receipt, source
// receipt and phone lie in one text of a block, so a search is one scan of
// it; line and member names repeat across bills, so each distinct name (and
// each distinct set of a bill's line names) is kept once and a bill holds
// ids. Built from the index of an earlier revision, the bills whose searched
// fields are the same texts keep their rows in the earlier blocks, which
// the new index shares: a new revision costs one walk and its changed bills.
class SalesHistorySearchIndex {
public:
    using Sales = std::shared_ptr<const SaleList>;
    struct Block;
    struct Names;
    // Consecutive bills whose rows are consecutive in one block.
    struct Run {
        std::shared_ptr<const Block> block;
        quint32 from = 0;
        quint32 count = 0;
    };

    static SalesHistorySearchIndex build(const SaleList& sales);
    // Keeps sales (to compare the next revision with); previous may be
    // null. Runs on any thread; previous is only read.
    static SalesHistorySearchIndex build(Sales sales, const SalesHistorySearchIndex* previous);

    qsizetype size() const { return size_; }
    // Rows taken over from the previous index.
    qsizetype reused() const { return reused_; }
    // Rows read anew from their bills.
    qsizetype read() const { return read_; }
    const std::vector<Run>& runs() const { return runs_; }
    const Names& names() const { return *names_; }
    // The list it was built from (null when built from a plain list).
    const Sales& sales() const { return sales_; }

private:
    std::vector<Run> runs_;
    std::shared_ptr<const Names> names_;
    Sales sales_;
    qsizetype size_ = 0;
    qsizetype reused_ = 0;
    qsizetype read_ = 0;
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
std::pair<qsizetype, qsizetype> salesHistorySlice(const SaleList& sales,
                                                  const ReportPeriod& period);

// index: the list's search texts, or those of an earlier revision of it
// (the list's own are made from them first), or null to match the bills'
// own fields (fine for a small slice).
// stop, when set meanwhile, ends the walk early with a partial result
// nobody reads (a filter overtaken by a keystroke).
SalesHistoryResult filterSalesHistory(const SaleList& sales, const SalesHistorySearchIndex* index,
                                      const SalesHistoryFilter& filter,
                                      const std::atomic<bool>* stop = nullptr);
// The same on a worker; without search texts its search is split over the
// other workers.
SalesHistoryResult filterSalesHistoryOnWorkers(const SaleList& sales,
                                               const SalesHistorySearchIndex* index,
                                               const SalesHistoryFilter& filter,
                                               const std::atomic<bool>* stop = nullptr);

}  // namespace korvanta
