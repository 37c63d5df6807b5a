/*
 * Turns a report period into chart buckets and sums the goods takings of sales into them.
 * buckets() lists the whole axis, quiet buckets included, while salesPoints() returns just those
 * that got a sale, so the two are matched by equal ChartBucket values. That works because
 * buckets() and bucketFor() truncate to the unit in the same way and must be changed together. The
 * constructor refuses a period without a start, and the other methods rely on that when they read
 * the period's optional dates.
 */
#include "app/services/reports/dashboard_chart_period.h"

#include <algorithm>
#include <map>

#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/services/reports/line_cost.h"
#include "platform/errors/errors.h"

namespace korvanta {

QDateTime ChartBucket::toDateTime() const {
    // Flagging the fields as UTC keeps the machine's time zone from shifting them; the result is
    // not the real instant of the bucket.
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

DashboardChartPeriod::DashboardChartPeriod(DashboardChartUnit unit, ReportPeriod period)
    : unit_(unit), period_(std::move(period)) {
    // Checks the member, since the parameter has been moved from by now.
    if (period_.isAllTime()) throw platform::ArgumentError(QStringLiteral("กราฟต้องมีวันที่เริ่มต้น"));
}

// Maps the calendar unit to the chart unit, with range as the fallback. An all-time period still
// throws, from the constructor.
DashboardChartPeriod DashboardChartPeriod::fromCalendar(const ReportPeriod& period) {
    switch (period.unit()) {
        case ReportPeriodUnit::day:
            return {DashboardChartUnit::day, period};
        case ReportPeriodUnit::month:
            return {DashboardChartUnit::month, period};
        case ReportPeriodUnit::year:
            return {DashboardChartUnit::year, period};
        case ReportPeriodUnit::range:
            break;
    }
    return {DashboardChartUnit::range, period};
}

platform::DateTime DashboardChartPeriod::start() const { return *period_.startInstant(); }

platform::DateTime DashboardChartPeriod::endExclusive() const {
    return *period_.endExclusiveInstant();
}

QString DashboardChartPeriod::label() const {
    const QDate first = *period_.start();
    switch (unit_) {
        case DashboardChartUnit::day:
            return ReportPeriod::dateLabel(first);
        case DashboardChartUnit::month:
            // The list of names counts from 0: March, month 3, is at index 2.
            return reportThaiMonthAbbreviations().at(first.month() - 1) + QLatin1Char(' ') +
                   QString::number(first.year());
        case DashboardChartUnit::year:
            return QStringLiteral("ปี ") + QString::number(first.year());
        case DashboardChartUnit::range:
            break;
    }
    return period_.label();
}

QString DashboardChartPeriod::groupingLabel() const {
    switch (unit_) {
        case DashboardChartUnit::day:
            return QStringLiteral("ยอดขายรายชั่วโมง · เวลาไทย");
        case DashboardChartUnit::year:
            return QStringLiteral("ยอดขายรายเดือน · เวลาไทย");
        // Months and ranges both chart by day, here as in buckets(), bucketFor() and
        // bucketLabel().
        default:
            return QStringLiteral("ยอดขายรายวัน · เวลาไทย");
    }
}

QList<ChartBucket> DashboardChartPeriod::buckets() const {
    const QDate first = *period_.start();
    QList<ChartBucket> out;
    switch (unit_) {
        case DashboardChartUnit::day:
            out.reserve(24);
            for (int h = 0; h < 24; ++h) out.append({first.year(), first.month(), first.day(), h});
            return out;
        case DashboardChartUnit::year:
            out.reserve(12);
            for (int m = 1; m <= 12; ++m) out.append({first.year(), m, 1, 0});
            return out;
        default:
            break;
    }
    const QDate last = *period_.end();
    // Both ends are charted, hence the extra one: the 1st to the 31st is 30 days apart but needs
    // 31 buckets.
    out.reserve(int(first.daysTo(last)) + 1);
    for (QDate d = first; d <= last; d = d.addDays(1))
        out.append({d.year(), d.month(), d.day(), 0});
    return out;
}

ChartBucket DashboardChartPeriod::bucketFor(const platform::DateTime& instant) const {
    const auto f = reportShopTime(instant).fields();
    switch (unit_) {
        case DashboardChartUnit::day:
            return {f.year, f.month, f.day, f.hour};
        // Fields finer than the unit get the fixed values buckets() uses, day 1 and hour 0; other
        // values would make keys that match no slot on the axis.
        case DashboardChartUnit::year:
            return {f.year, f.month, 1, 0};
        default:
            return {f.year, f.month, f.day, 0};
    }
}

QString DashboardChartPeriod::bucketLabel(const ChartBucket& bucket) const {
    switch (unit_) {
        case DashboardChartUnit::day:
            // Pads the hour to two digits: 9 becomes 09:00.
            return QStringLiteral("%1:00").arg(bucket.hour, 2, 10, QLatin1Char('0'));
        case DashboardChartUnit::year:
            return reportThaiMonthAbbreviations().at(bucket.month - 1);
        default:
            return QStringLiteral("%1/%2").arg(bucket.day).arg(bucket.month);
    }
}

QList<SalesPoint> DashboardChartPeriod::salesPoints(const SaleList& sales,
                                                    const platform::DateTime& now) const {
    const platform::DateTime from = start();
    const platform::DateTime until = endExclusive();
    // Ordered by ChartBucket's comparison of year, month, day, then hour, which is time order.
    // Adding a key leaves the other entries in place, so the total pointer below stays valid as
    // the map grows.
    std::map<ChartBucket, double> totals;
    // A bucket holds whole shop hours: the calendar is read once per hour
    // met, not once per sale.
    constexpr qint64 kHourUs = 3600LL * 1000000;
    qint64 lastHour = 0;
    double* total = nullptr;
    for (const Sale& sale : sales) {
        if (sale.status == SaleStatus::voided) continue;
        // The period is half open: a sale stamped exactly at from counts, one exactly at until
        // belongs to the next period.
        if (sale.createdAt.isBefore(from) || !sale.createdAt.isBefore(until) ||
            sale.createdAt.isAfter(now))
            continue;
        // A sale of goods and services together passes here; its services are taken off when it is
        // added.
        const bool hasGoods = std::any_of(sale.lines.begin(), sale.lines.end(),
                                          [](const CartLine& l) { return !l.isShopService(); });
        if (!hasGoods) continue;
        const qint64 us = sale.createdAt.micros() + platform::Clock::kShopOffsetUs;
        // Rounds down rather than toward zero, so hours before 1970 don't merge with the one
        // after: -1 µs divides to 0 with a negative remainder and becomes hour -1.
        const qint64 hour = us / kHourUs - (us % kHourUs < 0 ? 1 : 0);
        // The null test covers the first sale, as 0 is itself a valid hour. Sales out of time
        // order still add up correctly; they just cost more lookups.
        if (!total || hour != lastHour) {
            lastHour = hour;
            total = &totals[bucketFor(sale.createdAt)];
        }
        *total += retailTotalOf(sale, sale.shopServiceTotal());
    }
    // The map is already in bucket order, and every key lies inside the period.
    QList<SalesPoint> out;
    out.reserve(qsizetype(totals.size()));
    for (const auto& [bucket, total] : totals) out.append({bucket, total});
    return out;
}

}  // namespace korvanta
