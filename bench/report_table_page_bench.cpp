// The report table page over a year of receipts (100,000 sales): opening the
// route to the first painted table, a search keystroke to its first page, a
// page flip and the export of every row, each with the longest stall of the
// event loop meanwhile (the CPU of its busiest gap beside an idle loop's).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/core/report_period.h"
#include "app/core/ui/file_dialogs.h"
#include "app/features/admin/reports/admin_shop_report_page.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/shop_report_data.h"
#include "bench/admin_bench_world.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"
#include "platform/router/navigator.h"

namespace korvanta {
namespace {

// Times one report page through a user's steps and sets the loop gaps beside those of an idle
// loop. A World holds the engine, the 2026 period, a loader that answers from one shared list of
// sales, and a file dialog that answers with a fixed path. BM_ReportTablePage makes a new World
// per iteration, waits for the sales to load, then opens the page, searches twice, flips a page
// and exports, in that order on the same page. Times and gaps gather in vectors and become median
// counters after the loop.
constexpr int kSales = 100'000;

// Built on the first call and kept for the run, so the worlds share one list; const keeps an
// iteration from changing the sales of the next.
std::shared_ptr<const QList<Sale>> yearOfSales() {
    static const auto year = [] {
        auto list = std::make_shared<QList<Sale>>();
        list->reserve(kSales);
        const platform::DateTime start = platform::DateTime::utcOf(2026, 1, 1, 3, 0);
        for (int i = 0; i < kSales; ++i) {
            Sale s = bench::realisticSale(i);
            s.storeId = bench::kAdminShop;
            // The last sale, i = 99,999, falls 31,499,685 seconds after the start, on 31 December
            // at 16:54:45 UTC. A larger kSales needs a shorter step to stay within the year.
            s.createdAt = start.addSecs(qint64(i) * 315);
            s.cloudSynced = true;
            list->append(s);
        }
        return std::shared_ptr<const QList<Sale>>(std::move(list));
    }();
    return year;
}

// Saves where the benchmark says.
class SaveTo : public FileDialogs {
public:
    QString path;
    // Answers without opening a window, so the export runs unattended; path must be set before the
    // export starts.
    QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString) override {
        std::optional<QString> copy = path;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> openFile(QWidget*, QString, QString, QStringList) override {
        co_return std::nullopt;
    }
};

// Members are destroyed in reverse order: dir goes first, taking the exported file with it, and
// the engine goes last.
struct World {
    bench::AdminEngine engine;
    platform::Navigator* nav = nullptr;
    std::shared_ptr<SaveTo> dialogs = std::make_shared<SaveTo>();
    QTemporaryDir dir;

    World() {
        const auto year = yearOfSales();
        platform::ProviderContainer& cells = engine.ctx->providers();
        cells.set(reportPeriodProvider, ReportPeriod::year(QDate(2026, 1, 1)));
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([year](QString, std::optional<QDate>,
                                                std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      // QList shares its data, so this copies no sales until one side changes the
                      // list. The captured year lives in the lambda, not in the coroutine's frame:
                      // after a co_await placed above this line, the lambda would still have to be
                      // alive.
                      QList<Sale> copy = *year;
                      co_return copy;
                  }));
        dialogs->path = dir.filePath(QStringLiteral("out.csv"));
        installFileDialogs(*engine.ctx, dialogs);
        nav = new platform::Navigator(engine.window.get());
        nav->resize(1000, 800);
        nav->show();
    }
};

// Tests done before turning the loop, so a condition that already holds returns with no event
// processed. There is no time limit: done has to come true through work on the loop or the
// workers.
template <typename F>
void until(F done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_ReportTablePage(benchmark::State& state) {
    std::vector<double> openMs, openStall, openBusiest, searchMs, firstMs, nextMs, searchStall,
        searchBusiest, flipMs, exportMs, exportStall, exportBusiest, mergeMs, tableMs;
    for (auto _ : state) {
        World w;
        // The sales source loads on its own; the page waits for the table.
        platform::ProviderContainer& cells = w.engine.ctx->providers();
        // Loading ends before the clock starts, so open_ms holds the merge, the table and the page
        // but not the loader.
        until([&] {
            return cells.read(periodReportSalesSourceProvider).state().loadedAt.has_value();
        });

        bench::Heartbeat beat;
        QElapsedTimer t;
        t.start();
        auto* page = new AdminShopReportPage(*w.engine.ctx, ShopReportKind::receipts);
        w.nav->pushPage(page);
        // The open's parts: the sales merged, then the table built, then the page's own.
        double mergedAt = -1, tableAt = -1;
        // Both marks are times since the push, noted at the first pass that sees them, so they are
        // as coarse as one turn of the loop; -1 means not seen.
        until([&] {
            const double now = double(t.nsecsElapsed()) / 1e6;
            const ReportSalesList& list = cells.read(periodReportSalesProvider);
            if (mergedAt < 0 && list.revision() > 0 && !list.computing()) mergedAt = now;
            if (tableAt < 0 && page->table()) tableAt = now;
            // A table with few or no rows does not end the wait: it takes at least 50,000.
            return page->table() && page->table()->rowCount() >= kSales / 2;
        });
        // repaint() paints before it returns, where update() would only queue it, so the painting
        // counts in open_ms.
        page->repaint();
        openMs.push_back(double(t.nsecsElapsed()) / 1e6);
        mergeMs.push_back(mergedAt);
        tableMs.push_back(tableAt);
        openStall.push_back(beat.worstMs());
        openBusiest.push_back(beat.busiestMs());

        bench::Heartbeat searchBeat;
        t.restart();
        // The wait below tests searching() before any event runs, so it has to be true already
        // when setText returns.
        page->searchField()->setText(QStringLiteral("r-"));
        until([&] { return !page->searching(); });
        page->repaint();
        searchMs.push_back(double(t.nsecsElapsed()) / 1e6);
        firstMs.push_back(searchMs.back());
        // Taken before the second keystroke, so the search gaps describe the first one only, while
        // search_ms mixes both.
        searchStall.push_back(searchBeat.worstMs());
        searchBusiest.push_back(searchBeat.busiestMs());
        // A second keystroke uses the index already built.
        t.restart();
        page->searchField()->setText(QStringLiteral("r-00"));
        until([&] { return !page->searching(); });
        page->repaint();
        searchMs.push_back(double(t.nsecsElapsed()) / 1e6);
        nextMs.push_back(searchMs.back());
        state.counters["index_mb"] = double(page->searchIndexBytes()) / 1e6;

        page->searchField()->clear();
        t.restart();
        // The loop does not turn between the flip and its painting, so flip_ms is purely the
        // synchronous cost and needs no heartbeat.
        page->goToPage(7);
        page->repaint();
        flipMs.push_back(double(t.nsecsElapsed()) / 1e6);

        bench::Heartbeat exportBeat;
        t.restart();
        bench::drive(page->exportShown());
        exportMs.push_back(double(t.nsecsElapsed()) / 1e6);
        exportStall.push_back(exportBeat.worstMs());
        exportBusiest.push_back(exportBeat.busiestMs());
        // Read while w is alive, since its directory is removed with it. A counter set inside the
        // loop keeps the last iteration's value.
        state.counters["csv_mb"] = double(QFile(w.dialogs->path).size()) / 1e6;
        state.counters["rows"] = double(page->shownCount());
    }
    // BM_BareLoop is registered next; jobs still running on the workers could disturb its idle
    // figures.
    platform::waitForWorkers();
    // The open times share one start and are not durations: 400 merged, 700 table and 760 open
    // would mean 300 for the table and 60 for the rest.
    state.counters["open_ms"] = bench::median(openMs);
    // When the merged sales and then the table were there (the rest is the page's).
    state.counters["open_merged_ms"] = bench::median(mergeMs);
    state.counters["open_table_ms"] = bench::median(tableMs);
    state.counters["open_stall_ms"] = bench::median(openStall);
    state.counters["open_busiest_ms"] = bench::median(openBusiest);
    state.counters["search_ms"] = bench::median(searchMs);
    // The first keystroke waits for the index made since the table came.
    state.counters["search_first_ms"] = bench::median(firstMs);
    state.counters["search_next_ms"] = bench::median(nextMs);
    state.counters["search_stall_ms"] = bench::median(searchStall);
    state.counters["search_busiest_ms"] = bench::median(searchBusiest);
    state.counters["flip_ms"] = bench::median(flipMs);
    state.counters["export_ms"] = bench::median(exportMs);
    state.counters["export_stall_ms"] = bench::median(exportStall);
    state.counters["export_busiest_ms"] = bench::median(exportBusiest);
}
// The benchmark's own time column also includes building each World; the counters hold the
// measured steps.
BENCHMARK(BM_ReportTablePage)->Iterations(3)->Unit(benchmark::kMillisecond);

// The bare reference: the longest gap of an idle loop at this load.
void BM_BareLoop(benchmark::State& state) {
    std::vector<double> stall, busiest;
    for (auto _ : state) {
        const bench::LoopGaps idle = bench::idleLoopGaps(1000);
        stall.push_back(idle.worstMs);
        busiest.push_back(idle.busiestMs);
    }
    state.counters["idle_stall_ms"] = bench::median(stall);
    state.counters["idle_busiest_ms"] = bench::median(busiest);
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) { return korvanta::bench::runScreenBenchmarks(argc, argv); }
