// The bill management page over a long bill (300 lines, the most a return
// takes) at 1000 × 800: opening it to its first frame, opening the edit
// panel, and recalculating the edited bill. The rows come a few per turn:
// worst_turn_ms is the longest the event loop waited while they filled in.

#include <QLineEdit>
#include <cmath>

#include "admin_bench_world.h"
#include "app/features/till/history/bill_actions.h"
#include "app/features/till/history/bill_management_page.h"
#include "app/services/returns/return_quote.h"

using namespace korvanta;

namespace {

// Taken from the limit on returns, so the bill and the names of its last row and field follow when
// that limit changes.
constexpr int kLines = kMaxReturnBillLines;

// Prices repeat every 7 lines (10.25 to 16.25) and quantities every 4 (1 to 4), so the same pair
// comes back after 28 lines.
Sale longBill() {
    Sale s;
    s.id = QStringLiteral("b1");
    s.receiptNo = QStringLiteral("R-b1");
    s.storeId = bench::kAdminShop;
    s.stockApplied = true;
    qint64 total = 0;
    for (int i = 0; i < kLines; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("l_%1").arg(i);
        l.productId = QStringLiteral("p_%1").arg(i);
        l.name = QStringLiteral("สินค้าทดสอบ %1").arg(i);
        l.unitPrice = 10 + i % 7 + 0.25;
        l.qty = 1 + i % 4;
        // Adds whole hundredths, since a sum of 300 doubles could drift: a line with a net of
        // 22.50 adds 2250, and the division below turns the sum back.
        total += std::llround(l.netAmount() * 100);
        s.lines.append(l);
    }
    s.subtotal = double(total) / 100;
    s.total = s.subtotal;
    PaymentSplit cash;
    cash.amount = s.total;
    s.payments = {cash};
    return s;
}

struct World : bench::AdminEngine {};

World& world() { return bench::world<World>(); }

// Turns the event loop until the named child exists.
bool until(BillManagementPage* page, const QString& name) {
    // Gives up after 10 seconds, so a page that never fills ends as a skipped run and not a hang.
    // The last search tells the two ends of the loop apart.
    QElapsedTimer clock;
    clock.start();
    while (!page->findChild<QWidget*>(name) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return page->findChild<QWidget*>(name) != nullptr;
}

// The last line's row stands for all of them: once it exists, the fill is taken as finished.
const QString kLastRow = QStringLiteral("bill-line-l_%1").arg(kLines - 1);
const QString kLastField = QStringLiteral("bill-qty-l_%1").arg(kLines - 1);

// The page comes back before its later rows are in. The window is its parent, but each pass
// deletes the page itself, or old pages would pile up there.
BillManagementPage* openPage(World& w, const Sale& bill) {
    auto* page = new BillManagementPage(bill, true, true, true, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    return page;
}

// The timed part is construction, show and one paint. The remaining rows fill in while timing is
// paused and count towards worst_turn_ms alone.
void BM_BillPageFirstFrame(benchmark::State& state) {
    World& w = world();
    const Sale bill = longBill();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    double worstTurn = 0;
    for (auto _ : state) {
        samples.start();
        BillManagementPage* page = openPage(w, bill);
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        // Started after the paint, so the first frame is not taken for a gap, and read before the
        // page is deleted, so the deletion is not either.
        bench::Heartbeat beat;
        const bool filled = until(page, kLastRow);
        worstTurn = std::max(worstTurn, beat.worstMs());
        delete page;
        if (!filled) {
            // Timing stays paused: a skipped run must not resume it.
            state.SkipWithError("rows missing");
            break;
        }
        // Works off events left by the deleted page while the clock is stopped, so the next pass
        // does not pay for them.
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["lines"] = kLines;
    state.counters["worst_turn_ms"] = worstTurn;
    samples.report(state);
}
BENCHMARK(BM_BillPageFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BillEditPanelOpen(benchmark::State& state) {
    World& w = world();
    const Sale bill = longBill();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    double worstTurn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BillManagementPage* page = openPage(w, bill);
        // All rows must be in before the panel opens; otherwise their filling would be mixed into
        // the panel's time and its worst turn.
        if (!until(page, kLastRow)) {
            delete page;
            state.SkipWithError("rows missing");
            break;
        }
        state.ResumeTiming();
        samples.start();
        page->setExpanded(true);
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        bench::Heartbeat beat;
        const bool filled = until(page, kLastField);
        worstTurn = std::max(worstTurn, beat.worstMs());
        delete page;
        if (!filled) {
            state.SkipWithError("fields missing");
            break;
        }
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["lines"] = kLines;
    state.counters["worst_turn_ms"] = worstTurn;
    samples.report(state);
}
BENCHMARK(BM_BillEditPanelOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BillRecalc(benchmark::State& state) {
    const Sale bill = longBill();
    QList<CartLine> edited = bill.lines.toList();
    edited[0].qty = 2.5;
    ShopSettings settings;
    settings.vatEnabled = true;
    settings.vatRate = 0.07;
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        // Keeps the compiler from dropping a result nobody reads, and the work with it.
        benchmark::DoNotOptimize(recalc(bill, edited, 12.5, settings));
        samples.stop();
    }
    state.counters["lines"] = kLines;
    samples.report(state);
}
BENCHMARK(BM_BillRecalc)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
