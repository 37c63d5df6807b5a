// The sales overview over a year (100,000 sales, 100,000 products, 20,000
// members): the figures as the worker computes them, opening the page to its
// first figures with the longest stall of the event loop, a frame of the
// 365-bucket chart and of a sideways scroll of a three-year all-time chart,
// and the lines export of the year (≈ 1,000,000 rows) with its stall and the
// extra memory it took at its peak.

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/core/report_period.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/fonts.h"
#include "app/features/admin/reports/admin_sales_overview_page.h"
#include "app/features/admin/reports/charts/sales_bar_chart.h"
#include "app/services/members/member_cells.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/sales_overview.h"
#include "bench/admin_bench_world.h"
#include "bench/bench_memory.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

// One made-up year of sales, built once, feeds the figures and page benchmarks; the two chart
// benchmarks draw generated bars and need no World. World fills the cells first, with a loader
// that answers from that year, and only then makes the navigator, so a page pushed later finds its
// data in place. The page benchmarks pump the event loop by hand through until() while a heartbeat
// or PageOpens watches it for gaps. The export runs through the page's own coroutine, with SaveTo
// answering instead of a file dialog, and the results land in the benchmark counters.
constexpr int kSales = 100'000;
constexpr int kProducts = 100'000;
constexpr int kMembers = 20'000;

// 2 % voided, 1 % credit notes, every 20th with a top-up beside its goods.
std::shared_ptr<const QList<Sale>> yearOfSales() {
    // Built on the first call and shared, read-only, by later ones, so its cost stays out of the
    // timed loops. Sales are 315 s apart: the last one, 99,999 × 315 s after 1 January 03:00 UTC,
    // falls on 31 December at 16:54:45 UTC. A larger count or step would spill into 2027 and out
    // of the period.
    static const auto year = [] {
        auto list = std::make_shared<QList<Sale>>();
        list->reserve(kSales);
        const platform::DateTime start = platform::DateTime::utcOf(2026, 1, 1, 3, 0);
        for (int i = 0; i < kSales; ++i) {
            Sale s = bench::realisticSale(i);
            s.storeId = bench::kAdminShop;
            s.createdAt = start.addSecs(qint64(i) * 315);
            QList<CartLine> lines = s.lines.toList();
            for (CartLine& l : lines) {
                l.productId = QStringLiteral("p_%1").arg(
                    (i * 10 + int(&l - lines.data())) % kProducts, 6, 10, QLatin1Char('0'));
                if (i % 3 == 0) l.unitCost = 0;  // costed from the catalog or the estimate
            }
            s.lines = lines;
            // Added after the product ids were rewritten, so the service keeps its own id. Total
            // and first payment grow together to stay equal. These sale numbers end in 5, the
            // voided ones in 7 and the credit notes in 3, so no sale is two of these at once.
            if (i % 20 == 5) {
                CartLine topUp;
                topUp.lineId = QStringLiteral("svc_%1").arg(i);
                topUp.productId = QStringLiteral("svc_topup_ais");
                topUp.name = QStringLiteral("เติมเงิน AIS");
                topUp.unitPrice = 100;
                topUp.qty = 1;
                s.lines.append(topUp);
                s.total += 100;
                s.payments[0].amount = s.total;
            }
            if (i % 50 == 7) {
                s.status = SaleStatus::voided;
            } else if (i % 100 == 13) {
                // A credit note is the same sale with quantities, total and payment turned
                // negative. Only its first line is named for restocking.
                auto info = std::make_shared<SaleReturnInfo>();
                info->restockLineIds = {s.lines[0].lineId};
                s.returnInfo = info;
                negateQuantities(s.lines);
                s.total = -s.total;
                s.payments[0].amount = s.total;
            }
            list->append(s);
        }
        return std::shared_ptr<const QList<Sale>>(std::move(list));
    }();
    return year;
}

QList<Product> costedCatalog() {
    QList<Product> products = bench::adminCatalog(kProducts);
    // Every fourth product has no cost, the others 6.5 to 15.5: index 7 costs 13.5, index 8 costs
    // 0. Sale lines without a unit cost therefore meet both a catalog cost and a missing one.
    for (int i = 0; i < products.size(); ++i) products[i].cost = i % 4 ? 6.5 + i % 10 : 0;
    return products;
}

QList<Member> members() {
    QList<Member> out;
    out.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        Member m;
        m.id = QStringLiteral("m_%1").arg(i);
        // Padding to eight digits keeps the numbers distinct and ten digits long: member 42 gets
        // 0800000042.
        m.phone = QStringLiteral("08%1").arg(i, 8, 10, QLatin1Char('0'));
        m.name = QStringLiteral("คุณสมาชิก %1").arg(i);
        // One member in seven has a balance, never a whole number: member 700 gets 700 % 500 + 0.5
        // = 200.5.
        m.creditBalance = i % 7 == 0 ? (i % 500) + 0.5 : 0;
        out.append(m);
    }
    return out;
}

class SaveTo : public FileDialogs {
public:
    QString path;
    // Answers at once with the path, without showing anything, so an export can run unattended.
    // The path is read at the time of the call and must be set before it.
    QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString) override {
        std::optional<QString> copy = path;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> openFile(QWidget*, QString, QString, QStringList) override {
        co_return std::nullopt;
    }
};

// The page pushed is the one on top, the page the bench names.
bool onTop(platform::Navigator* nav, QWidget* page) {
    // An empty navigator counts as a mismatch. Both the widget itself and its object name must
    // agree, so a renamed page stops the benchmark instead of being timed under the old name.
    platform::Route* top = nav->topPage();
    return top && top->widget() == page &&
           page->objectName() == QLatin1String("admin_sales_overview_page");
}

// Pumps events in slices of up to 5 ms and tests the condition before each one. There is no time
// limit, so the condition must be one that the running work is bound to make true.
template <typename F>
void until(F done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_FiguresOfAYear(benchmark::State& state) {
    // All inputs are prepared before the loop, so that only the computation is timed. The clock is
    // set past the year's last sale.
    SalesOverviewInputs in;
    in.sales = *yearOfSales();
    in.period = ReportPeriod::year(QDate(2026, 1, 1));
    in.costs = productCostsOf(costedCatalog());
    in.approxCostPercent = 70;
    in.members = members();
    in.now = platform::DateTime::utcOf(2027, 1, 1);
    for (auto _ : state) {
        const SalesOverviewFigures f = salesOverviewFigures(in);
        // Using the results keeps the compiler from dropping the computation.
        benchmark::DoNotOptimize(f.sales + f.cost);
        state.counters["bills"] = f.bills;
    }
}
BENCHMARK(BM_FiguresOfAYear)->Iterations(3)->Unit(benchmark::kMillisecond);

// Declared first, the engine is destroyed last, after the dialogs and the temporary folder. The
// navigator is made on the engine's window, and nothing here deletes it. The folder is removed
// with the World, so the exported file must be measured before that.
struct World {
    bench::AdminEngine engine;
    platform::Navigator* nav = nullptr;
    std::shared_ptr<SaveTo> dialogs = std::make_shared<SaveTo>();
    QTemporaryDir dir;

    // loaded: the period's receipts are in before the page opens.
    explicit World(bool loaded = true) {
        const auto year = yearOfSales();
        platform::ProviderContainer& cells = engine.ctx->providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        // The index is bound to the shop, then filled, and touchCatalog comes last, so that
        // whatever reacts to it finds the new products.
        index.bindStore(bench::kAdminShop);
        index.replaceAll(costedCatalog());
        touchCatalog(cells);
        cells.set(membersProvider, members());
        cells.set(reportPeriodProvider, ReportPeriod::year(QDate(2026, 1, 1)));
        // The loader ignores the shop and the dates and hands back the whole year. It holds its
        // own reference to the list, and returning a QList shares the data, so no 100,000 sales
        // are copied here.
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([year](QString, std::optional<QDate>,
                                                std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      QList<Sale> copy = *year;
                      co_return copy;
                  }));
        dialogs->path = dir.filePath(QStringLiteral("lines.csv"));
        installFileDialogs(*engine.ctx, dialogs);
        nav = new platform::Navigator(engine.window.get());
        nav->resize(1000, 800);
        nav->show();
        // The window's first paint (its backing store made) is not the page's.
        bench::runLoopFor(200);
        // The first-open benchmark stops here, so that loading the receipts falls inside its
        // measurement.
        if (!loaded) return;
        until([&] {
            return cells.read(periodReportSalesSourceProvider).state().loadedAt.has_value();
        });
    }
};

// The first open of the page: its receipts load, merge and make the figures
// while the loop is watched; the bare loop of the same run beside it.
void BM_OverviewFirstOpen(benchmark::State& state) {
    bench::PageOpens opens;
    for (auto _ : state) {
        // A fresh World for each iteration, as a second page in the same one would find the
        // receipts already loaded.
        World w(false);
        bool named = false;
        opens.measure([&] {
            auto* page = new AdminSalesOverviewPage(*w.engine.ctx);
            w.nav->pushPage(page);
            named = onTop(w.nav, page);
            // A view may exist before the receipts are in, so its bills are checked too. Half the
            // sales is a mark well above an empty view and well below the 97,000 that are neither
            // voided nor credit notes.
            until([&] { return page->view() && page->view()->figures.bills > kSales / 2; });
            // repaint() paints before it returns, which puts the first paint inside the
            // measurement; update() would only queue it.
            page->repaint();
        });
        // Work left on the pool is finished before this World goes, so it cannot run into the next
        // iteration.
        platform::waitForWorkers();
        // Checked out here because the loop cannot be left from inside the lambda.
        if (!named) {
            state.SkipWithError("the sales overview page is not the page on top");
            break;
        }
    }
    opens.report(state);
}
BENCHMARK(BM_OverviewFirstOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OverviewPage(benchmark::State& state) {
    std::vector<double> openMs, openStall, openCpu, idleStall, idleCpu, exportMs, exportStall,
        exportStallCpu, exportCpu, peakMb;
    for (auto _ : state) {
        World w;
        // Started before the page is constructed, so that a stall in its constructor counts as
        // well.
        bench::Heartbeat beat;
        QElapsedTimer t;
        t.start();
        auto* page = new AdminSalesOverviewPage(*w.engine.ctx);
        w.nav->pushPage(page);
        if (!onTop(w.nav, page)) {
            state.SkipWithError("the sales overview page is not the page on top");
            break;
        }
        until([&] { return page->view() && page->view()->figures.bills > kSales / 2; });
        page->repaint();
        openMs.push_back(double(t.nsecsElapsed()) / 1e6);
        openStall.push_back(beat.worstMs());
        openCpu.push_back(beat.busiestMs());
        // The gaps of an idle loop on the same machine, as a baseline: a page stall near this
        // value is noise.
        const bench::LoopGaps idle = bench::idleLoopGaps(500);
        idleStall.push_back(idle.worstMs);
        idleCpu.push_back(idle.busiestMs);

        // The lines of the year, chosen on the selection page.
        platform::Route* top = w.nav->topPage();
        const double before = bench::residentMb();
        double peak = before;
        // A new heartbeat, so that the stalls of opening the page do not count towards the export.
        bench::Heartbeat exportBeat;
        t.restart();
        bool done = false;
        // The page and the flag are parameters, not captures: a coroutine keeps its parameters in
        // its own frame, while captures live in the lambda object. The flag is held by reference
        // and outlives the run, as the code below waits for it.
        auto run = [](AdminSalesOverviewPage* p, bool& d) -> QCoro::Task<void> {
            co_await p->exportSales();
            d = true;
        };
        auto task = run(page, done);
        // The export first pushes its selection page. Only when the top route has changed can the
        // button be looked up there.
        until([&] { return w.nav->topPage() != top; });
        w.nav->topPage()
            ->widget()
            ->findChild<QAbstractButton*>(QStringLiteral("overview_export_lines"))
            ->click();
        // Memory is sampled between slices of the event loop, also on the last pass. The peak
        // starts at the value before the export, so the difference is never negative.
        until([&] {
            peak = std::max(peak, bench::residentMb());
            return done;
        });
        exportMs.push_back(double(t.nsecsElapsed()) / 1e6);
        exportStall.push_back(exportBeat.worstMs());
        exportStallCpu.push_back(exportBeat.worstCpuMs());
        exportCpu.push_back(exportBeat.busiestMs());
        peakMb.push_back(peak - before);
        state.counters["csv_mb"] = double(QFile(w.dialogs->path).size()) / 1e6;
    }
    platform::waitForWorkers();
    state.counters["open_ms"] = bench::median(openMs);
    state.counters["open_stall_ms"] = bench::median(openStall);
    state.counters["open_busiest_cpu_ms"] = bench::median(openCpu);
    state.counters["idle_stall_ms"] = bench::median(idleStall);
    state.counters["idle_busiest_cpu_ms"] = bench::median(idleCpu);
    state.counters["export_ms"] = bench::median(exportMs);
    state.counters["export_stall_ms"] = bench::median(exportStall);
    state.counters["export_stall_cpu_ms"] = bench::median(exportStallCpu);
    state.counters["export_busiest_cpu_ms"] = bench::median(exportCpu);
    state.counters["export_peak_extra_mb"] = bench::median(peakMb);
}
// Building the World is inside the library's own timing, so the counters are the figures to read
// here, not the time column.
BENCHMARK(BM_OverviewPage)->Iterations(2)->Unit(benchmark::kMillisecond);

// Every ninth bar is zero and the others lie between 1,000 and 5,999: bar 200 is 1000 + 7400 %
// 5000 = 3400, labelled 5/8. Months have 28 days here, so the labels repeat after 336 bars.
SalesBarData bars(int n) {
    SalesBarData d;
    for (int i = 0; i < n; ++i) {
        d.values.append(i % 9 == 0 ? 0 : 1000 + (i * 37) % 5000);
        d.labels.append(QStringLiteral("%1/%2").arg(i % 28 + 1).arg(i / 28 % 12 + 1));
        d.subLabels.append(QStringLiteral("Mon"));
    }
    return d;
}

// One frame of the chart's view at 1000 px.
void BM_PaintYearChart(benchmark::State& state) {
    SalesBarChart chart;
    chart.resize(1000, chart.height());
    chart.setData(bars(365));
    chart.show();
    // Made after the resize, so that it has the size of the view and not of the much wider canvas.
    QImage frame(chart.size(), QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        bench::paintFrame(&chart, frame);
        samples.stop();
    }
    samples.report(state);
    state.counters["content_px"] = chart.canvas()->width();
}
BENCHMARK(BM_PaintYearChart)->Unit(benchmark::kMillisecond);

// Three years of days, scrolled sideways a bucket a frame.
void BM_ScrollAllTimeChart(benchmark::State& state) {
    SalesBarChart chart;
    chart.resize(1000, chart.height());
    chart.setData(bars(3 * 365));
    chart.show();
    QImage frame(chart.size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = chart.horizontalScrollBar();
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        // The step is part of the sample. The position wraps at the end: with a maximum of 1,000
        // and a step of 40, 980 goes to 20. The lower bound of 1 avoids a division by zero when
        // there is nothing to scroll.
        bar->setValue((bar->value() + kChartPointWidth) % std::max(1, bar->maximum()));
        bench::paintFrame(&chart, frame);
        samples.stop();
    }
    samples.report(state);
    state.counters["content_px"] = chart.canvas()->width();
}
BENCHMARK(BM_ScrollAllTimeChart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) { return korvanta::bench::runScreenBenchmarks(argc, argv); }
