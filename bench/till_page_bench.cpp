// The till page's first frame over a 50,000-product shop. In the process:
// from creating TillPage on an index that already holds the products (shelf
// "all", 1280 x 800) to its first painted frame; target at most 1.5 s. As a
// whole process: `korvanta --screenshot /till FILE --settle 0` with a stored
// session of that shop whose products are its stored patches, so the run
// goes through the catalog bootstrap to the till's first frame.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_page.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "bench_catalog.h"
#include "bench_loop.h"
#include "bench_spawn.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 50000;
const QString kShop = bench::kBenchShop;

struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        registerTillModule(*ctx);
        auto& cells = ctx->providers();
        cells.set(sessionProvider, std::make_shared<const StoreSession>(bench::benchShopOwner()));
        QList<Product> products;
        products.reserve(kProducts);
        for (int i = 0; i < kProducts; ++i) products.append(bench::realisticProduct(i));
        bench::installCatalog(cells, kShop, std::move(products));
        cells.set(shelfCategoryProvider, QStringLiteral("all"));
    }
    ~World() {
        ctx.reset();
        platform::waitForWorkers();
        backing->settle();
    }
};

void BM_TillPageFirstFrame(benchmark::State& state) {
    World w;
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto* page = new TillPage(*w.ctx);
        w.ctx->attachTo(page);
        PosTheme::applyTo(page);
        page->resize(1280, 800);
        page->show();
        QApplication::processEvents();
        // The first painted frame: what grab() paints is what the window shows.
        const QImage frame = page->grab().toImage();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(frame.constBits());
        state.SetIterationTime(ms.back() / 1e3);
        delete page;
        QApplication::processEvents();
    }
    state.counters["median_ms"] = bench::median(ms);
    state.counters["products"] = kProducts;
}
BENCHMARK(BM_TillPageFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- the whole process --------------------------------------------------------

// One start to the till's first frame; its time, or a negative one on failure
// (the program failed, or its frame is of another page than the till).
double startOnce(const QString& data, const QString& png, const QString& out) {
    bench::ChildEnvironment env(data);
    QByteArray program = QFile::encodeName(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../host/korvanta")));
    QByteArray file = QFile::encodeName(png);
    QByteArray a1 = "--screenshot", a2 = "/till", a4 = "--settle", a5 = "0";
    char* argv[] = {program.data(), a1.data(), a2.data(), file.data(),
                    a4.data(),      a5.data(), nullptr};
    const bench::ChildOutput output(out);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), output.actions(), nullptr, argv, env.envp()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (const QString shown = bench::shownRoute(out); shown != QLatin1String(a2)) {
        std::fprintf(stderr, "asked for %s, the frame is of %s\n", a2.constData(),
                     shown.toUtf8().constData());
        return -1;
    }
    return ms;
}

void BM_ProcessStartToTillFrame(benchmark::State& state) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    if (!bench::storeShopCatalogIn(data, kProducts)) {
        state.SkipWithError("the shop's products were not stored");
        return;
    }
    const QString png = dir.filePath(QStringLiteral("till.png"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    std::vector<double> ms;
    for (auto _ : state) {
        const double run = startOnce(data, png, out);
        if (run < 0) state.SkipWithError("the program failed or did not show the till");
        ms.push_back(run);
        state.SetIterationTime(std::max(run, 0.0) / 1e3);
    }
    state.counters["median_ms"] = bench::median(ms);
}
BENCHMARK(BM_ProcessStartToTillFrame)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    registerBundledFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
