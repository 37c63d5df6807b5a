#include "app/features/till/history/sales_history_filter.h"

#include <QHash>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "app/services/sync/sale_history_worker.h"

namespace korvanta {

namespace {

bool isCreditNote(const Sale& s) { return s.returnInfo != nullptr; }
bool isVoided(const Sale& s) { return s.status == SaleStatus::voided; }

qint64 satangOf(double baht) { return std::isfinite(baht) ? std::llround(baht * 100) : 0; }

bool holds(const QString& text, const QString& query) {
    return !text.isEmpty() && text.contains(query);
}

// The bill's own fields, lower-cased on the spot.
bool matchesDirectly(const Sale& s, const QString& q) {
    if (s.receiptNo.toLower().contains(q)) return true;
    if (s.returnInfo && s.returnInfo->sourceReceiptNo.toLower().contains(q)) return true;
    if (s.memberName && s.memberName->toLower().contains(q)) return true;
    if (s.memberPhone && s.memberPhone->contains(q)) return true;
    for (const CartLine& l : s.lines)
        if (l.name.toLower().contains(q)) return true;
    return false;
}

// Each distinct name is tested once per query, when a bill first needs it;
// the chunks of a split search share the answers (a race writes the same).
class NameMatches {
public:
    NameMatches(const SalesHistorySearchIndex& index, const QString& query)
        : index_(index), query_(query), state_(size_t(index.names().size())) {}

    bool any(const SalesHistorySearchIndex::Row& r) {
        for (quint32 k = r.firstName; k < r.endName; ++k) {
            const quint32 id = index_.nameAt(k);
            std::atomic<signed char>& s = state_[id];
            signed char known = s.load(std::memory_order_relaxed);
            if (known == kUnknown) {
                known = index_.names().at(id).contains(query_) ? kYes : kNo;
                s.store(known, std::memory_order_relaxed);
            }
            if (known == kYes) return true;
        }
        return false;
    }

private:
    static constexpr signed char kUnknown = 0;
    static constexpr signed char kNo = 1;
    static constexpr signed char kYes = 2;
    const SalesHistorySearchIndex& index_;
    const QString& query_;
    std::vector<std::atomic<signed char>> state_;
};

// The same texts: shared data (the common case across revisions) or equal.
bool sameText(const QString& a, const QString& b) {
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

// Whether a row built for was still holds for now.
bool sameSearchFields(const Sale& was, const Sale& now) {
    if (!sameText(was.receiptNo, now.receiptNo) || !sameText(was.memberName, now.memberName) ||
        !sameText(was.memberPhone, now.memberPhone))
        return false;
    if ((was.returnInfo == nullptr) != (now.returnInfo == nullptr)) return false;
    if (was.returnInfo && was.returnInfo != now.returnInfo &&
        !sameText(was.returnInfo->sourceReceiptNo, now.returnInfo->sourceReceiptNo))
        return false;
    if (was.lines.size() != now.lines.size()) return false;
    if (was.lines.constData() == now.lines.constData()) return true;
    for (qsizetype i = 0; i < was.lines.size(); ++i)
        if (!sameText(was.lines.at(i).name, now.lines.at(i).name)) return false;
    return true;
}

// The merged list's order: newest first, then by id.
bool listedBefore(const Sale& a, const Sale& b) {
    if (a.createdAt.micros() != b.createdAt.micros())
        return a.createdAt.micros() > b.createdAt.micros();
    return a.id < b.id;
}

// Whether the bill matches the query (trimmed, lower-cased, not empty).
bool matches(const Sale& s, qsizetype i, const SalesHistorySearchIndex* index, NameMatches* names,
             const QString& q) {
    if (!index) return matchesDirectly(s, q);
    const SalesHistorySearchIndex::Row& r = index->row(i);
    return holds(r.receipt, q) || holds(r.source, q) || holds(r.member, q) || holds(r.phone, q) ||
           names->any(r);
}

void count(SalesHistoryResult& out, const Sale& s, int i, HistoryKind kind) {
    const bool voided = isVoided(s);
    const bool credit = isCreditNote(s);
    ++out.counts[int(HistoryKind::all)];
    if (voided) ++out.counts[int(HistoryKind::voided)];
    if (credit) ++out.counts[int(HistoryKind::refunds)];
    if (!voided && !credit) ++out.counts[int(HistoryKind::sales)];
    if (!historyKindHolds(kind, s)) return;
    out.rows.push_back(i);
    if (!voided) out.netSatang += satangOf(s.total);
}

}  // namespace

QString historyKindName(HistoryKind kind) {
    for (const auto& [k, name] : kHistoryKindNames)
        if (k == kind) return QString::fromLatin1(name);
    return {};
}

QString historyKindLabel(HistoryKind kind) {
    switch (kind) {
        case HistoryKind::all:
            return QStringLiteral("ทั้งหมด");
        case HistoryKind::sales:
            return QStringLiteral("บิลขาย");
        case HistoryKind::voided:
            return QStringLiteral("ยกเลิก");
        case HistoryKind::refunds:
            return QStringLiteral("คืนสินค้า");
    }
    return {};
}

bool historyKindHolds(HistoryKind kind, const Sale& bill) {
    switch (kind) {
        case HistoryKind::all:
            return true;
        case HistoryKind::sales:
            return !isVoided(bill) && !isCreditNote(bill);
        case HistoryKind::voided:
            return isVoided(bill);
        case HistoryKind::refunds:
            return isCreditNote(bill);
    }
    return false;
}

void SalesHistorySearchIndex::add(const Sale& s) {
    Row r;
    r.receipt = s.receiptNo.toLower();
    if (s.returnInfo) r.source = s.returnInfo->sourceReceiptNo.toLower();
    if (s.memberName) r.member = s.memberName->toLower();
    if (s.memberPhone) r.phone = *s.memberPhone;
    r.firstName = quint32(nameIds_.size());
    for (const CartLine& l : s.lines) {
        auto it = nameIdOf_.constFind(l.name);
        if (it == nameIdOf_.constEnd()) {
            it = nameIdOf_.insert(l.name, quint32(names_.size()));
            names_.append(l.name.toLower());
        }
        nameIds_.push_back(*it);
    }
    r.endName = quint32(nameIds_.size());
    rows_.push_back(std::move(r));
}

SalesHistorySearchIndex SalesHistorySearchIndex::build(const QList<Sale>& sales) {
    SalesHistorySearchIndex out;
    out.rows_.reserve(size_t(sales.size()));
    for (const Sale& s : sales) out.add(s);
    return out;
}

SalesHistorySearchIndex SalesHistorySearchIndex::build(Sales sales,
                                                       const SalesHistorySearchIndex* previous) {
    if (!sales) sales = std::make_shared<const QList<Sale>>();
    SalesHistorySearchIndex out;
    const QList<Sale>& now = *sales;
    out.rows_.reserve(size_t(now.size()));
    const QList<Sale>* was = previous && previous->sales_ ? previous->sales_.get() : nullptr;
    if (was && was->size() != previous->size()) was = nullptr;
    if (was) {
        // Names only grow: an id stays valid for the rows taken over.
        out.names_ = previous->names_;
        out.nameIdOf_ = previous->nameIdOf_;
        out.nameIds_.reserve(previous->nameIds_.size());
    }
    // Both lists are in the merged order, so one walk pairs the same bills;
    // a list out of that order only loses reuse.
    qsizetype j = 0;
    for (const Sale& s : now) {
        if (was) {
            while (j < was->size() && listedBefore(was->at(j), s)) ++j;
            if (j < was->size() && was->at(j).id == s.id && sameSearchFields(was->at(j), s)) {
                Row r = previous->rows_[size_t(j)];
                const auto from = previous->nameIds_.cbegin();
                const quint32 first = quint32(out.nameIds_.size());
                out.nameIds_.insert(out.nameIds_.end(), from + r.firstName, from + r.endName);
                r.firstName = first;
                r.endName = quint32(out.nameIds_.size());
                out.rows_.push_back(std::move(r));
                ++out.reused_;
                ++j;
                continue;
            }
        }
        out.add(s);
    }
    out.sales_ = std::move(sales);
    return out;
}

QString salesHistoryQuery(const QString& text) { return text.trimmed().toLower(); }

std::pair<qsizetype, qsizetype> salesHistorySlice(const QList<Sale>& sales,
                                                  const ReportPeriod& period) {
    const auto from = period.startInstant();
    const auto until = period.endExclusiveInstant();
    if (!from || !until) return {0, sales.size()};
    const auto first = std::partition_point(
        sales.cbegin(), sales.cend(), [&](const Sale& s) { return !s.createdAt.isBefore(*until); });
    const auto end = std::partition_point(
        first, sales.cend(), [&](const Sale& s) { return !s.createdAt.isBefore(*from); });
    return {qsizetype(first - sales.cbegin()), qsizetype(end - sales.cbegin())};
}

SalesHistoryResult filterSalesHistory(const QList<Sale>& sales,
                                      const SalesHistorySearchIndex* index,
                                      const SalesHistoryFilter& filter) {
    SalesHistoryResult out;
    if (filter.storeId.isEmpty()) return out;
    if (index && index->size() != sales.size()) index = nullptr;
    const auto [first, end] = salesHistorySlice(sales, filter.period);
    const QString& q = filter.query;
    std::optional<NameMatches> names;
    if (index && !q.isEmpty()) names.emplace(*index, q);
    for (qsizetype i = first; i < end; ++i) {
        const Sale& s = sales.at(i);
        if (s.storeId != filter.storeId) continue;
        if (!q.isEmpty() && !matches(s, i, index, names ? &*names : nullptr, q)) continue;
        count(out, s, int(i), filter.kind);
    }
    return out;
}

SalesHistoryResult filterSalesHistoryOnWorkers(const QList<Sale>& sales,
                                               const SalesHistorySearchIndex* index,
                                               const SalesHistoryFilter& filter) {
    if (filter.query.isEmpty() || filter.storeId.isEmpty())
        return filterSalesHistory(sales, index, filter);
    if (index && index->size() != sales.size()) index = nullptr;
    const auto slice = salesHistorySlice(sales, filter.period);
    const qsizetype first = slice.first;
    const qsizetype end = slice.second;
    const QString& q = filter.query;
    std::optional<NameMatches> names;
    if (index) names.emplace(*index, q);
    // The search splits; each bill writes only its own mark.
    std::vector<char> hit(size_t(end - first), 0);
    forEachChunk(end - first, [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k) {
            const qsizetype i = first + k;
            const Sale& s = sales.at(i);
            hit[size_t(k)] =
                s.storeId == filter.storeId && matches(s, i, index, names ? &*names : nullptr, q);
        }
    });
    SalesHistoryResult out;
    for (qsizetype k = 0; k < end - first; ++k)
        if (hit[size_t(k)]) count(out, sales.at(first + k), int(first + k), filter.kind);
    return out;
}

}  // namespace korvanta
