// The twenty report tables over a year of one busy shop, each built on the
// calling thread (a worker's share), the memory of the largest table, and
// the CSV text of the year's receipts.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/services/reports/shop_reports.h"
#include "bench/bench_loop.h"
#include "bench/bench_memory.h"
#include "bench/bench_sales.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

using platform::DateTime;

// Times the shop's report tables over one generated year, with a hand-written daily sum beside
// them for comparison. year() builds the records on first use and then hands out the same
// read-only object; the benchmarks call it before their loops, so that work isn't timed. Each pass
// adds its milliseconds to a list, which report() turns into median, worst and row counters. The
// receipts benchmarks also record the growth in resident memory. The per-kind benchmarks are
// registered while a namespace-scope constant is initialised, before main runs.
constexpr int kSales = 100'000;
constexpr int kProducts = 100'000;
constexpr int kMembers = 20'000;

using bench::residentMb;

const DateTime kYearStart = DateTime::utcOf(2026, 1, 1, 1, 0);  // 08:00 shop time
// Spreads count records evenly over 365 days, cut to whole seconds: of 100,000 sales, sale 1 falls
// 315 s after the start. The product needs 64 bits, as 200,000 * 31,536,000 is far beyond 32. The
// span starts at 08:00, so its last eight hours fall on 1 January 2027 in shop time.
DateTime inYear(qint64 i, qint64 count) { return kYearStart.addSecs(i * (365LL * 86400) / count); }

ShopReports makeYear() {
    ShopReports r;
    r.storeId = bench::kBenchShop;
    r.period = ReportPeriod::year(QDate(2026, 6, 1));
    r.sales.reserve(kSales);
    for (int n = 0; n < kSales; ++n) {
        Sale s = bench::realisticSale(n);
        s.createdAt = inYear(n, kSales);
        s.soldBy = QStringLiteral("staff_%1").arg(n % 20);
        s.memberId = QStringLiteral("member_%1").arg(n % 5000);
        // The lines are changed in a copied list, which must be assigned back before the top-up is
        // appended, or the assignment would wipe it out.
        QList<CartLine> lines = s.lines.toList();
        for (int i = 0; i < lines.size(); ++i) {
            CartLine& l = lines[i];
            l.productId = QStringLiteral("prod_%1").arg((n * 7 + i * 131) % kProducts);
            if (i % 3 == 0) l.unitCost = 0;  // the catalog's cost or the percentage
        }
        s.lines = lines;
        // Every 33rd sale gains a service line, and its first payment is set to the raised total,
        // so a sale needs at least one payment. This comes before the return branch: sale 2607 is
        // both, and its top-up is negated too.
        if (n % 33 == 0) {
            CartLine topUp;
            topUp.lineId = QStringLiteral("svc_%1").arg(n);
            topUp.productId = QStringLiteral("svc_topup");
            topUp.name = QStringLiteral("เติมเงินมือถือ");
            topUp.unitPrice = 300;
            topUp.qty = 1;
            s.lines.append(topUp);
            s.total += 300;
            s.payments[0].amount = s.total;
        }
        // Returns end in 07, voided sales in 3 and deliveries in 1, so no sale is two of these.
        if (n % 100 == 7) {
            auto info = std::make_shared<SaleReturnInfo>();
            info->restockLineIds = {s.lines[0].lineId};
            s.returnInfo = info;
            negateQuantities(s.lines);
            s.total = -s.total;
            s.payments[0].amount = s.total;
        }
        if (n % 20 == 3) {
            s.status = SaleStatus::voided;
            s.setCancelledAt(s.createdAt.addSecs(600));
        }
        if (n % 10 == 1) {
            s.setCourierName(QStringLiteral("ไรเดอร์ %1").arg(n % 7));
            s.setDeliveryCommission(15);
        }
        r.sales.append(std::move(s));
    }
    r.products.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("prod_%1").arg(i);
        p.storeId = r.storeId;
        p.name = QStringLiteral("สินค้าตัวอย่างของร้านค้าปลีก %1").arg(kProducts - i);
        p.categoryName = QStringLiteral("หมวดสินค้า %1").arg(i % 200);
        // Even products have no cost, which makes cost-free lines use the percentage: sale 2
        // starts with prod_14 and is estimated, while sale 1 starts with prod_7 and gets 8.5.
        p.cost = i % 2 ? 8.5 : 0;
        p.stock = i % 50;
        p.trackStock = i % 10 != 0;
        if (i % 20 == 0) p.expiresAt = inYear(i, kProducts);
        r.products.append(std::move(p));
    }
    r.members.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        Member m;
        m.id = QStringLiteral("member_%1").arg(i);
        m.storeId = r.storeId;
        m.name = QStringLiteral("คุณสมาชิก %1").arg(i);
        // The added 10,000,000 fixes the width: member 42 gets 0810000042.
        m.phone = QStringLiteral("08%1").arg(10000000 + i);
        m.points = i % 900;
        m.creditBalance = (i % 40) * 2.5;
        m.createdAt = inYear(i, kMembers);
        r.members.append(std::move(m));
    }
    for (int i = 0; i < 200'000; ++i) {
        MemberPointsEvent e;
        e.memberId = QStringLiteral("member_%1").arg(i % kMembers);
        e.storeId = r.storeId;
        // Ten events fall to each member, but they don't form a running balance: before isn't
        // carried over from the previous after.
        e.before = i % 500;
        e.after = e.before + 12;
        e.createdAt = inYear(i, 200'000);
        e.reason = QStringLiteral("สะสมแต้มจากการซื้อ");
        e.staffName = QStringLiteral("พนักงาน %1").arg(i % 20);
        r.pointsHistory.append(std::move(e));
    }
    for (int i = 0; i < 50'000; ++i) {
        MemberCreditEvent e;
        e.memberId = QStringLiteral("member_%1").arg(i % kMembers);
        e.storeId = r.storeId;
        e.before = (i % 100) * 1.25;
        e.after = e.before + 20;
        e.createdAt = inYear(i, 50'000);
        r.creditHistory.append(std::move(e));
    }
    for (int i = 0; i < 10'000; ++i) {
        ShopExpense e;
        e.storeId = r.storeId;
        e.title = QStringLiteral("ค่าใช้จ่ายประจำวัน %1").arg(i);
        e.amount = 100 + i % 900;
        e.spentAt = inYear(i, 10'000);
        e.category = ExpenseCategory(i % 8);
        r.expenses.append(std::move(e));
    }
    for (int i = 0; i < 1000; ++i) {
        PurchaseTaxEntry e;
        e.storeId = r.storeId;
        e.invoiceDate = inYear(i, 1000);
        e.supplierName = QStringLiteral("บริษัท ผู้ขายส่ง จำกัด");
        e.invoiceNo = QStringLiteral("INV-%1").arg(i);
        e.amountExVat = 1000;
        e.vatAmount = 70;
        e.isCreditNote = i % 50 == 0;
        r.purchaseTaxes.append(std::move(e));
    }
    for (int i = 0; i < 365; ++i) {
        CashShift s;
        s.id = QStringLiteral("shift_%1").arg(i);
        s.storeId = r.storeId;
        s.openedByName = QStringLiteral("พนักงาน %1").arg(i % 20);
        s.openedAt = kYearStart.addDays(i);
        s.openingCash = 1000;
        // The last shift stays open. In the others, the counted 5,000 is the opening 1,000 plus
        // 4,000 of cash sales.
        if (i < 364) {
            s.closedAt = s.openedAt.addSecs(12 * 3600);
            s.closingCashCounted = 5000;
            s.cashSales = 4000;
        }
        // 3000 / 365 is 8 with 80 left over, so the first 80 shifts get nine moves and the other
        // 285 get eight, 3,000 in all. The ninth comes nine hours after opening, before the close
        // at twelve.
        for (int k = 0; k < 3000 / 365 + (i < 3000 % 365 ? 1 : 0); ++k) {
            CashMove m;
            m.at = s.openedAt.addSecs(3600 * (k + 1));
            m.amount = 100;
            m.kind = k % 2 ? CashMoveKind::cashOut : CashMoveKind::cashIn;
            s.cashMoves.append(m);
        }
        r.shifts.append(std::move(s));
    }
    for (int i = 0; i < 5000; ++i) {
        StockWithdraw w;
        w.storeId = r.storeId;
        w.createdAt = inYear(i, 5000);
        for (int k = 0; k < 3; ++k)
            w.lines.append({QStringLiteral("prod_%1").arg(i + k), QStringLiteral("สินค้าเบิก"), 1,
                            QStringLiteral("ชิ้น"), 8.5});
        r.withdrawals.append(std::move(w));
    }
    for (int i = 0; i < 2000; ++i) {
        AfterSalesTicket a;
        a.storeId = r.storeId;
        a.createdAt = inYear(i, 2000);
        a.customerName = QStringLiteral("ลูกค้า %1").arg(i);
        a.detail = QStringLiteral("สินค้าชำรุดหลังใช้งานสองวัน");
        r.afterSales.append(std::move(a));
    }
    // Gives the id's length as stock, so prod_42 reports 7; no lookup cost enters the timings.
    r.stockOf = [](const QString& id) { return double(id.size()); };
    return r;
}

const ShopReports& year() {
    static const ShopReports r = makeYear();
    return r;
}

void report(benchmark::State& state, const std::vector<double>& ms, qsizetype rows) {
    state.counters["median_ms"] = bench::median(ms);
    // On an empty list max_element returns end(), which must not be dereferenced.
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["rows"] = double(rows);
}

// As the report page's worker builds it (the long tables' rows made when
// read), with the first page's rows.
void BM_Build(benchmark::State& state, ShopReportKind kind) {
    // The records are copied once, outside the loop, into the shared pointer that buildShown
    // takes.
    const auto r = std::make_shared<const ShopReports>(year());
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const ShopReportTable table = ShopReports::buildShown(r, kind);
        // Reading belongs to the timed work, because rows made when read cost nothing until then.
        // A table under 50 rows is read to its end.
        for (qsizetype i = 0; i < std::min<qsizetype>(50, table.rowCount()); ++i)
            benchmark::DoNotOptimize(table.row(i));
        // The table is freed after this point, so freeing it isn't in ms.
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = table.rowCount();
    }
    report(state, ms, rows);
}

// Every row held (the tests' and the CSV writers' form).
void BM_BuildHeld(benchmark::State& state, ShopReportKind kind) {
    const ShopReports& r = year();
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const ShopReportTable table = r.build(kind);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = table.rows.size();
    }
    report(state, ms, rows);
}

// The bare reference of the daily table: the same records, filtered and
// summed per shop day into plain doubles, each line's cost by the same rule
// (its own, else the catalog's through a hash, else the estimate).
void BM_DailyBareLoop(benchmark::State& state) {
    const ShopReports& r = year();
    const ReportPeriod::InstantRange range = r.period.instantRange();
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        struct Day {
            double goods = 0, service = 0, total = 0, vat = 0, discount = 0, cost = 0;
            qint64 count = 0;
        };
        // One slot per shop day from the period's start; 400 is enough for a year's 366 at most.
        std::vector<Day> days(400);
        // Filled anew in each pass and inside the timer, so the hash counts as part of the
        // reference's cost.
        QHash<QString, double> costOf;
        costOf.reserve(r.products.size());
        for (const Product& p : r.products) costOf.insert(p.id, p.cost);
        // Adding the shop's offset before dividing makes days change at shop midnight: 20:00 UTC
        // on 1 January is 03:00 on 2 January there, so index 1.
        const qint64 first =
            (*range.fromMicros + platform::Clock::kShopOffsetUs) / 86'400'000'000LL;
        for (const Sale& s : r.sales) {
            // Has to come before the indexing: a sale earlier than the period would give a
            // negative day, which turns into a huge std::size_t.
            if (s.storeId != r.storeId || s.status == SaleStatus::voided ||
                !range.holds(s.createdAt))
                continue;
            Day& d = days[std::size_t((s.createdAt.micros() + platform::Clock::kShopOffsetUs) /
                                          86'400'000'000LL -
                                      first)];
            double service = 0;
            for (const CartLine& l : s.lines)
                if (l.productId.startsWith(u"svc_")) service += l.unitPrice * l.qty - l.discount;
            ++d.count;
            d.goods += s.total - service;
            d.service += service;
            d.total += s.total;
            d.vat += s.vatAmount;
            d.discount += s.discount;
            for (const CartLine& l : s.lines) {
                if (l.productId.startsWith(u"svc_")) continue;
                // The hash is asked only when the line has no cost. An unknown id yields 0, like a
                // product without cost, and both go to the estimate.
                const double catalog = l.unitCost > 0 ? 0 : costOf.value(l.productId);
                d.cost += l.unitCost > 0 ? l.unitCost * l.qty
                          : catalog > 0  ? catalog * l.qty
                                         : l.unitPrice * l.qty * r.approxCostPercent / 100;
            }
        }
        rows = std::count_if(days.begin(), days.end(), [](const Day& d) { return d.count > 0; });
        benchmark::DoNotOptimize(days.data());
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    report(state, ms, rows);
}
BENCHMARK(BM_DailyBareLoop)->Iterations(5)->Unit(benchmark::kMillisecond);

// The receipts as the report page holds them: rows made when read.
void BM_ReceiptsShown(benchmark::State& state) {
    const auto reports = std::make_shared<const ShopReports>(year());
    std::vector<double> ms;
    qsizetype rows = 0;
    // Taken once the records are in memory, so table_mb leaves them out.
    const double before = residentMb();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const ShopReportTable table = ShopReports::buildShown(reports, ShopReportKind::receipts);
        // The first page, as the screen makes it.
        for (qsizetype i = 0; i < std::min<qsizetype>(50, table.rowCount()); ++i)
            benchmark::DoNotOptimize(table.row(i));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = table.rowCount();
        // Read while the table is still alive; the last pass's value is the one reported.
        state.counters["table_mb"] = residentMb() - before;
    }
    report(state, ms, rows);
}
BENCHMARK(BM_ReceiptsShown)->Iterations(5)->Unit(benchmark::kMillisecond);

// The largest table held, and its CSV text.
void BM_ReceiptsMemoryAndCsv(benchmark::State& state) {
    const ShopReports& r = year();
    const double before = residentMb();
    // Built once before the loop, which then times the CSV export alone.
    const auto table = std::make_unique<ShopReportTable>(r.build(ShopReportKind::receipts));
    state.counters["table_mb"] = residentMb() - before;
    std::vector<double> ms;
    qsizetype chars = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QString csv = table->exportCsv();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        chars = csv.size();
        // Thai letters take one QString unit but three UTF-8 bytes, so the size comes from the
        // encoded text, converted after the time is taken.
        state.counters["csv_utf8_mb"] = double(csv.toUtf8().size()) / (1024 * 1024);
    }
    report(state, ms, table->rows.size());
    state.counters["csv_chars"] = double(chars);
}
BENCHMARK(BM_ReceiptsMemoryAndCsv)->Iterations(5)->Unit(benchmark::kMillisecond);

const bool kRegistered = [] {
    for (const auto& [kind, name] : kShopReportKindNames)
        benchmark::RegisterBenchmark((std::string("BM_Build/") + name).c_str(), BM_Build, kind)
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    // The name is looked up by enum value, so kShopReportKindNames must keep the enum's order.
    for (ShopReportKind kind : {ShopReportKind::daily, ShopReportKind::products})
        benchmark::RegisterBenchmark(
            (std::string("BM_BuildHeld/") + kShopReportKindNames[int(kind)].second).c_str(),
            BM_BuildHeld, kind)
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
