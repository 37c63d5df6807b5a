// The return page over a bill of the largest size a return takes (300
// lines) at 1000 × 800: looking the bill up and painting the entry view, and
// one keystroke in a quantity field, which quotes the whole bill again. The
// cloud's answer is a stand-in that answers at once.

#include <QCheckBox>
#include <QLineEdit>
#include <cstdio>

#include "admin_bench_world.h"
#include "app/features/till/returns/sale_return_page.h"
#include "app/services/returns/return_database.h"
#include "app/services/returns/sale_return_store.h"

using namespace korvanta;

namespace {

constexpr int kLines = kMaxReturnBillLines;

Sale bigBill() {
    Sale s;
    s.id = QStringLiteral("s1");
    s.receiptNo = QStringLiteral("R-s1");
    s.storeId = bench::kAdminShop;
    s.cloudSynced = true;
    s.stockApplied = true;
    double total = 0;
    for (int i = 0; i < kLines; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("l_%1").arg(i);
        l.productId = QStringLiteral("p_%1").arg(i);
        l.name = QStringLiteral("สินค้าทดสอบ %1").arg(i);
        l.unitPrice = 10 + i % 7;
        l.qty = 1 + i % 4;
        total += l.netAmount();
        s.lines.append(l);
    }
    s.subtotal = total;
    s.total = total;
    s.vatAmount = std::round(total * 7 / 107 * 100) / 100;
    return s;
}

// Answers the one bill; nothing is ever committed.
class BillDatabase final : public ReturnDatabase {
public:
    QCoro::Task<std::vector<platform::Json>> findReceipt(QString, QString) override {
        co_return std::vector<platform::Json>{bigBill().toJson()};
    }
    QCoro::Task<std::optional<platform::Json>> get(QString) override { co_return std::nullopt; }
    QCoro::Task<ReturnCommit> transaction(ReturnTransactionBody) override {
        throw platform::StateError(QStringLiteral("not in this benchmark"));
    }
};

struct World : bench::AdminEngine {
    World()
        : AdminEngine({saleReturnStoreProvider.overrideWith([](platform::Ref& ref) {
              return std::make_shared<SaleReturnStore>(ref.engine(),
                                                       std::make_shared<BillDatabase>());
          })}) {}
};

World& world() { return bench::world<World>(); }

// Turns the event loop until the page shows the looked-up bill.
bool lookedUp(SaleReturnPage* page) {
    QElapsedTimer clock;
    clock.start();
    while (!(page->sale() && !page->busy()) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::sendPostedEvents();
    return page->sale().has_value();
}

SaleReturnPage* openPage(World& w) {
    auto* page = new SaleReturnPage(*w.ctx, QStringLiteral("R-s1"), {}, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    return page;
}

// Turns the event loop until every line's card is built.
bool allCards(SaleReturnPage* page) {
    const QString last = QStringLiteral("return-restock-l_%1").arg(kLines - 1);
    QElapsedTimer clock;
    clock.start();
    while (!page->findChild<QWidget*>(last) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return page->findChild<QWidget*>(last) != nullptr;
}

// The look-up with its first frame; then the rest of the cards, which come
// a few per turn: worst_turn_ms is the longest the event loop waited.
void BM_ReturnLookUpAndFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    double worstTurn = 0;
    for (auto _ : state) {
        samples.start();
        SaleReturnPage* page = openPage(w);
        if (!lookedUp(page)) state.SkipWithError("no bill");
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        bench::Heartbeat beat;
        if (!allCards(page))
            std::fprintf(stderr, "cards missing: %d built\n", int(page->linesShown()));
        worstTurn = std::max(worstTurn, beat.worstMs());
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["lines"] = kLines;
    state.counters["worst_turn_ms"] = worstTurn;
    samples.report(state);
}
BENCHMARK(BM_ReturnLookUpAndFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReturnQuantityKeystroke(benchmark::State& state) {
    World& w = world();
    SaleReturnPage* page = openPage(w);
    if (!lookedUp(page) || !allCards(page)) state.SkipWithError("no bill");
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("return-qty-l_0"));
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        field->setText(n++ % 2 ? QStringLiteral("1") : QStringLiteral("0"));
        QApplication::sendPostedEvents();
        samples.stop();
    }
    state.counters["lines"] = kLines;
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_ReturnQuantityKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ReturnQuoteOnly(benchmark::State& state) {
    World& w = world();
    SaleReturnPage* page = openPage(w);
    if (!lookedUp(page)) state.SkipWithError("no bill");
    page->findChild<QLineEdit*>(QStringLiteral("return-qty-l_0"))->setText(QStringLiteral("1"));
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        benchmark::DoNotOptimize(page->quote());
        samples.stop();
    }
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_ReturnQuoteOnly)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
