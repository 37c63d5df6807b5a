// Sale history at scale, on rows: 1,000 / 10,000 / 100,000 stored sales of
// the realistic shape (10 Thai lines each), in steady state after a save and
// a reload. A durable new sale, a mark-synced of one sale until durable, the
// other engine's catch-up, hydration to readable, freeing at shutdown, and
// moving a 50,000-sale old history text into rows. stall_ms is the longest
// the event loop went without running a 1 ms heartbeat; bare_commit_ms is a
// plain SQLite INSERT+COMMIT of one such sale (WAL, synchronous=FULL, same
// disk, calling thread) measured in the same run, beside each figure.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <map>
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

const QString kShop = bench::kBenchShop;
using bench::realisticSale;

// Lets workers finish what was handed to them (freeing), outside the timing.
void settleWorkers(platform::PreferenceBacking& backing) {
    platform::waitForWorkers();
    backing.settle();
}

// Runs the loop until the workers have been idle for quietMs: rows read
// lazily are decoded by then.
void settleDecoding(int quietMs) {
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!platform::workersIdle()) quiet.restart();
    }
}

// A bare SQLite file beside the history, with as many rows.
class Bare {
public:
    Bare(const QString& dir, int rows) {
        sqlite3_open(QFile::encodeName(QDir(dir).filePath(QStringLiteral("bare.sqlite"))), &db_);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t (key, value) VALUES (?1, ?2)", -1,
                           &insert_, nullptr);
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) put(i);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        next_ = rows;
    }
    ~Bare() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    // One new sale inserted and committed; answers the time in ms.
    double insertCommit() {
        const int i = next_++;
        QElapsedTimer t;
        t.start();
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        put(i);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        return double(t.nsecsElapsed()) / 1e6;
    }

private:
    void put(int i) {
        const QByteArray k = QByteArray::number(i);
        const QByteArray v = platform::jsonDumpUtf8(realisticSale(i).toJson()).c_str();
        sqlite3_bind_text(insert_, 1, k.constData(), int(k.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, v.constData(), int(v.size()), SQLITE_STATIC);
        sqlite3_step(insert_);
        sqlite3_reset(insert_);
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int next_ = 0;
};

struct Engine {
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<MemorySaleQueue> queue;
    Engine(platform::TimeSource& time, const std::shared_ptr<platform::PreferenceBacking>& backing,
           const char* name) {
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QString::fromLatin1(name));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        queue = std::make_unique<MemorySaleQueue>(*ctx);
    }
    platform::PreferenceStore& prefs() { return *ctx->find<platform::PreferenceStore>(); }
};

// A file of n stored sales, both engines hydrated, one sale saved and
// reloaded.
struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<Engine> main;
    std::unique_ptr<Engine> other;
    std::unique_ptr<Bare> bare;
    int rows;
    int next;

    explicit World(int n) : rows(n), next(n) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            platform::PreferenceStore seeding(backing);
            if (!bench::storeSaleHistory(seeding, n)) std::abort();
        }
        main = std::make_unique<Engine>(time, backing, "main");
        other = std::make_unique<Engine>(time, backing, "second");
        drive(main->queue->hydrate(kShop));
        drive(other->queue->hydrate(kShop));
        drive(main->queue->enqueue(fresh()));
        drive(main->queue->flushPersist());
        drive(other->queue->reload());
        bare = std::make_unique<Bare>(dir.path(), n);
        settleDecoding(100);
        settleWorkers(*backing);
    }
    ~World() {
        main.reset();
        other.reset();
        settleWorkers(*backing);
    }
    Sale fresh() {
        Sale s = realisticSale(next++);
        s.cloudSynced = s.stockApplied = s.receiptPrinted = false;
        return s;
    }
};

std::unique_ptr<World> gWorld;
World& worldOf(int n) {
    if (!gWorld || gWorld->rows != n) {
        gWorld.reset();  // one world at a time: 100,000 sales take gigabytes
        gWorld = std::make_unique<World>(n);
    }
    return *gWorld;
}

void report(benchmark::State& state, const std::vector<double>& ms, const std::vector<double>& bare,
            double stall, double busy) {
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["bare_commit_ms"] = median(bare);
    state.counters["x_bare"] = median(bare) > 0 ? median(ms) / median(bare) : 0;
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = busy;
}

// enqueue until the new sale's row is durable.
void BM_DurableSale(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    std::vector<double> ms, bare;
    double stall = 0, busy = 0;
    for (auto _ : state) {
        const Sale s = w.fresh();
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(w.main->queue->enqueue(s));
        const double took = double(t.nsecsElapsed()) / 1e6;
        stall = std::max(stall, beat.worstMs());
        busy = std::max(busy, beat.busiestMs());
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        bare.push_back(w.bare->insertCommit());
    }
    report(state, ms, bare, stall, busy);
}

// markSynced of one sale and the persist until its row is durable.
void BM_MarkSyncedOne(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    std::vector<double> ms, bare;
    double stall = 0, busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Sale s = w.fresh();
        drive(w.main->queue->enqueue(s));
        state.ResumeTiming();
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(w.main->queue->markSynced(s.id, s.storeId, s));
        drive(w.main->queue->flushPersist());
        const double took = double(t.nsecsElapsed()) / 1e6;
        stall = std::max(stall, beat.worstMs());
        busy = std::max(busy, beat.busiestMs());
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        bare.push_back(w.bare->insertCommit());
    }
    report(state, ms, bare, stall, busy);
}

// The other engine catching up on one sale the main engine stored.
void BM_ReloadAfterOneSale(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    std::vector<double> ms, bare;
    double stall = 0, busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        drive(w.main->queue->enqueue(w.fresh()));
        state.ResumeTiming();
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(w.other->queue->reload());
        const double took = double(t.nsecsElapsed()) / 1e6;
        stall = std::max(stall, beat.worstMs());
        busy = std::max(busy, beat.busiestMs());
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        bare.push_back(w.bare->insertCommit());
    }
    report(state, ms, bare, stall, busy);
}

// A new engine on the file until its history is readable, then until every
// row is decoded (decoded_ms, from the start; decode_stall_ms is the longest
// stall up to then), then its shutdown (the rows handed to a worker).
void BM_HydrateAndShutdown(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    std::vector<double> ms, bare, shutdown;
    std::vector<double> decoded;
    double stall = 0, busy = 0, shutdownStall = 0, shutdownBusy = 0, held = 0, readableHeld = 0;
    double decodeStall = 0, decodeBusy = 0;
    for (auto _ : state) {
        settleWorkers(*w.backing);
        const double before = bench::residentMb();
        auto engine = std::make_unique<Engine>(w.time, w.backing, "third");
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(engine->queue->hydrate(kShop));
        const double took = double(t.nsecsElapsed()) / 1e6;
        stall = std::max(stall, beat.worstMs());
        busy = std::max(busy, beat.busiestMs());
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        readableHeld = bench::residentMb() - before;
        // The rows read lazily are decoded on workers after that: the loop
        // keeps turning until they are.
        settleDecoding(100);
        decoded.push_back(double(t.nsecsElapsed()) / 1e6 - 100);
        decodeStall = std::max(decodeStall, beat.worstMs());
        decodeBusy = std::max(decodeBusy, beat.busiestMs());
        held = bench::residentMb() - before;
        if (engine->queue->receiptNumbers().size() < w.rows) state.SkipWithError("rows missing");

        Heartbeat down;
        QElapsedTimer d;
        d.start();
        engine.reset();
        shutdown.push_back(double(d.nsecsElapsed()) / 1e6);
        // Let the loop run a while, as it would after a shutdown.
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        shutdownStall = std::max(shutdownStall, down.worstMs());
        shutdownBusy = std::max(shutdownBusy, down.busiestMs());
        bare.push_back(w.bare->insertCommit());
    }
    report(state, ms, bare, stall, busy);
    state.counters["shutdown_ms"] = median(shutdown);
    state.counters["shutdown_stall_ms"] = shutdownStall;
    state.counters["shutdown_stall_cpu_ms"] = shutdownBusy;
    state.counters["rss_growth_mb"] = held;
    state.counters["rss_readable_mb"] = readableHeld;
    state.counters["decoded_ms"] = median(decoded);
    state.counters["decode_stall_ms"] = decodeStall;
    state.counters["decode_stall_cpu_ms"] = decodeBusy;
}

// A file holding only an old history text of n sales (as an older build
// left it) until the history is readable: the text moved into rows in one
// transaction, then read as rows.
void BM_MoveOldHistory(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<double> ms, bare;
    double stall = 0, busy = 0, textMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gWorld.reset();
        QTemporaryDir dir;
        platform::SystemTimeSource time;
        auto backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            QString text = QStringLiteral("[");
            for (int i = 0; i < n; ++i) {
                if (i) text += u',';
                text += platform::jsonDump(realisticSale(i).toJson());
            }
            text += u']';
            textMb = double(text.toUtf8().size()) / (1024.0 * 1024.0);
            platform::PreferenceStore seeding(backing);
            drive(seeding.setString(QString::fromLatin1(kSaleHistoryKey), text));
        }
        settleWorkers(*backing);
        Bare beside(dir.path(), 0);
        state.ResumeTiming();
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        {
            Engine engine(time, backing, "main");
            drive(engine.queue->hydrate(kShop));
            const double took = double(t.nsecsElapsed()) / 1e6;
            stall = std::max(stall, beat.worstMs());
            busy = std::max(busy, beat.busiestMs());
            ms.push_back(took);
            state.SetIterationTime(took / 1e3);
            if (engine.queue->receiptNumbers().size() != n) state.SkipWithError("sales missing");
            if (engine.prefs().containsKey(QString::fromLatin1(kSaleHistoryKey)))
                state.SkipWithError("old text still stored");
        }
        state.PauseTiming();
        settleWorkers(*backing);
        bare.push_back(beside.insertCommit());
        state.ResumeTiming();
    }
    report(state, ms, bare, stall, busy);
    state.counters["text_mb"] = textMb;
}

void registerAll() {
    auto ms = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    for (const int n : {1000, 10000, 100000}) {
        ms(benchmark::RegisterBenchmark("DurableSale", BM_DurableSale)->Arg(n)->Iterations(100));
        ms(benchmark::RegisterBenchmark("MarkSyncedOne", BM_MarkSyncedOne)->Arg(n)->Iterations(50));
        ms(benchmark::RegisterBenchmark("ReloadAfterOneSale", BM_ReloadAfterOneSale)
               ->Arg(n)
               ->Iterations(50));
        ms(benchmark::RegisterBenchmark("HydrateAndShutdown", BM_HydrateAndShutdown)
               ->Arg(n)
               ->Iterations(n >= 100000 ? 2 : 5));
    }
    ms(benchmark::RegisterBenchmark("MoveOldHistory", BM_MoveOldHistory)
           ->Arg(50000)
           ->Iterations(2));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gWorld.reset();
    return 0;
}
