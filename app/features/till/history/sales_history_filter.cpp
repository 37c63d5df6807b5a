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
        if (r.member != SalesHistorySearchIndex::kNoName && holds(r.member)) return true;
        for (quint32 k = r.firstName; k < r.endName; ++k)
            if (holds(index_.nameAt(k))) return true;
        return false;
    }

private:
    bool holds(quint32 id) {
        std::atomic<signed char>& s = state_[id];
        signed char known = s.load(std::memory_order_relaxed);
        if (known == kUnknown) {
            known = index_.names().at(id).contains(query_) ? kYes : kNo;
            s.store(known, std::memory_order_relaxed);
        }
        return known == kYes;
    }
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

// The search texts' row of each bill: the same position when the texts were
// made for this very list, else the row of the same bill with the same
// searched fields in the list they were made for, found by walking both in
// the merged order (a new revision's texts need not be waited for); none
// for a bill they lack, which is matched on its own fields.
class TextRows {
public:
    TextRows(const QList<Sale>& sales, const SalesHistorySearchIndex* index) : index_(index) {
        if (!index) return;
        const QList<Sale>* made = index->sales().get();
        if (made == &sales || (!made && index->size() == sales.size())) return;
        if (made && made->size() == index->size())
            was_ = made;
        else
            index_ = nullptr;
    }
    const SalesHistorySearchIndex* index() const { return index_; }

    // Where a walk over ascending positions stands in the texts' list.
    struct Cursor {
        qsizetype j = -1;
    };
    const SalesHistorySearchIndex::Row* rowOf(qsizetype i, const Sale& s, Cursor& c) const {
        if (!index_) return nullptr;
        if (!was_) return &index_->row(i);
        const QList<Sale>& was = *was_;
        if (c.j < 0)
            c.j = std::partition_point(was.cbegin(), was.cend(),
                                       [&s](const Sale& w) { return listedBefore(w, s); }) -
                  was.cbegin();
        while (c.j < was.size() && listedBefore(was.at(c.j), s)) ++c.j;
        if (c.j < was.size() && was.at(c.j).id == s.id && sameSearchFields(was.at(c.j), s))
            return &index_->row(c.j++);
        return nullptr;
    }

private:
    const SalesHistorySearchIndex* index_;
    const QList<Sale>* was_ = nullptr;
};

// Whether the bill matches the query (trimmed, lower-cased, not empty): by
// its texts' row, or by its own fields without one.
bool matches(const Sale& s, const SalesHistorySearchIndex* index,
             const SalesHistorySearchIndex::Row* r, NameMatches* names, const QString& q) {
    if (!r) return matchesDirectly(s, q);
    const QStringView all(index->texts());
    const qsizetype at = r->text;
    auto in = [&](qsizetype from, quint32 length) {
        return qsizetype(length) >= q.size() && all.mid(from, length).contains(q);
    };
    return in(at, r->receipt) || in(at + r->receipt, r->source) ||
           in(at + r->receipt + r->source, r->phone) || names->any(*r);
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

quint32 SalesHistorySearchIndex::nameId(const QString& name) {
    auto it = nameIdOf_.constFind(name);
    if (it == nameIdOf_.constEnd()) {
        it = nameIdOf_.insert(name, quint32(names_.size()));
        names_.append(name.toLower());
    }
    return *it;
}

void SalesHistorySearchIndex::add(const Sale& s) {
    Row r;
    r.text = quint32(texts_.size());
    const qsizetype start = texts_.size();
    texts_ += s.receiptNo.toLower();
    r.receipt = quint32(texts_.size() - start);
    if (s.returnInfo) texts_ += s.returnInfo->sourceReceiptNo.toLower();
    r.source = quint32(texts_.size() - start) - r.receipt;
    if (s.memberPhone) texts_ += *s.memberPhone;
    r.phone = quint32(texts_.size() - start) - r.receipt - r.source;
    if (s.memberName && !s.memberName->isEmpty()) r.member = nameId(*s.memberName);
    r.firstName = quint32(nameIds_.size());
    for (const CartLine& l : s.lines) nameIds_.push_back(nameId(l.name));
    r.endName = quint32(nameIds_.size());
    rows_.push_back(r);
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
        out.texts_.reserve(previous->texts_.size() + 64);
    }
    const QStringView wasTexts(previous ? previous->texts_ : QString());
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
                const quint32 at = quint32(out.texts_.size());
                out.texts_ += wasTexts.mid(r.text, r.receipt + r.source + r.phone);
                r.text = at;
                out.rows_.push_back(r);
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
                                      const SalesHistoryFilter& filter,
                                      const std::atomic<bool>* stop) {
    SalesHistoryResult out;
    if (filter.storeId.isEmpty()) return out;
    const auto [first, end] = salesHistorySlice(sales, filter.period);
    const QString& q = filter.query;
    const TextRows texts(sales, q.isEmpty() ? nullptr : index);
    std::optional<NameMatches> names;
    if (texts.index()) names.emplace(*texts.index(), q);
    TextRows::Cursor at;
    for (qsizetype i = first; i < end; ++i) {
        if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed)) break;
        const Sale& s = sales.at(i);
        if (s.storeId != filter.storeId) continue;
        if (!q.isEmpty() &&
            !matches(s, texts.index(), texts.rowOf(i, s, at), names ? &*names : nullptr, q))
            continue;
        count(out, s, int(i), filter.kind);
    }
    return out;
}

SalesHistoryResult filterSalesHistoryOnWorkers(const QList<Sale>& sales,
                                               const SalesHistorySearchIndex* index,
                                               const SalesHistoryFilter& filter,
                                               const std::atomic<bool>* stop) {
    if (filter.query.isEmpty() || filter.storeId.isEmpty())
        return filterSalesHistory(sales, index, filter, stop);
    const auto slice = salesHistorySlice(sales, filter.period);
    const qsizetype first = slice.first;
    const qsizetype end = slice.second;
    const QString& q = filter.query;
    const TextRows texts(sales, index);
    std::optional<NameMatches> names;
    if (texts.index()) names.emplace(*texts.index(), q);
    // The search splits; each bill writes only its own mark.
    std::vector<char> hit(size_t(end - first), 0);
    forEachChunk(end - first, [&](qsizetype from, qsizetype to) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        TextRows::Cursor at;
        for (qsizetype k = from; k < to; ++k) {
            const qsizetype i = first + k;
            const Sale& s = sales.at(i);
            hit[size_t(k)] =
                s.storeId == filter.storeId &&
                matches(s, texts.index(), texts.rowOf(i, s, at), names ? &*names : nullptr, q);
        }
    });
    SalesHistoryResult out;
    for (qsizetype k = 0; k < end - first; ++k)
        if (hit[size_t(k)]) count(out, sales.at(first + k), int(first + k), filter.kind);
    return out;
}

}  // namespace korvanta
