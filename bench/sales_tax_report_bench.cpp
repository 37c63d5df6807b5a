// The sales tax report over a year of receipts (100,000 sales, 2,000 voided
// bills, 1,000 credit notes): the figures themselves, the page from open to
// its first painted cards, a search keystroke to its shown results, and the
// lines export of the year's tax receipts, each with the longest stall of
// the event loop meanwhile.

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
#include "app/features/admin/reports/sales_tax_receipt_list.h"
#include "app/features/admin/reports/sales_tax_report_page.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/sales_tax_report.h"
#include "bench/admin_bench_world.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

// A generated year of receipts is served from memory, first straight to SalesTaxBase and then
// through the report cells to the real page. The first two benchmarks separate the cost of
// building the base from that of filtering it. The page benchmarks build a World, push the page
// and pump the event loop until the list has filled; one waits for the receipts beforehand, the
// other leaves their loading inside the measurement. Within one page iteration the order matters:
// open, idle baseline, search, search cleared, export.
constexpr int kSales = 100'000;
const ReportPeriod kYear(QDate(2026, 1, 1), QDate(2026, 12, 31));

// Built once and shared read-only by all the benchmarks here. At 315 s apart, the 100,000 sales
// end on 31 December at 16:54:45 UTC, just inside kYear.
std::shared_ptr<const QList<Sale>> yearOfSales() {
    static const auto year = [] {
        auto list = std::make_shared<QList<Sale>>();
        list->reserve(kSales);
        const platform::DateTime start = platform::DateTime::utcOf(2026, 1, 1, 3, 0);
        for (int n = 0; n < kSales; ++n) {
            Sale s = bench::realisticSale(n);
            s.storeId = bench::kAdminShop;
            s.createdAt = start.addSecs(qint64(n) * 315);
            // The tax is the part contained in the total: a total of 107 holds 7, one of 214 holds
            // 14. It is set before the credit notes are turned negative, so that their tax changes
            // sign with the rest.
            s.vatAmount = s.total * 7 / 107;
            editLine(s.lines, 9, [&](CartLine& l) { l.vatExempt = true; });
            // The two cases cannot meet: a number that leaves 13 when divided by 100 leaves 13,
            // not 7, when divided by 50. That gives exactly 2,000 voided bills and 1,000 credit
            // notes.
            if (n % 50 == 7) {
                s.status = SaleStatus::voided;
                s.setCancelledAt(s.createdAt.addSecs(600));
                s.setCancelReason(QStringLiteral("ลูกค้าเปลี่ยนใจ"));
            } else if (n % 100 == 13) {
                auto info = std::make_shared<SaleReturnInfo>();
                info->sourceReceiptNo = QStringLiteral("20261214-01-000001");
                info->reason = QStringLiteral("สินค้าชำรุด");
                s.returnInfo = info;
                // Quantities, subtotal, total and tax change sign together; leaving one out would
                // make the credit note disagree with itself.
                negateQuantities(s.lines);
                s.subtotal = -s.subtotal;
                s.total = -s.total;
                s.vatAmount = -s.vatAmount;
            }
            list->append(s);
        }
        return std::shared_ptr<const QList<Sale>>(std::move(list));
    }();
    return year;
}

// Everything a change of the sales or the period costs.
void BM_TaxFigures(benchmark::State& state) {
    const auto year = std::make_shared<const SaleList>(*yearOfSales());
    for (auto _ : state) {
        // The base is built anew in each iteration, and the same list serves as both of its sales
        // arguments.
        const SalesTaxFigures f =
            SalesTaxBase::build(year, year, kYear, bench::kAdminShop)->figures(QString());
        benchmark::DoNotOptimize(f.receipts.size());
        state.counters["receipts"] = double(f.receipts.size());
    }
}
BENCHMARK(BM_TaxFigures)->Unit(benchmark::kMillisecond);

// A keystroke: the prepared year filtered by a rare and a common text.
void BM_TaxSearch(benchmark::State& state) {
    const auto year = std::make_shared<const SaleList>(*yearOfSales());
    // Built once outside the loop, so that only the filtering is timed.
    const auto base = SalesTaxBase::build(year, year, kYear, bench::kAdminShop);
    // Argument 0 is the rare text, a part of the reason that yearOfSales() puts on its 1,000
    // credit notes; argument 1 is the common one.
    const QString query = state.range(0) ? QStringLiteral("น้ำดื่ม") : QStringLiteral("ชำรุด");
    for (auto _ : state) {
        const SalesTaxFigures f = base->figures(query);
        benchmark::DoNotOptimize(f.receipts.size());
        state.counters["receipts"] = double(f.receipts.size());
    }
}
BENCHMARK(BM_TaxSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Saves where the benchmark says.
class SaveTo : public FileDialogs {
public:
    QString path;
    // Completes without showing a dialog, so the export never waits for a person. The path must be
    // set before the call.
    QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString) override {
        std::optional<QString> copy = path;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> openFile(QWidget*, QString, QString, QStringList) override {
        co_return std::nullopt;
    }
};

// The constructor only sets the cells and paints an empty window; it does not wait for receipts.
// Callers that want them loaded wait on loaded() themselves. The temporary folder goes with the
// World, and the exported file with it.
struct World {
    bench::AdminEngine engine;
    platform::Navigator* nav = nullptr;
    std::shared_ptr<SaveTo> dialogs = std::make_shared<SaveTo>();
    QTemporaryDir dir;

    World() {
        const auto year = yearOfSales();
        platform::ProviderContainer& cells = engine.ctx->providers();
        cells.set(reportPeriodProvider, kYear);
        // Returns the full year whatever shop or dates are asked for. The captured pointer keeps
        // the list alive for as long as the loader exists.
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([year](QString, std::optional<QDate>,
                                                std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      QList<Sale> copy = *year;
                      co_return copy;
                  }));
        dialogs->path = dir.filePath(QStringLiteral("out.csv"));
        installFileDialogs(*engine.ctx, dialogs);
        nav = new platform::Navigator(engine.window.get());
        nav->resize(1000, 800);
        nav->show();
        // The window's first paint (its backing store made) is not the page's.
        bench::runLoopFor(200);
    }
};

// The page pushed is the one on top, the page the bench names.
bool onTop(platform::Navigator* nav, QWidget* page) {
    // False when there is no page at all, or when the page has another object name than the one
    // benchmarked.
    platform::Route* top = nav->topPage();
    return top && top->widget() == page &&
           page->objectName() == QLatin1String("admin_sales_tax_report_page");
}

// Keeps the event loop turning until the condition holds, in slices of up to 5 ms. It has no time
// limit, so wait only for something already under way.
template <typename F>
void until(F done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The page draws on two sources, and both need a load time. The second cell is read only once the
// first has loaded.
bool loaded(platform::ProviderContainer& cells) {
    return cells.read(periodReportSalesSourceProvider).state().loadedAt.has_value() &&
           cells.read(reportSalesSourceProvider).state().loadedAt.has_value();
}

void BM_SalesTaxPage(benchmark::State& state) {
    std::vector<double> openMs, openStall, openCpu, idleStall, idleCpu, searchMs, searchStall,
        exportMs, exportStall;
    for (auto _ : state) {
        World w;
        platform::ProviderContainer& cells = w.engine.ctx->providers();
        // Waited for before the heartbeat and the timer start, so the opening time leaves out the
        // loading of receipts.
        until([&] { return loaded(cells); });

        bench::Heartbeat beat;
        QElapsedTimer t;
        t.start();
        auto* page = new AdminSalesTaxReportPage(*w.engine.ctx);
        w.nav->pushPage(page);
        if (!onTop(w.nav, page)) {
            state.SkipWithError("the sales tax page is not the page on top");
            break;
        }
        // The view is tested first, then the list's length: more than 50,000 rows shows that the
        // year has arrived and not just an empty page.
        until([&] { return page->view() && page->receiptList()->count() > kSales / 2; });
        page->repaint();
        openMs.push_back(double(t.nsecsElapsed()) / 1e6);
        openStall.push_back(beat.worstMs());
        openCpu.push_back(beat.busiestMs());
        const bench::LoopGaps idle = bench::idleLoopGaps(500);
        idleStall.push_back(idle.worstMs);
        idleCpu.push_back(idle.busiestMs);

        bench::Heartbeat searchBeat;
        t.restart();
        // Taken before the text is set. The results count as shown when the page has another view
        // than this one, whatever number of receipts it found.
        const auto before = page->view();
        page->searchField()->setText(QStringLiteral("ชำรุด"));
        until([&] { return page->view() != before; });
        page->repaint();
        searchMs.push_back(double(t.nsecsElapsed()) / 1e6);
        searchStall.push_back(searchBeat.worstMs());
        state.counters["found"] = double(page->receiptList()->count());
        // The search is undone outside its own timing, and the full list awaited, so that the
        // export does not start while a filter is still being lifted. The count of found receipts
        // had to be read before this.
        page->searchField()->clear();
        until([&] { return page->receiptList()->count() > kSales / 2; });

        // The choice page answers "lines" as soon as it is up.
        bench::Heartbeat exportBeat;
        t.restart();
        bool done = false;
        // The export's task and the flag are passed in as parameters, which the coroutine keeps in
        // its frame after the lambda object is gone. exportTax() is called to make the argument,
        // so the timer has to be restarted before this line.
        auto run = [](QCoro::Task<void> task, bool& d) -> QCoro::Task<void> {
            co_await std::move(task);
            d = true;
        }(page->exportTax(), done);
        // Polls until the route on top contains the row for the lines export, then closes that
        // route with the answer directly instead of clicking. After the close the row is only
        // compared with null, never used.
        until([&] {
            platform::Route* r = w.nav->currentRoute();
            QWidget* row =
                r && r->widget()
                    ? r->widget()->findChild<QWidget*>(QStringLiteral("tax_export_lines"))
                    : nullptr;
            if (row) r->close(platform::RouteResult(QStringLiteral("lines")));
            return row != nullptr;
        });
        until([&] { return done; });
        exportMs.push_back(double(t.nsecsElapsed()) / 1e6);
        exportStall.push_back(exportBeat.worstMs());
        // Read while the World, and with it the temporary folder, still exists.
        state.counters["csv_mb"] = double(QFile(w.dialogs->path).size()) / 1e6;
    }
    platform::waitForWorkers();
    state.counters["open_ms"] = bench::median(openMs);
    state.counters["open_stall_ms"] = bench::median(openStall);
    state.counters["open_busiest_cpu_ms"] = bench::median(openCpu);
    state.counters["idle_stall_ms"] = bench::median(idleStall);
    state.counters["idle_busiest_cpu_ms"] = bench::median(idleCpu);
    state.counters["search_ms"] = bench::median(searchMs);
    state.counters["search_stall_ms"] = bench::median(searchStall);
    state.counters["lines_export_ms"] = bench::median(exportMs);
    state.counters["lines_export_stall_ms"] = bench::median(exportStall);
}
// The library's time also covers building the World and the idle wait, so read the counters
// instead.
BENCHMARK(BM_SalesTaxPage)->Iterations(3)->Unit(benchmark::kMillisecond);

// The first open of the page: both lists' receipts load and merge, and the
// tax base is built, while the loop is watched; the bare loop of the same
// run beside it.
void BM_SalesTaxFirstOpen(benchmark::State& state) {
    bench::PageOpens opens;
    for (auto _ : state) {
        // Its receipts are deliberately not waited for, as their loading belongs to what is
        // measured.
        World w;
        bool named = false;
        opens.measure([&] {
            auto* page = new AdminSalesTaxReportPage(*w.engine.ctx);
            w.nav->pushPage(page);
            named = onTop(w.nav, page);
            until([&] { return page->view() && page->receiptList()->count() > kSales / 2; });
            page->repaint();
        });
        // Lets the pool finish before the World is destroyed and the next iteration begins.
        platform::waitForWorkers();
        if (!named) {
            state.SkipWithError("the sales tax page is not the page on top");
            break;
        }
    }
    opens.report(state);
}
BENCHMARK(BM_SalesTaxFirstOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) { return korvanta::bench::runScreenBenchmarks(argc, argv); }
