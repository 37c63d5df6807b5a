// The till's product shelf over 50,000 products at 1280 × 800: building the
// shelf widget and painting its first frame (the header, the grid's layout
// and the tiles on screen), with the shelf's list already derived or derived
// anew, and scrolling the grid by one screen and painting it. Part of the till page's 1.5 s
// first-frame budget; the grid costs only what is on screen, whatever the shelf's length.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf/product_shelf.h"
#include "app/features/till/shelf/shelf_grid.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/staff/staff_cells.h"
#include "bench_catalog.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

// One World with 50,000 products in its cells is built on first use and shared by both benchmarks.
// The build benchmark makes and deletes a shelf in each iteration, while the scroll benchmark
// keeps one shelf and moves its grid. Painting goes into an image, so no visible window is needed.
// main() sets up the offscreen platform, the fonts and the style before any benchmark touches a
// widget.
constexpr int kProducts = 50000;
const QString kShop = QStringLiteral("0812345678");

QList<Product> catalog() {
    static const QStringList goods = {"น้ำดื่ม",        "บะหมี่กึ่งสำเร็จรูป", "แชมพู",   "ยาสีฟัน",
                                      "กาแฟสำเร็จรูป", "นมเปรี้ยว",       "ชาเขียว", "น้ำปลา",
                                      "ซอสปรุงรส",    "ข้าวหอมมะลิ"};
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 6, 10, QLatin1Char('0'));
        p.storeId = kShop;
        p.name = goods[i % goods.size()] + QStringLiteral(" ขนาด %1").arg(i % 700);
        // Prices run from 10 to 234.75 in steps of 0.25: product 1,000 costs 10 + 100 × 0.25 = 35.
        // The 40 categories hold 1,250 products each, and names repeat every 700 products, while
        // ids and barcodes stay distinct.
        p.price = 10 + (i % 900) * 0.25;
        p.categoryId = QStringLiteral("c_%1").arg(i % 40);
        p.categoryName = QStringLiteral("หมวด %1").arg(i % 40);
        p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        p.sortOrder = i;
        out.append(p);
    }
    return out;
}

// The order of the members matters: the context is built from the time source and attached to the
// window, so it is declared after the first and before the second.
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
            time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref&) { return allStaffPermissions(); }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        // Both stores share one backing and are set before the cells are used.
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        platform::ProviderContainer& cells = ctx->providers();
        StoreSession s;
        s.storeId = kShop;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
        bench::installCatalog(cells, kShop, catalog());
        cells.set(shelfCategoryProvider, QStringLiteral("all"));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        window->resize(1280, 800);
        // The shelf list itself is the shelf cells' cost, measured elsewhere.
        cells.read(shelfProductsProvider);
    }
    ~World() {
        // The window goes first, with any widgets still in it, while the context is alive. The
        // backing is settled last.
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
};

// Call it before the timed loop, since the first call builds the whole catalog. It needs the
// QApplication to exist.
World& world() {
    static World w;
    return w;
}

// Paints the widget tree into an image, as the first frame would.
void paint(QWidget* w, QImage& frame) {
    // The image is reused between iterations, so the last frame is cleared first. The painter ends
    // with this function, which frees the image for the next one.
    frame.fill(Qt::white);
    QPainter p(&frame);
    w->render(&p);
}

// range(0) 1: the catalog changed just before, so the shelf's list of
// 50,000 products is derived anew inside the measurement.
void BM_ShelfBuildAndFirstPaint(benchmark::State& state) {
    World& w = world();
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    int painted = 0;
    for (auto _ : state) {
        // Inside the timing on purpose: argument 1 pays for deriving the list again, while
        // argument 0 finds the one read when the World was built.
        if (state.range(0) == 1) touchCatalog(w.ctx->providers());
        auto* shelf = new ProductShelf(*w.ctx, false, {}, w.window.get());
        shelf->setGeometry(0, 0, 1280, 800);
        shelf->show();
        // Delivers queued events such as layout requests now, so that the tiles have their places
        // before the paint.
        QApplication::sendPostedEvents();
        paint(shelf, frame);
        painted = shelf->view()->lastPaintedTiles();
        // Taking the shelf down is not part of a first frame. It must still be deleted here,
        // because its parent window lives on and the shelves would pile up.
        state.PauseTiming();
        delete shelf;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["tiles_painted"] = painted;
    state.counters["products"] = kProducts;
}
BENCHMARK(BM_ShelfBuildAndFirstPaint)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_ShelfScrollOneScreen(benchmark::State& state) {
    World& w = world();
    auto* shelf = new ProductShelf(*w.ctx, false, {}, w.window.get());
    shelf->setGeometry(0, 0, 1280, 800);
    shelf->show();
    QApplication::sendPostedEvents();
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    // The first paint happens before the loop, so the iterations measure scrolling alone.
    paint(shelf, frame);
    QScrollBar* bar = shelf->view()->verticalScrollBar();
    for (auto _ : state) {
        // Moves by one page and returns to the top on reaching the end: with a page of 700 and a
        // maximum of 2,000 the positions are 0, 700, 1400 and 0 again.
        int next = bar->value() + bar->pageStep();
        if (next >= bar->maximum()) next = 0;
        bar->setValue(next);
        // Only the grid's viewport is painted, without the shelf's header.
        paint(shelf->view()->viewport(), frame);
    }
    state.counters["scroll_range_px"] = bar->maximum();
    delete shelf;
    QApplication::processEvents();
}
BENCHMARK(BM_ShelfScrollOneScreen)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    // A fixed style keeps the painting cost from depending on the desktop's own theme.
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
