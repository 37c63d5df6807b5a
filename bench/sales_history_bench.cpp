// The sales history over 100,000 stored sales of one shop across a year
// (300 on the day shown), at 1000 × 800: the first frame once the list is
// ready; a keystroke in the search on the one-day period and on all time
// with a text matching 1 %; the first keystroke after a sale at the till
// made a new revision of the list, with the event loop's longest gap and
// its CPU; a kind switch on both; scrolling all 100,000 rows; and the
// memory the page adds over the list.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

#include "admin_bench_world.h"
#include "app/features/till/history/sale_history_model.h"
#include "app/features/till/history/sales_history_page.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "bench_history.h"
#include "bench_loop.h"
#include "bench_memory.h"
#include "bench_sales.h"

using namespace korvanta;

namespace {

constexpr int kSales = 100000;
constexpr int kOnTheDay = 300;
constexpr int kVariants = 16;

// Bills share their lines as a real history shares its products.
QList<Sale> yearOfSales(const platform::DateTime& dayStart) {
    QList<QList<CartLine>> lineSets;
    for (int v = 0; v < kVariants; ++v) {
        QList<CartLine> lines = bench::realisticSale(v).lines.toList();
        for (CartLine& l : lines) l.name += QStringLiteral(" ชุด %1").arg(v);
        lineSets.append(lines);
    }
    const Sale base = bench::realisticSale(0);
    const QString regular = QStringLiteral("คุณสมชาย ใจดีมาก");
    const QString marked = QStringLiteral("คุณมานี มีนา");
    QList<Sale> out;
    out.reserve(kSales);
    for (int i = 0; i < kSales; ++i) {
        Sale s = base;
        s.id = QStringLiteral("sale_%1").arg(i);
        s.receiptNo = QStringLiteral("R%1").arg(i, 7, 10, QLatin1Char('0'));
        s.lines = lineSets.at(i % kVariants);
        s.memberName = i % 100 == 0 ? marked : regular;
        s.total = 100 + i % 500;
        if (i % 97 == 0) s.status = SaleStatus::voided;
        if (i < kOnTheDay) {
            s.createdAt = dayStart.addSecs(i * 60);
        } else {
            const qint64 daysBack = 1 + qint64(i - kOnTheDay) * 364 / (kSales - kOnTheDay);
            s.createdAt = dayStart.addSecs(-daysBack * 86400 + (i * 37) % 86000);
        }
        out.append(std::move(s));
    }
    return out;
}

struct World : bench::AdminEngine {
    QDate today;
    double listMb = 0;
    int tillSales = 0;

    World() {
        platform::ProviderContainer& cells = ctx->providers();
        today = reportShopDay(ctx->clock().now());
        {
            // The rows as the till keeps them, 1,000 to a commit.
            platform::PreferenceStore prefs(backing);
            const QString collection = QString::fromLatin1(kSaleHistoryCollection);
            platform::PreferenceBatch batch;
            const QList<Sale> sales = yearOfSales(*ReportPeriod(today, today).startInstant());
            for (qsizetype i = 0; i < sales.size(); ++i) {
                batch.upsertRow(collection, saleRowKeyText(saleKeyOf(sales.at(i))),
                                platform::jsonDump(sales.at(i).toJson()));
                if (i % 1000 == 999 || i == sales.size() - 1) {
                    bench::runToEnd(prefs.commit(std::move(batch)));
                    batch = platform::PreferenceBatch();
                }
            }
        }
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([](QString, std::optional<QDate>,
                                            std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      co_return QList<Sale>();
                  }));
        bench::drive(cells.read(saleQueueProvider).hydrate(bench::kAdminShop));
        settleList(kSales);
        listMb = bench::residentMb();
    }
    // A sale at the till, newest of all.
    void sellAtTill() {
        Sale s = bench::realisticSale(kSales + tillSales);
        s.id = QStringLiteral("till_%1").arg(tillSales);
        s.receiptNo = QStringLiteral("T%1").arg(tillSales, 7, 10, QLatin1Char('0'));
        s.createdAt = ctx->clock().now().addSecs(-600).addMillis(tillSales);
        ++tillSales;
        bench::drive(ctx->providers().read(saleQueueProvider).enqueue(s));
    }
    ReportSalesList& list() { return ctx->providers().read(reportSalesProvider); }
    // Until the source has loaded and the merged list holds size sales.
    void settleList(qsizetype size = -1) {
        ReportSalesSource& source = ctx->providers().read(reportSalesSourceProvider);
        if (size < 0) size = kSales + tillSales;
        for (;;) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            list().request();
            if (!source.state().loading && !list().computing() && !list().isStale() &&
                list().value()->size() == size)
                return;
        }
    }
    SalesHistoryPage* openPage() {
        auto* page = new SalesHistoryPage(*ctx, window.get());
        page->setGeometry(0, 0, 1000, 800);
        page->show();
        return page;
    }
    // A page past its own first pull and the merge it brings.
    SalesHistoryPage* settledPage() {
        SalesHistoryPage* page = openPage();
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
        settleList();
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return page;
    }
};

World& world() { return bench::world<World>(); }

// Until the shown bills answer the search: the loop sleeps between events
// as the application's does (a spinning wait would take a core from the
// page's filter on two cores), woken at least every millisecond.
void waitForAnswer(SalesHistoryPage* page) {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (page->searching())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void finish(SalesHistoryPage* page) {
    delete page;
    QApplication::processEvents();
}

void BM_FirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        SalesHistoryPage* page = w.openPage();
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        finish(page);
        state.ResumeTiming();
    }
    state.counters["sales"] = kSales;
    samples.report(state);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

// Types "มานี" and takes it back one letter at a time, painting each frame.
void keystrokes(benchmark::State& state, bool allTime) {
    World& w = world();
    SalesHistoryPage* page = w.settledPage();
    if (allTime) page->setPeriod(ReportPeriod::allTime());
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("history-search"));
    const QString word = QStringLiteral("มานี");
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int n = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        const int k = 1 + n++ % (2 * int(word.size()) - 1);
        const int len = k <= word.size() ? k : int(2 * word.size()) - k;
        samples.start();
        field->setText(word.left(len));
        waitForAnswer(page);
        bench::paintFrame(page, frame);
        samples.stop();
        shown = page->bills()->bills()->rowCount();
    }
    state.counters["shown"] = double(shown);
    samples.report(state);
    finish(page);
}

void BM_KeystrokeOneDay(benchmark::State& state) { keystrokes(state, false); }
BENCHMARK(BM_KeystrokeOneDay)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_KeystrokeAllTime(benchmark::State& state) { keystrokes(state, true); }
BENCHMARK(BM_KeystrokeAllTime)->Unit(benchmark::kMillisecond)->Iterations(40);

// A sale at the till makes a new revision of the list; once the shown page
// has it (and nothing of the page is out), the first keystroke, to the
// painted frame of its answer. The loop's longest gap
// and its CPU count from the keystroke.
void BM_FirstKeystrokeAfterNewRevision(benchmark::State& state) {
    World& w = world();
    SalesHistoryPage* page = w.settledPage();
    page->setPeriod(ReportPeriod::allTime());
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("history-search"));
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    std::vector<double> gaps, gapCpu, busiest;
    int n = 0;
    int olderRevision = 0;
    for (auto _ : state) {
        state.PauseTiming();
        field->setText(QString());
        while (page->refreshing()) QApplication::processEvents(QEventLoop::AllEvents, 1);
        const quint64 before = w.list().revision();
        w.sellAtTill();
        QElapsedTimer waited;
        waited.start();
        while ((w.list().revision() == before || w.list().computing()) &&
               waited.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            w.list().request();
        }
        // The page's own rebuild for the revision, queued on the loop.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        state.ResumeTiming();
        bench::Heartbeat beat;
        samples.start();
        field->setText(n++ % 2 ? QStringLiteral("มานี") : QStringLiteral("มา"));
        waitForAnswer(page);
        bench::paintFrame(page, frame);
        samples.stop();
        // The frame answers the search over an older revision while the
        // newer one's filter is still out.
        if (page->refreshing()) ++olderRevision;
        gaps.push_back(beat.worstMs());
        gapCpu.push_back(beat.worstCpuMs());
        busiest.push_back(beat.busiestMs());
    }
    state.counters["shown"] = page->bills()->bills()->rowCount();
    state.counters["gap_ms"] = bench::median(gaps);
    state.counters["gap_worst_ms"] = *std::max_element(gaps.begin(), gaps.end());
    state.counters["gap_cpu_ms"] = bench::median(gapCpu);
    state.counters["busiest_ms"] = *std::max_element(busiest.begin(), busiest.end());
    state.counters["older_revision_frames"] = olderRevision;
    samples.report(state);
    finish(page);
}
BENCHMARK(BM_FirstKeystrokeAfterNewRevision)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference of the same run: a bare line edit's keystroke and frame.
void BM_BareKeystroke(benchmark::State& state) {
    World& w = world();
    auto* field = new QLineEdit(w.window.get());
    field->setGeometry(0, 0, 1000, 40);
    field->show();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    std::vector<double> gaps;
    int n = 0;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        field->setText(n++ % 2 ? QStringLiteral("มานี") : QStringLiteral("มา"));
        QApplication::processEvents();
        bench::paintFrame(w.window.get(), frame);
        samples.stop();
        gaps.push_back(beat.worstMs());
    }
    state.counters["gap_ms"] = bench::median(gaps);
    samples.report(state);
    delete field;
}
BENCHMARK(BM_BareKeystroke)->Unit(benchmark::kMillisecond)->Iterations(10);

void kindSwitches(benchmark::State& state, bool allTime) {
    World& w = world();
    SalesHistoryPage* page = w.settledPage();
    if (allTime) page->setPeriod(ReportPeriod::allTime());
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        page->setKind(HistoryKind(n++ % kHistoryKindCount));
        bench::paintFrame(page, frame);
        samples.stop();
    }
    samples.report(state);
    finish(page);
}

void BM_KindSwitchOneDay(benchmark::State& state) { kindSwitches(state, false); }
BENCHMARK(BM_KindSwitchOneDay)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_KindSwitchAllTime(benchmark::State& state) { kindSwitches(state, true); }
BENCHMARK(BM_KindSwitchAllTime)->Unit(benchmark::kMillisecond)->Iterations(40);

// From the top to the bottom of all 100,000 rows in 200 jumps, a frame each.
void BM_ScrollAllRows(benchmark::State& state) {
    World& w = world();
    SalesHistoryPage* page = w.settledPage();
    page->setPeriod(ReportPeriod::allTime());
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = page->bills()->verticalScrollBar();
    bench::Samples samples;
    for (auto _ : state) {
        for (int step = 0; step <= 200; ++step) {
            samples.start();
            bar->setValue(int(qint64(bar->maximum()) * step / 200));
            QApplication::processEvents();
            bench::paintFrame(page, frame);
            samples.stop();
        }
    }
    state.counters["rows"] = page->bills()->bills()->rowCount();
    state.counters["painted_rows"] = double(page->bills()->paintedRows());
    samples.report(state);
    finish(page);
}
BENCHMARK(BM_ScrollAllRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// All time listed and searched once (the revision's search texts made).
void BM_PageMemory(benchmark::State& state) {
    World& w = world();
    double added = 0;
    for (auto _ : state) {
        const double before = bench::residentMb();
        SalesHistoryPage* page = w.settledPage();
        page->setPeriod(ReportPeriod::allTime());
        page->findChild<QLineEdit*>(QStringLiteral("history-search"))
            ->setText(QStringLiteral("มา"));
        while (page->searching()) QApplication::processEvents(QEventLoop::AllEvents, 1);
        page->findChild<QLineEdit*>(QStringLiteral("history-search"))->setText(QString());
        QApplication::processEvents();
        added = bench::residentMb() - before;
        state.counters["list_mb"] = w.listMb;
        finish(page);
    }
    state.counters["page_mb"] = added;
}
BENCHMARK(BM_PageMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
