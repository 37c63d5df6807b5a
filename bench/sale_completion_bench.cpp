// completeSale of a 10-line cash sale, from the call to its answer, on a
// device holding 1,000, 10,000, 50,000 and 100,000 stored sales (bench_sales.h,
// about 8.7 KB each) in a real preference file (WAL, synchronous=FULL).
// Target: at most 5 ms at 10,000 with the sale made durable. Beside it the
// two durable writes on the path: the sale queue's enqueue (the journal
// row) alone, the receipt counter's next number alone (its write is not
// awaited), and the two as completion makes them, the journal's commit
// queued behind the counter's on the one writer thread. The receipt printer is a stand-in
// that answers at once; the post-payment jobs run on the live event loop.
// After each completion a heartbeat on the loop watches the post-payment
// jobs until the next customer (the longest gap, the loop's CPU in it and
// the most CPU in any gap). BM_CompleteSale/10000/100000 does the same
// with 100,000 stored products (a device-only shop), so the stock stage
// writes among them.
// BM_StoreSaleStock: the stock stage's added device write of a 10-line
// sale's counts (with its move record) at 1,000 and 100,000 stored
// products, timed on the wall and as the event loop's own CPU from the call
// to its answer; the later drop of the sale's move record (one write for
// the sales of 400 ms) apart, as settle_loop_cpu. Beside it the bare
// reference: a one-row durable commit through the same store, timed the
// same way.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/models/payment_split.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_runtime_cells.h"
#include "bench_loop.h"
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
using namespace korvanta::bench;

using bench::median;
namespace {

template <typename T>
T drive(QCoro::Task<T> task) {
    bool done = false;
    std::optional<platform::detail::Stored<T>> value;
    auto wrap = [](QCoro::Task<T> t, bool& d,
                   std::optional<platform::detail::Stored<T>>& v) -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            v.emplace();
        } else {
            v.emplace(co_await std::move(t));
        }
        d = true;
    }(std::move(task), done, value);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Turns the loop for ms without spinning, so its CPU is only what ran.
void idle(int ms) {
    bool done = false;
    QTimer::singleShot(ms, [&done] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void seedProducts(platform::EngineContext& ctx, int n) {
    auto& cells = ctx.providers();
    CatalogIndex& index = cells.read(catalogIndexProvider);
    index.bindStore(kBenchShop);
    const QString key = ShopProductPatchStore::keyFor(kBenchShop);
    platform::PreferenceStore& prefs = *ctx.find<platform::PreferenceStore>();
    platform::PreferenceBatch batch;
    for (int i = 0; i < n; ++i) {
        Product p;
        p.id = QStringLiteral("prod_%1").arg(i);
        p.storeId = kBenchShop;
        p.name = QStringLiteral("สินค้า %1").arg(i);
        p.price = 12.5;
        p.stock = 1e6;
        p.trackStock = true;
        batch.upsertRow(key, p.id, platform::jsonDump(p.toJson()));
        index.upsert(p);
        cells.read(stockLedgerProvider).set(p.id, p.stock);
        if (i % 5000 == 4999 || i == n - 1) {
            drive(prefs.commit(std::move(batch)));
            batch = platform::PreferenceBatch();
        }
    }
}

class NullPrinter : public ReceiptPrinter {
public:
    QCoro::Task<void> printSale(Sale, ReceiptPrintOptions) override { co_return; }
    QCoro::Task<void> warmUp() override { co_return; }
};

struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    QList<Product> products;
    int rows;
    int stored;
    int next;

    World(int n, int storedProducts) : rows(n), stored(storedProducts), next(n) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            platform::PreferenceStore seeding(backing);
            const QString collection = QString::fromLatin1(kSaleHistoryCollection);
            platform::PreferenceBatch batch;
            for (int i = 0; i < n; ++i) {
                const Sale s = realisticSale(i);
                batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)),
                                platform::jsonDump(s.toJson()));
                if (i % 1000 == 999 || i == n - 1) {
                    drive(seeding.commit(std::move(batch)));
                    batch = platform::PreferenceBatch();
                }
            }
        }
        auto printer = std::make_shared<NullPrinter>();
        ctx = std::make_unique<platform::EngineContext>(
            time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref&) { return allStaffPermissions(); }),
                receiptPrinterProvider.overrideWith(
                    [printer](platform::Ref&) { return std::shared_ptr<ReceiptPrinter>(printer); }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        auto& prefs = *ctx->find<platform::PreferenceStore>();
        drive(prefs.setInt(QLatin1String(TillStationStore::kCodeKey), 1));
        drive(prefs.setString(QLatin1String(TillStationStore::kClaimedStoreKey), kBenchShop));
        auto& cells = ctx->providers();
        StoreSession session;
        session.storeId = kBenchShop;
        session.staffId = QStringLiteral("st_1");
        session.staffName = QStringLiteral("สมใจ");
        cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = kBenchShop;
        settings.vatEnabled = true;
        cells.set(shopSettingsProvider, settings);
        drive(cells.read(saleQueueProvider).hydrate(kBenchShop));
        if (stored > 0) {
            drive(ctx->get<LocalShopCloudScope>().installForNewAccount(kBenchShop));
            seedProducts(*ctx, stored);
        }
        for (int i = 0; i < 10; ++i) {
            Product p;
            p.id = QStringLiteral("prod_%1").arg(1000 + i);
            p.storeId = kBenchShop;
            p.name = QStringLiteral("สินค้า %1").arg(i);
            p.price = 12.5 + i;
            p.trackStock = true;
            p.stock = 1e6;
            cells.read(catalogIndexProvider).upsert(p);
            products.append(p);
        }
        // The rows read lazily are decoded before the first customer pays.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 100) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!platform::workersIdle()) quiet.restart();
        }
        platform::waitForWorkers();
        backing->settle();
    }
    ~World() {
        ctx.reset();
        platform::waitForWorkers();
        backing->settle();
    }

    TillController& till() { return tillController(ctx->providers()); }
    MemorySaleQueue& queue() { return ctx->providers().read(saleQueueProvider); }

    void ringTenLines() {
        for (const Product& p : products) till().addProduct(p);
        till().prepareForPayment();
    }

    Sale fresh() {
        Sale s = realisticSale(next++);
        s.cloudSynced = s.stockApplied = s.receiptPrinted = false;
        return s;
    }
};

std::unique_ptr<World> gWorld;
World& worldOf(int n, int storedProducts = 0) {
    if (!gWorld || gWorld->rows != n || gWorld->stored != storedProducts) {
        gWorld.reset();
        gWorld = std::make_unique<World>(n, storedProducts);
    }
    return *gWorld;
}

void BM_CompleteSale(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)), int(state.range(1)));
    std::vector<double> ms, gap, gapCpu, busiest;
    for (auto _ : state) {
        w.ringTenLines();
        PaymentSplit cash;
        cash.amount = 1000;
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(drive(w.till().completeSale({cash}, false, 0)));
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        // The previous sale's post-payment jobs and their debounced row
        // writes end before the next customer pays, as at a real till.
        bench::Heartbeat beat;
        idle(600);
        gap.push_back(beat.worstMs());
        gapCpu.push_back(beat.worstCpuMs());
        busiest.push_back(beat.busiestMs());
    }
    const auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    state.counters["after_gap_median_ms"] = median(gap);
    state.counters["after_gap_worst_ms"] = worst(gap);
    state.counters["after_gap_cpu_median_ms"] = median(gapCpu);
    state.counters["after_gap_cpu_worst_ms"] = worst(gapCpu);
    state.counters["after_busiest_median_ms"] = median(busiest);
    state.counters["after_busiest_worst_ms"] = worst(busiest);
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    // The first sale of the run also seeds the day's receipt counter.
    state.counters["first_ms"] = ms.empty() ? 0 : ms.front();
    state.counters["worst_after_first_ms"] =
        ms.size() < 2 ? 0 : *std::max_element(ms.begin() + 1, ms.end());
}

// The journal's durable write alone.
void BM_EnqueueAlone(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    std::vector<double> ms;
    for (auto _ : state) {
        const Sale s = w.fresh();
        QElapsedTimer t;
        t.start();
        drive(w.queue().enqueue(s));
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

// The receipt counter's next number alone; its write is started, not
// awaited.
void BM_ReceiptNumberAlone(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    ReceiptNumberIssuer& issuer = w.ctx->providers().read(receiptNumberIssuerProvider);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(drive(issuer.next(w.time.now(), kBenchShop, 1)));
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

// Both durable writes of the path as completion issues them: the counter's
// write (started, not awaited) and then the journal's, which the one writer
// thread commits after it.
void BM_CounterThenEnqueue(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    ReceiptNumberIssuer& issuer = w.ctx->providers().read(receiptNumberIssuerProvider);
    std::vector<double> ms;
    for (auto _ : state) {
        const Sale s = w.fresh();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(drive(issuer.next(w.time.now(), kBenchShop, 1)));
        drive(w.queue().enqueue(s));
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

double loopCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A device-only shop (no push) holding n product patches.
struct ProductWorld {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    int n;
    explicit ProductWorld(int count) : n(count) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time);
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        drive(ctx->get<LocalShopCloudScope>().installForNewAccount(kBenchShop));
        seedProducts(*ctx, n);
        backing->settle();
    }
    ~ProductWorld() {
        ctx.reset();
        backing->settle();
    }
};

void BM_StoreSaleStock(benchmark::State& state) {
    ProductWorld w(int(state.range(0)));
    std::vector<double> wall, loop, settle, refLoop;
    int next = 0;
    for (auto _ : state) {
        Sale s = realisticSale(next++);
        s.storeId = kBenchShop;
        QList<CartLine> lines = s.lines.toList();
        for (int i = 0; i < lines.size(); ++i)
            lines[i].productId = QStringLiteral("prod_%1").arg((next * 37 + i * 101) % w.n);
        s.lines = lines;
        // Stored as the till stores it, outside the timing.
        state.PauseTiming();
        drive(w.ctx->providers().read(saleQueueProvider).enqueue(s));
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const double cpu = loopCpuMs();
        drive(settleSaleStock(*w.ctx, s.id, s.storeId));
        const double took = double(t.nsecsElapsed()) / 1e6;
        loop.push_back(loopCpuMs() - cpu);
        wall.push_back(took);
        state.SetIterationTime(took / 1e3);
        state.PauseTiming();
        // The record's drop, 400 ms on, is its own write.
        const double before = loopCpuMs();
        idle(450);
        settle.push_back(loopCpuMs() - before);
        // The bare reference: one row made durable through the same store.
        platform::PreferenceBatch one;
        one.upsertRow(QStringLiteral("bench_reference"), QStringLiteral("r"),
                      QString::number(next));
        const double ref = loopCpuMs();
        drive(w.ctx->find<platform::PreferenceStore>()->commit(std::move(one)));
        refLoop.push_back(loopCpuMs() - ref);
        state.ResumeTiming();
    }
    const auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    state.counters["median_ms"] = median(wall);
    state.counters["worst_ms"] = worst(wall);
    state.counters["loop_cpu_median_ms"] = median(loop);
    state.counters["loop_cpu_worst_ms"] = worst(loop);
    state.counters["settle_loop_cpu_median_ms"] = median(settle);
    state.counters["settle_loop_cpu_worst_ms"] = worst(settle);
    state.counters["reference_loop_cpu_median_ms"] = median(refLoop);
    state.counters["reference_loop_cpu_worst_ms"] = worst(refLoop);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Size by size, so each file of stored sales is built once.
    for (int n : {1000, 10000, 50000, 100000})
        for (auto [name, fn] : {std::pair{"BM_CompleteSale", &BM_CompleteSale},
                                std::pair{"BM_EnqueueAlone", &BM_EnqueueAlone},
                                std::pair{"BM_ReceiptNumberAlone", &BM_ReceiptNumberAlone},
                                std::pair{"BM_CounterThenEnqueue", &BM_CounterThenEnqueue}})
            benchmark::RegisterBenchmark(name, fn)
                ->Args({n, 0})
                ->UseManualTime()
                ->Iterations(40)
                ->Unit(benchmark::kMillisecond);
    // The same sale among 100,000 stored products.
    benchmark::RegisterBenchmark("BM_CompleteSale", &BM_CompleteSale)
        ->Args({10000, 100000})
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
    for (int n : {1000, 100000})
        benchmark::RegisterBenchmark("BM_StoreSaleStock", &BM_StoreSaleStock)
            ->Arg(n)
            ->UseManualTime()
            ->Iterations(60)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    gWorld.reset();
    benchmark::Shutdown();
    return 0;
}
