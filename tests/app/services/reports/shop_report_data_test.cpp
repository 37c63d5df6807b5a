/*
 * Checks which records each shop report kind receives and when its table is recomputed, using a
 * fake cloud and a provider container. The fixture sets a session, a December 2026 period and a
 * sales loader, and the tests then put records into providers, cloud documents or device stores.
 * reportsOf() drives a kind's sources until they have answered and returns the builder inputs,
 * while the table cells are asked with request() before and after settling. Because the work runs
 * on workers and on the cloud's clock, settle() has to run between asking and reading.
 */
#include "app/services/reports/shop_report_data.h"

#include <gtest/gtest.h>

#include "app/core/report_period.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/members/member_cells.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/tax/purchase_tax_cells.h"
#include "platform/async/workers.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShopA = QString::fromLatin1(kShop);
// 10:00 on 2 December by the shop's UTC+7 clock, inside the fixture's period.
const DateTime kDec2 = DateTime::utcOf(2026, 12, 2, 3, 0);

// A voided sale is cancelled on 2 December whatever its sale time, so a bill sold in November
// becomes a December cancellation.
Sale reportSale(const QString& id, DateTime at, bool voided = false) {
    Sale s = sale(id, {line(QStringLiteral("p1"), 1, 50)}, kShopA, at);
    s.total = s.subtotal = 50;
    if (voided) {
        s.status = SaleStatus::voided;
        s.setCancelledAt(kDec2);
    }
    return s;
}

struct ShopReportDataTest : ::testing::Test {
    CloudEngine cloud;
    // A reference into the engine's context, so cloud must be declared before it and outlive it.
    ProviderContainer& cells = cloud.ctx().providers();

    ShopReportDataTest() {
        StoreSession s;
        s.storeId = kShopA;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells.set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 12, 1)));
        // All time holds a bill sold last month and voided this month; the
        // period holds this month's bill.
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([](QString, std::optional<QDate> start,
                                            std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      // A missing start date marks the all-time query. The two ranges return
                      // different ids, so a test can tell from the id alone which range a report
                      // has read.
                      if (!start)
                          co_return QList<Sale>{
                              reportSale("old", DateTime::utcOf(2026, 11, 20, 3, 0), true)};
                      co_return QList<Sale>{reportSale("now", kDec2)};
                  }));
    }
    // Work still queued may use the container, so it is run out before the members are destroyed.
    ~ShopReportDataTest() override { settle(); }

    void settle() {
        // One finished job can start another on the other side, so waiting for the workers and
        // moving the clock alternate for several rounds.
        for (int i = 0; i < 5; ++i) {
            platform::waitForWorkers();
            cloud.advance(10);
        }
    }
    // The kind's builder inputs once its sources have answered.
    ShopReports reportsOf(ShopReportKind kind) {
        ShopReportData& data = cells.read(shopReportDataProvider(kind));
        // prepare() answers false while a source is still loading. The limit of 20 rounds keeps a
        // source that never answers from hanging the test; the later checks then fail on the
        // missing records.
        for (int i = 0; i < 20 && !data.prepare(); ++i) settle();
        // One more round and a second prepare() take in answers that arrived after the first
        // success.
        settle();
        data.prepare();
        return data.reports();
    }
};

TEST_F(ShopReportDataTest, EachKindGetsTheInputsItsTableReads) {
    // Each source gets a record of its own, so an empty list in the result means the kind was not
    // given that source.
    Product p;
    p.id = "p1";
    p.storeId = kShopA;
    p.name = "น้ำดื่ม";
    cells.read(catalogIndexProvider).upsert(p);
    Member m;
    m.id = "m1";
    m.storeId = kShopA;
    m.phone = "0810000001";
    cells.set(membersProvider, QList<Member>{m});
    MemberPointsEvent pe;
    pe.id = "pe1";
    pe.storeId = kShopA;
    pe.createdAt = kDec2;
    cells.set(memberPointsHistoryProvider, QList<MemberPointsEvent>{pe});
    MemberCreditEvent ce;
    ce.id = "ce1";
    ce.storeId = kShopA;
    ce.createdAt = kDec2;
    cells.set(memberCreditHistoryProvider, QList<MemberCreditEvent>{ce});
    // Shifts, expenses and after-sales cases only in the cloud.
    CashShift shift;
    shift.id = "sh1";
    shift.storeId = kShopA;
    shift.openedAt = kDec2;
    // Each kind of record lives in one cloud document per shop, as an array under its own key:
    // "shifts", "expenses" or "cases".
    Json shifts = Json::object();
    shifts["shifts"] = Json::array({shift.toJson()});
    cloud.put(QStringLiteral("shopShifts/") + kShopA, shifts);
    ShopExpense ex;
    ex.id = "ex1";
    ex.storeId = kShopA;
    ex.spentAt = ex.createdAt = kDec2;
    Json expenses = Json::object();
    expenses["expenses"] = Json::array({ex.toJson()});
    cloud.put(QStringLiteral("shopExpenses/") + kShopA, expenses);
    AfterSalesTicket ticket;
    ticket.id = "as1";
    ticket.storeId = kShopA;
    ticket.createdAt = ticket.updatedAt = kDec2;
    Json cases = Json::object();
    cases["cases"] = Json::array({ticket.toJson()});
    cloud.put(QStringLiteral("shopAfterSales/") + kShopA, cases);
    // A withdrawal only on the device.
    StockWithdrawLine wl;
    wl.productId = "p1";
    wl.qty = 1;
    cloud.run(cells.read(stockWithdrawStoreProvider).add(kShopA, {wl}));
    // A purchase-tax entry, which has no cloud supplement.
    PurchaseTaxStore& tax = cells.read(purchaseTaxStoreProvider);
    // The store opens asynchronously, so the clock moves until it is ready, for at most 40 steps,
    // before the entry is written.
    for (int i = 0; i < 40 && !tax.isReady(); ++i) cloud.advance(50);
    PurchaseTaxEntry entry;
    entry.id = "pt1";
    entry.storeId = kShopA;
    entry.invoiceDate = kDec2;
    entry.supplierName = "ร้านส่ง";
    cloud.run(tax.upsert(entry));
    // The ledger's 7 comes back through stockOf below, which shows that the stock report reads the
    // ledger.
    cells.read(stockLedgerProvider).set("p1", 7);

    using K = ShopReportKind;
    // Field -> the kinds that get it.
    const QList<std::pair<QString, QList<K>>> expected = {
        {"sales",
         {K::daily, K::receipts, K::products, K::categories, K::payments, K::staff, K::members,
          K::cancellations, K::delivery, K::stock}},
        {"products", {K::daily, K::products, K::categories, K::expiry, K::stock, K::withdrawals}},
        {"members", {K::members, K::memberBalances}},
        {"points", {K::points}},
        {"credit", {K::credit}},
        {"expenses", {K::expenses}},
        {"purchaseTaxes", {K::purchaseTax}},
        {"shifts", {K::shifts, K::cashMoves}},
        {"withdrawals", {K::withdrawals}},
        {"afterSales", {K::afterSales}},
        {"stockOf", {K::stock}},
    };
    for (const auto& [kind, name] : kShopReportKindNames) {
        SCOPED_TRACE(name);
        const ShopReports r = reportsOf(kind);
        const QHash<QString, bool> filled = {
            {"sales", !r.sales.isEmpty()},
            {"products", !r.products.isEmpty()},
            {"members", !r.members.isEmpty()},
            {"points", !r.pointsHistory.isEmpty()},
            {"credit", !r.creditHistory.isEmpty()},
            {"expenses", !r.expenses.isEmpty()},
            {"purchaseTaxes", !r.purchaseTaxes.isEmpty()},
            {"shifts", !r.shifts.isEmpty()},
            {"withdrawals", !r.withdrawals.isEmpty()},
            {"afterSales", !r.afterSales.isEmpty()},
            {"stockOf", bool(r.stockOf)},
        };
        // The check goes both ways: a kind listed for a field must have it filled, and a kind not
        // listed must have it empty.
        for (const auto& [field, kinds] : expected)
            EXPECT_EQ(filled.value(field), kinds.contains(kind)) << field.toStdString();
        EXPECT_EQ(r.storeId, kShopA);
        // A bill sold in November and voided in December is missing from December's sales, so the
        // cancellations need the all-time range.
        if (kind == K::cancellations) {
            ASSERT_EQ(r.sales.size(), 1);
            EXPECT_EQ(r.sales[0].id, QStringLiteral("old"));  // all time
        } else if (!r.sales.isEmpty()) {
            EXPECT_EQ(r.sales[0].id, QStringLiteral("now"));
        }
        if (r.stockOf) EXPECT_EQ(r.stockOf("p1"), 7);
    }

    // The tables themselves: the voided bill in this month's cancellations,
    // the purchase-tax entry in its table.
    for (K kind : {K::cancellations, K::purchaseTax}) {
        ShopReportTableCell& table = cells.read(shopReportTableProvider(kind));
        // The first request starts the loading and the second, after settling, builds the table
        // from what has arrived.
        table.request();
        settle();
        table.request();
        ASSERT_TRUE(table.value());
        EXPECT_EQ(table.value()->rows.size(), 1) << shopReportKindName(kind).toStdString();
    }
}

TEST_F(ShopReportDataTest, AChangeOnlyMarksTheTableStaleUntilAPageAsks) {
    ShopReportTableCell& table =
        cells.read(shopReportTableProvider(ShopReportKind::memberBalances));
    table.request();
    settle();
    table.request();
    ASSERT_TRUE(table.value());
    // No members are set yet, so the first table is built but empty. This gives the later changes
    // a finished table to make stale.
    EXPECT_TRUE(table.value()->rows.isEmpty());
    const quint64 runs = table.runs();

    Member m;
    m.id = "m1";
    m.storeId = kShopA;
    m.phone = "0810000001";
    Member m2 = m;
    m2.id = "m2";
    // Two changes in a row, yet the run count stays put: a change only sets the mark, and the next
    // request computes once for both.
    cells.set(membersProvider, QList<Member>{m});
    cells.set(membersProvider, QList<Member>{m, m2});
    EXPECT_TRUE(table.isStale());
    EXPECT_EQ(table.runs(), runs);
    // The earlier table is held on to so that the comparison below shows a new table and not the
    // old one changed in place.
    const ShopReportTableCell::Table before = table.value();
    table.request();
    EXPECT_EQ(table.runs(), runs + 1);
    EXPECT_NE(table.value(), before);
    EXPECT_EQ(table.value()->rows.size(), 2);
}

TEST_F(ShopReportDataTest, AFailedSupplementLeavesTheDevicesRecords) {
    // Refusing the read makes the cloud supplement fail while the member below exists on the
    // device.
    cloud.db->denyPermission(QStringLiteral("shopMembers"));
    Member m;
    m.id = "local";
    m.storeId = kShopA;
    m.phone = "0810000001";
    cells.set(membersProvider, QList<Member>{m});
    const ShopReports r = reportsOf(ShopReportKind::memberBalances);
    // The failure is reported on the supplement itself and does not empty the report.
    EXPECT_TRUE(cells.read(reportSupplementForKindProvider(ShopReportKind::memberBalances)).error);
    ASSERT_EQ(r.members.size(), 1);
    EXPECT_EQ(r.members[0].id, QStringLiteral("local"));
}

}  // namespace
