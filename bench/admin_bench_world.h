#pragma once
// The admin pages' benchmarks: a signed-in engine with every staff right
// over a shown window of 1000 × 800, a catalog of many products, the
// median and worst of each measured step, and painting into an image.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/product.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/staff/staff_cells.h"
#include "bench_loop.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta::bench {

inline const QString kAdminShop = QStringLiteral("0812345678");

struct AdminEngine {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<QWidget> window;

    // extra: further cells a benchmark stands in for.
    explicit AdminEngine(std::vector<platform::Override> extra = {}) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        extra.push_back(staffPermissionsProvider.overrideWith(
            [](platform::Ref&) { return allStaffPermissions(); }));
        ctx = std::make_unique<platform::EngineContext>(time, std::move(extra));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        StoreSession s;
        s.storeId = kAdminShop;
        ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        window->resize(1000, 800);
        // A page only follows its cells while it is on screen.
        window->show();
    }
    ~AdminEngine() {
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
};

// n products of a dozen Thai and English names with sizes, every 13th on
// promotion.
inline QList<Product> adminCatalog(int n) {
    static const QStringList goods = {"น้ำดื่ม",    "บะหมี่กึ่งสำเร็จรูป", "แชมพู",   "ยาสีฟัน", "กาแฟสำเร็จรูป",
                                      "นมเปรี้ยว", "ชาเขียว",        "Coffee", "Soap",  "ข้าวหอมมะลิ"};
    QList<Product> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 6, 10, QLatin1Char('0'));
        p.storeId = kAdminShop;
        p.name = goods[(i * 7) % goods.size()] + QStringLiteral(" ขนาด %1").arg((i * 31) % 9973);
        p.price = 10 + (i % 900) * 0.25;
        p.enablePromo = i % 13 == 0;
        p.promoPrice = p.enablePromo ? p.price - 1 : 0;
        p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        out.append(p);
    }
    return out;
}

// The engine with n products of adminCatalog in its bound index.
struct AdminCatalogEngine : AdminEngine {
    explicit AdminCatalogEngine(int n) {
        platform::ProviderContainer& cells = ctx->providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        index.bindStore(kAdminShop);
        index.replaceAll(adminCatalog(n));
        touchCatalog(cells);
    }
};

// Each measured step's time; the median and the worst go in the counters.
struct Samples {
    std::vector<double> ms;
    QElapsedTimer clock;
    void start() { clock.start(); }
    void stop() { ms.push_back(double(clock.nsecsElapsed()) / 1e6); }
    void report(benchmark::State& state) const {
        state.counters["median_ms"] = median(ms);
        state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    }
};

// Paints the widget tree into an image, as a frame would.
inline void paintFrame(QWidget* w, QImage& frame) {
    frame.fill(Qt::white);
    QPainter p(&frame);
    w->render(&p);
}

// The benchmark's one world W, made on first use and ended before the
// application is.
template <typename W>
std::unique_ptr<W>& worldSlot() {
    static std::unique_ptr<W> w;
    return w;
}
template <typename W>
W& world() {
    if (!worldSlot<W>()) worldSlot<W>() = std::make_unique<W>();
    return *worldSlot<W>();
}

// The program: an offscreen application with the bundled fonts and the
// Fusion style around the benchmarks; beforeEnd runs while it still lives.
inline int runScreenBenchmarks(int argc, char** argv, void (*beforeEnd)() = nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (beforeEnd) beforeEnd();
    benchmark::Shutdown();
    return 0;
}

template <typename W>
int runAdminBenchmarks(int argc, char** argv) {
    return runScreenBenchmarks(argc, argv, [] { worldSlot<W>().reset(); });
}

// A page's opens, each watched from its push to its ready frame, with an
// idle loop of the same run after it as the bare reference.
struct PageOpens {
    std::vector<double> ms, stall, stallCpu, busiestCpu, idleStall, idleCpu;
    // open() pushes the page and returns once it is ready and painted.
    template <typename Open>
    void measure(Open open) {
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        open();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        stall.push_back(beat.worstMs());
        stallCpu.push_back(beat.worstCpuMs());
        busiestCpu.push_back(beat.busiestMs());
        const LoopGaps idle = idleLoopGaps(500);
        idleStall.push_back(idle.worstMs);
        idleCpu.push_back(idle.busiestMs);
    }
    void report(benchmark::State& state) const {
        state.counters["open_ms"] = median(ms);
        state.counters["open_stall_ms"] = median(stall);
        state.counters["open_stall_cpu_ms"] = median(stallCpu);
        state.counters["open_busiest_cpu_ms"] = median(busiestCpu);
        state.counters["idle_stall_ms"] = median(idleStall);
        state.counters["idle_busiest_cpu_ms"] = median(idleCpu);
    }
};

}  // namespace korvanta::bench
