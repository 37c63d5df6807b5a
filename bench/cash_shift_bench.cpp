// Cash shifts at scale: a year of shifts (1,095, three a day, four cash
// moves each) in a real preference file, with an in-process cloud. hydrate
// until readable; addCashMove and closeShift until stored and pushed, with
// the longest event-loop stall (stall_ms, the figure the 5 ms target is
// about); the size of one shop's cloud document against the 716,800-byte
// guard (such a push fails with the size message and the device keeps
// everything). Then the close form over 100,000 stored sales with 300 in
// the shift's window: its live summary as the form makes it (beside the
// walk over a copied list of every row, the reference), and one keystroke
// in the count field.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/features/till/shift/shift_forms.h"
#include "app/services/shift/shift_store.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "bench_loop.h"
#include "bench_sales.h"
#include "platform/async/workers.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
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
using bench::kBenchShop;
using bench::median;
using platform::DateTime;
using platform::Json;

namespace {

constexpr int kShifts = 1095;
// Keep this a multiple of 1,000: the seeding in SalesWorld commits after each full thousand and
// has no commit for a remainder.
constexpr int kSales = 100000;
constexpr int kInWindow = 300;

// Shift i opens 8 hours after the one before and closes after 7, so no two overlap. The last,
// 1094, opens 364 days and 16 hours after the first.
CashShift shiftOf(int i) {
    CashShift s;
    s.id = QStringLiteral("shift_%1_4f0c9e2a7b1d").arg(i, 5, 10, QChar(u'0'));
    s.storeId = kBenchShop;
    s.openedById = QStringLiteral("staff_owner_01");
    s.openedByName = QStringLiteral("สมศรี ใจดี");
    s.openedAt = DateTime::local(2025, 12, 1, 8, 0).addSecs(qint64(i) * 8 * 3600);
    s.openingCash = 1000;
    for (int m = 0; m < 4; ++m) {
        CashMove move;
        move.id = QStringLiteral("move_%1_%2_9a8b7c6d").arg(i).arg(m);
        // The moves fall 10, 20, 30 and 40 minutes after the opening, well before the close. Out
        // go 100 and 102, in come 101 and 103.
        move.at = s.openedAt.addSecs(600 * (m + 1));
        move.amount = 100 + m;
        move.kind = m % 2 ? CashMoveKind::cashIn : CashMoveKind::cashOut;
        move.note = QStringLiteral("ทอนเหรียญให้ลูกค้า");
        move.staffId = s.openedById;
        move.staffName = s.openedByName;
        s.cashMoves.append(move);
    }
    s.closedAt = s.openedAt.addSecs(7 * 3600);
    s.closedById = s.openedById;
    s.closedByName = s.openedByName;
    // The figures fit together: 1000 at opening and 4230.50 of cash sales make the count, and the
    // cash, PromptPay and other sales add up to the 12450.75 total.
    s.closingCashCounted = 5230.5;
    s.salesTotal = 12450.75;
    s.salesCount = 87;
    s.cashSales = 4230.5;
    s.promptPaySales = 6200.25;
    s.otherSales = 2020;
    return s;
}

// An engine over a backing that the caller has opened. Both stores set here share that backing, so
// they work on one file. The time source is passed by reference and has to outlive the engine.
struct Engine {
    std::unique_ptr<platform::EngineContext> ctx;
    explicit Engine(platform::TimeSource& time,
                    const std::shared_ptr<platform::PreferenceBacking>& backing) {
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
    }
};

struct ShiftWorld {
    // Declared first, so it is destroyed last: the folder must still be there while the backing
    // has its file open.
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<ShiftStore> store;

    ShiftWorld() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            // A store for seeding alone, gone at the end of the block, before the engine puts its
            // own stores on the same backing.
            platform::PreferenceStore seeding(backing);
            Json list = Json::array();
            // The whole year goes under one key as a single array, newest shift first. drive()
            // drops the answer of the write, so a refused seed shows up later, in BM_Hydrate's
            // count.
            for (int i = kShifts - 1; i >= 0; --i) list.push_back(shiftOf(i).toJson());
            drive(seeding.setString(QLatin1String(ShiftStore::kStorageKey),
                                    platform::jsonDump(list)));
        }
        engine = std::make_unique<Engine>(time, backing);
        auto cloud = std::make_shared<platform::LocalCloudBackend>(time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(time, QByteArray("k"));
        engine->ctx->set<CloudClient>(CloudClient::inProcess(*engine->ctx, cloud, auth));
        store = std::make_unique<ShiftStore>(*engine->ctx);
        drive(store->hydrate());
    }
    // The store goes before the engine whose context it was built on; the backing settles last,
    // when neither can hand it more work.
    ~ShiftWorld() {
        store.reset();
        engine.reset();
        backing->settle();
    }
};

std::unique_ptr<ShiftWorld> gShifts;
// Built on first use, which is before a benchmark's timed loop, so seeding is not measured. Later
// calls share the same world and whatever earlier benchmarks added to it.
ShiftWorld& shifts() {
    if (!gShifts) gShifts = std::make_unique<ShiftWorld>();
    return *gShifts;
}

// Each pass reads into a new store, so nothing is left over from the pass before. The count check
// needs the seeded year untouched, so this must stay registered ahead of BM_CashMoveAndClose,
// which opens further shifts in the same world.
void BM_Hydrate(benchmark::State& state) {
    ShiftWorld& w = shifts();
    double stall = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        ShiftStore fresh(*w.engine->ctx);
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(fresh.hydrate());
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        stall = std::max(stall, beat.worstMs());
        if (fresh.all().size() != kShifts) state.SkipWithError("not all shifts read");
    }
    // With an even number of samples this is the upper of the two middle ones: of ten, the sixth
    // smallest.
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_Hydrate)->Iterations(10)->Unit(benchmark::kMillisecond);

// One open shift at the end of the year; cash moves on it, then its close.
void BM_CashMoveAndClose(benchmark::State& state) {
    ShiftWorld& w = shifts();
    // 0 times a cash move, 1 times the close.
    const bool close = state.range(0) != 0;
    std::vector<double> ms, stalls;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass opens its own shift off the clock and leaves it closed, so the next can open
        // one. The id below is read straight from active(), which must therefore be set once this
        // ends.
        drive(w.store->openShift(w.engine->ctx->clock().now(), QStringLiteral("s1"),
                                 QStringLiteral("สมศรี"), kBenchShop, 1000));
        const QString id = w.store->active()->id;
        state.ResumeTiming();
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        if (close)
            drive(w.store->closeShift(QStringLiteral("ครบ"), id, QStringLiteral("s1"),
                                      QStringLiteral("สมศรี"), ShiftSalesSummary{}, 1000));
        else
            drive(w.store->addCashMove(true, QStringLiteral("ทอน"), id, QStringLiteral("s1"),
                                       QStringLiteral("สมศรี"), 100));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        stalls.push_back(beat.worstMs());
        state.PauseTiming();
        // Closes the shift that took the cash move, untimed; in the other case the timed call has
        // already done it.
        if (!close) drive(w.store->closeShift({}, id, {}, {}, ShiftSalesSummary{}, 0));
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["stall_median_ms"] = median(stalls);
    state.counters["stall_worst_ms"] = *std::max_element(stalls.begin(), stalls.end());
    // Read after the loop, so the shifts opened by the passes count too. The size is in UTF-8
    // bytes, where a Thai letter takes three, so a count of characters would come out too low.
    Json rows = Json::array();
    for (const CashShift& s : w.store->forStore(kBenchShop)) rows.push_back(s.toJson());
    state.counters["doc_bytes"] = double(platform::jsonDumpUtf8(rows).size());
    // Shown beside doc_bytes for the reader; nothing here compares the two.
    state.counters["guard_bytes"] = 716800;
}
BENCHMARK(BM_CashMoveAndClose)
    ->ArgNames({"close"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// 100,000 stored sales, the last 300 after the shift's opening.
struct SalesWorld {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<Engine> engine;
    CashShift shift;
    std::unique_ptr<CloseShiftSheet> sheet;

    SalesWorld() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            platform::PreferenceStore seeding(backing);
            const QString collection = QString::fromLatin1(kSaleHistoryCollection);
            platform::PreferenceBatch batch;
            for (int i = 0; i < kSales; ++i) {
                const Sale s = bench::realisticSale(i);
                batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)),
                                platform::jsonDump(s.toJson()));
                if (i % 1000 == 999) {
                    drive(seeding.commit(std::move(batch)));
                    // A moved-from batch is not to be relied on as empty, so the next thousand
                    // starts with a new one.
                    batch = platform::PreferenceBatch();
                }
            }
        }
        engine = std::make_unique<Engine>(time, backing);
        StoreSession session;
        session.storeId = kBenchShop;
        session.staffId = QStringLiteral("s1");
        session.staffName = QStringLiteral("สมศรี");
        engine->ctx->providers().set(sessionProvider,
                                     std::make_shared<const StoreSession>(session));
        // The queue holds the history before the sheet is made, so the sheet's first summary
        // already has all the rows to work on.
        drive(engine->ctx->providers().read(saleQueueProvider).hydrate(kBenchShop));
        shift.id = QStringLiteral("open");
        shift.storeId = kBenchShop;
        // Sales are one second apart, so opening at the time of sale 99,700 puts 99,700 to 99,999
        // in the window: 300, with the sale at the opening second included.
        shift.openedAt = bench::realisticSale(kSales - kInWindow).createdAt;
        shift.openingCash = 1000;
        sheet = std::make_unique<CloseShiftSheet>(*engine->ctx, shift);
        // Lets background work finish, then turns the loop so that results posted back arrive
        // before the first measurement.
        platform::waitForWorkers();
        QCoreApplication::processEvents();
    }
    // The sheet uses the engine's context and goes first. Workers still running are waited for
    // before the backing settles.
    ~SalesWorld() {
        sheet.reset();
        engine.reset();
        platform::waitForWorkers();
        backing->settle();
    }
};

std::unique_ptr<SalesWorld> gSales;
SalesWorld& sales() {
    // Frees the shift world first, so its memory and timers do not weigh on these figures. A later
    // shifts() would seed it all again, which is why the shift benchmarks are registered first.
    gShifts.reset();
    if (!gSales) gSales = std::make_unique<SalesWorld>();
    return *gSales;
}

// The summary as the close form makes it on every change of the history:
// over the queue itself, without a copied list of its rows.
// Times summarize(world, queue), which must find the shift's window.
template <typename F>
void timeSummaries(benchmark::State& state, F summarize) {
    SalesWorld& w = sales();
    MemorySaleQueue& queue = w.engine->ctx->providers().read(saleQueueProvider);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const ShiftSalesSummary s = summarize(w, queue);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        // A summary that finds another number of sales is reported as an error, so a quick but
        // wrong walk cannot pass for a good figure. The check lies outside the measured time.
        if (s.salesCount != kInWindow) state.SkipWithError("wrong window");
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}

void BM_CloseFormLiveSummary(benchmark::State& state) {
    timeSummaries(state, [](SalesWorld& w, MemorySaleQueue& queue) {
        return summarizeSalesForShift(w.shift, queue, w.engine->ctx->clock());
    });
}
BENCHMARK(BM_CloseFormLiveSummary)->Iterations(50)->Unit(benchmark::kMillisecond);

// The reference of the same run: the walk over a copied list of every row,
// each looked at by its head.
void BM_EveryRowWalked(benchmark::State& state) {
    timeSummaries(state, [](SalesWorld& w, MemorySaleQueue& queue) {
        // receiptRefs() is called inside the timed function, so making the list is part of this
        // figure.
        return summarizeSalesForShift(w.shift, queue.receiptRefs(), w.engine->ctx->clock());
    });
}
BENCHMARK(BM_EveryRowWalked)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_CloseFormKeystroke(benchmark::State& state) {
    SalesWorld& w = sales();
    auto* counted = w.sheet->findChild<QLineEdit*>(QStringLiteral("close_shift_counted"));
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // The number changes on each pass (1000, 1001, up to 1199 in 200 passes), because
        // QLineEdit signals a change only when the text differs. The event loop does not turn
        // here, so the time is that of the directly connected handlers, without the repaint.
        counted->setText(QString::number(1000 + (n++ % 500)));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_CloseFormKeystroke)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Released by hand while the application still exists: the sheet is a widget, and leaving the
    // globals to static destruction would delete it after the QApplication.
    gShifts.reset();
    gSales.reset();
    benchmark::Shutdown();
    return 0;
}
