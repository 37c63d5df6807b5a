/*
 * Turns a period's sales into goods revenue, cost and profit, in two stages. build() filters and
 * orders the sales once, works out each one's cost and prepares its search data; figures() then
 * only walks those entries and sums the ones a search finds. Entries and results hold raw pointers
 * into the sale list, so the base owns that list and each result owns the base. Both stages must
 * find the same sales as matchesQuery, which still serves queries the prepared text cannot answer.
 */
#include "app/services/reports/sales_profit.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "app/domain/models/money.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

// Between the fields of a search text, so a query never spans two.
constexpr QChar kApart(0x1F);

// Expects query already trimmed and lower-cased. The phone is compared as stored.
bool matchesQuery(const Sale& sale, const QString& query) {
    if (sale.receiptNo.toLower().contains(query)) return true;
    if (sale.memberName && sale.memberName->toLower().contains(query)) return true;
    if (sale.memberPhone && sale.memberPhone->contains(query)) return true;
    return std::any_of(sale.lines.begin(), sale.lines.end(),
                       [&](const CartLine& l) { return l.name.toLower().contains(query); });
}

// The sale's own fields of matchesQuery, apart.
QString searchText(const Sale& s) {
    QString t = s.receiptNo;
    t += kApart;
    t += s.memberName.value_or(QString());
    // Lower-casing comes before the phone is appended, so the phone stays as stored, just as
    // matchesQuery compares it.
    t = t.toLower();
    t += kApart;
    t += s.memberPhone.value_or(QString());
    return t;
}

}  // namespace

std::optional<double> SalesProfitFigures::marginPercent() const {
    // Written as a negation so a NaN revenue gives no margin either, along with zero and negative
    // ones. Revenue 200 with cost 150 gives 25.
    if (!(revenue > 0)) return std::nullopt;
    return profit() / revenue * 100;
}

bool profitSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query) {
    if (sale.status == SaleStatus::voided) return false;
    if (!period.contains(sale.createdAt)) return false;
    return query.isEmpty() || matchesQuery(sale, query);
}

double countedLineCost(const Sale& sale, const CartLine& line, const ProductCosts& costOf,
                       double approxCostPercent) {
    if (line.isShopService() || !sale.reversesCost(line)) return 0;
    return resolveLineCost(costOf, line, approxCostPercent);
}

QString SalesProfitBase::keyOf(const ReportPeriod& period, qint64 catalogRevision,
                               double approxCostPercent) {
    // 17 significant digits tell any two different doubles apart, so a slightly changed estimate
    // still changes the key.
    return period.fileLabel() + u'|' + QString::number(catalogRevision) + u'|' +
           QString::number(approxCostPercent, 'g', 17);
}

std::shared_ptr<const SalesProfitBase> SalesProfitBase::build(Sales sales,
                                                              const ReportPeriod& period,
                                                              ProductCosts costOf,
                                                              double approxCostPercent,
                                                              QString key) {
    auto base = std::make_shared<SalesProfitBase>();
    // A null list becomes an empty one, so sales_ can be dereferenced from here on.
    base->sales_ = sales ? std::move(sales) : std::make_shared<const SaleList>();
    base->key_ = std::move(key);
    base->costs_ = std::move(costOf);
    const SaleList& all = *base->sales_;

    const ReportPeriod::InstantRange range = period.instantRange();
    std::vector<Entry>& entries = base->entries_;
    entries.reserve(size_t(all.size()));
    for (const Sale& s : all) {
        if (s.status == SaleStatus::voided || !range.holds(s.createdAt)) continue;
        Entry e;
        e.sale = &s;
        entries.push_back(std::move(e));
    }
    // The sources keep their sales newest first already.
    const auto newer = [](const Entry& a, const Entry& b) {
        return a.sale->createdAt > b.sale->createdAt;
    };
    // Usually one pass suffices. The stable sort keeps sales of the same instant in their source
    // order.
    if (!std::is_sorted(entries.begin(), entries.end(), newer))
        std::stable_sort(entries.begin(), entries.end(), newer);

    const ProductCosts& costs = base->costs_;
    // Each chunk writes only its own entries and reads the shared costs, so no lock is needed as
    // long as entries is not resized here.
    platform::forEachChunk(qsizetype(entries.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            Entry& e = entries[size_t(i)];
            const Sale& s = *e.sale;
            e.services = s.shopServiceTotal();
            e.hasService = e.services > money::kEpsilon;
            e.revenue = retailTotalOf(s, e.services);
            // The absolute value keeps bills with negative revenue. A bill of services alone comes
            // to about zero, so it gets no cost and no receipt row.
            e.goods = std::abs(e.revenue) > 1e-9;
            if (e.goods)
                for (const CartLine& line : s.lines)
                    e.cost += countedLineCost(s, line, costs, approxCostPercent);
            e.text = searchText(s);
        }
    });

    // One number per line name: a shop sells the same names again and again.
    QHash<QString, int> nameAt;
    // Runs outside the chunks because nameAt and names_ are shared by all entries. The number is
    // the size of names_ before the append, hence the name's index: lines Tea, Ice, Tea give 0, 1,
    // 0.
    for (Entry& e : entries) {
        e.names.reserve(size_t(e.sale->lines.size()));
        for (const CartLine& l : e.sale->lines) {
            auto it = nameAt.constFind(l.name);
            if (it == nameAt.constEnd()) {
                it = nameAt.insert(l.name, int(base->names_.size()));
                base->names_.append(l.name.toLower());
            }
            e.names.push_back(*it);
        }
    }
    return base;
}

SalesProfitFigures SalesProfitBase::figures(const QString& search) const {
    const QString q = search.trimmed().toLower();
    // A query holding the separator could span fields: read the sales themselves.
    const bool exact = q.contains(kApart);
    std::vector<char> named(size_t(names_.size()), 0);
    // Each stored name is searched once per query; the entries then just look up their numbers.
    if (!q.isEmpty() && !exact)
        for (qsizetype i = 0; i < names_.size(); ++i) named[size_t(i)] = names_[i].contains(q);
    const auto found = [&](const Entry& e) {
        if (q.isEmpty()) return true;
        if (exact) return matchesQuery(*e.sale, q);
        return e.text.contains(q) || std::any_of(e.names.begin(), e.names.end(),
                                                 [&](int n) { return named[size_t(n)] != 0; });
    };
    SalesProfitFigures f;
    // Needs the base to be held by a shared_ptr, as build() creates it.
    f.base = shared_from_this();
    if (q.isEmpty()) f.receipts.reserve(qsizetype(entries_.size()));
    for (const Entry& e : entries_) {
        if (!found(e)) continue;
        // Added before the goods check, so bills with services alone count too. A mixed bill lands
        // in both receipts and serviceSales.
        f.serviceTotal += e.services;
        if (e.goods) {
            f.revenue += e.revenue;
            f.cost += e.cost;
            f.receipts.append(SalePnL{e.sale, e.cost});
        }
        if (e.hasService) f.serviceSales.append(e.sale);
    }
    return f;
}

SalesProfitFigures salesProfitFigures(const SaleList& sales, const ReportPeriod& period,
                                      const QString& search, const ProductCosts& costOf,
                                      double approxCostPercent) {
    // The rows point into this copy of the list, not into the caller's, and stay valid through the
    // result's base.
    return SalesProfitBase::build(std::make_shared<const SaleList>(sales), period, costOf,
                                  approxCostPercent)
        ->figures(search);
}

}  // namespace korvanta
