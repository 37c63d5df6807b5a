// Sale history at scale: enqueue-to-confirmed latency, the persist after one
// new sale, hydration, memory held and the longest event-loop stall, for
// histories of realistic sales (10 Thai lines each).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>

#include "app/services/sync/memory_sale_queue.h"
#include "bench_sales.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

const QString kShop = bench::kBenchShop;
using bench::realisticSale;

double rssMb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1
               ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

// Runs the event loop until the task ends; answers the longest synchronous
// stretch seen, in ms.
template <typename T>
double drive(QCoro::Task<T> task) {
    bool done = false;
    auto wrap = [](QCoro::Task<T> t, bool& d) -> QCoro::Task<void> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    double worst = 0;
    QElapsedTimer clock;
    while (!done) {
        clock.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        worst = std::max(worst, double(clock.nsecsElapsed()) / 1e6);
    }
    return worst;
}

struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<MemorySaleQueue> queue;
    int next = 0;

    explicit World(int n) : next(n) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        openEngine();
        QString text = QStringLiteral("[");
        for (int i = 0; i < n; ++i) {
            if (i) text += u',';
            text += platform::jsonDump(realisticSale(i).toJson());
        }
        text += u']';
        drive(prefs().setString(QString::fromLatin1(kSaleHistoryKey), text));
    }
    void openEngine() {
        queue.reset();
        ctx = std::make_unique<platform::EngineContext>(time);
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
    }
    platform::PreferenceStore& prefs() { return *ctx->find<platform::PreferenceStore>(); }
    // A fresh engine reading the history; answers the stall.
    double hydrate() {
        openEngine();
        queue = std::make_unique<MemorySaleQueue>(*ctx);
        return drive(queue->hydrate(kShop));
    }
    Sale fresh() {
        Sale s = realisticSale(next++);
        s.cloudSynced = s.stockApplied = s.receiptPrinted = false;
        return s;
    }
};

World& worldOf(int n) {
    static std::map<int, std::unique_ptr<World>> worlds;
    auto& w = worlds[n];
    if (!w) {
        w = std::make_unique<World>(n);
        w->hydrate();
    }
    return *w;
}

void BM_Hydrate(benchmark::State& state) {
    const int n = int(state.range(0));
    World& w = worldOf(n);
    double stall = 0;
    double held = 0;
    for (auto _ : state) {
        const double before = rssMb();
        QElapsedTimer t;
        t.start();
        stall = std::max(stall, w.hydrate());
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        held = rssMb() - before;
    }
    state.counters["stall_ms"] = stall;
    state.counters["rss_growth_mb"] = held;
    state.counters["rss_mb"] = rssMb();
    state.counters["text_mb"] =
        double(w.prefs().getString(QString::fromLatin1(kSaleHistoryKey))->size() * 2) /
        (1024.0 * 1024.0);
}

void BM_Enqueue(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    std::vector<double> ms;
    for (auto _ : state) {
        const Sale s = w.fresh();
        QElapsedTimer t;
        t.start();
        drive(w.queue->enqueue(s));
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    drive(w.queue->flushPersist());
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}

void BM_PersistAfterOneSale(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        drive(w.queue->enqueue(w.fresh()));
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        stall = std::max(stall, drive(w.queue->flushPersist()));
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["stall_ms"] = stall;
}

}  // namespace

BENCHMARK(BM_Enqueue)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistAfterOneSale)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hydrate)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
