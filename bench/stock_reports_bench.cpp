// The stock reports at a year's scale: 100,000 device sales of 10 lines
// over 100,000 products (the slow-stock figures, run off the loop), and the
// expiry rows of 100,000 products of which 20,000 carry a date (on the loop).
// The slow-stock page over the same year: the event loop's longest stall
// from opening to the first painted bucket, and the paint after the result.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "admin_bench_world.h"
#include "app/features/admin/reports/admin_sunk_cost_page.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/reports/slow_stock.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/stock_ledger.h"
#include "bench_sales.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {
namespace {

using platform::DateTime;

constexpr int kProducts = 100000;
constexpr int kSales = 100000;
const DateTime kNow = DateTime::local(2026, 12, 15, 10);

QList<Product> products() {
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("prod_%1").arg(i);
        p.name = QStringLiteral("สินค้าทดสอบ %1").arg(i);
        p.price = 20 + i % 50;
        p.cost = i % 3 ? 12 : 0;
        if (i % 5 == 0) p.expiresAt = kNow.addDays(i % 400 - 30);
        out.append(p);
    }
    return out;
}

Sale yearSale(int n) {
    Sale s = bench::realisticSale(n);
    s.createdAt = kNow.addSecs(-qint64(n) * 315);  // a year back
    QList<CartLine> lines = s.lines.toList();
    for (int i = 0; i < lines.size(); ++i)
        lines[i].productId = QStringLiteral("prod_%1").arg((n * 10 + i) * 7 % kProducts);
    s.lines = lines;
    return s;
}

QList<SaleRef> sales() {
    QList<SaleRef> out;
    out.reserve(kSales);
    for (int n = 0; n < kSales; ++n) out.append(makeSaleRef(yearSale(n)));
    // Rows the queue already decoded: the report's own cost, not the reading.
    for (const SaleRef& r : out) benchmark::DoNotOptimize(r->sale().lines.size());
    return out;
}

void BM_SlowStockRowsAndGrouping(benchmark::State& state) {
    static const QList<Product> catalog = products();
    static const QList<SaleRef> history = sales();
    QHash<QString, double> stock;
    for (int i = 0; i < kProducts; i += 2) stock.insert(catalog[i].id, i % 40 - 3);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QList<SlowRow> rows = buildRows(history, catalog, stock, 80, kNow);
        const qint64 built = t.elapsed();
        SlowStockReport r = groupSlowRows(std::move(rows));
        state.counters["build_ms"] = double(built);
        state.counters["group_ms"] = double(t.elapsed() - built);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SlowStockRowsAndGrouping)->Unit(benchmark::kMillisecond);

void BM_ExpiryRows(benchmark::State& state) {
    static const QList<Product> catalog = products();
    for (auto _ : state) {
        QList<ExpiryRow> rows = expiryRows(catalog, ExpiryFilter::all, kNow);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ExpiryRows)->Unit(benchmark::kMillisecond);

// The year stored on the device, the catalog bound, the queue hydrated and
// decoded, as a shop that opens the page finds them.
struct PageWorld {
    bench::AdminEngine engine;
    PageWorld() {
        platform::ProviderContainer& cells = engine.ctx->providers();
        {
            platform::PreferenceStore& prefs = *engine.ctx->find<platform::PreferenceStore>();
            const QString collection = QString::fromLatin1(kSaleHistoryCollection);
            platform::PreferenceBatch batch;
            for (int n = 0; n < kSales; ++n) {
                const Sale s = yearSale(n);
                batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)),
                                platform::jsonDump(s.toJson()));
                if (n % 1000 == 999) {
                    bench::drive(prefs.commit(std::move(batch)));
                    batch = platform::PreferenceBatch();
                }
            }
        }
        QList<Product> catalog = products();
        for (int i = 0; i < kProducts; ++i) {
            catalog[i].storeId = bench::kAdminShop;
            if (i % 2 == 0) catalog[i].stock = i % 40 - 3;
        }
        CatalogIndex& index = cells.read(catalogIndexProvider);
        index.bindStore(bench::kAdminShop);
        index.replaceAll(catalog);
        cells.read(stockLedgerProvider).hydrateFrom(catalog);
        touchCatalog(cells);
        bench::drive(cells.read(saleQueueProvider).hydrate(bench::kAdminShop));
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!platform::workersIdle()) quiet.restart();
        }
    }
};

void BM_SunkCostPageOpen(benchmark::State& state) {
    PageWorld& w = bench::world<PageWorld>();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples opened, painted, bigBucket;
    double worst = 0, showStall = 0;
    for (auto _ : state) {
        auto* page = new AdminSunkCostPage(*w.engine.ctx);
        auto* layout = w.engine.window->layout() ? w.engine.window->layout()
                                                 : new QVBoxLayout(w.engine.window.get());
        auto beat = std::make_unique<bench::Heartbeat>();
        opened.start();
        layout->addWidget(page);
        page->show();
        QCoreApplication::processEvents();
        showStall = std::max(showStall, beat->worstMs());
        beat = std::make_unique<bench::Heartbeat>();
        while (!page->report())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        opened.stop();
        // Opening to the result: the page's own share of the loop.
        worst = std::max(worst, beat->worstMs());
        // The result landed and its bucket was handed to the list: paint it.
        painted.start();
        bench::paintFrame(w.engine.window.get(), frame);
        painted.stop();
        // The bucket of most products, shown and painted.
        bigBucket.start();
        page->selectBucket(5);
        bench::paintFrame(w.engine.window.get(), frame);
        bigBucket.stop();
        state.counters["rows_31"] = double(page->shownRows().size());
        delete page;
        QCoreApplication::processEvents();
    }
    // The loop's share of a run: the snapshots the job is given.
    bench::Samples snapshot;
    for (int i = 0; i < 5; ++i) {
        platform::ProviderContainer& cells = w.engine.ctx->providers();
        snapshot.start();
        QList<SaleRef> refs = cells.read(saleQueueProvider).receiptRefs();
        QList<Product> catalog = cells.read(catalogIndexProvider).products();
        snapshot.stop();
        benchmark::DoNotOptimize(refs);
        benchmark::DoNotOptimize(catalog);
    }
    state.counters["snapshot_ms"] = bench::median(snapshot.ms);
    state.counters["open_ms"] = bench::median(opened.ms);
    state.counters["paint_ms"] = bench::median(painted.ms);
    state.counters["bucket31_ms"] = bench::median(bigBucket.ms);
    state.counters["stall_ms"] = worst;
    state.counters["show_stall_ms"] = showStall;
}
BENCHMARK(BM_SunkCostPageOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
    return korvanta::bench::runAdminBenchmarks<korvanta::PageWorld>(argc, argv);
}
