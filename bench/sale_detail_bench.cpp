// The sale detail over 100,000 stored sales in a real preference file, at
// 1000 × 800: opening it to its first frame; after a change of another bill
// of the history, the time until the page has looked at it (it rebuilds
// nothing) and after a change of its own bill, the rebuild to its frame,
// each with the event loop's longest gap and its CPU; beside them a bare
// page of as many labels built and painted. Then the buyer form's start
// with 1,000 distinct buyers among the sales: the time until it is ready
// and the longest event-loop stall while the history is walked and
// imported.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "admin_bench_world.h"
#include "app/features/till/history/buyer_info_page.h"
#include "app/features/till/history/sale_detail_page.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/tax/tax_buyer_store.h"
#include "bench_loop.h"
#include "bench_sales.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_collection.h"

using namespace korvanta;
using bench::drive;
using bench::kBenchShop;

namespace {

// Seeding commits only when a full thousand is collected, so this stays a multiple of 1000; with
// 100500 the last 500 sales would never reach the file.
constexpr int kSales = 100000;
constexpr int kBuyers = 1000;

// Depends on i alone, so the seeding and the later lookups by id get the same sale without keeping
// a list. Buyers repeat every kBuyers sales: i = 1234 gives 234, padded to nine digits behind
// 0105, so the tax id is the 13 digits 0105000000234. Each buyer thus appears in 100 of the
// 100,000 sales.
Sale storedSale(int i) {
    Sale s = bench::realisticSale(i);
    s.setBuyerTaxId(QStringLiteral("0105%1").arg(i % kBuyers, 9, 10, QChar(u'0')));
    s.setBuyerName(QStringLiteral("บริษัท ลูกค้าประจำ %1 จำกัด").arg(i % kBuyers));
    return s;
}

// The benchmarks share one world, so a sale changed by one of them stays changed for the next.
// Members are destroyed in reverse order: the window before the context attached to it, the
// context before the backing and the time source it was given, and the temporary directory last,
// when nothing here still uses the file in it.
struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<QWidget> window;

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            // Fills the file through a store of its own, which is gone before the context gets its
            // store on the same backing.
            platform::PreferenceStore seeding(backing);
            const QString collection = QString::fromLatin1(kSaleHistoryCollection);
            platform::PreferenceBatch batch;
            for (int i = 0; i < kSales; ++i) {
                const Sale s = storedSale(i);
                // The row key is derived from the sale itself and the value is its JSON text, in
                // the collection named for the sale history.
                batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)),
                                platform::jsonDump(s.toJson()));
                // One commit per thousand rows keeps a batch small. The batch is moved into the
                // commit, so a new one has to take its place before the next row.
                if (i % 1000 == 999) {
                    drive(seeding.commit(std::move(batch)));
                    batch = platform::PreferenceBatch();
                }
            }
        }
        ctx = std::make_unique<platform::EngineContext>(
            time, std::vector<platform::Override>{staffPermissionsProvider.overrideWith(
                      [](platform::Ref&) { return allStaffPermissions(); })});
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        StoreSession session;
        session.storeId = kBenchShop;
        // The session names the same shop the queue is hydrated for below and the pages are opened
        // with.
        ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(session));
        // The history is loaded here, during setup, so no benchmark's samples include reading
        // 100,000 sales.
        drive(ctx->providers().read(saleQueueProvider).hydrate(kBenchShop));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        window->resize(1000, 800);
        window->show();
    }
    // The window goes first, while the context is still alive, and the events its deletion leaves
    // behind run before the context goes too. The backing is settled last, before the directory
    // with its file is removed.
    ~World() {
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
    // The pages are given the same context, which is how an update made through this queue reaches
    // them.
    MemorySaleQueue& queue() { return ctx->providers().read(saleQueueProvider); }
};

World& world() { return bench::world<World>(); }

// The window becomes the parent, but callers delete the page themselves after each use, so that
// pages don't pile up in the shared window. No layout places it, hence the explicit geometry.
SaleDetailPage* openPage(World& w, int n) {
    auto* page = new SaleDetailPage(*w.ctx, storedSale(n).id, kBenchShop, {}, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    return page;
}

// The loop's gaps of the measured steps, as counters.
struct Gaps {
    // One entry per measured step, whereas busiest keeps only the highest value over all steps.
    std::vector<double> worst, cpu;
    double busiest = 0;
    void add(bench::Heartbeat& beat) {
        worst.push_back(beat.worstMs());
        cpu.push_back(beat.worstCpuMs());
        busiest = std::max(busiest, beat.busiestMs());
    }
    // Needs at least one add() before it, since the largest element of an empty list can't be
    // read.
    void report(benchmark::State& state) const {
        state.counters["gap_ms"] = bench::median(worst);
        state.counters["gap_worst_ms"] = *std::max_element(worst.begin(), worst.end());
        state.counters["gap_cpu_ms"] = bench::median(cpu);
        state.counters["busiest_ms"] = busiest;
    }
};

void BM_SaleDetailOpen(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    std::vector<double> cpu;
    int n = 0;
    for (auto _ : state) {
        const double cpuBefore = bench::threadCpuMs();
        samples.start();
        // 7919 shares no factor with 100000, so the steps jump through the history without
        // repeating a sale: 0, 7919, 15838, and at n = 13 102947 wraps to 2947.
        SaleDetailPage* page = openPage(w, (n++ * 7919) % kSales);
        bench::paintFrame(page, frame);
        samples.stop();
        cpu.push_back(bench::threadCpuMs() - cpuBefore);
        // Deleting the page and running its leftover events stay out of the timing, and the next
        // page opens without the old one beside it.
        state.PauseTiming();
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["sales"] = kSales;
    state.counters["cpu_ms"] = bench::median(cpu);
    samples.report(state);
}
BENCHMARK(BM_SaleDetailOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// Another bill changes (a reprint mark): the history notifies, the merged
// list follows; the shown page looks and keeps its content.
void BM_SaleDetailAfterOtherBillChange(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    SaleDetailPage* page = openPage(w, 5);
    QApplication::processEvents();
    // Taken after the first events have run, so rebuilds that belong to opening the page don't
    // count as caused by another bill.
    const int rebuildsBefore = page->rebuilds();
    bench::Samples samples;
    Gaps gaps;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Rounds change sales 100, 101 and so on, never sale 5, which the page shows.
        std::optional<Sale> other = w.queue().get(storedSale(100 + n).id, kBenchShop);
        other->receiptPrinted = !other->receiptPrinted;
        ++n;
        // Read before the update: the page may look while drive() is still running the loop, and a
        // count taken afterwards would leave the wait below without an end.
        const int before = page->refreshes();
        state.ResumeTiming();
        bench::Heartbeat beat;
        samples.start();
        drive(w.queue().update(*other));
        while (page->refreshes() == before) QApplication::processEvents();
        bench::paintFrame(page, frame);
        samples.stop();
        gaps.add(beat);
    }
    state.counters["rebuilds"] = page->rebuilds() - rebuildsBefore;
    delete page;
    QApplication::processEvents();
    state.counters["sales"] = kSales;
    gaps.report(state);
    samples.report(state);
}
BENCHMARK(BM_SaleDetailAfterOtherBillChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// Its own bill changes: the page rebuilds, to its frame.
void BM_SaleDetailRebuildAfterOwnChange(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    SaleDetailPage* page = openPage(w, 5);
    QApplication::processEvents();
    bench::Samples samples;
    Gaps gaps;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Sale> own = w.queue().get(storedSale(5).id, kBenchShop);
        // Flipped from the stored state, so every round is a real change even though it is always
        // the same sale: set in one round, cleared in the next.
        own->receiptPrinted = !own->receiptPrinted;
        // Waits on rebuilds, not refreshes, because a page that has merely looked hasn't yet shown
        // the change. As above, the count must be taken before the update.
        const int before = page->rebuilds();
        state.ResumeTiming();
        bench::Heartbeat beat;
        samples.start();
        drive(w.queue().update(*own));
        while (page->rebuilds() == before) QApplication::processEvents();
        bench::paintFrame(page, frame);
        samples.stop();
        gaps.add(beat);
    }
    delete page;
    QApplication::processEvents();
    state.counters["sales"] = kSales;
    gaps.report(state);
    samples.report(state);
}
BENCHMARK(BM_SaleDetailRebuildAfterOwnChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference of the same run: a page of 40 wrapped labels, built and painted.
void BM_BareLabelPage(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        auto* page = new QWidget(w.window.get());
        auto* column = new QVBoxLayout(page);
        for (int i = 0; i < 40; ++i) {
            // The labels are children of the page, so deleting the page frees them along with its
            // layout.
            auto* l = new QLabel(QStringLiteral("น้ำดื่ม รายการที่ %1 × 2").arg(i), page);
            l->setWordWrap(true);
            column->addWidget(l);
        }
        page->setGeometry(0, 0, 1000, 800);
        page->show();
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    samples.report(state);
}
BENCHMARK(BM_BareLabelPage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BuyerFormBoot(benchmark::State& state) {
    World& w = world();
    bench::Samples samples;
    double worst = 0;
    for (auto _ : state) {
        samples.start();
        auto* page = new BuyerInfoPage(*w.ctx, BuyerInfo{}, w.window.get());
        page->show();
        // The stall counts from here: the start, not the page's construction.
        bench::Heartbeat beat;
        QElapsedTimer clock;
        clock.start();
        // booting() is false both before the start and after the end, so the wait is over only
        // once it has been seen true and then false again.
        bool started = false;
        // Ends the wait after 30 seconds at the latest; such a round is still recorded, with about
        // that time as its sample.
        while (clock.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            started = started || page->booting();
            if (started && !page->booting()) break;
        }
        samples.stop();
        // The longest stall over all rounds, not a median, so one bad round shows.
        worst = std::max(worst, beat.worstMs());
        state.PauseTiming();
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["sales"] = kSales;
    state.counters["buyers"] =
        double(w.ctx->providers().read(taxBuyerStoreProvider).forStore(kBenchShop).size());
    state.counters["stall_ms"] = worst;
    samples.report(state);
}
BENCHMARK(BM_BuyerFormBoot)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
