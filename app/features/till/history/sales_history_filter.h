#pragma once
// Which bills of the shop's merged sale list the history shows: the shop,
// the period, the search and the kind, with the chip counts and the net
// total. The list is newest first, so a period is a slice found by binary
// search; the result is a vector of positions into the list, never a copy.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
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

// The lower-cased search texts of one list revision, built off the event
// loop and reused by every keystroke. A bill's receipt, source receipt and
// phone lie side by side in one text of the whole list, so a search reads
// memory in order; line and member names repeat across bills, so each
// distinct name is kept once and a bill holds ids. Built from the index of
// an earlier revision, a bill whose searched fields are the same texts
// keeps its row: a new revision costs only its changed bills.
class SalesHistorySearchIndex {
public:
    using Sales = std::shared_ptr<const QList<Sale>>;
    static constexpr quint32 kNoName = 0xFFFFFFFFu;

    static SalesHistorySearchIndex build(const QList<Sale>& sales);
    // Keeps sales (to compare the next revision with); previous may be
    // null. Runs on any thread; previous is only read.
    static SalesHistorySearchIndex build(Sales sales, const SalesHistorySearchIndex* previous);

    struct Row {
        quint32 text = 0;          // where its texts start in texts()
        quint32 receipt = 0;       // lower-cased, then
        quint32 source = 0;        // a credit note's source receipt, lower-cased, then
        quint32 phone = 0;         // the phone as stored: their lengths
        quint32 member = kNoName;  // the member's name, an id in names()
        quint32 firstName = 0;
        quint32 endName = 0;
    };
    qsizetype size() const { return qsizetype(rows_.size()); }
    const Row& row(qsizetype i) const { return rows_[size_t(i)]; }
    const QString& texts() const { return texts_; }
    // Lower-cased line and member names.
    const QStringList& names() const { return names_; }
    quint32 nameAt(quint32 k) const { return nameIds_[k]; }
    // Rows taken over from the previous index.
    qsizetype reused() const { return reused_; }
    // The list it was built from (null when built from a plain list).
    const Sales& sales() const { return sales_; }

private:
    void add(const Sale& s);
    quint32 nameId(const QString& name);
    std::vector<Row> rows_;
    QString texts_;
    QStringList names_;
    QHash<QString, quint32> nameIdOf_;  // by the name as stored
    std::vector<quint32> nameIds_;
    Sales sales_;
    qsizetype reused_ = 0;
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

// index: the list's search texts, or those of an earlier revision of it
// (its bills paired by id; a bill they lack, such as a new sale, is matched
// on its own fields), or null to match the bills' own fields (fine for a
// small slice).
// stop, when set meanwhile, ends the walk early with a partial result
// nobody reads (a filter overtaken by a keystroke).
SalesHistoryResult filterSalesHistory(const QList<Sale>& sales,
                                      const SalesHistorySearchIndex* index,
                                      const SalesHistoryFilter& filter,
                                      const std::atomic<bool>* stop = nullptr);
// The same on a worker, its search split over the other workers.
SalesHistoryResult filterSalesHistoryOnWorkers(const QList<Sale>& sales,
                                               const SalesHistorySearchIndex* index,
                                               const SalesHistoryFilter& filter,
                                               const std::atomic<bool>* stop = nullptr);

}  // namespace korvanta
