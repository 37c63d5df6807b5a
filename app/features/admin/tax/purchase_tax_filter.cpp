/*
 * Picks, orders and de-duplicates purchase-tax entries without touching storage: callers hand in a
 * list and get copies back. Both public comparisons rest on compareOrder, which ranks by creation
 * time in microseconds and then by id, so the list, the day order and the supplier lookup settle
 * ties alike. The list filter works on small records holding precomputed keys and a pointer into
 * the caller's list, and copies full entries only once the order is settled.
 */
#include "app/features/admin/tax/purchase_tax_filter.h"

#include <QDate>
#include <QSet>
#include <algorithm>
#include <vector>

#include "app/core/report_period.h"

namespace korvanta {

namespace {

qint64 entryOrderKey(const PurchaseTaxEntry& e) {
    static const qint64 epoch = platform::DateTime::local(1970).micros();
    return e.createdAt ? e.createdAt->micros() : epoch;
}

// yyyymmdd of the invoice date as stored.
int dayKey(const platform::DateTime& at) {
    // 5 March 2024 becomes 20240305; month and day each keep two digits, so plain integer
    // comparison follows the calendar.
    const auto f = at.fields();
    return f.year * 10000 + f.month * 100 + f.day;
}

int sign(qint64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int compareOrder(qint64 ka, const QString& ia, qint64 kb, const QString& ib) {
    if (ka != kb) return sign(ka - kb);
    // QString::compare promises only the sign of its result, so it is reduced to -1, 0 or 1 like
    // the time branch.
    return sign(QString::compare(ia, ib, Qt::CaseSensitive));
}

QString digitsOf(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

}  // namespace

int comparePurchaseTaxEntryOrder(const PurchaseTaxEntry& a, const PurchaseTaxEntry& b) {
    return compareOrder(entryOrderKey(a), a.id, entryOrderKey(b), b.id);
}

int comparePurchaseTaxEntries(const PurchaseTaxEntry& a, const PurchaseTaxEntry& b) {
    const int da = dayKey(a.invoiceDate), db = dayKey(b.invoiceDate);
    if (da != db) return da < db ? -1 : 1;
    return comparePurchaseTaxEntryOrder(a, b);
}

QList<PurchaseTaxEntry> filterPurchaseTaxEntries(const QList<PurchaseTaxEntry>& entries,
                                                 const ReportPeriod& period, const QString& query,
                                                 PurchaseTaxSort sort) {
    const QString q = query.trimmed().toLower();
    const auto toKey = [](const QDate& d) { return d.year() * 10000 + d.month() * 100 + d.day(); };
    const int from = period.start() ? toKey(*period.start()) : 0;
    const int to = period.end() ? toKey(*period.end()) : 99999999;

    // Keys computed once per kept entry: calendar fields are not free.
    struct Kept {
        int day;
        qint64 order;
        const PurchaseTaxEntry* entry;
    };
    std::vector<Kept> kept;
    kept.reserve(entries.size());
    for (const auto& e : entries) {
        const int day = dayKey(e.invoiceDate);
        if (period.start() && (day < from || day > to)) continue;
        if (!q.isEmpty() && !e.supplierName.toLower().contains(q) &&
            !e.invoiceNo.toLower().contains(q) && !e.supplierTaxId.contains(q) &&
            !e.description.toLower().contains(q) && !e.branchCode.contains(q))
            continue;
        // The stored pointer refers into entries, which stays unchanged until the copies are made
        // below.
        kept.push_back({day, entryOrderKey(e), &e});
    }
    const bool byDay = sort == PurchaseTaxSort::invoiceDate;
    std::stable_sort(kept.begin(), kept.end(), [byDay](const Kept& a, const Kept& b) {
        // Same-day rows fall through to entry order, giving the ranking of
        // comparePurchaseTaxEntries from the cached keys.
        if (byDay && a.day != b.day) return a.day < b.day;
        return compareOrder(a.order, a.entry->id, b.order, b.entry->id) < 0;
    });
    QList<PurchaseTaxEntry> out;
    out.reserve(qsizetype(kept.size()));
    for (const auto& k : kept) out.append(*k.entry);
    return out;
}

QList<PurchaseTaxEntry> suppliersByTaxId(const QList<PurchaseTaxEntry>& entries,
                                         const QString& typed,
                                         const std::optional<QString>& editingId) {
    const QString digits = digitsOf(typed);
    // Typed 0-10 reduces to 010 and is looked up; 01 has too few digits and yields nothing.
    if (digits.size() < 3) return {};
    std::vector<const PurchaseTaxEntry*> matches;
    for (const auto& e : entries) {
        if (editingId && e.id == *editingId) continue;
        if (!e.supplierTaxId.contains(digits.front())) continue;  // cheap reject
        if (digitsOf(e.supplierTaxId).startsWith(digits)) matches.push_back(&e);
    }
    // Greater than zero puts the latest entry first, so the first one met per key below is the
    // most recent.
    std::stable_sort(matches.begin(), matches.end(), [](const auto* a, const auto* b) {
        return comparePurchaseTaxEntryOrder(*a, *b) > 0;
    });
    QList<PurchaseTaxEntry> out;
    QSet<QString> seen;
    for (const auto* e : matches) {
        // Counts the suppliers kept, not the matches examined, so repeats do not use up the five
        // places.
        if (out.size() >= 5) break;
        const QString key = e->supplierTaxId + u':' + e->branchCode;
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.append(*e);
    }
    return out;
}

}  // namespace korvanta
