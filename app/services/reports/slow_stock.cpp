/*
 * Builds two stock reports: products grouped by the days since their last sale, and products
 * listed by the days left until they expire. For the first, buildRows scans the sales for each
 * product's latest sale time and makes the rows, groupSlowRows puts them into six buckets with
 * totals and shares, and slowStockReport chains the two. Days are counted between local midnights
 * in both reports, so the time of day does not matter. Slow rows point into the product list
 * instead of copying it, so that list's buffer must outlive them.
 */
#include "app/services/reports/slow_stock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "app/domain/models/money.h"
#include "app/domain/models/sale.h"
#include "app/services/reports/report_computation.h"
#include "app/services/sync/sale_history_rows.h"
#include "platform/async/workers.h"

namespace korvanta {

using platform::DateTime;

namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

// A zone lookup costs microseconds; a report meets a few hundred distinct
// days among 100,000 dates, so each local day's span is looked up once.
class DayCache {
public:
    // Local midnight of the day t's own fields name (local or UTC).
    DateTime midnightOf(const DateTime& t) {
        constexpr qint64 kDay = 86'400'000'000LL;
        const qint64 us = t.micros();
        if (t.isUtc()) {
            // Floor division, so instants before the epoch get their own day: -1 gives day -1,
            // where plain division would give 0 and share the epoch's day.
            const qint64 day = (us >= 0 ? us : us - kDay + 1) / kDay;
            auto it = utcDays_.constFind(day);
            if (it != utcDays_.constEnd()) return *it;
            const DateTime::Fields f = t.fields();
            // Keeps the calendar date the UTC fields name and does not convert the instant, so a
            // date stored as UTC midnight stays on that date in every zone.
            const DateTime m = DateTime::local(f.year, f.month, f.day);
            utcDays_.insert(day, m);
            return m;
        }
        // The span starting last at or before us is the only one that can hold it. Its end is
        // still checked, because days not yet looked up leave gaps between the spans.
        auto it = spans_.upper_bound(us);
        if (it != spans_.begin()) {
            --it;
            if (us < it->second.first) return it->second.second;
        }
        const DateTime::Fields f = t.fields();
        const DateTime m = DateTime::local(f.year, f.month, f.day);
        // The end is the next day's midnight and not the start plus 24 hours, so days of 23 or 25
        // hours are covered whole. Day + 1 can be 32 here, which DateTime::local has to carry into
        // the next month.
        const DateTime next = DateTime::local(f.year, f.month, f.day + 1);
        spans_[m.micros()] = {next.micros(), m};
        return m;
    }

private:
    // Neither map has a lock; each report call keeps a cache of its own, outside the parallel
    // walk.
    std::map<qint64, std::pair<qint64, DateTime>> spans_;  // start -> (end, midnight)
    QHash<qint64, DateTime> utcDays_;
};

// Midnight of the local day the instant falls in. DayCache::midnightOf differs for UTC values,
// whose own date it keeps.
DateTime localMidnight(const DateTime& t) {
    const DateTime::Fields f = t.toLocal().fields();
    return DateTime::local(f.year, f.month, f.day);
}

// Truncated toward zero, so a day shortened by a clock change still counts.
int daysFromTo(const DateTime& from, const DateTime& to) {
    return static_cast<int>(from.microsTo(to) / kMicrosPerDay);
}

}  // namespace

// Ranges include both ends and follow on without gaps from day 1, and the last has no upper end,
// so any count of 1 or more fits exactly one bucket. The positions match SlowStockReport::buckets.
const std::array<BucketDef, 6>& slowStockBuckets() {
    static const std::array<BucketDef, 6> buckets{{
        {QStringLiteral("ขายออก 1 - 3 วัน"), 1, 3, false},
        {QStringLiteral("ขายออก 4 - 7 วัน"), 4, 7, false},
        {QStringLiteral("ขายออก 8 - 14 วัน"), 8, 14, false},
        {QStringLiteral("ขายออก 15 - 21 วัน"), 15, 21, true},
        {QStringLiteral("ขายออก 22 - 30 วัน"), 22, 30, true},
        {QStringLiteral("ขายออก 31+ วัน"), 31, std::nullopt, false},
    }};
    return buckets;
}

// Counts midnights passed, not elapsed time: 23:50 to 00:10 the next day is 1. Negative when `to`
// falls on an earlier day.
int localDaysBetween(const DateTime& from, const DateTime& to) {
    return daysFromTo(localMidnight(from), localMidnight(to));
}

namespace {

// Lies below the code of any real time, so the first sale found for a product replaces it.
constexpr qint64 kNotSold = std::numeric_limits<qint64>::min();

// An instant with its UTC flag, ordered by the instant.
qint64 soldCode(const DateTime& t) { return t.micros() * 2 + (t.isUtc() ? 1 : 0); }
DateTime soldTime(qint64 code) {
    // Taking the flag off first keeps the halving exact for negative codes: -1 means micros -1 in
    // UTC, and (-1 - 1) / 2 gives -1, while -1 / 2 would give 0.
    const qint64 flag = code & 1;
    return DateTime::fromMicros((code - flag) / 2, flag != 0);
}

}  // namespace

QList<SlowRow> buildRows(const QList<SaleRef>& sales, const QList<Product>& products,
                         const QHash<QString, double>& stock, double approxCostPercent,
                         const DateTime& now) {
    // Each id's first place in the list: a repeated id shares its date.
    const qsizetype n = products.size();
    QHash<QString, qsizetype> place;
    place.reserve(n);
    std::vector<qsizetype> firstPlace(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        // For the ids A, B, A firstPlace becomes 0, 1, 0, so both A rows read the slot that A's
        // sales write to.
        const auto it = place.constFind(products[i].id);
        if (it == place.constEnd()) {
            place.insert(products[i].id, i);
            firstPlace[size_t(i)] = i;
        } else {
            firstPlace[size_t(i)] = *it;
        }
    }
    // A year holds a million lines: every worker walks its share of the
    // sales and keeps the latest time per place. Lines of products the
    // catalog does not hold name no row.
    std::unique_ptr<std::atomic<qint64>[]> lastSold(new std::atomic<qint64>[size_t(n)]);
    for (qsizetype i = 0; i < n; ++i)
        lastSold[size_t(i)].store(kNotSold, std::memory_order_relaxed);
    const QHash<QString, qsizetype>& places = place;
    const auto walk = [&](qsizetype from, qsizetype to) {
        for (qsizetype s = from; s < to; ++s) {
            const SaleRef& ref = sales[s];
            // Skips empty references and voided sales before the full sale is asked for.
            if (!ref || ref->head().status == SaleStatus::voided) continue;
            const Sale& sale = ref->sale();
            const qint64 code = soldCode(sale.createdAt);
            for (const CartLine& line : sale.lines) {
                const auto it = places.constFind(line.productId);
                if (it == places.constEnd()) continue;
                std::atomic<qint64>& slot = lastSold[size_t(*it)];
                qint64 seen = slot.load(std::memory_order_relaxed);
                // Raises the slot to the later time. A failed exchange reloads `seen`, so the test
                // runs again against what another worker stored. The shift drops the UTC flag:
                // codes 200 and 201 both stand for instant 100, so neither replaces the other.
                while ((seen >> 1) < (code >> 1) &&
                       !slot.compare_exchange_weak(seen, code, std::memory_order_relaxed)) {
                }
            }
        }
    };
    // Inputs small enough to be computed on the loop stay on it.
    if (sales.size() <= kReportInlineLimit)
        walk(0, sales.size());
    else
        platform::forEachChunk(sales.size(), walk);

    const DateTime today = localMidnight(now);
    DayCache dayCache;
    QList<SlowRow> rows;
    rows.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const Product& p = products[i];
        const double qty = stock.value(p.id, 0.0);
        // Relaxed reads order nothing by themselves, so this relies on forEachChunk returning only
        // once every chunk is done.
        const qint64 code = lastSold[size_t(firstPlace[size_t(i)])].load(std::memory_order_relaxed);
        const bool everSold = code != kNotSold;
        // Never sold and none on hand: nothing to report. A product that was sold before stays
        // even with no stock left.
        if (!everSold && qty == 0) continue;
        std::optional<DateTime> sold;
        if (everSold) sold = soldTime(code);
        // toLocal makes the cache use the shop's day of the sale, not the date of a UTC value.
        const int days =
            everSold ? daysFromTo(dayCache.midnightOf(sold->toLocal()), today) : kNeverSoldDays;
        // Sold today, or dated after today; the buckets start at day 1.
        if (days < 1) continue;
        // Without a cost of its own a product is valued at a percentage of its price: price 100,
        // quantity 3 and 80 percent give 100 x 2.4 = 240.
        const double cost = p.cost > 0 ? money::times(p.cost, qty)
                                       : money::times(p.price, qty * approxCostPercent / 100.0);
        rows.append(SlowRow{&p, sold, days, qty, cost});
    }
    return rows;
}

SlowStockReport groupSlowRows(QList<SlowRow> rows) {
    SlowStockReport report;
    double total = 0;
    // Absolute values, so negative stock cannot cancel positive stock in the divisor. Values of
    // 300 and -100 give 400, and in separate buckets they get shares of 75 and 25 percent.
    for (const SlowRow& r : rows) total += std::abs(r.value);
    const auto& defs = slowStockBuckets();
    // The name beside the value, so ties compare without a walk through the row.
    struct Key {
        double value;
        QStringView name;
        // Index into `rows`: the way back to the full row and the last tie-break.
        qsizetype row;
    };
    std::array<std::vector<Key>, 6> members;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const int days = rows[i].days;
        for (size_t b = 0; b < defs.size(); ++b) {
            // A row under 1 day would match no bucket yet still count in the total; buildRows
            // leaves such rows out.
            if (days >= defs[b].minDays && (!defs[b].maxDays || days <= *defs[b].maxDays)) {
                members[b].push_back({rows[i].value, rows[i].product->name, i});
                break;
            }
        }
    }
    for (size_t b = 0; b < defs.size(); ++b) {
        std::vector<Key>& order = members[b];
        // Highest value first, then name, then input order. The index settles full ties, as
        // std::sort does not keep their order itself.
        std::sort(order.begin(), order.end(), [](const Key& x, const Key& y) {
            if (x.value != y.value) return x.value > y.value;
            if (x.name != y.name) return x.name < y.name;
            return x.row < y.row;
        });
        SlowBucket& bucket = report.buckets[b];
        bucket.rows.reserve(qsizetype(order.size()));
        for (const Key& k : order) {
            const SlowRow& r = rows[k.row];
            bucket.qty += r.qty;
            bucket.value += r.value;
            bucket.rows.append(r);
        }
        bucket.share = total > 0 ? std::abs(bucket.value) / total * 100.0 : 0.0;
    }
    return report;
}

// The rows keep pointing at the buffer shared through report.products. Changing that list
// afterwards may detach it and leave the rows tied to the old buffer's lifetime.
SlowStockReport slowStockReport(const QList<SaleRef>& sales, const QList<Product>& products,
                                const QHash<QString, double>& stock, double approxCostPercent,
                                const DateTime& now) {
    SlowStockReport report =
        groupSlowRows(buildRows(sales, products, stock, approxCostPercent, now));
    // Shares the buffer the rows point into.
    report.products = products;
    return report;
}

QString expiryFilterLabel(ExpiryFilter f) {
    switch (f) {
        case ExpiryFilter::all:
            return QStringLiteral("ทั้งหมด");
        case ExpiryFilter::lt1m:
            return QStringLiteral("น้อยกว่า 1 เดือน");
        case ExpiryFilter::lt3m:
            return QStringLiteral("น้อยกว่า 3 เดือน");
        case ExpiryFilter::lt6m:
            return QStringLiteral("น้อยกว่า 6 เดือน");
        case ExpiryFilter::lt9m:
            return QStringLiteral("น้อยกว่า 9 เดือน");
        case ExpiryFilter::lt12m:
            return QStringLiteral("น้อยกว่า 12 เดือน");
    }
    return {};
}

// Upper limits in days, themselves excluded: lt1m keeps 29 days left and drops 30. Months count as
// 30 days, except that twelve make 365.
std::optional<int> expiryFilterLimit(ExpiryFilter f) {
    switch (f) {
        case ExpiryFilter::all:
            return std::nullopt;
        case ExpiryFilter::lt1m:
            return 30;
        case ExpiryFilter::lt3m:
            return 90;
        case ExpiryFilter::lt6m:
            return 180;
        case ExpiryFilter::lt9m:
            return 270;
        case ExpiryFilter::lt12m:
            return 365;
    }
    return std::nullopt;
}

QList<ExpiryRow> expiryRows(const QList<Product>& products, ExpiryFilter filter,
                            const DateTime& now) {
    const DateTime today = localMidnight(now);
    const std::optional<int> limit = expiryFilterLimit(filter);
    DayCache dayCache;
    // Sorted as keys first so each listed product is copied once.
    struct Key {
        int daysLeft;
        qsizetype index;
        DateTime day;
    };
    std::vector<Key> keys;
    for (qsizetype i = 0; i < products.size(); ++i) {
        const Product& p = products[i];
        if (!p.expiresAt) continue;
        // Uses the date as stored, so an expiry kept in UTC does not move to a neighbouring day.
        const DateTime day = dayCache.midnightOf(*p.expiresAt);
        const int left = daysFromTo(today, day);
        // Products already expired have negative days and pass every limit.
        if (limit && left >= *limit) continue;
        keys.push_back({left, i, day});
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.daysLeft != b.daysLeft) return a.daysLeft < b.daysLeft;
        return products[a.index].name < products[b.index].name;
    });
    QList<ExpiryRow> rows;
    rows.reserve(qsizetype(keys.size()));
    for (const Key& k : keys) rows.append(ExpiryRow{products[k.index], k.day, k.daysLeft});
    return rows;
}

QString expiryDaysText(int daysLeft) {
    if (daysLeft < 0) return QStringLiteral("หมดอายุแล้ว %1 วัน").arg(-daysLeft);
    if (daysLeft == 0) return QStringLiteral("หมดอายุวันนี้");
    return QStringLiteral("%1 วัน").arg(daysLeft);
}

// Tested from the smallest limit up: expired and up to 7 days are urgent, 8 to 30 soon, 31 and
// more normal.
ExpiryTone expiryTone(int daysLeft) {
    if (daysLeft <= 7) return ExpiryTone::urgent;
    if (daysLeft <= 30) return ExpiryTone::soon;
    return ExpiryTone::normal;
}

}  // namespace korvanta
