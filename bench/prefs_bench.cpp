// Durable preference writes: large texts while the event loop must keep
// ticking, and the overhead of a small write over a bare SQLite commit.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <vector>

#include "bench_loop.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta::platform;

namespace {

// Spins the event loop until the write answers; returns its answer.
bool runToEnd(QCoro::Task<bool>&& task) {
    bool done = false;
    bool answer = false;
    [](QCoro::Task<bool> t, bool* a, bool* d) -> QCoro::Task<void> {
        *a = co_await std::move(t);
        *d = true;
    }(std::move(task), &answer, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return answer;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A large text written durably while a 1 ms timer ticks: the write's latency
// and the longest gap between two ticks.
void BM_LargeTextWhileTicking(benchmark::State& state) {
    const qsizetype chars = state.range(0) * 1024 * 1024;
    QTemporaryDir dir;
    PreferenceStore store(
        openPreferenceBacking(dir.filePath(QStringLiteral("preferences.sqlite"))));
    QString value(chars, QChar(u'a'));
    QElapsedTimer clock;
    clock.start();
    qint64 lastTickNs = 0;
    qint64 maxGapNs = 0;
    qint64 roundGapNs = 0;
    int ticks = 0;
    std::vector<double> roundGaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        roundGapNs = std::max(roundGapNs, now - lastTickNs);
        lastTickNs = now;
        ++ticks;
    });
    ticker.start(1);
    std::vector<double> latencies;
    double loopCpuMs = 0;
    int i = 0;
    for (auto _ : state) {
        value[0] = QChar(u'a' + i++ % 26);  // a new text each round
        // Measure gaps only while a write is in flight.
        lastTickNs = clock.nsecsElapsed();
        roundGapNs = 0;
        const qint64 start = lastTickNs;
        const double cpu0 = korvanta::bench::threadCpuMs();
        if (!runToEnd(store.setString(QStringLiteral("korvanta_sale_queue_v1"), value)))
            state.SkipWithError("write refused");
        loopCpuMs += korvanta::bench::threadCpuMs() - cpu0;
        // The gap until the first tick after the answer counts too.
        for (const int seen = ticks; ticks == seen;)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        maxGapNs = std::max(maxGapNs, roundGapNs);
        roundGaps.push_back(double(roundGapNs) / 1e6);
        const double seconds = double(clock.nsecsElapsed() - start) / 1e9;
        latencies.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
    }
    ticker.stop();
    state.counters["median_write_ms"] = median(latencies);
    state.counters["max_tick_gap_ms"] = double(maxGapNs) / 1e6;
    state.counters["median_round_max_gap_ms"] = median(roundGaps);
    // Time the event loop itself spent working during the writes.
    state.counters["loop_cpu_ms_per_write"] = loopCpuMs / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chars));
}
BENCHMARK(BM_LargeTextWhileTicking)
    ->Arg(5)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// Control: the same ticker with no write, for the gaps the machine itself
// causes (a loaded build box shows tens of milliseconds here).
void BM_TickerAlone(benchmark::State& state) {
    QElapsedTimer clock;
    clock.start();
    qint64 lastTickNs = 0;
    qint64 roundGapNs = 0;
    std::vector<double> roundGaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        roundGapNs = std::max(roundGapNs, now - lastTickNs);
        lastTickNs = now;
    });
    ticker.start(1);
    for (auto _ : state) {
        lastTickNs = clock.nsecsElapsed();
        roundGapNs = 0;
        const qint64 start = lastTickNs;
        while (clock.nsecsElapsed() - start < 500000000LL)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        roundGaps.push_back(double(roundGapNs) / 1e6);
        state.SetIterationTime(double(clock.nsecsElapsed() - start) / 1e9);
    }
    state.counters["max_tick_gap_ms"] = *std::max_element(roundGaps.begin(), roundGaps.end());
    state.counters["median_round_max_gap_ms"] = median(roundGaps);
}
BENCHMARK(BM_TickerAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

constexpr int kSmallBytes = 200;

// A small text written through the store, awaited on the event loop.
void BM_SmallWriteDurable(benchmark::State& state) {
    QTemporaryDir dir;
    PreferenceStore store(
        openPreferenceBacking(dir.filePath(QStringLiteral("preferences.sqlite"))));
    const QString value(kSmallBytes, QChar(u'x'));
    std::vector<double> latencies;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        if (!runToEnd(store.setString(QStringLiteral("korvanta_till_number"), value)))
            state.SkipWithError("write refused");
        const double us = double(clock.nsecsElapsed()) / 1e3;
        latencies.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    state.counters["median_us"] = median(latencies);
}
BENCHMARK(BM_SmallWriteDurable)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

// The same bytes through a bare SQLite INSERT and commit, WAL and
// synchronous=FULL, on the calling thread.
void BM_BareSqliteInsert(benchmark::State& state) {
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("bare.sqlite"))).constData(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t (key, value) VALUES (?1, ?2)", -1, &stmt,
                       nullptr);
    const QByteArray key = "korvanta_till_number";
    const QByteArray value(kSmallBytes, 'x');
    std::vector<double> latencies;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        sqlite3_bind_text(stmt, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(stmt);
        const double us = double(clock.nsecsElapsed()) / 1e3;
        latencies.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.counters["median_us"] = median(latencies);
}
BENCHMARK(BM_BareSqliteInsert)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
