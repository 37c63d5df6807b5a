/*
 * Checks the sales overview: totals, cost and margin, time buckets, payment rows, top products,
 * credit holders and the open shift. Most tests build bills with line() and bill(), then either go
 * through figuresOf() to salesOverviewFigures() or call salesByPeriod(), salesByPayment() and
 * topProducts() directly. Bills are given in shop time and stored in UTC, so the bucket tests also
 * check the conversion back. The last test compares the two execution modes on one large set,
 * switching the global reportPartsInOrder and restoring it.
 */
#include "app/services/reports/sales_overview.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/reports/report_computation.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using korvanta::platform::DateTime;

namespace {

// With a unitCost of 0 the cost comes from the costs map by product id, or else from the estimated
// percentage of the price.
CartLine line(const QString& id, const QString& productId, double price, double qty,
              double unitCost = 0) {
    CartLine l;
    l.lineId = id;
    l.productId = productId;
    l.name = productId;
    l.unitPrice = price;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

// A synced bill paid in cash at 10:00 shop time of the given day.
Sale bill(const QString& id, QDate day, QList<CartLine> lines, double total, int hour = 10) {
    Sale s;
    s.id = s.receiptNo = id;
    s.storeId = QStringLiteral("0812345678");
    // Shop time is seven hours ahead of UTC, so 10:00 is stored as 03:00. The hours used here run
    // from 8 to 23, which keeps the UTC hour on the same day.
    s.createdAt = DateTime::utcOf(day.year(), day.month(), day.day(), hour - 7);
    s.cloudSynced = true;
    s.lines = std::move(lines);
    s.subtotal = s.total = total;
    // Paid exactly, without change. A test that alters the total afterwards has to set the
    // payments again if it looks at them.
    s.payments = {{PaymentMethod::cash, total}};
    return s;
}

// The defaults give a 50 % estimate and no catalog costs, so a line without a recorded cost counts
// at half its price.
SalesOverviewFigures figuresOf(QList<Sale> sales, const ReportPeriod& period, double approx = 50,
                               ProductCosts costs = {}) {
    SalesOverviewInputs in;
    in.sales = std::move(sales);
    in.period = period;
    in.costs = std::move(costs);
    in.approxCostPercent = approx;
    // Later than every bill passed through here, so only the period decides what counts.
    in.now = DateTime::utcOf(2030, 1, 1);
    return salesOverviewFigures(in);
}

const QDate kJune1(2026, 6, 1);
// Built from kJune1, which must stay above it: globals of one source file are initialised in the
// order they are defined.
const ReportPeriod kJune = ReportPeriod::month(kJune1);

// A chart without sales still gets one bucket for each of the 30 days. The margin is a dash, since
// there are no sales to divide by.
TEST(SalesOverviewFigures, NoSalesDrawsEveryEmptyBucket) {
    const SalesOverviewFigures f = figuresOf({}, kJune);
    EXPECT_FALSE(f.hasActiveSales);
    EXPECT_EQ(f.sales, 0);
    EXPECT_EQ(f.bills, 0);
    EXPECT_EQ(f.marginText(), "-");
    ASSERT_EQ(f.buckets.size(), 30);
    EXPECT_EQ(f.buckets.first().barLabel, "1/6");
    EXPECT_EQ(f.buckets.first().subLabel, "Mon");
    EXPECT_EQ(f.buckets.first().rowLabel, "Mon 1/6");
    EXPECT_EQ(f.buckets.last().barLabel, "30/6");
    // all_of is true for an empty list, so this check relies on the size asserted above.
    EXPECT_TRUE(std::all_of(f.buckets.begin(), f.buckets.end(),
                            [](const DaySales& d) { return d.total == 0 && d.count == 0; }));
    EXPECT_TRUE(f.payments.isEmpty());
    EXPECT_TRUE(f.topProducts.isEmpty());
}

// A services-only bill makes the overview active but is not counted in bills, unlike on the
// dashboard, where it is. Its cash payment is left out of the payment rows as well.
TEST(SalesOverviewFigures, CounterServicesOnlyCountApart) {
    const SalesOverviewFigures f = figuresOf(
        {bill("S1", QDate(2026, 6, 3), {line("a", "svc_topup_ais", 300, 1)}, 300)}, kJune);
    EXPECT_TRUE(f.hasActiveSales);
    EXPECT_EQ(f.bills, 0);
    EXPECT_EQ(f.serviceTotal, 300);
    EXPECT_EQ(f.bucketTotal, 0);
    EXPECT_TRUE(f.payments.isEmpty());
}

// Four bills count: R1, R2, R3 and the credit note. The voided one is tallied apart, and the July
// one lies outside the period.
TEST(SalesOverviewFigures, GoodsCostVoidsUploadsAndCreditNotes) {
    Sale withVat = bill("R1", QDate(2026, 6, 2),
                        {line("a", "p1", 100, 2, 30), line("b", "svc_bill_pea", 500, 1)}, 707);
    withVat.vatAmount = 7;  // VAT on top: the bill total counts
    // The only bill waiting for upload. The demo bill and the voided one are unsynced too, but the
    // demo shop's store id and the voided status keep them out of that number.
    Sale unsynced = bill("R2", QDate(2026, 6, 2), {line("c", "p2", 100, 1)}, 100);
    unsynced.cloudSynced = false;
    // Line d has no recorded cost, so the catalog cost of 20 passed in below is used instead of
    // the 50 % estimate, which would give 25.
    Sale demo = bill("R3", QDate(2026, 6, 3), {line("d", "p3", 50, 1)}, 50);
    demo.cloudSynced = false;
    demo.storeId = DemoShop::storeId();
    Sale voided = bill("V1", QDate(2026, 6, 4), {line("e", "p1", 1000, 1)}, 1000);
    voided.status = SaleStatus::voided;
    voided.cloudSynced = false;
    // Returns two of p1 (restocked) and one p2 (not restocked).
    Sale credit = bill("CN1", QDate(2026, 6, 5),
                       {line("f", "p1", 100, -1, 30), line("g", "p2", 100, -1)}, -200);
    auto info = std::make_shared<SaleReturnInfo>();
    info->restockLineIds = {QStringLiteral("f")};
    credit.returnInfo = info;
    credit.payments = {{PaymentMethod::cash, -200}};
    Sale outside = bill("X", QDate(2026, 7, 1), {line("h", "p1", 100, 1)}, 100);

    const SalesOverviewFigures f = figuresOf({withVat, unsynced, demo, voided, credit, outside},
                                             kJune, 50, {{QStringLiteral("p3"), 20}});
    EXPECT_EQ(f.voided, 1);
    EXPECT_EQ(f.bills, 4);
    EXPECT_EQ(f.waitingUpload, 1);
    EXPECT_DOUBLE_EQ(f.serviceTotal, 500);
    // R1 gives 707 - 500 of services = 207, VAT included; the whole sum is 157.
    EXPECT_DOUBLE_EQ(f.sales, 207 + 100 + 50 - 200);
    // 60 recorded + 50 at 50 % + 20 catalog - 30 restocked; p2's return costs 0.
    EXPECT_DOUBLE_EQ(f.cost, 60 + 50 + 20 - 30);
    // (157 - 100) / 157 = 36.3 %. VAT stays in the sales here; without the 7 it would be 33.3 %.
    EXPECT_EQ(f.marginText(), "36.3%");
    // The buckets follow the same rules as the sales figure: no services, no voided bills, nothing
    // from July.
    EXPECT_DOUBLE_EQ(f.bucketTotal, f.sales);
    const auto fifth = std::find_if(f.buckets.begin(), f.buckets.end(),
                                    [](const DaySales& d) { return d.barLabel == "5/6"; });
    ASSERT_NE(fifth, f.buckets.end());
    // The credit note is the only bill of that day, so a bucket can go below zero while its count
    // still rises.
    EXPECT_DOUBLE_EQ(fifth->total, -200);
    EXPECT_EQ(fifth->count, 1);
}

// The percentage is held between 0 and 100: 150 acts as 100 and costs the full 80, -5 acts as 0.
TEST(SalesOverviewFigures, EstimateClampsToWholeRange) {
    const QList<Sale> sales = {bill("R1", QDate(2026, 6, 2), {line("a", "p9", 80, 1)}, 80)};
    EXPECT_DOUBLE_EQ(figuresOf(sales, kJune, 150).cost, 80);
    EXPECT_DOUBLE_EQ(figuresOf(sales, kJune, -5).cost, 0);
}

TEST(SalesOverviewBuckets, UnitsLabelsAndFilling) {
    // 23:00 shop time is stored as 16:00 UTC. It lands in the last hourly bucket only if the hour
    // is read in shop time.
    const Sale late = bill("R1", QDate(2026, 6, 2), {line("a", "p1", 10, 1)}, 10, 23);
    {
        // The first and last day are both part of a period, so the same date twice means one full
        // day, split into 24 hours.
        const QList<DaySales> day =
            salesByPeriod({late}, ReportPeriod(QDate(2026, 6, 2), QDate(2026, 6, 2)));
        ASSERT_EQ(day.size(), 24);
        EXPECT_EQ(day[0].barLabel, "00:00");
        EXPECT_EQ(day[0].subLabel, "");
        EXPECT_EQ(day[0].rowLabel, QStringLiteral("00:00 – 01:00"));
        EXPECT_EQ(day[23].rowLabel, QStringLiteral("23:00 – 24:00"));
        EXPECT_EQ(day[23].total, 10);
    }
    {
        // A year is split into 12 months, and June has index 5.
        const QList<DaySales> year = salesByPeriod({late}, ReportPeriod::year(kJune1));
        ASSERT_EQ(year.size(), 12);
        EXPECT_EQ(year[0].barLabel, QStringLiteral("ม.ค."));
        EXPECT_EQ(year[0].subLabel, "2026");
        EXPECT_EQ(year[0].rowLabel, QStringLiteral("ม.ค. 2026"));
        EXPECT_EQ(year[5].count, 1);
    }
    const QDate start(2026, 5, 1);
    // Both ends count, so adding 90 days makes 91 and adding 91 makes 92. Up to 91 days every day
    // is drawn; at 92 only the day with a sale remains.
    EXPECT_EQ(salesByPeriod({late}, ReportPeriod(start, start.addDays(90))).size(), 91);
    EXPECT_EQ(salesByPeriod({late}, ReportPeriod(start, start.addDays(91))).size(), 1);
    {
        // All time has no fixed ends, so only days with sales appear: two buckets, not the months
        // between them. The older sale is passed second to show that the result is sorted.
        const Sale older = bill("R0", QDate(2025, 12, 24), {line("a", "p1", 5, 1)}, 5);
        const QList<DaySales> all = salesByPeriod({late, older}, ReportPeriod::allTime());
        ASSERT_EQ(all.size(), 2);
        EXPECT_EQ(all[0].barLabel, "24/12");  // oldest first
        EXPECT_EQ(all[0].subLabel, "Wed");
        EXPECT_EQ(all[1].rowLabel, "Tue 2/6");
    }
}

TEST(SalesOverviewPayments, OneBillPerKeyColouredByMethod) {
    // Two cash splits on one bill add up to 300 but count as one bill in the cash row.
    Sale twoCash = bill("R1", kJune1, {line("a", "p1", 300, 1)}, 300);
    twoCash.payments = {{PaymentMethod::cash, 100}, {PaymentMethod::cash, 200}};
    Sale mixed = bill("R2", kJune1, {line("b", "p1", 500, 1)}, 500);
    mixed.payments = {{PaymentMethod::promptPay, 450}, {PaymentMethod::cash, 100}};
    // The change comes off the cash, leaving 50 here. The cash row is therefore 300 + 50 = 350
    // from 2 bills, and promptPay with 450 ranks above it although cash came first.
    mixed.change = 50;
    Sale unpaid = bill("R3", kJune1, {line("c", "p1", 40, 1)}, 40);
    // A bill without payments is not dropped; it gets a row of its own under a custom: key.
    unpaid.payments = {};

    const QList<PaySales> rows = salesByPayment({twoCash, mixed, unpaid});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].key, QStringLiteral("promptPay:พร้อมเพย์"));
    EXPECT_EQ(rows[0].colour, QColor(0x25, 0x63, 0xEB));
    EXPECT_EQ(rows[1].key, QStringLiteral("cash:เงินสด"));
    EXPECT_DOUBLE_EQ(rows[1].amount, 350);
    EXPECT_EQ(rows[1].count, 2);
    EXPECT_EQ(rows[1].colour, QColor(0xC5, 0x14, 0x36));
    EXPECT_TRUE(rows[2].key.startsWith(QStringLiteral("custom:")));
    EXPECT_EQ(rows[2].colour, QColor(0xB4, 0x53, 0x09));
}

TEST(SalesOverviewTopProducts, EightLargestIncludingFees) {
    QList<CartLine> lines;
    for (int i = 0; i < 10; ++i)
        lines.append(line(QString::number(i), QStringLiteral("p%1").arg(i), 10 * (i + 1), 1));
    lines.append(line("d", "_delivery", 1000, 1));
    CartLine discounted = line("x", "p0", 10, 3);
    // The discount is for the whole line, not per piece: 10 * 3 - 5 = 25.
    discounted.discount = 5;
    lines.append(discounted);
    // Ranked by amount from the lines alone, which is why a bill total of 0 does no harm. p0
    // reaches 10 + 25 = 35 and just misses the eighth place, held by p3 with 40.
    const QList<ProductSales> top = topProducts({bill("R1", kJune1, lines, 0)});
    ASSERT_EQ(top.size(), 8);
    EXPECT_EQ(top[0].productId, "_delivery");
    EXPECT_EQ(top[1].productId, "p9");
    EXPECT_EQ(top[7].productId, "p3");
    const QList<ProductSales> again =
        topProducts({bill("R1", kJune1, {line("a", "p0", 10, 1), discounted}, 0)});
    EXPECT_DOUBLE_EQ(again[0].qty, 4);
    EXPECT_DOUBLE_EQ(again[0].amount, 35);
}

// Covers the parts that do not come from bill lines: member credit and cash shifts, with their
// caps of 20 holders and 8 past shifts.
TEST(SalesOverviewMembersAndShift, HoldersTotalsAndOpenShiftWindow) {
    SalesOverviewInputs in;
    in.period = kJune;
    for (int i = 0; i < 21; ++i) {
        Member m;
        m.phone = QStringLiteral("08%1").arg(i);
        m.creditBalance = i + 1;
        in.members.append(m);
    }
    // A negative balance is not a holder, so the count stays 21, yet it lowers the credit total:
    // 231 - 10 = 221.
    Member owing;
    owing.creditBalance = -10;
    in.members.append(owing);

    CashShift open;
    // Midnight UTC is 07:00 in the shop, so the bill of 10:00 that day is inside the shift and the
    // one of the day before is not.
    open.openedAt = DateTime::utcOf(2026, 6, 10, 0);
    in.openShift = open;
    for (int i = 0; i < 10; ++i) in.shiftHistory.append(CashShift{});
    in.sales = {bill("before", QDate(2026, 6, 9), {line("a", "p1", 10, 1)}, 10),
                bill("in", QDate(2026, 6, 10), {line("a", "p1", 20, 1)}, 20),
                bill("nextMonth", QDate(2026, 7, 2), {line("a", "p1", 40, 1)}, 40)};
    // Set after the July bill, so that it is the period and not the clock that keeps this bill out
    // of the shift.
    in.now = DateTime::utcOf(2026, 8, 1);

    const SalesOverviewFigures f = salesOverviewFigures(in);
    EXPECT_EQ(f.creditHolderCount, 21);
    ASSERT_EQ(f.creditHolders.size(), 20);
    EXPECT_EQ(f.creditHolders[0].creditBalance, 21);
    EXPECT_EQ(f.creditHolders[19].creditBalance, 2);
    EXPECT_DOUBLE_EQ(f.creditTotal, 21 * 22 / 2 - 10);
    // Only the selected period's sales count in the open shift.
    EXPECT_EQ(f.openShiftSummary.salesCount, 1);
    EXPECT_DOUBLE_EQ(f.openShiftSummary.salesTotal, 20);
    EXPECT_EQ(f.shiftHistory.size(), 8);
}

// The figures' parts run at once on the workers; one after the other they
// give the very same numbers, to the last bit.
TEST(SalesOverviewFigures, PartsAtOnceEqualPartsInTurn) {
    // Mixes the three cost sources: p1 has a recorded cost, p3 a catalog one, and p2 falls to the
    // 62.5 % estimate.
    SalesOverviewInputs in;
    in.period = kJune;
    in.costs = {{QStringLiteral("p3"), 20.35}};
    in.approxCostPercent = 62.5;
    for (int i = 0; i < 700; ++i) {
        const QDate day = kJune1.addDays(i % 31);  // the 31st falls outside June
        const double k = 1 + (i % 7) * 0.37;
        Sale goods = bill(QStringLiteral("R%1").arg(i), day,
                          {line("a", "p1", 100.15 * k, 2, 30.1), line("b", "p2", 12.5, 1 + i % 3),
                           line("c", "p3", 7.25 * k, 1)},
                          0, 8 + i % 14);
        // Matches the lines: 100.15 * k twice is 200.3 * k, plus those of p2 and p3. The switch
        // then adjusts total and payments where a case changes them.
        goods.total = goods.subtotal = 200.3 * k + 12.5 * (1 + i % 3) + 7.25 * k;
        goods.payments = {{PaymentMethod::cash, goods.total}};
        switch (i % 6) {
            case 0:  // VAT on top, a top-up beside the goods, paid by card and cash
                goods.vatAmount = goods.total * 0.07;
                goods.lines.append(line("d", "svc_topup_ais", 50, 1));
                goods.total += goods.vatAmount + 50;
                goods.payments = {{PaymentMethod::card, 60}, {PaymentMethod::cash, goods.total}};
                // Card and cash together exceed the total by 60, and the change of 60 brings them
                // back to it.
                goods.change = 60;
                break;
            case 1:  // VAT included, a member's
                goods.vatAmount = goods.total * 7 / 107;
                goods.memberId = QStringLiteral("m1");
                goods.cloudSynced = false;
                break;
            case 2:
                goods.status = SaleStatus::voided;
                break;
            case 3: {  // a credit note restocking its first line
                auto info = std::make_shared<SaleReturnInfo>();
                info->restockLineIds = {QStringLiteral("a")};
                goods.returnInfo = info;
                negateQuantities(goods.lines);
                goods.total = -goods.total;
                goods.payments = {{PaymentMethod::promptPay, goods.total}};
                break;
            }
            case 4:  // counter services only
                goods.lines = {line("e", "svc_bill_pea", 300 * k, 1)};
                goods.total = 300 * k;
                goods.payments = {{PaymentMethod::cash, goods.total}};
                break;
            default:
                break;
        }
        in.sales.append(goods);
    }
    // Balances cycle through 0, 10.1, 20.2 and 30.3, so some members hold nothing and many tie.
    // Only the total and the count are compared below, not the list of holders.
    for (int i = 0; i < 30; ++i) {
        Member m;
        m.creditBalance = (i % 4) * 10.1;
        in.members.append(m);
    }
    in.openShift = CashShift{};
    in.openShift->openedAt = DateTime::utcOf(2026, 6, 20, 0);
    in.now = DateTime::utcOf(2026, 7, 1);

    const SalesOverviewFigures atOnce = salesOverviewFigures(in);
    // Put back right after the second run and before any ASSERT can leave the test, so that later
    // tests do not inherit it.
    reportPartsInOrder = true;
    const SalesOverviewFigures inTurn = salesOverviewFigures(in);
    reportPartsInOrder = false;

    // Shows the set is not nearly empty. Cases 0, 1, 3 and the default hold 467 goods bills, and
    // at most 22 of them fall on 1 July.
    EXPECT_GT(atOnce.bills, 300);
    EXPECT_EQ(atOnce.bills, inTurn.bills);
    EXPECT_EQ(atOnce.voided, inTurn.voided);
    EXPECT_EQ(atOnce.waitingUpload, inTurn.waitingUpload);
    // Exact comparison on purpose: adding the same doubles in another order may change the last
    // bits.
    EXPECT_EQ(atOnce.sales, inTurn.sales);
    EXPECT_EQ(atOnce.cost, inTurn.cost);
    EXPECT_EQ(atOnce.serviceTotal, inTurn.serviceTotal);
    EXPECT_EQ(atOnce.bucketTotal, inTurn.bucketTotal);
    ASSERT_EQ(atOnce.buckets.size(), inTurn.buckets.size());
    for (qsizetype i = 0; i < atOnce.buckets.size(); ++i) {
        EXPECT_EQ(atOnce.buckets[i].total, inTurn.buckets[i].total);
        EXPECT_EQ(atOnce.buckets[i].count, inTurn.buckets[i].count);
        EXPECT_EQ(atOnce.buckets[i].rowLabel, inTurn.buckets[i].rowLabel);
    }
    ASSERT_EQ(atOnce.payments.size(), inTurn.payments.size());
    for (qsizetype i = 0; i < atOnce.payments.size(); ++i) {
        EXPECT_EQ(atOnce.payments[i].key, inTurn.payments[i].key);
        EXPECT_EQ(atOnce.payments[i].amount, inTurn.payments[i].amount);
        EXPECT_EQ(atOnce.payments[i].count, inTurn.payments[i].count);
    }
    ASSERT_EQ(atOnce.topProducts.size(), inTurn.topProducts.size());
    for (qsizetype i = 0; i < atOnce.topProducts.size(); ++i) {
        EXPECT_EQ(atOnce.topProducts[i].productId, inTurn.topProducts[i].productId);
        EXPECT_EQ(atOnce.topProducts[i].qty, inTurn.topProducts[i].qty);
        EXPECT_EQ(atOnce.topProducts[i].amount, inTurn.topProducts[i].amount);
    }
    EXPECT_EQ(atOnce.creditTotal, inTurn.creditTotal);
    EXPECT_EQ(atOnce.creditHolderCount, inTurn.creditHolderCount);
    EXPECT_EQ(atOnce.openShiftSummary.salesCount, inTurn.openShiftSummary.salesCount);
    EXPECT_EQ(atOnce.openShiftSummary.salesTotal, inTurn.openShiftSummary.salesTotal);
}

}  // namespace
