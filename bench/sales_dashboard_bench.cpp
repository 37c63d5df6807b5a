// The sales dashboard over a year window (100,000 sales of 10 lines, a
// catalog of 100,000 products): the figures on the calling thread (a
// worker's share); opening the year to its painted figures with the longest
// stall of the event loop while the window loads and, apart, from the
// loaded receipts to the painted figures; switching bars and line; painting a
// 365-point daily chart; and the memory the window's sales take beside the
// report period's source holding the same year.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <memory>
#include <vector>

#include "app/core/report_period.h"
#include "app/features/admin/reports/charts/chart_side_scroll.h"
#include "app/features/admin/reports/shop_sales_dashboard.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/sales_dashboard.h"
#include "bench/admin_bench_world.h"
#include "bench/bench_catalog.h"
#include "bench/bench_memory.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"

namespace korvanta {
namespace {

constexpr int kSales = 100'000;
constexpr int kProducts = 100'000;

// Made once and handed out as a pointer to const, so the benchmarks and the loader share one year
// that none of them may change.
std::shared_ptr<const QList<Sale>> yearOfSales() {
    static const auto year = [] {
        auto list = std::make_shared<QList<Sale>>();
        list->reserve(kSales);
        // Shop midnight of 1 January 2025, spread over the year.
        const platform::DateTime start = platform::DateTime::utcOf(2024, 12, 31, 17, 0);
        for (int i = 0; i < kSales; ++i) {
            Sale s = bench::realisticSale(i);
            s.storeId = bench::kAdminShop;
            // From shop midnight the last sale lands on 31 December 2025 at 13:54:45 shop time, so
            // all 365 days of the year have sales.
            s.createdAt = start.addSecs(qint64(i) * 315);
            QList<CartLine> lines = s.lines.toList();
            for (int l = 0; l < lines.size(); ++l)
                lines[l].productId = QStringLiteral("prod_%1").arg((i * 10 + l) % kProducts);
            s.lines = lines;
            list->append(s);
        }
        return std::shared_ptr<const QList<Sale>>(std::move(list));
    }();
    return year;
}

QList<Product> catalog() {
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("prod_%1").arg(i);
        p.storeId = bench::kAdminShop;
        p.name = QStringLiteral("สินค้าทดสอบ %1").arg(i);
        p.price = 20;
        // Every third product costs 0 and the others 11 against a price of 20, so the figures meet
        // both zero and real costs.
        p.cost = i % 3 == 0 ? 0 : 11;
        p.categoryId = QStringLiteral("cat_%1").arg(i % 40);
        out.append(p);
    }
    return out;
}

const ReportPeriod kYear = ReportPeriod::year(QDate(2025, 1, 1));

// The condition is tested before the first turn, so one that already holds returns at once. There
// is no time limit: a condition that never comes true keeps the benchmark here for good.
template <typename F>
void until(F done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_FiguresOnAWorker(benchmark::State& state) {
    const SaleList year(*yearOfSales());
    const DashboardChartPeriod period = DashboardChartPeriod::fromCalendar(kYear);
    SalesDashboardInputs in;
    in.start = period.start();
    in.endExclusive = period.endExclusive();
    // Now is put at the end of the period, so the whole year counts as past whatever day the
    // benchmark runs.
    in.now = period.endExclusive();
    in.products = catalog();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        SalesDashboardFigures f = salesDashboardFigures(year, in);
        SalesDashboardChart c = salesDashboardChart(period, year, in.now);
        // This clock stops before the two results are destroyed at the end of the pass; the
        // benchmark's own time includes that.
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(c);
        state.counters["bills"] = double(f.bills);
        state.counters["points"] = double(c.totals.size());
    }
    state.counters["figures_ms"] = bench::median(ms);
}
BENCHMARK(BM_FiguresOnAWorker)->Iterations(3)->Unit(benchmark::kMillisecond);

// One frame of the chart's visible stretch.
double paintFrame(ChartSideScroll* scroll) {
    QElapsedTimer t;
    t.start();
    // repaint() paints before it returns, where update() would only queue the paint and leave it
    // out of the measured time.
    scroll->viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_DashboardYear(benchmark::State& state) {
    std::vector<double> openMs, loadStall, openStall, openCpu, idleStall, idleCpu, pageFrame,
        switchMs, barsPaint, linePaint, scrolledPaint;
    for (auto _ : state) {
        // A new engine for each pass, so no pass finds the year already loaded by the one before.
        bench::AdminEngine engine;
        platform::ProviderContainer& cells = engine.ctx->providers();
        const auto year = yearOfSales();
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([year](QString, std::optional<QDate>,
                                                std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      // The loader ignores the dates asked for and answers with the whole year.
                      // Copying a QList shares its storage until one side changes it, so the copy
                      // itself is cheap.
                      QList<Sale> copy = *year;
                      co_return copy;
                  }));
        bench::installCatalog(cells, bench::kAdminShop, catalog());
        engine.window->resize(1280, 2000);

        const double before = bench::residentMb();
        auto* dash = new ShopSalesDashboard(*engine.ctx, engine.window.get());
        dash->resize(1240, 1900);
        dash->show();
        // The dashboard's first view is awaited here, so that its cost does not fall into the
        // stalls measured from setPeriod on.
        until([&] { return dash->view() != nullptr; });

        bench::Heartbeat beat;
        QElapsedTimer t;
        t.start();
        dash->setPeriod(kYear);
        until(
            [&] { return cells.read(dashboardSalesSourceProvider).state().loadedAt.has_value(); });
        loadStall.push_back(beat.worstMs());
        // From the loaded receipts: the merge, the figures and their painting.
        bench::Heartbeat figuresBeat;
        // A view was already there before the period changed, so its presence alone proves
        // nothing; the wait is for one that has bills.
        until([&] { return dash->view() && dash->view()->figures.bills > 0; });
        openStall.push_back(figuresBeat.worstMs());
        openCpu.push_back(figuresBeat.busiestMs());
        QElapsedTimer frame;
        frame.start();
        dash->repaint();
        pageFrame.push_back(double(frame.nsecsElapsed()) / 1e6);
        // Read after the repaint, so open_ms runs from setPeriod through the load and the figures
        // to the painted page.
        openMs.push_back(double(t.nsecsElapsed()) / 1e6);
        state.counters["window_mb"] = bench::residentMb() - before;
        // The gaps of a loop with nothing asked of it for 500 ms, as a base to hold the stalls
        // above against.
        const bench::LoopGaps idle = bench::idleLoopGaps(500);
        idleStall.push_back(idle.worstMs);
        idleCpu.push_back(idle.busiestMs);

        // The same year held by the report period's source.
        const double beforePeriod = bench::residentMb();
        cells.set(reportPeriodProvider, kYear);
        // Owner of the two empty watches below. Declared after the engine, it is destroyed before
        // it at the end of the pass.
        QObject keeper;
        cells.watch(periodReportSalesSourceProvider, &keeper, [] {});
        cells.watch(periodReportSalesProvider, &keeper, [] {});
        ReportSalesList& periodList = cells.read(periodReportSalesProvider);
        until([&] {
            periodList.request();
            // A list that is not computing may simply not have begun, so its size is checked as
            // well, and each turn requests it again.
            return cells.read(periodReportSalesSourceProvider).state().loadedAt.has_value() &&
                   !periodList.computing() && periodList.value()->size() > 0;
        });
        state.counters["period_mb"] = bench::residentMb() - beforePeriod;

        // A daily range of 365 days (a whole calendar year would chart by month);
        // the year's sales fill 364 of them.
        dash->setPeriod(ReportPeriod(QDate(2025, 1, 2), QDate(2026, 1, 1)));
        // The view of the whole year, charted by month, has far fewer points, so 364 or more shows
        // that the daily chart has replaced it.
        until([&] {
            return cells.read(dashboardSalesSourceProvider).state().loadedAt.has_value() &&
                   dash->view() && dash->view()->chart.totals.size() >= 364;
        });
        state.counters["points"] = double(dash->view()->chart.totals.size());
        // Handles what the new chart has queued, so that the timed frame after it is only a frame.
        QApplication::processEvents();
        barsPaint.push_back(paintFrame(dash->chartScroll()));
        // Ends on bars again and gives two samples a pass, so switch_ms is the median of six where
        // the other medians have three.
        for (SalesChartStyle style : {SalesChartStyle::line, SalesChartStyle::bars}) {
            t.restart();
            dash->setStyle(style);
            QApplication::processEvents();
            paintFrame(dash->chartScroll());
            switchMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        dash->setStyle(SalesChartStyle::line);
        QApplication::processEvents();
        linePaint.push_back(paintFrame(dash->chartScroll()));
        QScrollBar* bar = dash->chartScroll()->horizontalScrollBar();
        // Half of the bar's range shows the middle of the year; were the chart no wider than its
        // viewport, the maximum would be 0 and nothing would move.
        bar->setValue(bar->maximum() / 2);
        scrolledPaint.push_back(paintFrame(dash->chartScroll()));
        state.counters["chart_px"] = double(dash->chartScroll()->chart()->width());
        delete dash;
        // Waits with the engine still alive, so that no worker is left running when the engine
        // goes at the end of the pass.
        platform::waitForWorkers();
    }
    // Timings are medians over the passes, while the counters set inside the loop, such as
    // window_mb, keep the value of the last pass.
    state.counters["open_ms"] = bench::median(openMs);
    state.counters["load_stall_ms"] = bench::median(loadStall);
    state.counters["figures_stall_ms"] = bench::median(openStall);
    state.counters["figures_busiest_cpu_ms"] = bench::median(openCpu);
    state.counters["idle_stall_ms"] = bench::median(idleStall);
    state.counters["idle_busiest_cpu_ms"] = bench::median(idleCpu);
    state.counters["page_frame_ms"] = bench::median(pageFrame);
    state.counters["switch_ms"] = bench::median(switchMs);
    state.counters["bars_frame_ms"] = bench::median(barsPaint);
    state.counters["line_frame_ms"] = bench::median(linePaint);
    state.counters["scrolled_frame_ms"] = bench::median(scrolledPaint);
}
BENCHMARK(BM_DashboardYear)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) { return korvanta::bench::runScreenBenchmarks(argc, argv); }
