// The stock count over 100,000 products at 1000 × 800: opening with the
// whole catalog listed to the first painted frame, a scroll frame, a search
// keystroke, a keystroke in a card's count field, and the apply of 1,000
// counted products to its notice (one local save, one push started). Each
// step's median and worst go in the counters, with the event loop's longest
// stall where it matters.

#include <QLineEdit>
#include <QScrollBar>

#include "admin_bench_world.h"
#include "app/features/admin/products/product_edit_kit.h"
#include "app/features/admin/products/stock_count_cards.h"
#include "app/features/admin/products/stock_count_page.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/async/workers.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;
constexpr int kApplied = 1000;

struct World : bench::AdminCatalogEngine {
    World() : AdminCatalogEngine(kProducts) {
        platform::ProviderContainer& cells = ctx->providers();
        cells.read(stockLedgerProvider).hydrateFrom(cells.read(catalogIndexProvider).products());
    }
};

World& world() { return bench::world<World>(); }

void settle() {
    QApplication::sendPostedEvents();
    while (!platform::workersIdle()) platform::waitForWorkers();
    QApplication::processEvents();
}

void untilSorted(AdminStockCountPage* page) {
    QApplication::sendPostedEvents();
    while (page->sorting()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QApplication::processEvents();
}

// Until the whole catalog is listed: its first rows are in, the rest of the
// order may still be on its way.
void untilListed(AdminStockCountPage* page) {
    QApplication::sendPostedEvents();
    while (page->firstRowsPending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

AdminStockCountPage* openPage(World& w) {
    auto* page = new AdminStockCountPage(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    page->setOnlyScanned(false);
    return page;
}

void closePage(AdminStockCountPage* page) {
    delete page;
    settle();
}

void reportStalls(benchmark::State& state, const std::vector<double>& stalls,
                  const std::vector<double>& cpu = {}) {
    if (!cpu.empty()) {
        state.counters["stall_worst_cpu_ms"] = *std::max_element(cpu.begin(), cpu.end());
        state.counters["stall_median_cpu_ms"] = bench::median(cpu);
    }
    state.counters["stall_median_ms"] = bench::median(stalls);
    state.counters["stall_worst_ms"] =
        stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
}

// Each opening is a new catalog revision, so the name order is made anew.
// The frame is painted once every product is listed (the first screens in
// their place); the stall counts the loop's gaps until the whole order is
// in, and ordered_ms is the time to it.
void BM_StockCountFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    std::vector<double> stalls;
    std::vector<double> cpu;
    std::vector<double> ordered;
    for (auto _ : state) {
        state.PauseTiming();
        touchCatalog(w.ctx->providers());
        state.ResumeTiming();
        bench::Heartbeat beat;
        QElapsedTimer opened;
        opened.start();
        samples.start();
        AdminStockCountPage* page = openPage(w);
        untilListed(page);
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        const qsizetype listed = page->itemCount();
        untilSorted(page);
        ordered.push_back(double(opened.nsecsElapsed()) / 1e6);
        stalls.push_back(beat.worstMs());
        cpu.push_back(beat.worstCpuMs());
        if (listed != kProducts || page->itemCount() != kProducts)
            state.SkipWithError("products missing");
        closePage(page);
        state.ResumeTiming();
    }
    state.counters["ordered_ms"] = bench::median(ordered);
    reportStalls(state, stalls, cpu);
    samples.report(state);
}
BENCHMARK(BM_StockCountFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StockCountScrollFrame(benchmark::State& state) {
    World& w = world();
    AdminStockCountPage* page = openPage(w);
    untilSorted(page);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = page->list()->verticalScrollBar();
    bench::Samples samples;
    int step = 0;
    for (auto _ : state) {
        samples.start();
        bar->setValue(int((qint64(step++) * 997 * bar->pageStep()) % std::max(1, bar->maximum())));
        QApplication::sendPostedEvents();
        bench::paintFrame(page->list()->viewport(), frame);
        samples.stop();
    }
    samples.report(state);
    closePage(page);
}
BENCHMARK(BM_StockCountScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(50);

// One keystroke from an empty field to a word every product's name holds
// (the search stops at 250), then back outside the measurement.
void BM_StockCountSearchKeystroke(benchmark::State& state) {
    World& w = world();
    AdminStockCountPage* page = openPage(w);
    untilSorted(page);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        page->searchField()->setText(QStringLiteral("ขนาด"));
        QApplication::sendPostedEvents();
        bench::paintFrame(page->list()->viewport(), frame);
        samples.stop();
        state.PauseTiming();
        page->searchField()->clear();
        untilSorted(page);
        state.ResumeTiming();
    }
    samples.report(state);
    closePage(page);
}
BENCHMARK(BM_StockCountSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

// A key typed into the first card's count field, to the redrawn card.
void BM_StockCountCountKeystroke(benchmark::State& state) {
    World& w = world();
    AdminStockCountPage* page = openPage(w);
    untilSorted(page);
    StockCountCard* card = page->list()->cards().value(0);
    if (!card) {
        state.SkipWithError("no card");
        closePage(page);
        return;
    }
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        const QString text = QString::number(n++ % 1000);
        samples.start();
        card->countField()->setText(text);
        Q_EMIT card->countField()->textEdited(text);
        QApplication::sendPostedEvents();
        samples.stop();
    }
    samples.report(state);
    closePage(page);
}
BENCHMARK(BM_StockCountCountKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

// 1,000 counted products applied, from the press to the notice.
void BM_StockCountApply(benchmark::State& state) {
    World& w = world();
    bench::Samples samples;
    std::vector<double> stalls;
    for (auto _ : state) {
        state.PauseTiming();
        // Lines shared by the earlier benchmarks' pages would join the apply.
        bench::drive(ShopStockCountDraftStore::clear(*w.ctx, bench::kAdminShop));
        AdminStockCountPage* page = openPage(w);
        untilSorted(page);
        AdminStockCountPageState* s = page->state();
        QString notice;
        s->setConfirm([](QString, QString) -> QCoro::Task<bool> { co_return true; });
        s->setNotify([&notice](const QString& text) { notice = text; });
        const QList<Product>& products = w.ctx->providers().read(catalogIndexProvider).products();
        for (int i = 0; i < kApplied; ++i)
            s->setCounted(products.at(i * (kProducts / kApplied)).id, QString::number(i % 40));
        settle();
        state.ResumeTiming();
        bench::Heartbeat beat;
        samples.start();
        bench::drive(s->apply());
        samples.stop();
        stalls.push_back(beat.worstMs());
        state.PauseTiming();
        closePage(page);
        if (!notice.startsWith(QStringLiteral("บันทึกแล้ว 1000"))) {
            std::fprintf(stderr, "apply ended with: %s\n", qPrintable(notice));
            state.SkipWithError("not applied");
            break;
        }
        state.ResumeTiming();
    }
    reportStalls(state, stalls);
    samples.report(state);
}
BENCHMARK(BM_StockCountApply)->Unit(benchmark::kMillisecond)->Iterations(5);

// Nothing but the heartbeat on the loop: what this machine's gaps are now.
void BM_BareLoop(benchmark::State& state) {
    std::vector<double> stalls;
    std::vector<double> cpu;
    for (auto _ : state) {
        const bench::LoopGaps idle = bench::idleLoopGaps(1000);
        stalls.push_back(idle.worstMs);
        cpu.push_back(idle.worstCpuMs);
    }
    reportStalls(state, stalls, cpu);
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
