#pragma once
// Chart buckets of a report period on the shop clock: hours of one day,
// days of a month or range, months of a year.

#include <QDateTime>
#include <QList>
#include <QString>
#include <compare>

#include "app/core/report_period.h"
#include "platform/time/date_time.h"

namespace korvanta {

struct Sale;
template <typename T>
class SharedList;
using SaleList = SharedList<Sale>;

enum class DashboardChartUnit { day, month, year, range };

// A civil time on the shop clock truncated to the chart's unit.
struct ChartBucket {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    auto operator<=>(const ChartBucket&) const = default;
    // The civil time flagged UTC, for sorting and date formats.
    QDateTime toDateTime() const;
};

struct SalesPoint {
    ChartBucket bucket;
    double total = 0;
};

class DashboardChartPeriod {
public:
    // Throws ArgumentError for an all-time period: a chart needs a start.
    DashboardChartPeriod(DashboardChartUnit unit, ReportPeriod period);
    static DashboardChartPeriod fromCalendar(const ReportPeriod& period);

    DashboardChartUnit unit() const { return unit_; }
    const ReportPeriod& period() const { return period_; }

    // Shop midnight of the first day, and of the day after the last.
    platform::DateTime start() const;
    platform::DateTime endExclusive() const;

    QString label() const;
    QString groupingLabel() const;
    QList<ChartBucket> buckets() const;
    ChartBucket bucketFor(const platform::DateTime& instant) const;
    QString bucketLabel(const ChartBucket& bucket) const;

    // Goods takings per bucket, in bucket order, only buckets that got a
    // sale; voided, services-only and future-stamped sales add nothing.
    QList<SalesPoint> salesPoints(const SaleList& sales, const platform::DateTime& now) const;

private:
    DashboardChartUnit unit_;
    ReportPeriod period_;
};

}  // namespace korvanta
