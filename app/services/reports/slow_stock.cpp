#include "app/services/reports/slow_stock.h"

#include <algorithm>
#include <cmath>

#include "app/domain/models/sale.h"
#include "app/services/sync/sale_history_rows.h"

namespace korvanta {

using platform::DateTime;

namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

DateTime localMidnight(const DateTime& t) {
    const DateTime l = t.toLocal();
    return DateTime::local(l.year(), l.month(), l.day());
}

// Truncated toward zero, so a day shortened by a clock change still counts.
int daysFromTo(const DateTime& from, const DateTime& to) {
    return static_cast<int>(from.microsTo(to) / kMicrosPerDay);
}

}  // namespace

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

int localDaysBetween(const DateTime& from, const DateTime& to) {
    return daysFromTo(localMidnight(from), localMidnight(to));
}

QList<SlowRow> buildRows(const QList<SaleRef>& sales, const QList<Product>& products,
                         const QHash<QString, double>& stock, double approxCostPercent,
                         const DateTime& now) {
    QHash<QString, DateTime> lastSold;
    for (const SaleRef& ref : sales) {
        if (!ref || ref->head().status == SaleStatus::voided) continue;
        const Sale& sale = ref->sale();
        for (const CartLine& line : sale.lines) {
            auto it = lastSold.find(line.productId);
            if (it == lastSold.end())
                lastSold.insert(line.productId, sale.createdAt);
            else if (it->isBefore(sale.createdAt))
                *it = sale.createdAt;
        }
    }
    const DateTime today = localMidnight(now);
    QList<SlowRow> rows;
    for (const Product& p : products) {
        const double qty = stock.value(p.id, 0.0);
        const auto sold = lastSold.constFind(p.id);
        const bool everSold = sold != lastSold.constEnd();
        if (!everSold && qty == 0) continue;
        const int days = everSold ? daysFromTo(localMidnight(*sold), today) : kNeverSoldDays;
        if (days < 1) continue;
        const double unitCost = p.cost > 0 ? p.cost : p.price * approxCostPercent / 100.0;
        SlowRow row{p, everSold ? std::optional<DateTime>(*sold) : std::nullopt, days, qty,
                    unitCost * qty};
        rows.append(std::move(row));
    }
    return rows;
}

SlowStockReport groupSlowRows(QList<SlowRow> rows) {
    SlowStockReport report;
    double total = 0;
    for (const SlowRow& r : rows) total += std::abs(r.value);
    const auto& defs = slowStockBuckets();
    for (SlowRow& r : rows) {
        for (size_t i = 0; i < defs.size(); ++i) {
            if (r.days >= defs[i].minDays && (!defs[i].maxDays || r.days <= *defs[i].maxDays)) {
                report.buckets[i].rows.append(std::move(r));
                break;
            }
        }
    }
    for (SlowBucket& b : report.buckets) {
        std::sort(b.rows.begin(), b.rows.end(), [](const SlowRow& a, const SlowRow& c) {
            if (a.value != c.value) return a.value > c.value;
            return a.product.name < c.product.name;
        });
        for (const SlowRow& r : b.rows) {
            b.qty += r.qty;
            b.value += r.value;
        }
        b.share = total > 0 ? std::abs(b.value) / total * 100.0 : 0.0;
    }
    return report;
}

QString expiryFilterLabel(ExpiryFilter f) {
    switch (f) {
        case ExpiryFilter::all: return QStringLiteral("ทั้งหมด");
        case ExpiryFilter::lt1m: return QStringLiteral("น้อยกว่า 1 เดือน");
        case ExpiryFilter::lt3m: return QStringLiteral("น้อยกว่า 3 เดือน");
        case ExpiryFilter::lt6m: return QStringLiteral("น้อยกว่า 6 เดือน");
        case ExpiryFilter::lt9m: return QStringLiteral("น้อยกว่า 9 เดือน");
        case ExpiryFilter::lt12m: return QStringLiteral("น้อยกว่า 12 เดือน");
    }
    return {};
}

std::optional<int> expiryFilterLimit(ExpiryFilter f) {
    switch (f) {
        case ExpiryFilter::all: return std::nullopt;
        case ExpiryFilter::lt1m: return 30;
        case ExpiryFilter::lt3m: return 90;
        case ExpiryFilter::lt6m: return 180;
        case ExpiryFilter::lt9m: return 270;
        case ExpiryFilter::lt12m: return 365;
    }
    return std::nullopt;
}

QList<ExpiryRow> expiryRows(const QList<Product>& products, ExpiryFilter filter,
                            const DateTime& now) {
    const DateTime today = localMidnight(now);
    const std::optional<int> limit = expiryFilterLimit(filter);
    QList<ExpiryRow> rows;
    for (const Product& p : products) {
        if (!p.expiresAt) continue;
        // The stored fields name the day, whatever zone flag they carry.
        const DateTime& e = *p.expiresAt;
        const DateTime day = DateTime::local(e.year(), e.month(), e.day());
        const int left = daysFromTo(today, day);
        if (limit && left >= *limit) continue;
        rows.append(ExpiryRow{p, day, left});
    }
    std::sort(rows.begin(), rows.end(), [](const ExpiryRow& a, const ExpiryRow& b) {
        if (a.daysLeft != b.daysLeft) return a.daysLeft < b.daysLeft;
        return a.product.name < b.product.name;
    });
    return rows;
}

QString expiryDaysText(int daysLeft) {
    if (daysLeft < 0) return QStringLiteral("หมดอายุแล้ว %1 วัน").arg(-daysLeft);
    if (daysLeft == 0) return QStringLiteral("หมดอายุวันนี้");
    return QStringLiteral("%1 วัน").arg(daysLeft);
}

ExpiryTone expiryTone(int daysLeft) {
    if (daysLeft <= 7) return ExpiryTone::urgent;
    if (daysLeft <= 30) return ExpiryTone::soon;
    return ExpiryTone::normal;
}

}  // namespace korvanta
