// The price-tag page over 100,000 products at 1000 × 800: a search
// keystroke (the index's search for up to 200 results, their order, and the
// painted list's repaint), with two products selected. The list is a model
// of plain rows under a painted view, so a keystroke makes no widget.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "app/core/providers/app_providers.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/price_tags/admin_price_tags_page.h"
#include "app/features/admin/price_tags/price_tag_list.h"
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

// Typing "น้ำ", then a letter more, a barcode's digits, a name with its
// size, and back: each step one keystroke.
void BM_PriceTagsSearchKeystroke(benchmark::State& state) {
    World& w = world();
    auto* page = new AdminPriceTagsPage(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    QApplication::sendPostedEvents();
    page->toggle(QStringLiteral("p_000007"));
    page->toggle(QStringLiteral("p_000042"));
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("price_tag_search"));
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    paint(page, frame);
    const QStringList steps = {"น", "น้ำ", "น้ำด", "8850", "88500001", "ขนาด 12", "soap", ""};
    Samples samples;
    int i = 0;
    int rows = 0;
    for (auto _ : state) {
        samples.start();
        search->setText(steps[i++ % steps.size()]);
        QApplication::sendPostedEvents();
        paint(page->listView()->viewport(), frame);
        samples.stop();
        rows = std::max(rows, page->listView()->rows()->rowCount());
    }
    state.counters["rows_most"] = rows;
    state.counters["products"] = kProducts;
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_PriceTagsSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(80);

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
