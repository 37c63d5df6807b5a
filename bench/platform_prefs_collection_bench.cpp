// Collection rows in the preference file, in steady state with 1,000 /
// 10,000 / 100,000 sale-sized rows (~5.7 KB of JSON-like text each) and the
// old 57 MB history text still stored as a preference: writes until durable,
// reading every row, catching up after the other engine's write, and opening
// a view. The bare_* figures are plain SQLite on the same disk (WAL,
// synchronous=FULL) on the calling thread: the floor for each.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bench_loop.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/prefs/sqlite_connection.h"

using namespace korvanta::platform;

using korvanta::bench::median;
namespace {

// Both stores address their rows through this one collection name, so a row written by the host
// shows up in the display's reads.
const QString kCollection = QStringLiteral("sales");
const QString kOldHistoryKey = QStringLiteral("korvanta_sale_history_v2");
// Filled with the letter a, this is 57 MB as UTF-8 but about 114 MB as a QString, which holds two
// bytes per character.
constexpr qsizetype kOldHistoryChars = 57 * 1000 * 1000;

// Spins the event loop until the task ends.
template <typename T>
T runToEnd(QCoro::Task<T>&& task) {
    // The optional lets T be a type without a default constructor. The coroutine below writes into
    // these locals through pointers, so this frame must stay alive until done is true.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing and takes everything as parameters, because parameters are kept
    // in the coroutine's frame while captures would die with the temporary lambda. Errors are
    // caught inside, so done is set on failure too and the loop below ends.
    [](QCoro::Task<T> t, std::optional<T>* v, std::exception_ptr* e, bool* d) -> QCoro::Task<void> {
        try {
            v->emplace(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &value, &error, &done);
    // WaitForMoreEvents sleeps instead of spinning, so a finishing task has to wake this thread
    // with an event. If the task completed at once, the loop is skipped.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void runToEnd(QCoro::Task<void>&& task) {
    // Wraps the void task in one that answers true, so the template above does the waiting and
    // rethrowing; it could not hold an optional of void itself.
    runToEnd([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// Pads to seven digits, so 42 becomes S0000042 and text order equals number order up to 9,999,999.
QString saleKey(int i) { return QStringLiteral("S%1").arg(i, 7, 10, QChar(u'0')); }

// A sale as the history stores it: ~5.7 KB, mostly ASCII with Thai names.
QString saleText(int i, int version = 0) {
    // Builds 31 item lines with quantities cycling 1, 2, 3. The same i and version give the same
    // text; a new version changes it, which makes an overwrite a real change.
    QString items;
    for (int line = 0; line < 31; ++line) {
        if (line) items += u',';
        items += QStringLiteral(
                     "{\"sku\":\"SKU-%1-%2\",\"name\":\"ข้าวผัดกะเพรา %2\",\"qty\":%3,"
                     "\"unitPrice\":45.0,\"discount\":0.0,\"note\":\"\",\"category\":\"food\","
                     "\"options\":[\"spicy\",\"egg\"],\"vat\":7.0}")
                     .arg(i)
                     .arg(line)
                     .arg(1 + line % 3);
    }
    // Each arg call fills the lowest marker left, so the order of the calls matters. The long
    // items text goes in last and is not scanned for markers again.
    return QStringLiteral(
               "{\"id\":\"%1\",\"receiptNo\":\"R-%2\",\"version\":%3,\"createdAt\":"
               "\"2025-01-02T03:04:05.000+07:00\",\"staffId\":\"staff-01\",\"tillId\":\"till-1\","
               "\"payment\":{\"method\":\"cash\",\"received\":1000.0,\"change\":25.0},"
               "\"items\":[%4],\"total\":975.0,\"synced\":false}")
        .arg(saleKey(i))
        .arg(i)
        .arg(version)
        .arg(items);
}

// One seeded file per size, shared by the benchmarks of that size.
struct Seeded {
    // Fills the file through the host store, then brings the display's cursor up to date. Any
    // refused write ends the process, since no benchmark state exists here to report it to.
    explicit Seeded(int n) : rows(n) {
        open();
        PreferenceBatch batch;
        for (int i = 0; i < rows; ++i) {
            batch.upsertRow(kCollection, saleKey(i), saleText(i));
            // Commits after every 1,000 rows and after the last one: 10,000 rows make ten commits,
            // and a count that is no multiple of 1,000 still gets its rest written. The batch is
            // moved away by the commit, so a fresh one is assigned before reuse.
            if (i % 1000 == 999 || i == rows - 1) {
                if (!runToEnd(host->commit(std::move(batch)))) std::terminate();
                batch = PreferenceBatch();
            }
        }
        if (!runToEnd(host->setString(kOldHistoryKey, QString(kOldHistoryChars, QChar(u'a')))))
            std::terminate();
        for (int i = 0; i < 20; ++i)
            if (!runToEnd(
                    host->setString(QStringLiteral("setting_%1").arg(i), QStringLiteral("v"))))
                std::terminate();
        cursor = runToEnd(displayRows->readAll()).revision;
        // Seeding used the keys 0 to rows - 1, so the first free number is rows.
        next = rows;
    }

    // Two stores share one backing, standing for the two engines. Also used to reopen the same
    // file after close(), since dir stays the same.
    void open() {
        backing = openPreferenceBacking(dir.filePath(QStringLiteral("preferences.sqlite")));
        host = std::make_unique<PreferenceStore>(backing);
        display = std::make_unique<PreferenceStore>(backing);
        hostRows = std::make_unique<PreferenceCollection>(*host, kCollection);
        displayRows = std::make_unique<PreferenceCollection>(*display, kCollection);
    }
    // Drops the collections before the stores they were made from, and the backing last because
    // settle() is called through it. All five pointers are null afterwards, so nothing but dir and
    // the plain numbers may be used until open().
    void close() {
        hostRows.reset();
        displayRows.reset();
        host.reset();
        display.reset();
        backing->settle();
        backing.reset();
    }

    // Stays at the seeded size while next grows. seeded() compares against it, and random picks
    // below it always hit a seeded row.
    int rows;
    // Declared before the backing so that it is destroyed after it: the directory is removed once
    // the stores and the backing have been released.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceBacking> backing;
    std::unique_ptr<PreferenceStore> host;
    std::unique_ptr<PreferenceStore> display;
    std::unique_ptr<PreferenceCollection> hostRows;
    std::unique_ptr<PreferenceCollection> displayRows;
    quint64 cursor = 0;  // what the display engine has caught up to
    int next = 0;        // the next new row
    std::mt19937 random{7};
};

std::unique_ptr<Seeded> gSeeded;
// Call it before the timed loop, as seeding is slow. A call with another size destroys the old
// object, so earlier references to it dangle. Rows added by one benchmark remain for the next of
// the same size.
Seeded& seeded(int n) {
    if (!gSeeded || gSeeded->rows != n) {
        gSeeded.reset();  // one seeded file at a time
        gSeeded = std::make_unique<Seeded>(n);
    }
    return *gSeeded;
}

// A bare SQLite file with the same rows: a table by key with the text.
struct Bare {
    // Journal mode is set before BEGIN because SQLite cannot switch to WAL inside a transaction.
    // Seeding runs in a single transaction; without it each of the n rows would be its own synced
    // commit.
    explicit Bare(int n) : rows(n) {
        sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("bare.sqlite"))).constData(),
                     &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t (key, value) VALUES (?1, ?2)", -1, &insert,
                           nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) put(saleKey(i), saleText(i));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        next = n;
    }
    ~Bare() {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    // Outside BEGIN and COMMIT the step is a whole transaction, so its return includes the commit.
    // SQLITE_STATIC means SQLite does not copy the bytes, so k and v must live until the step is
    // done. The reset is needed before the next bind.
    bool put(const QString& key, const QString& text) {
        const QByteArray k = key.toUtf8();
        const QByteArray v = text.toUtf8();
        sqlite3_bind_text(insert, 1, k.constData(), int(k.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, v.constData(), int(v.size()), SQLITE_STATIC);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return ok;
    }
    int rows;
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    int next = 0;
};

std::unique_ptr<Bare> gBare;
Bare& bare(int n) {
    if (!gBare || gBare->rows != n) {
        gBare.reset();
        gBare = std::make_unique<Bare>(n);
    }
    return *gBare;
}

// Runs one timed round per iteration and reports the median in ms.
template <typename Round>
void timed(benchmark::State& state, Round round) {
    // The clock gives nanoseconds and the library wants seconds: 2,500,000 ns is kept as 2.5 ms
    // and passed on as 0.0025. Everything in the round is timed, including building the row text,
    // on the store side and the bare side alike.
    std::vector<double> ms;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        round(state);
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e3);
    }
    state.counters["median_ms"] = median(ms);
}

// ---- writes ------------------------------------------------------------------

void BM_UpsertNewRowDurable(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    timed(state, [&](benchmark::State& st) {
        const int i = s.next++;
        if (!runToEnd(s.hostRows->upsert({{saleKey(i), saleText(i)}})))
            st.SkipWithError("write refused");
    });
    state.counters["row_bytes"] = double(saleText(0).toUtf8().size());
}

void BM_UpsertChangedRowDurable(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    // Seeded rows have version 0, so starting at 1 makes the first overwrite differ from the
    // stored text.
    int version = 1;
    timed(state, [&](benchmark::State& st) {
        // The unsigned remainder keeps the pick within 0 to rows - 1, so it replaces a seeded row
        // and never adds one.
        const int i = int(s.random() % unsigned(s.rows));
        if (!runToEnd(s.hostRows->upsert({{saleKey(i), saleText(i, version++)}})))
            st.SkipWithError("write refused");
    });
}

void BM_BareInsertCommit(benchmark::State& state) {
    Bare& b = bare(int(state.range(0)));
    timed(state, [&](benchmark::State& st) {
        const int i = b.next++;
        if (!b.put(saleKey(i), saleText(i))) st.SkipWithError("insert failed");
    });
}

void BM_BareUpdateCommit(benchmark::State& state) {
    Bare& b = bare(int(state.range(0)));
    std::mt19937 random{7};
    int version = 1;
    timed(state, [&](benchmark::State& st) {
        const int i = int(random() % unsigned(b.rows));
        if (!b.put(saleKey(i), saleText(i, version++))) st.SkipWithError("update failed");
    });
}

// ---- reading every row -------------------------------------------------------

void BM_ReadAll(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    const auto order = state.range(1) == 0 ? RowOrder::Key : RowOrder::Insertion;
    double loopCpu = 0;
    qsizetype count = 0;
    timed(state, [&](benchmark::State&) {
        const double cpu0 = korvanta::bench::threadCpuMs();
        auto rows = std::make_shared<PreferenceRows>(runToEnd(s.displayRows->readAll(order)));
        loopCpu += korvanta::bench::threadCpuMs() - cpu0;
        // Taken before the rows are moved into dispose(), which leaves the pointer empty.
        count = rows->rows.size();
        // Freed on the writer thread, as a caller of that size should.
        s.backing->dispose(std::move(rows));
    });
    s.backing->settle();
    state.counters["rows"] = double(count);
    state.counters["loop_cpu_ms"] = loopCpu / double(state.iterations());
}

void BM_BareReadAll(benchmark::State& state) {
    Bare& b = bare(int(state.range(0)));
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(b.db, "SELECT key, value FROM t ORDER BY key", -1, &q, nullptr);
    timed(state, [&](benchmark::State&) {
        qint64 bytes = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            // Fetching the text first makes the byte count below the UTF-8 length. No QString is
            // built, which keeps this a floor.
            sqlite3_column_text(q, 1);
            bytes += sqlite3_column_bytes(q, 1);
        }
        // Rewinds the query so the next round starts at the first row again.
        sqlite3_reset(q);
        benchmark::DoNotOptimize(bytes);
    });
    sqlite3_finalize(q);
}

// ---- catching up on the other engine ----------------------------------------

// The display engine's reload and its catch-up on the rows; changed rows
// were written by the host (not timed).
void BM_CatchUp(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    const int changed = int(state.range(1));
    int version = 1000;
    // Skips changes left by earlier benchmarks on this file, which would otherwise be counted in
    // the first round.
    s.cursor = runToEnd(s.displayRows->changesSince(s.cursor)).revision;
    std::vector<double> ms;
    QElapsedTimer clock;
    // Has its own loop instead of timed() because the host's writes belong to the iteration but
    // must stay off the clock.
    for (auto _ : state) {
        for (int c = 0; c < changed; ++c) {
            const int i = int(s.random() % unsigned(s.rows));
            if (!runToEnd(s.hostRows->upsert({{saleKey(i), saleText(i, version++)}})))
                state.SkipWithError("write refused");
        }
        clock.start();
        runToEnd(s.display->reload());
        const auto changes = runToEnd(s.displayRows->changesSince(s.cursor));
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        // Expects one change per write, which holds for the registered counts 0 and 1; with more,
        // two random picks could hit the same row.
        if (changes.upserted.size() != qsizetype(changed) || !changes.complete)
            state.SkipWithError("unexpected changes");
        s.cursor = changes.revision;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e3);
    }
    state.counters["median_ms"] = median(ms);
}

// The reload alone, nothing changed, with the 57 MB text stored.
void BM_ReloadNothingChanged(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    timed(state, [&](benchmark::State&) { runToEnd(s.display->reload()); });
}

// What the revision check cost before the key index: the revisions read
// from the table, through every page of the 57 MB text.
void BM_BareRevisionsFromTheTable(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    timed(state, [&](benchmark::State&) {
        s.backing->runBlocking([](SqliteConnection& c) {
            qint64 sum = 0;
            // NOT INDEXED bars SQLite from answering out of an index, so the scan has to go
            // through the table.
            auto q = c.statement("SELECT key, rev FROM prefs NOT INDEXED");
            while (q->step()) sum += q->columnInt(1);
            return sum;
        });
    });
}

// ---- opening -----------------------------------------------------------------

// A new view on the open file: every key, the small values, not the 57 MB text.
void BM_OpenView(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    timed(state, [&](benchmark::State& st) {
        // The view is a local, so its destruction is part of the timed round.
        PreferenceStore view(s.backing);
        if (!view.containsKey(kOldHistoryKey)) st.SkipWithError("old history missing");
    });
}

// The file opened again (as at start-up) and a view on it.
void BM_OpenFileAndView(benchmark::State& state) {
    Seeded& s = seeded(int(state.range(0)));
    // Releases the shared file first, so that the rounds do not open it beside a backing already
    // held here. Each round drops its own view and then its own backing.
    s.close();
    timed(state, [&](benchmark::State& st) {
        auto backing = openPreferenceBacking(s.dir.filePath(QStringLiteral("preferences.sqlite")));
        PreferenceStore view(backing);
        if (!view.containsKey(kOldHistoryKey)) st.SkipWithError("old history missing");
    });
    s.open();
    // Reads the revision afresh from the reopened file, so later catch-ups start from its current
    // state.
    s.cursor = runToEnd(s.displayRows->readAll()).revision;
}

void registerAll() {
    // Size is the outer loop, so each file is seeded once and serves all benchmarks of its size.
    // Those adding rows come last, after the full reads.
    for (const int n : {1000, 10000, 100000}) {
        // Gives 20, 5 and 3 rounds for the three sizes, as one read of 100,000 rows is already
        // about 570 MB of text.
        const int readRounds = n >= 100000 ? 3 : n >= 10000 ? 5 : 20;
        auto ms = [](benchmark::internal::Benchmark* b) {
            // Manual time is required because the benchmarks report their own durations through
            // SetIterationTime.
            b->UseManualTime()->Unit(benchmark::kMillisecond);
        };
        ms(benchmark::RegisterBenchmark("ReadAll", BM_ReadAll)
               ->Args({n, 0})
               ->Args({n, 1})
               ->ArgNames({"rows", "insertion_order"})
               ->Iterations(readRounds));
        ms(benchmark::RegisterBenchmark("bare_ReadAll", BM_BareReadAll)
               ->Arg(n)
               ->Iterations(readRounds));
        ms(benchmark::RegisterBenchmark("CatchUp", BM_CatchUp)
               ->Args({n, 0})
               ->Args({n, 1})
               ->ArgNames({"rows", "changed"})
               ->Iterations(100));
        ms(benchmark::RegisterBenchmark("ReloadNothingChanged", BM_ReloadNothingChanged)
               ->Arg(n)
               ->Iterations(100));
        ms(benchmark::RegisterBenchmark("bare_RevisionsFromTheTable", BM_BareRevisionsFromTheTable)
               ->Arg(n)
               ->Iterations(20));
        ms(benchmark::RegisterBenchmark("OpenView", BM_OpenView)->Arg(n)->Iterations(50));
        ms(benchmark::RegisterBenchmark("OpenFileAndView", BM_OpenFileAndView)
               ->Arg(n)
               ->Iterations(10));
        ms(benchmark::RegisterBenchmark("UpsertNewRowDurable", BM_UpsertNewRowDurable)
               ->Arg(n)
               ->Iterations(200));
        ms(benchmark::RegisterBenchmark("bare_InsertCommit", BM_BareInsertCommit)
               ->Arg(n)
               ->Iterations(200));
        ms(benchmark::RegisterBenchmark("UpsertChangedRowDurable", BM_UpsertChangedRowDurable)
               ->Arg(n)
               ->Iterations(200));
        ms(benchmark::RegisterBenchmark("bare_UpdateCommit", BM_BareUpdateCommit)
               ->Arg(n)
               ->Iterations(200));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Frees both files while the application object still exists; as globals they would otherwise
    // outlive it.
    gSeeded.reset();
    gBare.reset();
    return 0;
}
