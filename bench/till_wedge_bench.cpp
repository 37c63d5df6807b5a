// A keyboard-wedge scanner at the till: the app work for each key of a
// 13-digit burst (the key hub's dispatch, the till's key checks, the capture
// into the box and the debounce restart), and for the Enter that submits
// the code, up to and including scanOrAdd (target: within the 2 ms of the
// whole scan path). The shop has 100,000 products; the box is a real line
// edit on an offscreen page, and the keys go through the application as
// the keyboard's would.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QVBoxLayout>

#include "app/core/input/key_hub.h"
#include "app/core/providers/app_cells.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/staff/staff_cells.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

constexpr int kProducts = 100000;
constexpr int kCodeLength = 13;

QString barcodeOf(int i) { return QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0')); }

std::shared_ptr<CatalogIndex> bigCatalog() {
    QList<Product> products;
    products.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.storeId = QStringLiteral("0812345678");
        p.name = QStringLiteral("สินค้า %1").arg(i);
        p.price = 10 + i % 90;
        p.barcodes = {barcodeOf(i)};
        products.append(p);
    }
    auto catalog = std::make_shared<CatalogIndex>();
    catalog->replaceAll(products);
    return catalog;
}

// The till's search on a shown page, with the page's key handler on the hub.
struct WedgeTill {
    VirtualTimeSource time;
    std::shared_ptr<CatalogIndex> catalog = bigCatalog();
    std::unique_ptr<EngineContext> ctx;
    std::unique_ptr<QWidget> page;
    QLineEdit* box = nullptr;
    TillSearch* search = nullptr;
    KeyHub::Registration keys;
    CartState emptyCart;

    WedgeTill() {
        ctx = std::make_unique<EngineContext>(
            time,
            std::vector<Override>{
                staffPermissionsProvider.overrideWith([](Ref&) { return allStaffPermissions(); }),
                catalogIndexProvider.overrideWith([c = catalog](Ref&) { return c; }),
                tillCartProvider.overrideWith([](Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        ProviderContainer& cells = ctx->providers();
        StoreSession session;
        session.storeId = QStringLiteral("0812345678");
        cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
        page = std::make_unique<QWidget>();
        ctx->attachTo(page.get());
        auto* layout = new QVBoxLayout(page.get());
        box = new QLineEdit(page.get());
        layout->addWidget(box);
        search = new TillSearch(page.get(), *ctx);
        search->attachField(box);
        search->setSoftKeyboard([](bool) {});
        keys = keyHubOf(*ctx).add([this](QKeyEvent& e) {
            if (!search->acceptsPageKey(e)) return false;
            return search->handleKey(e) || search->captureWedgeKey(&e);
        });
        page->resize(800, 100);
        page->show();
        search->focusForScanner();
        QApplication::processEvents();
        emptyCart = tillController(cells).cart();
    }

    void key(int code, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(box, &down);
    }
    void burst(const QString& code) {
        for (const QChar c : code) key(c.unicode(), QString(c));
    }
    // Between samples: an empty box and cart, the debounce and marks gone.
    void reset() {
        search->clearQuery();
        tillController(ctx->providers()).setCart(emptyCart);
        time.advance(1000);
    }
};

// One sample is the whole burst; the time per key is its thirteenth.
void BM_WedgeKey(benchmark::State& state) {
    WedgeTill till;
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        till.reset();
        const QString code = barcodeOf(next++ % kProducts);
        state.ResumeTiming();
        till.burst(code);
    }
    if (till.search->text().size() != kCodeLength) state.SkipWithError("burst not captured");
    state.SetItemsProcessed(state.iterations() * kCodeLength);
}
BENCHMARK(BM_WedgeKey)->Unit(benchmark::kMicrosecond);

void BM_WedgeSubmit(benchmark::State& state) {
    WedgeTill till;
    TillController& controller = tillController(till.ctx->providers());
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        till.reset();
        till.burst(barcodeOf(next++ % kProducts));
        state.ResumeTiming();
        till.key(Qt::Key_Return, QStringLiteral("\r"));
    }
    if (controller.cart().lines.size() != 1) state.SkipWithError("code not added");
}
BENCHMARK(BM_WedgeSubmit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
