/*
 * Turns a sale list and a report period into the figures of the sales overview, and offers the
 * bucket, payment and product steps as separate functions too. The sales of the period are
 * gathered as pointers, voided bills and bills whose goods come to nothing are set aside, and the
 * remaining goods bills feed every later sum. Those sums run as independent parts handed to
 * runReportParts, each writing its own fields of the result or its own product map. The pointers
 * reach into the caller's inputs and into local tax copies, so both must stay alive and unmoved
 * until the parts are done.
 */
#include "app/services/reports/sales_overview.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "app/core/money_format.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/models/money.h"
#include "app/services/reports/dashboard_chart_period.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_profit.h"
#include "app/services/reports/shop_reports.h"
#include "platform/async/workers.h"
#include "platform/time/time_source.h"

namespace korvanta {

namespace {

const QLocale& english() {
    // Fixed to US English so that dates read the same whatever the system locale is. A
    // function-local static is initialised once even when workers call this together.
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// No leading zeros: 5 March gives "5/3".
QString dayText(QDate d) { return english().toString(d, QStringLiteral("d/M")); }
QString weekdayText(QDate d) { return english().toString(d, QStringLiteral("ddd")); }

// The shift summary ends at the moment the inputs were read.
class FrozenClock : public platform::Clock {
public:
    explicit FrozenClock(DateTime now) : now_(now) {}
    DateTime nowUtc() const override { return now_; }
    // Time stands still here, so a duration measured with this clock comes out as 0.
    qint64 elapsedUs() const override { return 0; }

private:
    DateTime now_;
};

// The switch has no default, so a compiler can warn when a new method lacks a case. Custom, and a
// value outside the enum, reach the last colour.
QColor methodColour(PaymentMethod m) {
    switch (m) {
        case PaymentMethod::cash:
            return QColor(0xC5, 0x14, 0x36);
        case PaymentMethod::promptPay:
            return QColor(0x25, 0x63, 0xEB);
        case PaymentMethod::card:
            return QColor(0x0F, 0x76, 0x6E);
        case PaymentMethod::split:
            return QColor(0x7C, 0x3A, 0xED);
        case PaymentMethod::custom:
            break;
    }
    return QColor(0xB4, 0x53, 0x09);
}

// A method absent from the name table reads as "custom". The result becomes the first half of the
// row key in paymentsOf.
QString methodName(PaymentMethod m) {
    for (const auto& [value, name] : kPaymentMethodNames)
        if (value == m) return QString::fromLatin1(name);
    return QStringLiteral("custom");
}

// Used only for all-time reports, which have no chart period to pick a bucket; hour 0 makes every
// sale of a day share one key.
ChartBucket dayBucket(QDate d) { return {d.year(), d.month(), d.day(), 0}; }

}  // namespace

QString overviewMoney(double baht) { return formatAdminMoney(baht); }

// The negated test also sends a NaN to "-". Rounding is to one decimal: a profit of 25 on sales of
// 200 gives 12.5%. A tiny loss such as -0.01% rounds to negative zero, which the comparison with 0
// replaces by plain 0.0 to keep a minus sign out of the text.
QString SalesOverviewFigures::marginText() const {
    if (!(sales > 0)) return QStringLiteral("-");
    const double pct = std::round(profit() / sales * 100 * 10) / 10;
    return QString::number(pct == 0 ? 0.0 : pct, 'f', 1) + u'%';
}

namespace {

using SaleRefs = QList<const Sale*>;

// The pointers reach into the given list, so they hold only while it is alive and unchanged.
SaleRefs refsOf(const QList<Sale>& sales) {
    SaleRefs out;
    out.reserve(sales.size());
    for (const Sale& s : sales) out.append(&s);
    return out;
}

// The period's sales, newest first; pointers so a year is never copied.
SaleRefs periodRefs(const SaleList& sales, const ReportPeriod& period) {
    // Sorted on the times beside the pointers: a year never chases its sales.
    std::vector<std::pair<qint64, const Sale*>> keyed;
    keyed.reserve(std::size_t(sales.size()));
    const ReportPeriod::InstantRange range = period.instantRange();
    for (const Sale& s : sales)
        if (range.holds(s.createdAt)) keyed.emplace_back(s.createdAt.micros(), &s);
    // Strictly greater, so equal times count as already sorted, and the stable sort leaves them in
    // list order.
    const auto newer = [](const auto& a, const auto& b) { return a.first > b.first; };
    // The merged lists come newest first already.
    if (!std::is_sorted(keyed.begin(), keyed.end(), newer))
        std::stable_sort(keyed.begin(), keyed.end(), newer);
    SaleRefs out;
    out.reserve(qsizetype(keyed.size()));
    for (const auto& k : keyed) out.append(k.second);
    return out;
}

// Tests the size of the retail total, not its sign: a negative bill is kept, while one made up
// only of counter services comes to zero and drops out. salesOverviewFigures applies the same rule
// inline, so the two must change together.
bool isGoodsBill(const Sale& s) {
    return s.status != SaleStatus::voided &&
           std::abs(retailTotalOf(s, s.shopServiceTotal())) > 1e-9;
}

// Without a chart, for all time, the buckets are plain shop days and gaps stay out. With one, the
// chart chooses the bucket of each sale and supplies the labels.
QList<DaySales> bucketsOf(const SaleRefs& goods, const ReportPeriod& period) {
    std::optional<DashboardChartPeriod> chart;
    if (!period.isAllTime()) chart.emplace(DashboardChartPeriod::fromCalendar(period));
    const ReportPeriodUnit unit = period.unit();

    struct Acc {
        ReportSum total;
        int count = 0;
    };
    // The ordered map returns the buckets oldest first. Its nodes also never move, which keeps acc
    // valid while other buckets are inserted.
    std::map<ChartBucket, Acc> keyed;
    // A bucket holds whole shop hours: the calendar is read once per hour
    // met, not once per sale.
    constexpr qint64 kHourUs = 3600LL * 1000000;
    qint64 lastHour = 0;
    // Hour 0 is a real hour, so lastHour alone cannot tell that no sale has been read yet.
    bool any = false;
    Acc* acc = nullptr;  // null: outside the period
    for (const Sale* s : goods) {
        if (s->status == SaleStatus::voided) continue;
        const qint64 us = s->createdAt.micros() + platform::Clock::kShopOffsetUs;
        // Rounds down for times before 1970 as well: -1 µs divides to 0 with a negative remainder
        // and becomes hour -1, where plain division would merge it with hour 0.
        const qint64 hour = us / kHourUs - (us % kHourUs < 0 ? 1 : 0);
        if (!any || hour != lastHour) {
            any = true;
            lastHour = hour;
            const QDate day = reportShopDay(s->createdAt);
            if (chart && (day < *period.start() || day > *period.end()))
                acc = nullptr;
            else
                acc = &keyed[chart ? chart->bucketFor(s->createdAt) : dayBucket(day)];
        }
        // A null acc is remembered for the whole hour, so later sales of an hour outside the
        // period are skipped without reading the calendar again.
        if (!acc) continue;
        acc->total.add(s->total);
        ++acc->count;
    }
    // Every calendar unit is filled, but a free range only up to the limit, so that a long one
    // does not produce a row for each empty day. daysTo counts steps, so the 1st to the 3rd is 2.
    const bool fill = chart && (unit != ReportPeriodUnit::range ||
                                period.start()->daysTo(*period.end()) <= kOverviewFilledRangeDays);
    // try_emplace adds the missing buckets with a zero total and leaves those that already hold
    // sales untouched.
    if (fill)
        for (const ChartBucket& b : chart->buckets()) keyed.try_emplace(b);

    QList<DaySales> out;
    out.reserve(qsizetype(keyed.size()));
    for (const auto& [bucket, acc] : keyed) {
        const QDate date(bucket.year, bucket.month, bucket.day);
        DaySales d;
        d.start = bucket.toDateTime();
        d.total = acc.total.value();
        d.count = acc.count;
        d.barLabel = chart ? chart->bucketLabel(bucket) : dayText(date);
        // The row names the whole hour by its end, so hour 9 ends in "10:00" and hour 23 in
        // "24:00".
        if (chart && unit == ReportPeriodUnit::day) {
            d.rowLabel = d.barLabel + QStringLiteral(" – ") +
                         QStringLiteral("%1:00").arg(bucket.hour + 1, 2, 10, QLatin1Char('0'));
        } else if (chart && unit == ReportPeriodUnit::year) {
            d.subLabel = QString::number(bucket.year);
            d.rowLabel = d.barLabel + u' ' + d.subLabel;
        } else {
            d.subLabel = weekdayText(date);
            d.rowLabel = d.subLabel + u' ' + dayText(date);
        }
        out.append(std::move(d));
    }
    return out;
}

// Amounts are summed per payment but count is per bill: two card payments with the same label on
// one bill add both amounts and raise count by 1.
QList<PaySales> paymentsOf(const SaleRefs& goods) {
    // Found by method and label (the key's parts): the key text is made once
    // per row, not once per payment.
    QHash<std::pair<int, QString>, qsizetype> at;
    QList<PaySales> rows;
    // Runs parallel to rows: the index stored in the hash serves both, so the two must be appended
    // together.
    QList<ReportSum> sums;
    std::vector<qsizetype> seen;
    for (const Sale* s : goods) {
        seen.clear();
        for (const ReportPayment& p : reportSettledPayments(*s)) {
            auto it = at.constFind({int(p.method), p.label});
            if (it == at.constEnd()) {
                // The index is taken before the append, when rows.size() is exactly the place the
                // new row will get.
                it = at.insert({int(p.method), p.label}, rows.size());
                rows.append(
                    {methodName(p.method) + u':' + p.label, p.label, 0, 0, methodColour(p.method)});
                sums.append(ReportSum());
            }
            sums[*it].add(p.amount);
            if (std::find(seen.begin(), seen.end(), *it) == seen.end()) {
                seen.push_back(*it);
                ++rows[*it].count;
            }
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) rows[i].amount = sums[i].value();
    // Rows with equal amounts stay in the order in which their method and label first came.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PaySales& a, const PaySales& b) { return a.amount > b.amount; });
    return rows;
}

// The best sellers, summed per product id in bill order. The ids are hashed
// once; the products then split by hash into parts that may run at once,
// each summing only its own ids, so every sum is the one of a single pass.
class ProductTotals {
public:
    static constexpr int kParts = 4;

    // Gives each bill its own run of slots through running line counts. Bills of 2, 0 and 3 lines
    // give starts 0, 2, 2 and a size of 5, so the third bill fills slots 2 to 4. The sales must
    // outlive this object, as the keys point to their lines.
    explicit ProductTotals(const SaleRefs& goods) {
        std::vector<qsizetype> at(std::size_t(goods.size()) + 1, 0);
        for (qsizetype i = 0; i < goods.size(); ++i)
            at[std::size_t(i) + 1] = at[std::size_t(i)] + goods[i]->lines.size();
        // Sized before the chunks start: the workers then write to separate slots and nothing is
        // reallocated under them.
        keys_.resize(std::size_t(at.back()));
        // One seed for all ids, so that equal ids hash alike in every chunk and end up in the same
        // part.
        const size_t seed = qHash(QStringView());
        platform::forEachChunk(goods.size(), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                Key* k = keys_.data() + at[std::size_t(i)];
                const SaleLines& lines = goods[i]->lines;
                qsizetype j = 0;
                for (auto it = lines.begin(); it != lines.end(); ++it, ++j) {
                    const CartLine& l = *it;
                    *k++ = {qHash(l.productId, seed), l.productId, l.qty, l.netAmount(), &lines, j};
                }
            }
        });
    }

    // Sums the products of one part; parts touch apart state only.
    void sumPart(int part) {
        Map& byId = parts_[std::size_t(part)];
        // Every part walks all keys in bill order and picks out its own. With a hash of 900, 900
        // >> 7 is 7 and 7 % 4 is 3, so the line belongs to part 3.
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const Key& k = keys_[i];
            if (int((k.hash >> 7) % kParts) != part) continue;
            Acc& acc =
                byId.try_emplace(IdKey{k.hash, &k.productId}, Acc{&k, i, {}, {}}).first->second;
            // try_emplace keeps an existing entry, so first and order stay those of the product's
            // earliest line while the sums grow.
            acc.qty.add(k.qty);
            acc.amount.add(k.amount);
        }
    }

    // The largest amounts; equal ones in the order the products first came.
    QList<ProductSales> top(qsizetype n) const {
        std::vector<const Acc*> all;
        for (const Map& m : parts_)
            for (const auto& [key, acc] : m) all.push_back(&acc);
        // The hash maps yield their entries in no fixed order, so the tie on order is what makes
        // the result repeatable.
        const auto before = [](const Acc* a, const Acc* b) {
            const double x = a->amount.value(), y = b->amount.value();
            return x != y ? x > y : a->order < b->order;
        };
        // Fewer products than n simply give a shorter list; partial_sort then orders only the rows
        // that are kept.
        const std::size_t keep = std::min(all.size(), std::size_t(n));
        std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(keep), all.end(), before);
        QList<ProductSales> rows;
        rows.reserve(qsizetype(keep));
        for (std::size_t i = 0; i < keep; ++i) {
            const Acc& a = *all[i];
            // Name and unit come from the product's first line in bill order, so a product renamed
            // later in the list shows its earlier name.
            const CartLine first = (*a.first->lines)[a.first->line];
            rows.append({first.productId, first.name, first.unit, a.qty.value(), a.amount.value()});
        }
        return rows;
    }

private:
    // What the sums read of a line, read once; where it is, for the names of
    // the rows shown. Lines are values: no pointer into them outlives a read.
    struct Key {
        size_t hash = 0;
        QString productId;
        double qty = 0;
        double amount = 0;
        const SaleLines* lines = nullptr;
        qsizetype line = 0;
    };
    using IdKey = HashedIdKey;
    using IdHash = HashedIdKeyHash;
    // first points into keys_ and order is the same line's index there.
    struct Acc {
        const Key* first;
        std::size_t order;
        ReportSum qty;
        ReportSum amount;
    };
    using Map = std::unordered_map<IdKey, Acc, IdHash>;
    // Filled by the constructor and only read afterwards. The maps rely on addresses inside it, so
    // it must not grow or be reordered once summing has begun.
    std::vector<Key> keys_;
    // One map per part, which lets the parts run together without a lock.
    std::array<Map, kParts> parts_;
};

// Runs the parts one after another; the result equals that of the concurrent run in
// salesOverviewFigures.
QList<ProductSales> productsOf(const SaleRefs& goods) {
    ProductTotals totals(goods);
    for (int p = 0; p < ProductTotals::kParts; ++p) totals.sumPart(p);
    return totals.top(kOverviewTopProducts);
}

}  // namespace

// Each bill is returned as its forTaxFiling copy, newest first, so the list stands on its own
// after the call.
QList<Sale> overviewGoodsBills(const SaleList& sales, const ReportPeriod& period) {
    QList<Sale> out;
    for (const Sale* s : periodRefs(sales, period))
        if (isGoodsBill(*s)) out.append(s->forTaxFiling());
    return out;
}

QList<DaySales> salesByPeriod(const QList<Sale>& goods, const ReportPeriod& period) {
    return bucketsOf(refsOf(goods), period);
}

QList<PaySales> salesByPayment(const QList<Sale>& goods) { return paymentsOf(refsOf(goods)); }

// Every line of the given bills is summed whatever their status, so the list should already be
// filtered, as overviewGoodsBills does.
QList<ProductSales> topProducts(const QList<Sale>& goods) { return productsOf(refsOf(goods)); }

SalesOverviewFigures salesOverviewFigures(const SalesOverviewInputs& in) {
    SalesOverviewFigures f;
    const SaleRefs period = periodRefs(in.sales, in.period);

    ReportSum service;
    // The goods bills in their order (isGoodsBill from the one service
    // total); a bill without counter services is its own tax copy, so only
    // the others are copied.
    std::list<Sale> taxCopies;
    // Points into in.sales or into taxCopies. The copies sit in a std::list because adding to it
    // never moves the earlier ones.
    SaleRefs goods;
    goods.reserve(period.size());
    // Every line is read for it: spread over the workers.
    std::vector<double> serviceOf(std::size_t(period.size()), 0.0);
    platform::forEachChunk(period.size(), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            serviceOf[std::size_t(i)] = period[i]->shopServiceTotal();
    });
    for (qsizetype i = 0; i < period.size(); ++i) {
        const Sale* s = period[i];
        if (s->status == SaleStatus::voided) {
            ++f.voided;
            continue;
        }
        // Set before the goods test, so a period holding nothing but counter services still counts
        // as having active sales.
        f.hasActiveSales = true;
        if (!s->cloudSynced && !DemoShop::isDemo(s->storeId)) ++f.waitingUpload;
        const double services = serviceOf[std::size_t(i)];
        // Added before the goods test too: services on bills that drop out below still belong to
        // the service total.
        service.add(services);
        // A total of 100 with 30 of services leaves 70; services above the total leave 0, not a
        // negative. Without services the total passes unchanged, so a negative bill keeps its
        // sign.
        const double retail = services <= 0 ? s->total : std::max(0.0, s->total - services);
        if (!(std::abs(retail) > 1e-9)) continue;
        if (services > money::kEpsilon) {
            taxCopies.push_back(s->forTaxFiling());
            goods.append(&taxCopies.back());
        } else {
            goods.append(s);
        }
    }
    f.serviceTotal = service.value();

    f.bills = int(goods.size());
    // The figures below read the goods bills apart from one another: a year
    // spreads them over the workers.
    const auto sums = [&] {
        // This part, like the two below, writes fields of f that no other part touches; keep it
        // so, since they may run at the same time.
        ReportSum sales, cost;
        for (const Sale* s : goods) {
            sales.add(s->total);
            for (const CartLine& l : s->lines)
                cost.add(countedLineCost(*s, l, in.costs, in.approxCostPercent));
        }
        f.sales = sales.value();
        f.cost = cost.value();
    };
    const auto chart = [&] {
        f.buckets = bucketsOf(goods, in.period);
        // Summed from the buckets themselves, so it agrees with the bars and leaves out any sale
        // that found no bucket.
        ReportSum bucketTotal;
        for (const DaySales& d : f.buckets) bucketTotal.add(d.total);
        f.bucketTotal = bucketTotal.value();
        f.payments = paymentsOf(goods);
    };
    const auto people = [&] {
        ReportSum credit;
        QList<const Member*> holders;
        for (const Member& m : in.members) {
            // Every balance enters the total, zero and negative ones included, while only members
            // above zero are counted and listed as holders.
            credit.add(m.creditBalance);
            if (m.creditBalance > 0) holders.append(&m);
        }
        f.creditTotal = credit.value();
        f.creditHolderCount = int(holders.size());
        // Only the rows to be shown are sorted, and only those members are copied; the holder
        // count above still covers all of them.
        const qsizetype keep = std::min<qsizetype>(holders.size(), kOverviewCreditRows);
        std::partial_sort(
            holders.begin(), holders.begin() + keep, holders.end(),
            [](const Member* a, const Member* b) { return a->creditBalance > b->creditBalance; });
        for (qsizetype i = 0; i < keep; ++i) f.creditHolders.append(*holders[i]);

        f.openShift = in.openShift;
        if (in.openShift) {
            // The summary is order-free; the period's own list is copied only
            // when it holds sales outside the period.
            const FrozenClock clock(in.now);
            // periodRefs only ever leaves sales out, so equal sizes mean the whole list lies in
            // the period.
            if (period.size() == in.sales.size()) {
                f.openShiftSummary = summarizeSalesForShift(*in.openShift, in.sales, clock);
            } else {
                SaleList inPeriod;
                inPeriod.reserve(period.size());
                const ReportPeriod::InstantRange range = in.period.instantRange();
                for (auto it = in.sales.begin(); it != in.sales.end(); ++it)
                    if (range.holds(it->createdAt)) inPeriod.append(it.ptr());
                f.openShiftSummary = summarizeSalesForShift(*in.openShift, inPeriod, clock);
            }
        }
    };
    // Built once goods is complete, and before the parts that refer to it; its constructor already
    // spreads the reading of the lines.
    ProductTotals products(goods);
    std::vector<std::function<void()>> parts;
    // p is captured by value because the loop has moved on by the time the part runs.
    for (int p = 0; p < ProductTotals::kParts; ++p)
        parts.push_back([&products, p] { products.sumPart(p); });
    parts.insert(parts.end(), {sums, chart, people});
    runReportParts(parts);
    // Reads the maps of all parts, so it has to come after runReportParts.
    f.topProducts = products.top(kOverviewTopProducts);
    // mid stops at the end of the list, so a shorter history is taken whole.
    f.shiftHistory = in.shiftHistory.mid(0, kOverviewShiftHistory);
    return f;
}

}  // namespace korvanta
