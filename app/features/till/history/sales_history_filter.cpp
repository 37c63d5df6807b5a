#include "app/features/till/history/sales_history_filter.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>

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

// Each distinct name is tested once per query, when a bill first needs it.
class NameMatches {
public:
    NameMatches(const SalesHistorySearchIndex& index, const QString& query)
        : index_(index), query_(query), state_(size_t(index.names().size()), kUnknown) {}

    bool any(const SalesHistorySearchIndex::Row& r) {
        for (quint32 k = r.firstName; k < r.endName; ++k) {
            const quint32 id = index_.nameAt(k);
            signed char& s = state_[id];
            if (s == kUnknown) s = index_.names().at(id).contains(query_) ? 1 : 0;
            if (s == 1) return true;
        }
        return false;
    }

private:
    static constexpr signed char kUnknown = -1;
    const SalesHistorySearchIndex& index_;
    const QString& query_;
    std::vector<signed char> state_;
};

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

SalesHistorySearchIndex SalesHistorySearchIndex::build(const QList<Sale>& sales) {
    SalesHistorySearchIndex out;
    out.rows_.reserve(size_t(sales.size()));
    // By the name as stored: the same product's name lowers once.
    QHash<QString, quint32> ids;
    for (const Sale& s : sales) {
        Row r;
        r.receipt = s.receiptNo.toLower();
        if (s.returnInfo) r.source = s.returnInfo->sourceReceiptNo.toLower();
        if (s.memberName) r.member = s.memberName->toLower();
        if (s.memberPhone) r.phone = *s.memberPhone;
        r.firstName = quint32(out.nameIds_.size());
        for (const CartLine& l : s.lines) {
            auto it = ids.constFind(l.name);
            if (it == ids.constEnd()) {
                it = ids.insert(l.name, quint32(out.names_.size()));
                out.names_.append(l.name.toLower());
            }
            out.nameIds_.push_back(*it);
        }
        r.endName = quint32(out.nameIds_.size());
        out.rows_.push_back(std::move(r));
    }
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
        if (!q.isEmpty()) {
            if (index) {
                const SalesHistorySearchIndex::Row& r = index->row(i);
                if (!holds(r.receipt, q) && !holds(r.source, q) && !holds(r.member, q) &&
                    !holds(r.phone, q) && !names->any(r))
                    continue;
            } else if (!matchesDirectly(s, q)) {
                continue;
            }
        }
        const bool voided = isVoided(s);
        const bool credit = isCreditNote(s);
        ++out.counts[int(HistoryKind::all)];
        if (voided) ++out.counts[int(HistoryKind::voided)];
        if (credit) ++out.counts[int(HistoryKind::refunds)];
        if (!voided && !credit) ++out.counts[int(HistoryKind::sales)];
        if (!historyKindHolds(filter.kind, s)) continue;
        out.rows.push_back(int(i));
        if (!voided) out.netSatang += satangOf(s.total);
    }
    return out;
}

}  // namespace korvanta
