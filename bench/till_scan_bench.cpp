// One scan to its cart line on screen: the 13 key presses of a wedge
// scanner's EAN-13 code and its Enter, delivered to the till page's focused
// search box (so through the engine's key hub), through the page's key
// rules and the code's routing to scanOrAdd, until the cart panel shows the
// new line and has repainted. A 100,000-product shop, a 100-line cart,
// desktop 1280 x 800. App work per scan, median and worst; target <= 2 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <vector>

#include "app/core/providers/app_providers.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/actions/till_actions.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/shelf_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_page.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/sync/sale_history_worker.h"
#include "bench_loop.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;
constexpr int kCartLines = 100;
const QString kShop = QStringLiteral("0812345678");

QString barcodeOf(int i) { return QStringLiteral("885%1").arg(1000000000 + i); }

Product product(int i) {
    Product p;
    p.id = QStringLiteral("prd_%1").arg(i, 6, 10, QLatin1Char('0'));
    p.storeId = kShop;
    p.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. แพ็ค %1").arg(i % 24);
    p.price = 10 + i % 90;
    p.barcodes = {barcodeOf(i)};
    p.categoryId = QStringLiteral("cat_%1").arg(i % 40);
    p.categoryName = QStringLiteral("เครื่องดื่ม");
    p.stock = 500;
    p.updatedAt = platform::DateTime::local(2026, 12, 1, 9, 0, 0).addSecs(i);
    return p;
}

StoreSession owner() {
    StoreSession s;
    s.storeId = kShop;
    s.storeName = QStringLiteral("ร้านทดสอบ");
    s.staffId = QStringLiteral("owner");
    s.staffName = QStringLiteral("เจ้าของร้าน");
    s.isAdmin = true;
    s.staffRole = StaffRole::owner;
    return s;
}

void pressKey(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

void BM_ScanToCartLine(benchmark::State& state) {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    auto backing =
        platform::openPreferenceBacking(QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
    // The till's sounds stay silent: the speech engine is no part of a scan.
    auto ctx = std::make_unique<platform::EngineContext>(
        time,
        std::vector<platform::Override>{
            tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                        [](PosSoundEvent) {});
            }),
        },
        QStringLiteral("main"));
    ctx->set(std::make_shared<platform::PreferenceStore>(backing));
    ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
    registerHeldBills(*ctx);
    registerTillActions(*ctx);
    auto& cells = ctx->providers();
    cells.set(sessionProvider, std::make_shared<const StoreSession>(owner()));
    {
        QList<Product> products;
        products.reserve(kProducts);
        for (int i = 0; i < kProducts; ++i) products.append(product(i));
        CatalogIndex& index = cells.read(catalogIndexProvider);
        index.bindStore(kShop);
        index.replaceAll(products);
    }
    touchCatalog(cells);
    cells.set(catalogReadyProvider, true);
    cells.set(shelfCategoryProvider, QStringLiteral("all"));
    TillController& till = tillController(cells);
    const CatalogIndex& index = cells.read(catalogIndexProvider);
    for (int i = 0; i < kCartLines; ++i) till.addProduct(*index.byId(product(i).id));

    auto* page = new TillPage(*ctx);
    ctx->attachTo(page);
    PosTheme::applyTo(page);
    page->resize(1280, 800);
    page->show();
    QApplication::setActiveWindow(page);
    QApplication::processEvents();
    page->focusForScanner();
    QApplication::processEvents();
    auto* panel = page->findChild<CartPanel*>();

    std::vector<double> ms;
    int next = kCartLines;
    for (auto _ : state) {
        const QString code = barcodeOf(next++);
        const qsizetype before = till.cart().lines.size();
        QElapsedTimer t;
        t.start();
        // Where the window system sends keys: the window's focus widget.
        QWidget* target = page->focusWidget() ? page->focusWidget() : page;
        for (const QChar c : code) pressKey(target, Qt::Key_0 + (c.unicode() - '0'), QString(c));
        pressKey(target, Qt::Key_Return, QStringLiteral("\r"));
        // The line is on the cart once the routing ran; the panel repaints it.
        for (int turn = 0; till.cart().lines.size() == before && turn < 1000; ++turn)
            QApplication::processEvents();
        if (till.cart().lines.size() == before) {
            state.SkipWithError("the scan added no line");
            break;
        }
        QApplication::processEvents();
        if (panel) panel->repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        state.SetIterationTime(ms.back() / 1e3);
        // Untimed: back to 100 lines and past the scanner's Enter window.
        state.PauseTiming();
        till.removeLine(till.cart().lines.last().lineId);
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = bench::median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["products"] = kProducts;
    state.counters["cart_lines"] = kCartLines;
    delete page;
    QApplication::processEvents();
    ctx.reset();
    waitForSaleHistoryWorkers();
    backing->settle();
}
BENCHMARK(BM_ScanToCartLine)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
