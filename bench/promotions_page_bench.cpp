// The promotion-price tab over 100,000 products at 1000 × 800: building the
// tab until its first frame shows the rows in name order (made on the
// workers), a catalog revision (one product's price changed) while the tab
// is hidden and while it is shown and repainted. The list is a model over
// the catalog index under a painted view; a hidden tab only notes a
// revision. Each with the event loop's longest gap and the loop's CPU in
// it; an idle loop in the same run is the bare reference.

#include "admin_bench_world.h"
#include "app/features/admin/promotions/promotions_page.h"
#include "app/features/admin/promotions/sku_promo_list.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;

struct World : bench::AdminCatalogEngine {
    World() : AdminCatalogEngine(kProducts) {}
    // One product's price changes, as a sale's stock or a price edit does.
    void changeOne(int n) {
        platform::ProviderContainer& cells = ctx->providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        Product p = *index.byId(
            QStringLiteral("p_%1").arg((n * 7919) % kProducts, 6, 10, QLatin1Char('0')));
        p.price += 0.25;
        index.upsert(p);
        touchCatalog(cells);
    }
};

World& world() { return bench::world<World>(); }

SkuPromoTab* openTab(World& w, bool shown) {
    auto* tab = new SkuPromoTab(*w.ctx, w.window.get());
    tab->setGeometry(0, 0, 1000, 800);
    if (shown) tab->show();
    QApplication::sendPostedEvents();
    while (tab->listModel()->sorting())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return tab;
}

// The loop's longest gap, its CPU in that gap and the busiest gap's CPU.
struct Gaps {
    std::vector<double> worst;
    std::vector<double> cpu;
    std::vector<double> busiest;
    void add(bench::Heartbeat& beat) {
        worst.push_back(beat.worstMs());
        cpu.push_back(beat.worstCpuMs());
        busiest.push_back(beat.busiestMs());
    }
    static double worstOf(const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    }
    void report(benchmark::State& state) const {
        state.counters["gap_median_ms"] = bench::median(worst);
        state.counters["gap_worst_ms"] = worstOf(worst);
        state.counters["gap_worst_cpu_ms"] = worstOf(cpu);
        state.counters["gap_busiest_cpu_ms"] = worstOf(busiest);
    }
};

void BM_PromoTabFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    Gaps gaps;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        SkuPromoTab* tab = openTab(w, true);
        bench::paintFrame(tab, frame);
        samples.stop();
        gaps.add(beat);
        state.PauseTiming();
        if (tab->listModel()->rowCount() != kProducts) state.SkipWithError("rows missing");
        delete tab;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["products"] = kProducts;
    // The run's first tab also pays for the fonts and styles.
    state.counters["gap_warm_worst_cpu_ms"] =
        gaps.cpu.size() > 1 ? *std::max_element(gaps.cpu.begin() + 1, gaps.cpu.end()) : 0;
    samples.report(state);
    gaps.report(state);
}
BENCHMARK(BM_PromoTabFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PromoRevisionWhileHidden(benchmark::State& state) {
    World& w = world();
    SkuPromoTab* tab = openTab(w, true);
    tab->hide();
    bench::Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        w.changeOne(n++);
        QApplication::sendPostedEvents();
        samples.stop();
    }
    samples.report(state);
    delete tab;
    QApplication::processEvents();
}
BENCHMARK(BM_PromoRevisionWhileHidden)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PromoRevisionWhileShown(benchmark::State& state) {
    World& w = world();
    SkuPromoTab* tab = openTab(w, true);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::paintFrame(tab, frame);
    bench::Samples samples;
    Gaps gaps;
    int n = 0;
    for (auto _ : state) {
        bench::Heartbeat beat;
        samples.start();
        w.changeOne(n++);
        QApplication::sendPostedEvents();
        bench::paintFrame(tab->listView()->viewport(), frame);
        samples.stop();
        QApplication::processEvents();
        gaps.add(beat);
    }
    state.counters["resets"] = tab->listModel()->resets();
    samples.report(state);
    gaps.report(state);
    delete tab;
    QApplication::processEvents();
}
BENCHMARK(BM_PromoRevisionWhileShown)->Unit(benchmark::kMillisecond)->Iterations(100);

// Nothing but the heartbeat on the loop: what this machine's gaps are now.
void BM_BareLoop(benchmark::State& state) {
    Gaps gaps;
    for (auto _ : state) {
        bench::Heartbeat beat;
        bench::runLoopFor(1000);
        gaps.add(beat);
    }
    gaps.report(state);
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
