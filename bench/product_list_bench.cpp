// The product list over 100,000 products in 200 categories at 1000 × 800:
// the first painted frame, a search keystroke matching 1, 1,000 and
// 100,000 products, a sort change and a scroll frame, each to the
// repainted view; the product file's import of 10,000 and 100,000 rows
// (the plan off the loop, the device write, and the apply in slices, with
// the loop's longest gap, its CPU in that gap and the most CPU in any one
// gap, beside the idle loop's longest gap after each run) and the
// export of every product. Each step's median and worst go in the
// counters, with the longest stall of the event loop where work runs off it
// (for the first frame also without the run's first page, which pays for
// the fonts and styles, and the loop's CPU while the page closes).

#include <QLineEdit>
#include <QScrollBar>

#include "admin_bench_world.h"
#include "app/features/admin/products/admin_products_page.h"
#include "app/features/admin/products/product_import_plan.h"
#include "app/features/admin/products/product_list_model.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/async/workers.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;
constexpr int kCategories = 200;

// "สินค้า ก07 ข012345": "ข012345" names one product, "ก07 " a thousand,
// "สินค้า" all.
Product productOf(int i) {
    Product p;
    p.id = QStringLiteral("p_%1").arg(i, 6, 10, QLatin1Char('0'));
    p.storeId = bench::kAdminShop;
    p.name = QStringLiteral("สินค้า ก%1 ข%2")
                 .arg(i % 100, 2, 10, QLatin1Char('0'))
                 .arg(i, 6, 10, QLatin1Char('0'));
    p.price = 10 + (i * 37 % 900) * 0.25;
    p.cost = p.price * 0.6;
    p.unit = i % 3 ? QStringLiteral("ชิ้น") : QStringLiteral("ขวด");
    p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
    const int c = i % kCategories;
    p.categoryId = QStringLiteral("c_%1").arg(c, 3, 10, QLatin1Char('0'));
    p.categoryName = QStringLiteral("หมวด %1").arg(c);
    p.updatedAt = platform::DateTime::fromMicros(1'700'000'000'000'000LL +
                                                 qint64(i * 7919 % kProducts) * 1'000'000);
    p.stock = i % 250;
    return p;
}

struct World : bench::AdminEngine {
    World() {
        QList<Product> products;
        products.reserve(kProducts);
        for (int i = 0; i < kProducts; ++i) products.append(productOf(i));
        platform::ProviderContainer& cells = ctx->providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        index.bindStore(bench::kAdminShop);
        index.replaceAll(products);
        cells.read(stockLedgerProvider).hydrateFrom(products);
        touchCatalog(cells);
    }
};

World& world() { return bench::world<World>(); }

// The loop's longest gap per step: the median step's and the worst (the
// first step also pays for fonts and styles).
void reportStalls(benchmark::State& state, const std::vector<double>& stalls) {
    state.counters["stall_median_ms"] = bench::median(stalls);
    state.counters["stall_worst_ms"] =
        stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
}

void settle() {
    QApplication::sendPostedEvents();
    while (!platform::workersIdle()) platform::waitForWorkers();
    QApplication::processEvents();
}

// Runs the loop until the page's order is in.
void untilShown(AdminProductsPage* page) {
    QApplication::sendPostedEvents();
    while (page->pending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

AdminProductsPage* openPage(World& w) {
    auto* page = new AdminProductsPage(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    return page;
}

void closePage(AdminProductsPage* page) {
    delete page;
    settle();
}

void BM_ProductListFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    std::vector<double> stalls;
    std::vector<double> cpu;
    std::vector<double> closeStalls;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        AdminProductsPage* page = openPage(w);
        untilShown(page);
        bench::paintFrame(page, frame);
        samples.stop();
        stalls.push_back(beat.worstMs());
        cpu.push_back(beat.worstCpuMs());
        state.PauseTiming();
        if (page->listModel()->rowCount() != kProducts) state.SkipWithError("rows missing");
        {
            bench::Heartbeat closing;
            closePage(page);
            closeStalls.push_back(closing.worstCpuMs());
        }
        state.ResumeTiming();
    }
    state.counters["products"] = kProducts;
    // The first page of the run also pays for the fonts and styles.
    state.counters["stall_warm_worst_ms"] =
        stalls.size() > 1 ? *std::max_element(stalls.begin() + 1, stalls.end()) : 0;
    state.counters["stall_warm_worst_cpu_ms"] =
        cpu.size() > 1 ? *std::max_element(cpu.begin() + 1, cpu.end()) : 0;
    state.counters["close_stall_cpu_ms"] =
        *std::max_element(closeStalls.begin(), closeStalls.end());
    state.counters["stall_worst_cpu_ms"] = *std::max_element(cpu.begin(), cpu.end());
    state.counters["stall_median_cpu_ms"] = bench::median(cpu);
    reportStalls(state, stalls);
    samples.report(state);
}
BENCHMARK(BM_ProductListFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

// From an empty field, one keystroke to the query; then back to empty
// outside the measurement.
void BM_ProductListKeystroke(benchmark::State& state) {
    static const QString queries[] = {QStringLiteral("ข012345"), QStringLiteral("ก07 "),
                                      QStringLiteral("สินค้า")};
    const QString query = queries[state.range(0)];
    World& w = world();
    AdminProductsPage* page = openPage(w);
    untilShown(page);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::paintFrame(page, frame);
    bench::Samples samples;
    std::vector<double> stalls;
    int shown = 0;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        page->searchField()->setText(query);
        untilShown(page);
        bench::paintFrame(page->listView()->viewport(), frame);
        samples.stop();
        stalls.push_back(beat.worstMs());
        state.PauseTiming();
        shown = page->listModel()->rowCount();
        page->searchField()->clear();
        untilShown(page);
        state.ResumeTiming();
    }
    state.counters["rows"] = shown;
    reportStalls(state, stalls);
    samples.report(state);
    closePage(page);
}
BENCHMARK(BM_ProductListKeystroke)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Through the chips in turn over the whole catalog.
void BM_ProductListSortChange(benchmark::State& state) {
    World& w = world();
    AdminProductsPage* page = openPage(w);
    untilShown(page);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    std::vector<double> stalls;
    std::size_t i = 0;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        page->selectSort(kProductSorts[i++ % kProductSorts.size()]);
        untilShown(page);
        bench::paintFrame(page->listView()->viewport(), frame);
        samples.stop();
        stalls.push_back(beat.worstMs());
    }
    reportStalls(state, stalls);
    samples.report(state);
    closePage(page);
}
BENCHMARK(BM_ProductListSortChange)->Unit(benchmark::kMillisecond)->Iterations(24);

void BM_ProductListScrollFrame(benchmark::State& state) {
    World& w = world();
    AdminProductsPage* page = openPage(w);
    untilShown(page);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = page->listView()->verticalScrollBar();
    bench::Samples samples;
    int step = 0;
    for (auto _ : state) {
        samples.start();
        bar->setValue((step++ * 997 * bar->pageStep()) % std::max(1, bar->maximum()));
        QApplication::sendPostedEvents();
        bench::paintFrame(page->listView()->viewport(), frame);
        samples.stop();
    }
    samples.report(state);
    closePage(page);
}
BENCHMARK(BM_ProductListScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(100);

// A file of n rows: every other one a catalog product by barcode, the rest
// new, with twenty new categories.
QList<ProductCsvRow> importRows(int n) {
    QString text = ProductCsv::encodeRow(ProductCsv::headers());
    for (int i = 0; i < n; ++i) {
        const bool known = i % 2 == 0;
        const Product p = productOf(known ? i : kProducts + i);
        text += QLatin1Char('\n');
        text += ProductCsv::encodeRow(
            {p.name, p.barcodes.constFirst(), QString::number(p.price + 1), QString::number(p.cost),
             known ? *p.categoryName : QStringLiteral("ใหม่ %1").arg(i % 20), p.unit,
             QString::number(i % 40), known ? QString() : QStringLiteral("1")});
    }
    return ProductCsv::parse(text);
}

// The import's steps after the confirmation, as the page runs them: the
// snapshot (loop), the plan (worker), the device write, the apply (loop).
// The world is rebuilt after each run, outside the measurement.
void BM_ProductImport(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto rows = std::make_shared<const QList<ProductCsvRow>>(importRows(n));
    std::vector<double> total, snapshot, plan, save, apply;
    double saveStall = 0;
    double saveCpu = 0;
    double snapshotStall = 0;
    double applyStall = 0;
    double applyCpu = 0;
    double applyBusiest = 0;
    double idleStall = 0;
    double idleCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::worldSlot<World>().reset();
        World& w = world();
        settle();
        state.ResumeTiming();

        QElapsedTimer t;
        t.start();
        QElapsedTimer step;
        step.start();
        std::shared_ptr<const ProductImportBase> base;
        {
            bench::Heartbeat beat;
            bench::drive([](platform::EngineContext* ctx,
                            std::shared_ptr<const QList<ProductCsvRow>> r,
                            std::shared_ptr<const ProductImportBase>& out) -> QCoro::Task<void> {
                out = std::make_shared<const ProductImportBase>(
                    co_await productImportBase(*ctx, r, bench::kAdminShop));
            }(w.ctx.get(), rows, base));
            snapshotStall = std::max(snapshotStall, beat.worstMs());
        }
        snapshot.push_back(double(step.nsecsElapsed()) / 1e6);
        step.restart();
        ProductImportPlan made;
        bench::drive([](std::shared_ptr<const ProductImportBase> b, const QList<ProductCsvRow>& r,
                        ProductImportPlan& out) -> QCoro::Task<void> {
            out = co_await platform::onWorker<ProductImportPlan>(
                [b, r] { return planProductImport(r, *b); });
        }(base, *rows, made));
        plan.push_back(double(step.nsecsElapsed()) / 1e6);
        // As the page: the snapshot goes once the plan is made.
        platform::freeOnWorker(std::const_pointer_cast<ProductImportBase>(std::move(base)));
        step.restart();
        QStringList refused;
        {
            bench::Heartbeat beat;
            // As the page: the upserts are made on a worker.
            bench::drive([](platform::EngineContext* ctx, const ProductImportPlan& plan,
                            QStringList& out) -> QCoro::Task<void> {
                QList<ProductPatchUpsert> items =
                    co_await platform::onWorker<QList<ProductPatchUpsert>>(
                        [plan] { return productImportUpserts(plan); });
                out = co_await ShopProductPatchStore::upsertManyLocal(*ctx, bench::kAdminShop,
                                                                      std::move(items));
            }(w.ctx.get(), made, refused));
            saveStall = std::max(saveStall, beat.worstMs());
            saveCpu = std::max(saveCpu, beat.worstCpuMs());
        }
        save.push_back(double(step.nsecsElapsed()) / 1e6);
        step.restart();
        QString notice;
        {
            bench::Heartbeat beat;
            bench::drive([](platform::EngineContext* ctx, ProductImportPlan plan, QSet<QString> no,
                            QString& out) -> QCoro::Task<void> {
                out = co_await applyProductImport(
                    *ctx, std::make_shared<const ProductImportPlan>(std::move(plan)),
                    std::move(no));
            }(w.ctx.get(), made, QSet<QString>(refused.begin(), refused.end()), notice));
            applyStall = std::max(applyStall, beat.worstMs());
            applyCpu = std::max(applyCpu, beat.worstCpuMs());
            applyBusiest = std::max(applyBusiest, beat.busiestMs());
        }
        apply.push_back(double(step.nsecsElapsed()) / 1e6);
        total.push_back(double(t.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(notice);
        state.PauseTiming();
        if (made.added + made.updated != n) state.SkipWithError("rows lost");
        settle();
        {
            // The idle loop's gaps beside the run: the machine's other load.
            const bench::LoopGaps idle = bench::idleLoopGaps(500);
            idleStall = std::max(idleStall, idle.worstMs);
            idleCpu = std::max(idleCpu, idle.worstCpuMs);
        }
        state.ResumeTiming();
    }
    state.counters["rows"] = n;
    state.counters["median_ms"] = bench::median(total);
    state.counters["snapshot_ms"] = bench::median(snapshot);
    state.counters["snapshot_stall_ms"] = snapshotStall;
    state.counters["plan_ms"] = bench::median(plan);
    state.counters["save_ms"] = bench::median(save);
    state.counters["save_stall_ms"] = saveStall;
    state.counters["save_stall_cpu_ms"] = saveCpu;
    state.counters["apply_ms"] = bench::median(apply);
    state.counters["apply_stall_ms"] = applyStall;
    state.counters["apply_stall_cpu_ms"] = applyCpu;
    state.counters["apply_busiest_cpu_ms"] = applyBusiest;
    state.counters["idle_stall_ms"] = idleStall;
    state.counters["idle_stall_cpu_ms"] = idleCpu;
}
BENCHMARK(BM_ProductImport)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The export's text of every product, on a worker as the page makes it.
void BM_ProductExport(benchmark::State& state) {
    // The catalog as it stands before any import.
    if (world().ctx->providers().read(catalogIndexProvider).length() != kProducts) {
        bench::worldSlot<World>().reset();
        settle();
    }
    World& w = world();
    platform::ProviderContainer& cells = w.ctx->providers();
    bench::Samples samples;
    std::vector<double> stalls;
    qsizetype size = 0;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        const QList<Product> products = cells.read(catalogIndexProvider).products();
        const QHash<QString, double> stock = cells.read(stockLedgerProvider).counts();
        QString text;
        bench::drive(
            [](QList<Product> p, QHash<QString, double> s, QString& out) -> QCoro::Task<void> {
                out = co_await platform::onWorker<QString>(
                    [p, s] { return productExportText(p, s, true); });
            }(products, stock, text));
        samples.stop();
        stalls.push_back(beat.worstMs());
        size = text.size();
    }
    state.counters["chars"] = double(size);
    reportStalls(state, stalls);
    samples.report(state);
}
BENCHMARK(BM_ProductExport)->Unit(benchmark::kMillisecond)->Iterations(5);

// Nothing but the heartbeat on the loop: what this machine's gaps are now.
void BM_BareLoop(benchmark::State& state) {
    std::vector<double> stalls;
    std::vector<double> cpu;
    for (auto _ : state) {
        const bench::LoopGaps idle = bench::idleLoopGaps(1000);
        stalls.push_back(idle.worstMs);
        cpu.push_back(idle.worstCpuMs);
    }
    state.counters["stall_worst_cpu_ms"] = *std::max_element(cpu.begin(), cpu.end());
    reportStalls(state, stalls);
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
