// The promotion-price tab over 100,000 products at 1000 × 800: building the
// tab and painting its first frame, a catalog revision (one product's price
// changed) while the tab is hidden and while it is shown and repainted. The
// list is a model over the catalog index under a painted view; a hidden tab
// only notes a revision.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "app/core/providers/app_providers.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/promotions/promotions_page.h"
#include "app/features/admin/promotions/sku_promo_list.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/staff/staff_providers.h"
#include "bench_loop.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;
const QString kShop = QStringLiteral("0812345678");

QList<Product> catalog() {
    static const QStringList goods = {"น้ำดื่ม",    "บะหมี่กึ่งสำเร็จรูป", "แชมพู",   "ยาสีฟัน", "กาแฟสำเร็จรูป",
                                      "นมเปรี้ยว", "ชาเขียว",        "Coffee", "Soap",  "ข้าวหอมมะลิ"};
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 6, 10, QLatin1Char('0'));
        p.storeId = kShop;
        p.name = goods[(i * 7) % goods.size()] + QStringLiteral(" ขนาด %1").arg((i * 31) % 9973);
        p.price = 10 + (i % 900) * 0.25;
        p.enablePromo = i % 13 == 0;
        p.promoPrice = p.enablePromo ? p.price - 1 : 0;
        p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        out.append(p);
    }
    return out;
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
        ctx = std::make_unique<platform::EngineContext>(
            time, std::vector<platform::Override>{staffPermissionsProvider.overrideWith(
                      [](platform::Ref&) { return allStaffPermissions(); })});
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        platform::ProviderContainer& cells = ctx->providers();
        StoreSession s;
        s.storeId = kShop;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
        CatalogIndex& index = cells.read(catalogIndexProvider);
        index.bindStore(kShop);
        index.replaceAll(catalog());
        touchCatalog(cells);
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        window->resize(1000, 800);
        // A page only follows its cells while it is on screen.
        window->show();
    }
    ~World() {
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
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

// Made on first use and ended before the application is.
std::unique_ptr<World>& worldSlot() {
    static std::unique_ptr<World> w;
    return w;
}
World& world() {
    if (!worldSlot()) worldSlot() = std::make_unique<World>();
    return *worldSlot();
}

struct Samples {
    std::vector<double> ms;
    QElapsedTimer clock;
    void start() { clock.start(); }
    void stop() { ms.push_back(double(clock.nsecsElapsed()) / 1e6); }
    void report(benchmark::State& state) const {
        state.counters["median_ms"] = bench::median(ms);
        state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    }
};

void paint(QWidget* w, QImage& frame) {
    frame.fill(Qt::white);
    QPainter p(&frame);
    w->render(&p);
}

SkuPromoTab* openTab(World& w, bool shown) {
    auto* tab = new SkuPromoTab(*w.ctx, w.window.get());
    tab->setGeometry(0, 0, 1000, 800);
    if (shown) tab->show();
    QApplication::sendPostedEvents();
    return tab;
}

void BM_PromoTabFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    Samples samples;
    for (auto _ : state) {
        samples.start();
        SkuPromoTab* tab = openTab(w, true);
        paint(tab, frame);
        samples.stop();
        state.PauseTiming();
        delete tab;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["products"] = kProducts;
    samples.report(state);
}
BENCHMARK(BM_PromoTabFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PromoRevisionWhileHidden(benchmark::State& state) {
    World& w = world();
    SkuPromoTab* tab = openTab(w, true);
    tab->hide();
    Samples samples;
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
    paint(tab, frame);
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        samples.start();
        w.changeOne(n++);
        QApplication::sendPostedEvents();
        paint(tab->listView()->viewport(), frame);
        samples.stop();
    }
    state.counters["resets"] = tab->listModel()->resets();
    samples.report(state);
    delete tab;
    QApplication::processEvents();
}
BENCHMARK(BM_PromoRevisionWhileShown)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    worldSlot().reset();
    benchmark::Shutdown();
    return 0;
}
