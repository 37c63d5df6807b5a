/*
 * Checks two stock reports against a fixed clock: products grouped by days since their last sale,
 * and products listed by days left to expiry. For the first, buildRows joins sales, products and
 * stock into rows, and groupSlowRows sorts them into six buckets with sums and shares;
 * slowStockReport is called where a test wants the finished report in one step. For the second,
 * expiryRows filters and orders the products, while expiryDaysText and expiryTone turn a day count
 * into what is shown. Days are calendar days, so the expected numbers hold for the time zone the
 * tests run under.
 */
#include "app/services/reports/slow_stock.h"

#include <gtest/gtest.h>

#include "app/domain/models/sale.h"
#include "app/services/sync/sale_history_rows.h"

namespace korvanta {
namespace {

using platform::DateTime;

// Run under TZ=Asia/Bangkok; the reports count on the device's calendar.
const DateTime kNow = DateTime::local(2026, 3, 15, 10, 30);

// The default cost of 10 is above 0, so the cost percentage passed to buildRows has no effect
// unless a test sets a cost of 0 or less.
Product product(const QString& id, const QString& name, double price = 100, double cost = 10) {
    Product p;
    p.id = id;
    p.name = name;
    p.price = price;
    p.cost = cost;
    return p;
}

// The quantity goes to each line alike; -1 makes the sale stand for a credit note.
SaleRef sale(const QString& id, DateTime at, QStringList productIds,
             SaleStatus status = SaleStatus::active, double qty = 1) {
    Sale s;
    s.id = id;
    s.storeId = QStringLiteral("0812345678");
    s.createdAt = at;
    s.status = status;
    for (const QString& pid : productIds) {
        CartLine l;
        l.lineId = id + pid;
        l.productId = pid;
        l.qty = qty;
        s.lines.append(l);
    }
    return makeSaleRef(s);
}

// Gives the first bucket that holds the product, or -1 when the report does not list it.
int bucketOf(const SlowStockReport& r, const QString& productId) {
    for (int i = 0; i < 6; ++i)
        for (const SlowRow& row : r.buckets[i].rows)
            if (row.product->id == productId) return i;
    return -1;
}

TEST(SlowStock, DaysSinceLastSaleChooseTheBucket) {
    struct Case {
        const char* name;
        DateTime soldAt;
        int bucket;  // -1: not listed
    };
    // Days are differences between dates, not spans of 24 hours: yesterday 23:59 is under 11 hours
    // before kNow and still counts as 1 day. The pairs 3/4, 14/15 and 30/31 lie on either side of
    // a bucket edge, so day 14 closes bucket 2 and day 15 opens bucket 3. A product sold today is
    // not slow and is left out.
    const Case cases[] = {
        {"yesterday 23:59", DateTime::local(2026, 3, 14, 23, 59), 0},
        {"today 00:01", DateTime::local(2026, 3, 15, 0, 1), -1},
        {"3 days", DateTime::local(2026, 3, 12, 8), 0},
        {"4 days", DateTime::local(2026, 3, 11, 8), 1},
        {"14 days", DateTime::local(2026, 3, 1, 8), 2},
        {"15 days", DateTime::local(2026, 2, 28, 8), 3},
        {"30 days", DateTime::local(2026, 2, 13, 8), 4},
        {"31 days", DateTime::local(2026, 2, 12, 8), 5},
        // A sale stored as UTC still counts on the local day: 2026-03-13 23:30 local.
        {"utc instant", DateTime::utcOf(2026, 3, 13, 16, 30), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bucketOf(slowStockReport({sale("s", c.soldAt, {"p"})}, {product("p", "A")},
                                           {{"p", 2}}, 60, kNow),
                           "p"),
                  c.bucket);
    }
}

TEST(SlowStock, LastSaleIgnoresVoidsAndCountsCreditNotes) {
    const QList<SaleRef> sales = {
        sale("old", DateTime::local(2026, 3, 1, 9), {"a", "b"}),
        sale("void", DateTime::local(2026, 3, 13, 9), {"a"}, SaleStatus::voided),
        sale("cn", DateTime::local(2026, 3, 10, 9), {"b"}, SaleStatus::active, -1),
        // Older than the credit note, seen after it.
        sale("older", DateTime::local(2026, 2, 1, 9), {"b"}),
    };
    const QList<SlowRow> rows =
        buildRows(sales, {product("a", "A"), product("b", "B")}, {{"a", 1}, {"b", 1}}, 60, kNow);
    ASSERT_EQ(rows.size(), 2);
    // The voided sale of the 13th would have given 2 days; the sale of 1 March gives 15 - 1 = 14.
    EXPECT_EQ(rows[0].days, 14);
    // The credit note of the 10th counts as movement, and the sale of 1 February that follows it
    // in the list must not replace it.
    EXPECT_EQ(rows[1].days, 5);
    EXPECT_EQ(*rows[1].lastSold, DateTime::local(2026, 3, 10, 9));
}

TEST(SlowStock, StockAndNeverSold) {
    const QList<SaleRef> sales = {sale("s", DateTime::local(2026, 3, 5, 9), {"sold-out"})};
    const QList<Product> products = {product("never-5", "N5"), product("never-0", "N0"),
                                     product("sold-out", "S0"), product("absent", "X")};
    const QList<SlowRow> rows =
        buildRows(sales, products, {{"never-5", 5}, {"never-0", 0}, {"sold-out", 0}}, 60, kNow);
    const SlowStockReport r = groupSlowRows(rows);
    // A product without a sale is listed in the last bucket only while it has stock. One that did
    // sell is listed even at stock 0, where its value is 0.
    EXPECT_EQ(bucketOf(r, "never-5"), 5);
    EXPECT_FALSE(r.buckets[5].rows[0].lastSold.has_value());
    EXPECT_EQ(r.buckets[5].rows[0].days, kNeverSoldDays);
    EXPECT_EQ(bucketOf(r, "never-0"), -1);
    EXPECT_EQ(bucketOf(r, "absent"), -1);  // no ledger entry counts as 0
    ASSERT_EQ(bucketOf(r, "sold-out"), 2);
    EXPECT_EQ(r.buckets[2].rows[0].value, 0);
}

TEST(SlowStock, UnitCostFallsBackToPriceShareUnclamped) {
    struct Case {
        double cost, price, percent, value;
    };
    // A cost above 0 is used as it is: 12 x 2 = 24. Otherwise the unit cost is the price times the
    // percentage: 50 x 80% x 2 = 80. A percentage above 100 is not cut down, so 150 gives 50 x 1.5
    // x 2 = 150, and a negative cost falls back just as 0 does.
    const Case cases[] = {{12, 50, 80, 24}, {0, 50, 80, 80}, {0, 50, 150, 150}, {-3, 50, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const QList<SlowRow> rows =
            buildRows({}, {product("p", "A", c.price, c.cost)}, {{"p", 2}}, c.percent, kNow);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_DOUBLE_EQ(rows[0].value, c.value);
    }
}

TEST(SlowStock, GroupingSumsSharesAndOrder) {
    // All never sold: bucket 5. Negative stock lowers V but counts in T.
    const QList<Product> products = {product("b", "B", 0, 10), product("a", "A", 0, 10),
                                     product("big", "Z", 0, 100), product("neg", "N", 0, 10)};
    // The values are 10, 10, 100 and -20, which add up to the 100 expected for the bucket; the
    // quantities give 1 + 1 + 1 - 2 = 1.
    QList<SlowRow> rows =
        buildRows({}, products, {{"a", 1}, {"b", 1}, {"big", 1}, {"neg", -2}}, 60, kNow);
    const QList<Product> more = {product("y", "Y", 0, 30)};
    // Sold 2 days before kNow, so this row of value 30 lands in bucket 0 and gives the shares a
    // second bucket to divide by.
    rows.append(
        buildRows({sale("s", DateTime::local(2026, 3, 13), {"y"})}, more, {{"y", 1}}, 60, kNow));
    const SlowStockReport r = groupSlowRows(rows);
    const SlowBucket& b5 = r.buckets[5];
    ASSERT_EQ(b5.rows.size(), 4);
    EXPECT_EQ(b5.rows[0].product->id, "big");
    EXPECT_EQ(b5.rows[1].product->id, "a");  // equal values by name
    EXPECT_EQ(b5.rows[2].product->id, "b");
    EXPECT_EQ(b5.rows[3].product->id, "neg");
    EXPECT_DOUBLE_EQ(b5.qty, 1);
    EXPECT_DOUBLE_EQ(b5.value, 100);
    // T = 10 + 10 + 100 + 20 + 30 = 170
    EXPECT_DOUBLE_EQ(b5.share, 100.0 / 170 * 100);
    // Since T adds amounts without their sign, the shares need not reach 100: here about 58.8 and
    // 17.6.
    EXPECT_DOUBLE_EQ(r.buckets[0].share, 30.0 / 170 * 100);
    EXPECT_EQ(r.buckets[1].share, 0);
}

TEST(SlowStock, AHistorySplitAcrossWorkersKeepsTheLatestSaleOfEachProduct) {
    // Enough sales for several chunks; each product's newest sale sits in a
    // different chunk, some behind a newer voided one.
    QList<Product> products;
    for (int p = 0; p < 40; ++p)
        products.append(product(QStringLiteral("p%1").arg(p), QStringLiteral("P%1").arg(p)));
    products.append(product("p3", "again"));  // a repeated id shares the date
    QList<SaleRef> sales;
    for (int i = 0; i < 3000; ++i) {
        const int p = i % 40;
        // The multiplication scatters the dates over 2 to 301 days ago, so list order says nothing
        // about which sale is newest. Each product gets 75 sales. The second line, "gone", is not
        // in the product list and must not yield a row.
        const int daysAgo = 2 + (i * 7919 + p) % 300;
        sales.append(sale(QStringLiteral("s%1").arg(i), kNow.addDays(-daysAgo).toUtc(),
                          {QStringLiteral("p%1").arg(p), "gone"}));
    }
    for (int p = 0; p < 40; ++p)
        sales.insert(p * 70, sale(QStringLiteral("v%1").arg(p), kNow.addDays(-1),
                                  {QStringLiteral("p%1").arg(p)}, SaleStatus::voided));
    // The expected dates come from one plain pass over the same list, independent of how buildRows
    // splits the work.
    QHash<QString, DateTime> newest;
    for (const SaleRef& s : sales) {
        if (s->head().status == SaleStatus::voided) continue;
        const QString id = s->sale().lines[0].productId;
        if (!newest.contains(id) || newest[id].isBefore(s->sale().createdAt))
            newest[id] = s->sale().createdAt;
    }
    const QList<SlowRow> rows = buildRows(sales, products, {}, 60, kNow);
    // 40 products plus the repeated p3. The stock map is empty, yet the rows are there because
    // each product has sold.
    ASSERT_EQ(rows.size(), 41);
    for (const SlowRow& r : rows) {
        SCOPED_TRACE(r.product->name.toStdString());
        ASSERT_TRUE(r.lastSold.has_value());
        EXPECT_EQ(*r.lastSold, newest[r.product->id]);
        // The voided sales are 1 day old and the valid ones at least 2, so a smaller number means
        // a voided sale was counted.
        EXPECT_GE(r.days, 2);
    }
    EXPECT_EQ(rows[40].lastSold, rows[3].lastSold);
}

TEST(SlowStock, TheReportKeepsTheProductsItsRowsShow) {
    SlowStockReport r;
    {
        // The list is gone before the report is read, so the rows must keep their products alive
        // themselves.
        const QList<Product> products = {product("p", "น้ำดื่ม")};
        r = slowStockReport({}, products, {{"p", 3}}, 60, kNow);
    }
    ASSERT_EQ(r.buckets[5].rows.size(), 1);
    EXPECT_EQ(r.buckets[5].rows[0].product->name, "น้ำดื่ม");
}

TEST(SlowStock, NoProductsGivesZeroBuckets) {
    const SlowStockReport r = groupSlowRows(buildRows({}, {}, {}, 60, kNow));
    for (const SlowBucket& b : r.buckets) {
        EXPECT_TRUE(b.rows.isEmpty());
        EXPECT_EQ(b.qty, 0);
        EXPECT_EQ(b.value, 0);
        // The sum behind the shares is 0 here; dividing by it would give a value that is not a
        // number and fail this check.
        EXPECT_EQ(b.share, 0);
    }
}

Product expiring(const QString& name, DateTime at) {
    Product p = product(name, name);
    p.expiresAt = at;
    return p;
}

TEST(ExpiryReport, DaysLeftFilterAndOrder) {
    const DateTime today = DateTime::local(2026, 3, 15);
    // The two expired products share a date, with the one named first having the later time: equal
    // days are ordered by name, not by hour. The product without an expiry date must be missing
    // from each filter's result.
    const QList<Product> products = {
        product("none", "none"),
        expiring("d31", today.addDays(31)),
        expiring("d29", today.addDays(29)),
        expiring("d30", today.addDays(30)),
        expiring("d364", DateTime::local(2027, 3, 14, 23, 59)),
        expiring("d365", DateTime::local(2027, 3, 15)),
        expiring("today", DateTime::local(2026, 3, 15, 23, 59)),
        expiring("expired-b", DateTime::local(2026, 3, 12, 8)),
        expiring("expired-a", DateTime::local(2026, 3, 12, 20)),
    };
    auto names = [&](ExpiryFilter f) {
        QStringList out;
        for (const ExpiryRow& r : expiryRows(products, f, kNow)) out << r.product.name;
        return out;
    };
    const QStringList expiredAndToday = {"expired-a", "expired-b", "today"};
    const QStringList all12 = expiredAndToday + QStringList{"d29", "d30", "d31", "d364"};
    EXPECT_EQ(names(ExpiryFilter::all), all12 + QStringList{"d365"});
    // Under one month means fewer than 30 days, so d29 stays and d30 goes; under twelve months
    // likewise keeps d364 and drops d365. Expired products pass these filters too.
    EXPECT_EQ(names(ExpiryFilter::lt1m), expiredAndToday + QStringList{"d29"});
    EXPECT_EQ(names(ExpiryFilter::lt12m), all12);
    const QList<ExpiryRow> all = expiryRows(products, ExpiryFilter::all, kNow);
    EXPECT_EQ(all[0].daysLeft, -3);
    // The expiry day is the start of the local day; the 20:00 of the product is dropped.
    EXPECT_EQ(all[0].expiryDay, DateTime::local(2026, 3, 12));
    EXPECT_TRUE(expiryRows({product("x", "x")}, ExpiryFilter::lt3m, kNow).isEmpty());
}

TEST(ExpiryReport, DaysTextAndTone) {
    struct Case {
        int days;
        const char* text;
        ExpiryTone tone;
    };
    // Days past expiry are written as a positive count. The tone is urgent up to 7 days, expired
    // goods included, soon from 8 to 30, and normal from 31.
    const Case cases[] = {
        {-3, "หมดอายุแล้ว 3 วัน", ExpiryTone::urgent},
        {0, "หมดอายุวันนี้", ExpiryTone::urgent},
        {7, "7 วัน", ExpiryTone::urgent},
        {8, "8 วัน", ExpiryTone::soon},
        {30, "30 วัน", ExpiryTone::soon},
        {31, "31 วัน", ExpiryTone::normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(expiryDaysText(c.days), QString::fromUtf8(c.text));
        EXPECT_EQ(expiryTone(c.days), c.tone);
    }
}

}  // namespace
}  // namespace korvanta
