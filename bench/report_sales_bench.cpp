// Merging a year of cloud receipts with the device's history for the
// reports: all time and one month, on the calling thread (a worker's share);
// the merged list computed on the workers while the event loop is watched,
// with its memory; and a sale at the till while every report list is alive
// and no report is shown.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "app/core/report_period.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/report_sales_merge.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "bench/bench_loop.h"
#include "bench/bench_memory.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {
namespace {

constexpr int kSales = 100'000;

using bench::residentMb;

struct Year {
    SaleList cloud;
    QList<SaleRef> device;
    double deviceMb = 0;
    Year() {
        const double before = residentMb();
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
            // As hydration leaves them: read from their text, decoded later.
            device.append(scanSaleRow(platform::jsonDump(s.toJson())));
        }
        for (const SaleRef& row : device) row->sale();
        // Both copies of the year are held: the device's share is half.
        deviceMb = (residentMb() - before) / 2;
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
        const SaleList merged = mergeReportSales(y.cloud, y.device, bench::kBenchShop, {}, {});
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = merged.size();
    }
    report(state, ms, rows);
}
BENCHMARK(BM_MergeAllTime)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MergeOneMonth(benchmark::State& state) {
    Year& y = year();
    const ReportPeriod march = ReportPeriod::month(QDate(2026, 3, 1));
    SaleList cloud;
    for (auto it = y.cloud.begin(); it != y.cloud.end(); ++it)
        if (march.contains(it->createdAt)) cloud.append(it.ptr());
    const ReportSaleTimeFilter inMarch = [&](const Sale& s) { return march.contains(s.createdAt); };
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const SaleList merged = mergeReportSales(cloud, y.device, bench::kBenchShop, inMarch, {});
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = merged.size();
    }
    report(state, ms, rows);
}
BENCHMARK(BM_MergeOneMonth)->Iterations(5)->Unit(benchmark::kMillisecond);

// The all-time list computed on the workers from the year's rows; the event
// loop is watched meanwhile. The list's memory beside the history's own.
void BM_ListOnWorkers(benchmark::State& state) {
    Year& y = year();
    const auto cloud = std::make_shared<const SaleList>(y.cloud);
    std::vector<double> ms, stalls;
    double listMb = 0;
    for (auto _ : state) {
        ReportSalesList::Inputs in;
        in.storeId = bench::kBenchShop;
        in.cloud = [cloud] { return cloud; };
        in.deviceRows = [&y] { return y.device; };
        ReportSalesList list(std::move(in));
        const double before = residentMb();
        bench::Heartbeat beat;
        QElapsedTimer t;
        t.start();
        list.request();
        while (list.revision() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        stalls.push_back(beat.worstMs());
        listMb = std::max(listMb, residentMb() - before);
        benchmark::DoNotOptimize(list.value()->size());
    }
    platform::waitForWorkers();
    report(state, ms, y.cloud.size());
    state.counters["stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["list_MB"] = listMb;
    state.counters["history_MB"] = y.deviceMb;
}
BENCHMARK(BM_ListOnWorkers)->Iterations(10)->Unit(benchmark::kMillisecond);

// A sale at the till with the three report lists alive and no report shown:
// the lists are only marked stale, no merge runs.
void BM_TillSaleWithReportListsAlive(benchmark::State& state) {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    auto backing = platform::openPreferenceBacking(QDir(dir.path()).filePath("prefs.sqlite"));
    platform::EngineContext ctx(time, {}, QStringLiteral("main"));
    ctx.set(std::make_shared<platform::PreferenceStore>(backing));
    ctx.set(std::make_shared<platform::AsyncKeyValueStore>(backing));
    platform::ProviderContainer& cells = ctx.providers();
    StoreSession session;
    session.storeId = bench::kBenchShop;
    cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
    cells.set(reportSalesLoaderProvider,
              ReportSalesRangeLoader([](QString, std::optional<QDate>, std::optional<QDate>)
                                         -> QCoro::Task<QList<Sale>> { co_return {}; }));
    const platform::DateTime now = platform::DateTime::utcOf(2026, 12, 14, 3, 0);
    cells.set(dashboardWindowProvider, ReportWindow{now.addDays(-7), now.addDays(1)});
    ReportSalesList* lists[] = {&cells.read(reportSalesProvider),
                                &cells.read(periodReportSalesProvider),
                                &cells.read(dashboardSalesProvider)};
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    bench::drive(queue.hydrate(bench::kBenchShop));
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        Sale s = bench::realisticSale(n++);
        s.createdAt = now;
        s.cloudSynced = false;
        QElapsedTimer t;
        t.start();
        bench::drive(queue.enqueue(std::move(s)));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    bench::drive(queue.flushPersist());
    report(state, ms, n);
    quint64 runs = 0;
    for (ReportSalesList* l : lists) runs += l->runs();
    state.counters["merges"] = double(runs);
    // The lists' own share of a sale: marking them stale.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 1000; ++i)
        for (ReportSalesList* l : lists) l->markStale();
    state.counters["mark_us"] = double(t.nsecsElapsed()) / 1e3 / 1000;
}
BENCHMARK(BM_TillSaleWithReportListsAlive)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
