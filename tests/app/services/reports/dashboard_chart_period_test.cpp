/*
 * Checks how a calendar period becomes a chart: which unit it gets, how many buckets it has, how
 * they are labelled, and which sales end up in which bucket. Days, months and years are cut on the
 * shop's clock at UTC+7, so moments are given in UTC and the expected buckets in shop time. One
 * test repeats its checks under two process zones to show that the device's zone has no influence.
 * The last test feeds bills through the sales points and checks both the buckets and the sums.
 */
#include "app/services/reports/dashboard_chart_period.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/domain/models/sale_list.h"

namespace korvanta {
namespace {

using platform::DateTime;

CartLine line(const QString& productId, double amount) {
    CartLine l;
    l.lineId = productId;
    l.productId = productId;
    l.unitPrice = amount;
    l.qty = 1;
    return l;
}

// The total is given apart from the lines, so a test can build a bill whose total is less than its
// lines add up to.
Sale sale(const DateTime& at, QList<CartLine> lines, double total) {
    Sale s;
    s.id = at.toIso();
    s.createdAt = at;
    s.lines = std::move(lines);
    s.total = total;
    return s;
}

// Both dates are part of the period: the same date twice is one day, and 3 to 5 March gives three
// buckets.
DashboardChartPeriod chartOf(QDate from, QDate to) {
    return DashboardChartPeriod::fromCalendar(ReportPeriod(from, to));
}

TEST(DashboardChartPeriodTest, BucketsLabelsAndBoundsPerUnit) {
    struct Case {
        const char* name;
        DashboardChartPeriod chart;
        DashboardChartUnit unit;
        int buckets;
        QString first, last, label, grouping;
    };
    const QString hourly = QStringLiteral("ยอดขายรายชั่วโมง · เวลาไทย");
    const QString daily = QStringLiteral("ยอดขายรายวัน · เวลาไทย");
    const QString monthly = QStringLiteral("ยอดขายรายเดือน · เวลาไทย");
    // A month or year may be named by any day in it: 9 February 2024 gives 29 buckets, from 1/2 to
    // 29/2.
    const Case cases[] = {
        {"day", chartOf(QDate(2024, 2, 1), QDate(2024, 2, 1)), DashboardChartUnit::day, 24, "00:00",
         "23:00", "01/02/2024", hourly},
        {"leap February",
         DashboardChartPeriod::fromCalendar(ReportPeriod::month(QDate(2024, 2, 9))),
         DashboardChartUnit::month, 29, "1/2", "29/2", QStringLiteral("ก.พ. 2024"), daily},
        {"year", DashboardChartPeriod::fromCalendar(ReportPeriod::year(QDate(2024, 6, 1))),
         DashboardChartUnit::year, 12, QStringLiteral("ม.ค."), QStringLiteral("ธ.ค."),
         QStringLiteral("ปี 2024"), monthly},
        {"range", chartOf(QDate(2024, 3, 3), QDate(2024, 3, 5)), DashboardChartUnit::range, 3,
         "3/3", "5/3", QStringLiteral("03/03/2024 – 05/03/2024"), daily},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chart.unit(), c.unit);
        const QList<ChartBucket> b = c.chart.buckets();
        ASSERT_EQ(b.size(), c.buckets);
        EXPECT_EQ(c.chart.bucketLabel(b.first()), c.first);
        EXPECT_EQ(c.chart.bucketLabel(b.last()), c.last);
        EXPECT_TRUE(std::is_sorted(b.cbegin(), b.cend()));
        EXPECT_EQ(c.chart.label(), c.label);
        EXPECT_EQ(c.chart.groupingLabel(), c.grouping);
    }
    // A day chart needs a period with bounds, so all time is refused with an error.
    EXPECT_THROW(DashboardChartPeriod(DashboardChartUnit::day, ReportPeriod::allTime()),
                 platform::ArgumentError);
}

// Shop time is UTC+7 whatever the device's zone.
TEST(DashboardChartPeriodTest, ShopClockWhateverTheProcessZone) {
    for (const char* zone : {"Asia/Bangkok", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so tzset must follow each change of TZ.
        tzset();
        const auto day = chartOf(QDate(2024, 2, 1), QDate(2024, 2, 1));
        // 23:30 UTC on 31 January is 06:30 on 1 February in the shop, hence hour 6. The toLocal
        // call changes how the moment is expressed, which must not move it to another bucket.
        EXPECT_EQ(day.bucketFor(DateTime::utcOf(2024, 1, 31, 23, 30).toLocal()),
                  (ChartBucket{2024, 2, 1, 6}));
        EXPECT_TRUE(day.start().isAtSameMomentAs(DateTime::utcOf(2024, 1, 31, 17)));
        const auto year = DashboardChartPeriod::fromCalendar(ReportPeriod::year(QDate(2024, 1, 1)));
        EXPECT_TRUE(year.endExclusive().isAtSameMomentAs(DateTime::utcOf(2024, 12, 31, 17)));
        // This is 23:59 in the shop, the last minute before the exclusive end. A bucket of a year
        // chart stands for a month, so its day is 1 and its hour 0.
        EXPECT_EQ(year.bucketFor(DateTime::utcOf(2024, 12, 31, 16, 59)),
                  (ChartBucket{2024, 12, 1, 0}));
        qputenv("TZ", saved);
        tzset();
    }
}

TEST(DashboardChartPeriodTest, SalesPointsHoldGoodsOfBucketsThatSold) {
    const auto day = chartOf(QDate(2024, 2, 1), QDate(2024, 2, 1));
    const DateTime now = DateTime::utcOf(2024, 2, 1, 10);  // 17:00 in the shop
    // Taking 7 off the shop hour gives UTC; shop hours from 7 up stay on the same UTC date.
    const auto at = [](int shopHour, int minute = 0) {
        return DateTime::utcOf(2024, 2, 1, shopHour - 7, minute);
    };
    // The odd amount would show up at once in the 9 o'clock sum if voided bills were counted.
    Sale voided = sale(at(9), {line("p1", 999)}, 999);
    voided.status = SaleStatus::voided;
    const QList<Sale> sales{
        sale(at(9), {line("p1", 300), line("svc_topup", 200)}, 500),  // 300 of goods
        sale(at(9, 30), {line("p2", 50)}, 50),
        voided,
        sale(at(10), {line("svc_bill", 80)}, 80),                         // services only
        sale(at(12), {line("p1", 100), line("svc_transfer", 200)}, 100),  // emitted with 0
        sale(at(16, 59), {line("p3", 40)}, 40),
        sale(at(17, 1), {line("p3", 70)}, 70),                           // after now
        sale(DateTime::utcOf(2024, 1, 31, 16, 59), {line("p4", 5)}, 5),  // the day before
    };
    // The expected sums are bill totals less service lines, not below 0. At 9 that is 500 - 200 +
    // 50 = 350; at 12 it is 100 - 200, shown as 0. The bill at 10 has no goods and gives no point,
    // and 16:59 UTC the day before is 23:59 on 31 January in the shop.
    const QList<SalesPoint> points = day.salesPoints(sales, now);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].bucket.hour, 9);
    EXPECT_DOUBLE_EQ(points[0].total, 350);
    EXPECT_EQ(points[1].bucket.hour, 12);
    EXPECT_DOUBLE_EQ(points[1].total, 0);
    EXPECT_EQ(points[2].bucket.hour, 16);
    EXPECT_DOUBLE_EQ(points[2].total, 40);

    // Once the clock passes it, the late sale counts.
    EXPECT_EQ(day.salesPoints(sales, DateTime::utcOf(2024, 2, 1, 16, 59)).size(), 4);
}

}  // namespace
}  // namespace korvanta
