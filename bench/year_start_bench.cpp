// A year of a busy shop at start: 100,000 stored sales of the realistic
// shape (10 Thai lines each). A new engine hydrates its history while small
// preference jobs (what the catalog boot reads and writes) keep going on the
// same writer thread: how long the history takes to be readable, how long
// the longest small job waited (beside the same jobs on an idle file, the
// bare reference), the longest event-loop gap and the loop's CPU within it
// (and the most CPU of any one turn: a long gap with little of it is the
// machine's other load), and the memory the readable history holds. Then
// the history left to settle (the workers idle): the memory it holds then,
// the most it held while it loaded, and the loop's longest gap meanwhile,
// beside an idle loop. Then the first sale after start against the later
// ones and a bare SQLite INSERT+COMMIT.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>
#include <memory>
#include <vector>

#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "bench_history.h"
#include "bench_loop.h"
#include "bench_memory.h"
#include "bench_sales.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using bench::drive;
using bench::Heartbeat;
using bench::median;

namespace {

// Small writes of a view of their own every 5 ms, as a booting catalog
// makes them; the longest one from asked to durable.
class SmallJobs {
public:
    explicit SmallJobs(std::shared_ptr<platform::PreferenceBacking> backing)
        : view_(std::move(backing)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ask(); });
        timer_.start();
    }
    double worstMs() const { return worst_; }
    void stop() {
        timer_.stop();
        view_.settle();
        QCoreApplication::processEvents();
    }

private:
    void ask() {
        auto t = std::make_shared<QElapsedTimer>();
        t->start();
        [](SmallJobs* self, QCoro::Task<bool> w,
           std::shared_ptr<QElapsedTimer> t) -> QCoro::Task<void> {
            co_await std::move(w);
            self->worst_ = std::max(self->worst_, double(t->nsecsElapsed()) / 1e6);
        }(this, view_.setString(QStringLiteral("bench_catalog_probe"), QString::number(++n_)), t);
    }
    platform::PreferenceStore view_;
    QTimer timer_;
    double worst_ = 0;
    int n_ = 0;
};

struct Engine {
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<MemorySaleQueue> queue;
    Engine(platform::TimeSource& time,
           const std::shared_ptr<platform::PreferenceBacking>& backing) {
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        queue = std::make_unique<MemorySaleQueue>(*ctx);
    }
};

struct Year {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    int rows;
    int next;
    sqlite3* bare = nullptr;
    int bareNext = 0;

    explicit Year(int n) : rows(n), next(n) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        platform::PreferenceStore seeding(backing);
        if (!bench::storeSaleHistory(seeding, n)) std::abort();
        seeding.settle();
        sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("bare.sqlite"))), &bare);
        sqlite3_exec(bare,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
    }
    ~Year() { sqlite3_close(bare); }
    Sale fresh() {
        Sale s = bench::realisticSale(next++);
        s.cloudSynced = s.stockApplied = s.receiptPrinted = false;
        return s;
    }
    // One sale's row inserted and committed on a bare SQLite file.
    double bareCommit() {
        const QByteArray k = QByteArray::number(bareNext);
        const std::string v = platform::jsonDumpUtf8(bench::realisticSale(bareNext++).toJson());
        QElapsedTimer t;
        t.start();
        sqlite3_stmt* q = nullptr;
        sqlite3_exec(bare, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(bare, "INSERT OR REPLACE INTO t (key, value) VALUES (?1, ?2)", -1, &q,
                           nullptr);
        sqlite3_bind_text(q, 1, k.constData(), int(k.size()), SQLITE_STATIC);
        sqlite3_bind_text(q, 2, v.data(), int(v.size()), SQLITE_STATIC);
        sqlite3_step(q);
        sqlite3_finalize(q);
        sqlite3_exec(bare, "COMMIT", nullptr, nullptr, nullptr);
        return double(t.nsecsElapsed()) / 1e6;
    }
};

std::unique_ptr<Year> gYear;
Year& yearOf(int n) {
    if (!gYear || gYear->rows != n) {
        gYear.reset();
        gYear = std::make_unique<Year>(n);
    }
    return *gYear;
}

// The workers and the writer idle, and the heap's free pages given back,
// so that what a run allocates shows in the resident size measured from
// here (free pages the heap keeps would hide it).
void settle(Year& y) {
    platform::waitForWorkers();
    y.backing->settle();
    QCoreApplication::processEvents();
    malloc_trim(0);
}

// Hydration to readable with the small jobs going; the bare reference is the
// same jobs for as long on the idle file.
void BM_HydrateBesideSmallJobs(benchmark::State& state) {
    Year& y = yearOf(int(state.range(0)));
    std::vector<double> ms, jobs, bareJobs;
    double stall = 0, stallCpu = 0, busiest = 0, held = 0;
    for (auto _ : state) {
        settle(y);
        const double before = bench::residentMb();
        auto engine = std::make_unique<Engine>(y.time, y.backing);
        SmallJobs small(y.backing);
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(engine->queue->hydrate(bench::kBenchShop));
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        if (beat.worstMs() > stall) {
            stall = beat.worstMs();
            stallCpu = beat.worstCpuMs();
        }
        busiest = std::max(busiest, beat.busiestMs());
        small.stop();
        jobs.push_back(small.worstMs());
        held = bench::residentMb() - before;
        if (engine->queue->receiptNumbers().size() < y.rows) state.SkipWithError("rows missing");
        engine.reset();
        settle(y);
        SmallJobs idle(y.backing);
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < qMin<qint64>(qint64(took), 2000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        idle.stop();
        bareJobs.push_back(idle.worstMs());
    }
    state.counters["readable_median_ms"] = median(ms);
    state.counters["readable_worst_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["small_job_worst_ms"] = *std::max_element(jobs.begin(), jobs.end());
    state.counters["bare_small_job_worst_ms"] = *std::max_element(bareJobs.begin(), bareJobs.end());
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = stallCpu;
    state.counters["loop_busiest_cpu_ms"] = busiest;
    state.counters["rss_readable_mb"] = held;
}
BENCHMARK(BM_HydrateBesideSmallJobs)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Readable, then settled: the workers idle for a whole second once the
// history is read; the memory it holds then and the most it held on the
// way (beyond what the process held before).
void BM_SettledAfterStart(benchmark::State& state) {
    Year& y = yearOf(int(state.range(0)));
    std::vector<double> ms;
    double stall = 0, stallCpu = 0, busiest = 0, held = 0, idleStall = 0, peak = 0;
    for (auto _ : state) {
        settle(y);
        const double before = bench::residentMb();
        if (!bench::resetPeakMb()) state.SkipWithError("the peak memory cannot be reset");
        auto engine = std::make_unique<Engine>(y.time, y.backing);
        QElapsedTimer t;
        t.start();
        drive(engine->queue->hydrate(bench::kBenchShop));
        Heartbeat beat;
        QElapsedTimer idleFor;
        idleFor.start();
        while (idleFor.elapsed() < 1000 && t.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!platform::workersIdle()) idleFor.restart();
        }
        const double took = double(t.nsecsElapsed()) / 1e6 - 1000;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        if (beat.worstMs() > stall) {
            stall = beat.worstMs();
            stallCpu = beat.worstCpuMs();
        }
        busiest = std::max(busiest, beat.busiestMs());
        held = bench::residentMb() - before;
        peak = std::max(peak, bench::peakMb() - before);
        engine.reset();
        settle(y);
        idleStall = std::max(idleStall, bench::idleLoopGaps(1000).worstMs);
    }
    state.counters["settled_median_ms"] = median(ms);
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = stallCpu;
    state.counters["loop_busiest_cpu_ms"] = busiest;
    state.counters["idle_loop_stall_ms"] = idleStall;
    state.counters["rss_settled_mb"] = held;
    state.counters["rss_peak_mb"] = peak;
}
BENCHMARK(BM_SettledAfterStart)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The first sale after hydration, then ten later ones, each until durable.
void BM_FirstSaleAfterStart(benchmark::State& state) {
    Year& y = yearOf(int(state.range(0)));
    std::vector<double> first, later, bare;
    double firstCpu = 0, laterCpu = 0;
    for (auto _ : state) {
        settle(y);
        auto engine = std::make_unique<Engine>(y.time, y.backing);
        drive(engine->queue->hydrate(bench::kBenchShop));
        for (int i = 0; i < 11; ++i) {
            const Sale s = y.fresh();
            Heartbeat beat;
            const double cpu0 = bench::threadCpuMs();
            QElapsedTimer t;
            t.start();
            drive(engine->queue->enqueue(s));
            const double took = double(t.nsecsElapsed()) / 1e6;
            const double cpu = bench::threadCpuMs() - cpu0;
            if (i == 0) {
                first.push_back(took);
                firstCpu = std::max(firstCpu, cpu);
                state.SetIterationTime(took / 1e3);
            } else {
                later.push_back(took);
                laterCpu = std::max(laterCpu, cpu);
            }
            bare.push_back(y.bareCommit());
        }
        drive(engine->queue->flushPersist());
        engine.reset();
    }
    settle(y);
    state.counters["first_median_ms"] = median(first);
    state.counters["first_worst_ms"] = *std::max_element(first.begin(), first.end());
    state.counters["first_loop_cpu_ms"] = firstCpu;
    state.counters["later_median_ms"] = median(later);
    state.counters["later_worst_ms"] = *std::max_element(later.begin(), later.end());
    state.counters["later_loop_cpu_ms"] = laterCpu;
    state.counters["bare_commit_ms"] = median(bare);
}
BENCHMARK(BM_FirstSaleAfterStart)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gYear.reset();
    benchmark::Shutdown();
    return 0;
}
