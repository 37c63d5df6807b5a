// One scan to its cart line on screen: the 13 key presses of a wedge
// scanner's EAN-13 code and its Enter, delivered to the till page's focused
// search box (so through the engine's key hub), through the page's key
// rules and the code's routing to scanOrAdd, until the cart panel shows the
// line and the window has painted the cart's lines (the loop's own paint of
// what the change made dirty, not a forced repaint). A 100,000-product
// shop, a 100-line cart, desktop 1280 x 800. Two cases: a product not yet
// in the cart (a new line at the top) and one already in it (its quantity
// steps). App work per scan, median and worst, with the loop's longest gap
// and its CPU in that gap; target <= 3 ms median, <= 8 ms worst. An idle
// loop in the same run is the bare reference of the gap.

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/actions/till_actions.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_page.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "bench_catalog.h"
#include "bench_loop.h"
#include "platform/async/workers.h"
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

// The till page of a 100,000-product shop with a 100-line cart, on screen.
class ScanWorld {
public:
    ScanWorld() {
        backing_ = platform::openPreferenceBacking(
            QDir(dir_.path()).filePath(QStringLiteral("prefs.sqlite")));
        // The till's sounds stay silent: the speech engine is no part of a scan.
        ctx_ = std::make_unique<platform::EngineContext>(
            time_,
            std::vector<platform::Override>{
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            },
            QStringLiteral("main"));
        ctx_->set(std::make_shared<platform::PreferenceStore>(backing_));
        ctx_->set(std::make_shared<platform::AsyncKeyValueStore>(backing_));
        registerHeldBills(*ctx_);
        registerTillActions(*ctx_);
        auto& cells = ctx_->providers();
        cells.set(sessionProvider, std::make_shared<const StoreSession>(owner()));
        {
            QList<Product> products;
            products.reserve(kProducts);
            for (int i = 0; i < kProducts; ++i) products.append(product(i));
            bench::installCatalog(cells, kShop, std::move(products));
        }
        cells.set(shelfCategoryProvider, QStringLiteral("all"));
        const CatalogIndex& index = cells.read(catalogIndexProvider);
        for (int i = 0; i < kCartLines; ++i) till().addProduct(*index.byId(product(i).id));

        page_ = new TillPage(*ctx_);
        ctx_->attachTo(page_);
        PosTheme::applyTo(page_);
        page_->resize(1280, 800);
        page_->show();
        QApplication::setActiveWindow(page_);
        QApplication::processEvents();
        page_->focusForScanner();
        QApplication::processEvents();
        panel_ = page_->findChild<CartPanel*>();
        lines_ = panel_ ? panel_->findChild<QAbstractScrollArea*>(QStringLiteral("cart_lines"))
                        : nullptr;
        QApplication::instance()->installEventFilter(&paints_);
    }
    ~ScanWorld() {
        QApplication::instance()->removeEventFilter(&paints_);
        delete page_;
        QApplication::processEvents();
        ctx_.reset();
        platform::waitForWorkers();
        backing_->settle();
    }

    TillController& till() { return tillController(ctx_->providers()); }

    // Types code and Enter into the focused widget, then runs the loop until
    // changed() holds and the cart panel has repainted; the time taken, ms,
    // or a negative time when the scan changed nothing.
    template <typename Changed>
    double scan(const QString& code, Changed changed) {
        QElapsedTimer t;
        t.start();
        // Where the window system sends keys: the window's focus widget.
        QWidget* target = page_->focusWidget() ? page_->focusWidget() : page_;
        for (const QChar c : code) pressKey(target, Qt::Key_0 + (c.unicode() - '0'), QString(c));
        pressKey(target, Qt::Key_Return, QStringLiteral("\r"));
        // The cart changes once the routing ran; the window then paints
        // the lines it made dirty.
        for (int turn = 0; !changed() && turn < 1000; ++turn) QApplication::processEvents();
        if (!changed()) return -1;
        paints_.painted = false;
        paints_.lines = lines_;
        for (int turn = 0; !paints_.painted && turn < 1000; ++turn) QApplication::processEvents();
        paints_.lines = nullptr;
        if (!paints_.painted) return -1;
        return double(t.nsecsElapsed()) / 1e6;
    }

private:
    // Notes a paint of the cart's lines (or of a row widget inside them).
    struct PaintWatch : QObject {
        QAbstractScrollArea* lines = nullptr;
        bool painted = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (lines && event->type() == QEvent::Paint && watched->isWidgetType() &&
                (watched == lines || lines->isAncestorOf(static_cast<QWidget*>(watched))))
                painted = true;
            return false;
        }
    };

    QTemporaryDir dir_;
    platform::SystemTimeSource time_;
    std::shared_ptr<platform::PreferenceBacking> backing_;
    std::unique_ptr<platform::EngineContext> ctx_;
    TillPage* page_ = nullptr;
    CartPanel* panel_ = nullptr;
    QAbstractScrollArea* lines_ = nullptr;
    PaintWatch paints_;
};

double worstOf(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void report(benchmark::State& state, const std::vector<double>& ms, bench::Heartbeat& beat) {
    state.counters["median_ms"] = bench::median(ms);
    state.counters["worst_ms"] = worstOf(ms);
    state.counters["gap_worst_ms"] = beat.worstMs();
    state.counters["gap_worst_cpu_ms"] = beat.worstCpuMs();
    state.counters["gap_busiest_cpu_ms"] = beat.busiestMs();
    state.counters["products"] = kProducts;
    state.counters["cart_lines"] = kCartLines;
}

// A product not in the cart: a new line at the top of the list.
void BM_ScanToCartLine(benchmark::State& state) {
    ScanWorld world;
    TillController& till = world.till();
    std::vector<double> ms;
    int next = kCartLines;
    bench::Heartbeat beat;
    for (auto _ : state) {
        const qsizetype before = till.cart().lines.size();
        const double took =
            world.scan(barcodeOf(next++), [&] { return till.cart().lines.size() != before; });
        if (took < 0) {
            state.SkipWithError("the scan added no line");
            break;
        }
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        // Untimed: back to 100 lines and past the scanner's Enter window.
        state.PauseTiming();
        till.removeLine(till.cart().lines.last().lineId);
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, ms, beat);
}
BENCHMARK(BM_ScanToCartLine)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// A product already in the cart: its line's quantity steps in place.
void BM_ScanBumpsCartLine(benchmark::State& state) {
    ScanWorld world;
    TillController& till = world.till();
    std::vector<double> ms;
    int next = 0;
    bench::Heartbeat beat;
    for (auto _ : state) {
        const int i = next++ % kCartLines;
        const auto qtyOf = [&till, id = product(i).id] {
            for (const CartLine& line : till.cart().lines)
                if (line.productId == id) return line.qty;
            return 0.0;
        };
        const double qty = qtyOf();
        const double took = world.scan(barcodeOf(i), [&] { return qtyOf() != qty; });
        if (took < 0) {
            state.SkipWithError("the scan stepped no line");
            break;
        }
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        state.PauseTiming();
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, ms, beat);
}
BENCHMARK(BM_ScanBumpsCartLine)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Nothing but the heartbeat on the loop: what this machine's gaps are now.
void BM_BareLoop(benchmark::State& state) {
    std::vector<double> gaps;
    std::vector<double> cpu;
    for (auto _ : state) {
        const bench::LoopGaps idle = bench::idleLoopGaps(1000);
        gaps.push_back(idle.worstMs);
        cpu.push_back(idle.worstCpuMs);
    }
    state.counters["gap_worst_ms"] = worstOf(gaps);
    state.counters["gap_worst_cpu_ms"] = worstOf(cpu);
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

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
