// The stock withdrawal and pack-stock pages over 100,000 products, 2,000 of
// them packs linked to a unit product, at 1000 × 800: a rebuild of the
// pack-stock list (one pass over the index) to the painted frame, a search
// keystroke there, a keystroke in the withdrawal picker, and a withdrawal
// of 20 lines with its record and patch save (the event loop's longest
// stall beside it). Each step's median and worst go in the counters.

#include <QLineEdit>

#include "admin_bench_world.h"
#include "app/features/admin/products/pack_stock_page.h"
#include "app/features/admin/products/stock_move_kit.h"
#include "app/features/admin/products/stock_withdraw_page.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/async/workers.h"

using namespace korvanta;

namespace {

// Times the stock pages against one shared catalog world, and leaves each page as it found it.
// openPage builds and settles a page, a benchmark drives its filter or search field and paints the
// list into an image, and then the page is deleted and settle drains what it left running. The
// commit benchmark needs no page: it passes lines straight to the withdrawal code and checks the
// notice that comes back. World is shared, so stock taken by one pass stays taken for the next.
constexpr int kProducts = 100000;
constexpr int kLinks = 2000;
constexpr int kLines = 20;

// Packs sit at indexes 0, 7, 14 up to 13,993 and their units at 50,000 to 51,999, so no pack is
// linked to another pack. Raising kLinks past about 7,000 would make the two ranges meet. For i =
// 20 the pack is product 140, its unit product 50,020, its quantity 6 + 20 % 19 = 7 and its unit
// word the second one, as 20 % 3 is 2.
struct World : bench::AdminCatalogEngine {
    World() : AdminCatalogEngine(kProducts) {
        platform::ProviderContainer& cells = ctx->providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        for (int i = 0; i < kLinks; ++i) {
            // A copy, edited and handed back through upsert, so the index takes the change through
            // its own method.
            Product pack = index.products().at(i * 7);
            pack.packOfId = index.products().at(kProducts / 2 + i).id;
            pack.packQty = 6 + i % 19;
            pack.unit = i % 3 == 0 ? QStringLiteral("ลัง") : QStringLiteral("แพ็ค");
            index.upsert(pack);
        }
        touchCatalog(cells);
        StockLedger& ledger = cells.read(stockLedgerProvider);
        ledger.hydrateFrom(index.products());
        // Set after the hydrate, so that 1,000 pieces is the figure that stands. The commits take
        // one piece per line, far below that.
        for (const Product& p : index.products()) ledger.set(p.id, 1000);
        bench::drive(cells.read(stockWithdrawStoreProvider).hydrate());
    }
};

World& world() { return bench::world<World>(); }

// The order matters: posted events may start jobs, the loop waits until no worker is busy, and the
// last call delivers what the jobs posted back to this thread.
void settle() {
    QApplication::sendPostedEvents();
    while (!platform::workersIdle()) platform::waitForWorkers();
    QApplication::processEvents();
}

// The caller deletes the page. Settling here keeps the first load and layout out of the samples.
template <typename Page>
Page* openPage(World& w) {
    auto* page = new Page(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    settle();
    return page;
}

void BM_PackStockRebuild(benchmark::State& state) {
    World& w = world();
    auto* page = openPage<AdminPackStockPage>(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        // The filter differs from the previous pass each time: crate on even n, all on odd. The
        // median therefore covers both list sizes.
        page->setFilter(n++ % 2 ? PackFilter::all : PackFilter::crate);
        bench::paintFrame(page->list()->viewport(), frame);
        samples.stop();
    }
    // The last of the 30 passes has n = 29 and so shows all packs. An empty list here means the
    // links were not found and the times are worthless.
    if (page->shown().isEmpty()) state.SkipWithError("no links");
    samples.report(state);
    delete page;
    settle();
}
BENCHMARK(BM_PackStockRebuild)->Unit(benchmark::kMillisecond)->Iterations(30);

// A word that every product's name holds, then back outside the measurement.
void BM_PackStockSearchKeystroke(benchmark::State& state) {
    World& w = world();
    auto* page = openPage<AdminPackStockPage>(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        page->searchField()->setText(QStringLiteral("ขนาด 1"));
        // Runs work that the text change posted, so that it counts in the sample and the paint
        // shows its result.
        QApplication::sendPostedEvents();
        bench::paintFrame(page->list()->viewport(), frame);
        samples.stop();
        state.PauseTiming();
        // Setting a line edit to the text it already holds signals no change, so the field is
        // emptied between passes.
        page->searchField()->clear();
        state.ResumeTiming();
    }
    samples.report(state);
    delete page;
    settle();
}
BENCHMARK(BM_PackStockSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_WithdrawPickerKeystroke(benchmark::State& state) {
    World& w = world();
    auto* picker = new StockProductPicker(
        *w.ctx,
        {QStringLiteral("เลือกสินค้า"), QStringLiteral("ค้นหา"), QStringLiteral("คงเหลือ"), {}, false},
        w.window.get());
    picker->setGeometry(0, 0, 1000, 800);
    picker->show();
    settle();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    // Neighbouring words differ, also from the last back to the first, so each pass is a real text
    // change. 100 passes give each word 25 turns.
    const QStringList words{QStringLiteral("ขนาด"), QStringLiteral("ขนาด 9"),
                            QStringLiteral("Soap"), QStringLiteral("88500000")};
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        picker->searchField()->setText(words.at(n++ % words.size()));
        bench::paintFrame(picker->list()->viewport(), frame);
        samples.stop();
    }
    samples.report(state);
    delete picker;
    settle();
}
BENCHMARK(BM_WithdrawPickerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(100);

// From the commit's start to its notice, the record and the device save done.
void BM_WithdrawCommit(benchmark::State& state) {
    World& w = world();
    const QList<Product>& products = w.ctx->providers().read(catalogIndexProvider).products();
    bench::Samples samples;
    std::vector<double> stalls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<StockWithdrawLine> lines;
        for (int i = 0; i < kLines; ++i) {
            // Round 0 takes products 0, 37 up to 703, and round 1 starts at 20 * 37 = 740. As 37
            // shares no factor with 100,000, the 400 picks of 20 rounds are all different
            // products.
            const Product& p = products.at((round * kLines + i) * 37 % kProducts);
            lines.append({p.id, p.name, 1, p.unit, p.price * 0.8});
        }
        ++round;
        // Finishes what the previous round left behind before the heartbeat starts, so that its
        // work is not counted as this round's stall.
        settle();
        state.ResumeTiming();
        QString notice;
        bench::Heartbeat beat;
        samples.start();
        // The lambda captures nothing and takes all it needs as parameters, because a coroutine
        // keeps its parameters in its own frame while captures would stay in the temporary
        // closure.
        bench::drive(
            [](World& world, QList<StockWithdrawLine> l, QString& out) -> QCoro::Task<void> {
                out = co_await AdminStockWithdrawPage::commit(*world.ctx, std::move(l),
                                                              StockWithdrawReason::storeUse, {});
            }(w, std::move(lines), notice));
        samples.stop();
        stalls.push_back(beat.worstMs());
        state.PauseTiming();
        // The 20 in the text is kLines written out, so the two must change together. Any other
        // notice is printed and ends the run, as a refused commit would give a misleadingly short
        // time.
        if (!notice.startsWith(QStringLiteral("เบิกแล้ว 20 รายการ"))) {
            std::fprintf(stderr, "commit ended with: %s\n", qPrintable(notice));
            state.SkipWithError("not withdrawn");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["stall_median_ms"] = bench::median(stalls);
    // max_element gives the end iterator for an empty list, which must not be read.
    state.counters["stall_worst_ms"] =
        stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    samples.report(state);
}
BENCHMARK(BM_WithdrawCommit)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
