// Merging a year of cloud receipts with the device's history for the
// reports: all time and one month, on the calling thread (a worker's share).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <vector>

#include "app/core/report_period.h"
#include "app/services/reports/report_sales_merge.h"
#include "app/services/sync/sale_history_rows.h"
#include "bench/bench_loop.h"
#include "bench/bench_sales.h"

namespace korvanta {
namespace {

constexpr int kSales = 100'000;

struct Year {
    QList<Sale> cloud;
    QList<SaleRef> device;
    Year() {
        cloud.reserve(kSales);
        device.reserve(kSales);
        const platform::DateTime start = platform::DateTime::utcOf(2026, 1, 1, 3, 0);
        for (int i = 0; i < kSales; ++i) {
            Sale s = bench::realisticSale(i);
            // Spread over a year.
            s.createdAt = start.addSecs(qint64(i) * 315);
            cloud.append(s);
            // One in ten local-only or changed here.
            if (i % 10 == 0) {
                s.cloudSynced = false;
                s.id += QStringLiteral("_local");
            }
            const SaleRef row = makeSaleRef(std::move(s));
            row->sale();
            device.append(row);
        }
    }
};

Year& year() {
    static Year y;
    return y;
}

void report(benchmark::State& state, const std::vector<double>& ms, qsizetype rows) {
    state.counters["median_ms"] = bench::median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["rows"] = double(rows);
}

void BM_MergeAllTime(benchmark::State& state) {
    Year& y = year();
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QList<Sale> merged = mergeReportSales(y.cloud, y.device, bench::kBenchShop, {}, {});
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = merged.size();
    }
    report(state, ms, rows);
}
BENCHMARK(BM_MergeAllTime)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MergeOneMonth(benchmark::State& state) {
    Year& y = year();
    const ReportPeriod march = ReportPeriod::month(QDate(2026, 3, 1));
    QList<Sale> cloud;
    for (const Sale& s : y.cloud)
        if (march.contains(s.createdAt)) cloud.append(s);
    const ReportSaleTimeFilter inMarch = [&](const Sale& s) { return march.contains(s.createdAt); };
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QList<Sale> merged =
            mergeReportSales(cloud, y.device, bench::kBenchShop, inMarch, {});
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = merged.size();
    }
    report(state, ms, rows);
}
BENCHMARK(BM_MergeOneMonth)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
