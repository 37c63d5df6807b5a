// A year of 100,000 sales with 2,000 voided bills and 1,000 credit notes:
// the summary with its totals and per-product table (run off the loop by
// the page), and the documents CSV of the 3,000 documents.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>

#include "app/services/reports/sales_adjustment_summary.h"
#include "bench/bench_sales.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;

namespace {

// Built once, at the first call, then shared by reference. Each benchmark calls this ahead of its
// timed loop, so making the 100,000 sales stays out of the figures.
const SaleList& yearOfSales() {
    static const SaleList sales = [] {
        QList<Sale> out;
        out.reserve(100'000);
        const auto start = platform::DateTime::utcOf(2026, 1, 1, 3);
        for (int n = 0; n < 100'000; ++n) {
            Sale s = bench::realisticSale(n);
            // The last sale, n = 99,999, comes 31,499,685 s after the start, at 16:54:45 UTC on 31
            // December, so none falls outside 2026.
            s.createdAt = start.addSecs(qint64(n) * 315);  // spread over the year
            // The total includes 7 % VAT: 107 holds 7. It must be set before the branches, as a
            // credit note flips its sign below.
            s.vatAmount = s.total * 7 / 107;
            // 7, 57, 107 and so on are voided; 13, 113, 213 and so on become credit notes. The
            // latter leave 13 when divided by 50, so no sale meets both tests.
            if (n % 50 == 7) {
                s.status = SaleStatus::voided;
                s.setCancelledAt(s.createdAt.addSecs(600));
                s.setCancelReason(QStringLiteral("ลูกค้าเปลี่ยนใจ"));
            } else if (n % 100 == 13) {
                auto info = std::make_shared<SaleReturnInfo>();
                info->sourceReceiptNo = QStringLiteral("20261214-01-000001");
                info->reason = QStringLiteral("สินค้าชำรุด");
                s.returnInfo = info;
                negateQuantities(s.lines);
                s.total = -s.total;
                s.vatAmount = -s.vatAmount;
            }
            out.append(s);
        }
        return out;
    }();
    return sales;
}

const ReportPeriod kYear(QDate(2026, 1, 1), QDate(2026, 12, 31));

void BM_SummaryWithTotalsAndProducts(benchmark::State& state) {
    const SaleList& sales = yearOfSales();
    for (auto _ : state) {
        const auto s = SalesAdjustmentSummary::fromSales(sales, kYear, {}, bench::kBenchShop);
        benchmark::DoNotOptimize(s.documents().size());
        benchmark::DoNotOptimize(s.products().size());
        // Adding these unlike figures means nothing in itself; it gives one value that keeps the
        // four reads from being optimized away.
        benchmark::DoNotOptimize(s.netBeforeVatCents() + s.cancelledCents() + s.refundedCents() +
                                 s.returnedLineCount());
    }
}
BENCHMARK(BM_SummaryWithTotalsAndProducts)->Unit(benchmark::kMillisecond);

// A keystroke's work: the same walk with a query.
void BM_SummaryWithQuery(benchmark::State& state) {
    const SaleList& sales = yearOfSales();
    for (auto _ : state) {
        // The query is a part of the reason set on the credit notes and does not occur in that of
        // the voided bills.
        const auto s = SalesAdjustmentSummary::fromSales(sales, kYear, QStringLiteral("ชำรุด"),
                                                         bench::kBenchShop);
        benchmark::DoNotOptimize(s.documents().size());
        benchmark::DoNotOptimize(s.products().size());
    }
}
BENCHMARK(BM_SummaryWithQuery)->Unit(benchmark::kMillisecond);

void BM_DocumentsCsv(benchmark::State& state) {
    // Held by value, because the summary it comes from is a temporary that ends with this
    // statement.
    const QList<Sale> docs =
        SalesAdjustmentSummary::fromSales(yearOfSales(), kYear, {}, bench::kBenchShop).documents();
    for (auto _ : state) benchmark::DoNotOptimize(SalesAdjustmentSummary::documentsCsv(docs));
    state.counters["documents"] = double(docs.size());
}
BENCHMARK(BM_DocumentsCsv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
