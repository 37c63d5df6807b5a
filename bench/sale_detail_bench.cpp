// The sale detail over 100,000 stored sales in a real preference file, at
// 1000 × 800: opening it to its first frame, and the one rebuild after a
// change of the sale history. Then the buyer form's start with 1,000
// distinct buyers among the sales: the time until it is ready and the
// longest event-loop stall while the history is walked and imported.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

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

constexpr int kSales = 100000;
constexpr int kBuyers = 1000;

Sale storedSale(int i) {
    Sale s = bench::realisticSale(i);
    s.buyerTaxId = QStringLiteral("0105%1").arg(i % kBuyers, 9, 10, QChar(u'0'));
    s.buyerName = QStringLiteral("บริษัท ลูกค้าประจำ %1 จำกัด").arg(i % kBuyers);
    return s;
}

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
            platform::PreferenceStore seeding(backing);
            const QString collection = QString::fromLatin1(kSaleHistoryCollection);
            platform::PreferenceBatch batch;
            for (int i = 0; i < kSales; ++i) {
                const Sale s = storedSale(i);
                batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)),
                                platform::jsonDump(s.toJson()));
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
        ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(session));
        drive(ctx->providers().read(saleQueueProvider).hydrate(kBenchShop));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        window->resize(1000, 800);
        window->show();
    }
    ~World() {
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
    MemorySaleQueue& queue() { return ctx->providers().read(saleQueueProvider); }
};

World& world() { return bench::world<World>(); }

SaleDetailPage* openPage(World& w, int n) {
    auto* page = new SaleDetailPage(*w.ctx, storedSale(n).id, kBenchShop, {}, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    return page;
}

void BM_SaleDetailOpen(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        SaleDetailPage* page = openPage(w, (n++ * 7919) % kSales);
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["sales"] = kSales;
    samples.report(state);
}
BENCHMARK(BM_SaleDetailOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaleDetailRebuildAfterHistoryChange(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    SaleDetailPage* page = openPage(w, 5);
    QApplication::processEvents();
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Another bill changes (a reprint mark): the history notifies.
        std::optional<Sale> other = w.queue().get(storedSale(100 + n).id, kBenchShop);
        other->receiptPrinted = (n++ % 2) == 0;
        const int before = page->rebuilds();
        state.ResumeTiming();
        samples.start();
        drive(w.queue().update(*other));
        while (page->rebuilds() == before) QApplication::processEvents();
        bench::paintFrame(page, frame);
        samples.stop();
    }
    delete page;
    QApplication::processEvents();
    state.counters["sales"] = kSales;
    samples.report(state);
}
BENCHMARK(BM_SaleDetailRebuildAfterHistoryChange)->Unit(benchmark::kMillisecond)->Iterations(20);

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
        bool started = false;
        while (clock.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            started = started || page->booting();
            if (started && !page->booting()) break;
        }
        samples.stop();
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
