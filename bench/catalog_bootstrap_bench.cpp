// The catalog bootstrap at scale. A shop whose 20,000, 50,000 or 100,000
// stored patches (no photos) are its whole catalog: time from the start of
// the bootstrap to the ready flag. The partner shop's seed of 12,000 rows:
// decoding the document, parsing the file, making the products and filling
// the index, up to the ready flag. stall_ms is the longest the event loop
// went without running a 1 ms heartbeat until ready; first_stall_ms the same
// for the first run, into an empty index (later runs first empty the index
// the run before filled, while that run's background work still goes on);
// stall_cpu_ms the loop's CPU in the longest gap, busiest_cpu_ms the most
// it spent in any one gap. BM_BareLoop is the idle loop's reference.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/domain/build_settings.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/vesko_shop_seed.h"
#include "bench_loop.h"
#include "platform/async/workers.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using platform::Json;

using bench::drive;
using bench::Heartbeat;

namespace {

const QString kShop = QStringLiteral("0812345678");

Product realistic(int i, const QString& shop) {
    Product p;
    p.id = QStringLiteral("prd_%1").arg(i, 6, 10, QLatin1Char('0'));
    p.storeId = shop;
    p.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. แพ็ค %1").arg(i % 24);
    p.price = 10 + i % 90;
    p.cost = 7 + i % 60;
    p.barcodes = {QStringLiteral("885%1").arg(1000000000 + i)};
    p.categoryId = QStringLiteral("cat_%1").arg(i % 40);
    p.categoryName = QStringLiteral("เครื่องดื่ม");
    p.stock = i % 200;
    p.updatedAt = platform::DateTime::local(2026, 12, 1, 9, 0, 0).addSecs(i);
    return p;
}

struct World {
    // The loop's CPU in the longest gap of any run so far, and the most it
    // spent in any one gap.
    double stallCpu = 0;
    double busiestCpu = 0;
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;

    explicit World(int patches) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            platform::PreferenceStore seeding(backing);
            const QString collection = ShopProductPatchStore::keyFor(kShop);
            platform::PreferenceBatch batch;
            for (int i = 0; i < patches; ++i) {
                Json p = realistic(i, kShop).toJson();
                p["stockManaged"] = true;
                batch.upsertRow(collection, platform::qstr(p["id"].get<std::string>()),
                                platform::jsonDump(p));
                if (i % 2000 == 1999 || i == patches - 1) {
                    drive(seeding.commit(std::move(batch)));
                    batch = platform::PreferenceBatch();
                }
            }
        }
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        backing->settle();
    }
    ~World() {
        // A boot's last steps run after ready: they end with the session,
        // and their worker answers land while the engine still lives.
        ctx->providers().set(sessionProvider, SessionPtr());
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 200) {
            if (!platform::workersIdle()) quiet.restart();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        platform::waitForWorkers();
        backing->settle();
    }
    void signIn(const QString& storeId) {
        auto s = std::make_shared<StoreSession>();
        s->storeId = storeId;
        s->storeName = QStringLiteral("ร้านทดสอบ");
        s->staffId = QStringLiteral("owner");
        ctx->providers().set(sessionProvider, SessionPtr(s));
    }
    // Runs one bootstrap; answers the milliseconds to ready and the worst stall.
    std::pair<double, double> bootToReady() {
        auto& cells = ctx->providers();
        const StoreSession session = *cells.read(sessionProvider);
        const CatalogBootstrapRun run =
            cells.read(catalogBootstrapCoordinatorProvider).begin(session);
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(bootstrapCatalog(CentralSyncCaller(*ctx), session, run, {},
                               platform::SharedTask<void>()));
        while (!cells.read(catalogReadyProvider) && !cells.read(catalogBootstrapErrorProvider))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double stall = beat.worstMs();
        stallCpu = std::max(stallCpu, beat.worstCpuMs());
        busiestCpu = std::max(busiestCpu, beat.busiestMs());
        // A new session for the next run ends this one's background work.
        cells.set(sessionProvider, SessionPtr());
        signIn(session.storeId);
        return {ms, stall};
    }
};

void quiet(CatalogBootstrapLoads& loads) {
    loads.loadCategoryOrder = [](platform::EngineContext&, QString, CatalogAuthorize) {
        return []() -> QCoro::Task<void> { co_return; }();
    };
    loads.loadShelfOrder = loads.loadCategoryOrder;
    loads.loadMembers = [](platform::EngineContext&, StoreSession, CatalogAuthorize) {
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

void BM_BootToReady(benchmark::State& state) {
    platform::LogCapture log;
    World w(int(state.range(0)));
    quiet(w.ctx->providers().read(catalogBootstrapLoadsProvider));
    w.signIn(kShop);
    double worst = 0;
    double first = -1;
    for (auto _ : state) {
        const auto [ms, stall] = w.bootToReady();
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, stall);
        if (first < 0) first = stall;
    }
    state.counters["first_stall_ms"] = first;
    const qsizetype products = w.ctx->providers().read(catalogIndexProvider).length();
    if (products != state.range(0)) state.SkipWithError("products missing");
    state.counters["products"] = double(products);
    state.counters["stall_ms"] = worst;
    state.counters["stall_cpu_ms"] = w.stallCpu;
    state.counters["busiest_cpu_ms"] = w.busiestCpu;
}
BENCHMARK(BM_BootToReady)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

Json seedDocument(int rows) {
    QString csv = QStringLiteral("ชื่อสินค้า,บาร์โค้ด,ราคาขาย,ต้นทุน,หมวดหมู่,หน่วย,สต็อก,มีVAT\n");
    for (int i = 0; i < rows; ++i)
        csv += QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. แพ็ค %1,885%2,%3,%4,หมวด %5,ขวด,%6,1\n")
                   .arg(i)
                   .arg(1000000000 + i)
                   .arg(10 + i % 90)
                   .arg(7 + i % 60)
                   .arg(i % 40)
                   .arg(i % 200);
    const QByteArray bytes = csv.toUtf8();
    Json d = Json::object();
    d["storeId"] = settings::kPartnerStoreId;
    d["schema"] = kVeskoSeedSchema;
    d["gzipBase64"] = platform::crypto::base64Encode(platform::gzipCompress(bytes)).toStdString();
    d["csvSha256"] = platform::crypto::sha256Hex(bytes).toStdString();
    d["rowCount"] = rows;
    return d;
}

void BM_PartnerSeedToReady(benchmark::State& state) {
    platform::LogCapture log;
    World w(0);
    auto& cells = w.ctx->providers();
    quiet(cells.read(catalogBootstrapLoadsProvider));
    const Json doc = seedDocument(int(state.range(0)));
    // The program's own loader, answered by this document in place of the
    // cloud: the decoding runs where it runs in the program.
    platform::EngineContext* ctx = w.ctx.get();
    cells.read(veskoCatalogRowsLoaderProvider) =
        [doc, ctx](VeskoSeedCloudRead, QString storeId) -> QCoro::Task<QList<ProductCsvRow>> {
        VeskoSeedCloudRead read = [doc]() -> QCoro::Task<std::optional<Json>> { co_return doc; };
        return loadVeskoProductRows(*ctx, std::move(read), std::move(storeId));
    };
    w.signIn(QString::fromLatin1(settings::kPartnerStoreId));
    double worst = 0;
    double first = -1;
    for (auto _ : state) {
        const auto [ms, stall] = w.bootToReady();
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, stall);
        if (first < 0) first = stall;
    }
    state.counters["first_stall_ms"] = first;
    state.counters["products"] = double(cells.read(catalogIndexProvider).length());
    state.counters["stall_ms"] = worst;
    state.counters["stall_cpu_ms"] = w.stallCpu;
    state.counters["busiest_cpu_ms"] = w.busiestCpu;
}
BENCHMARK(BM_PartnerSeedToReady)
    ->Arg(12000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The bare loop for a second, beside the runs above: the gaps the
// machine's other load makes on its own.
void BM_BareLoop(benchmark::State& state) {
    double worst = 0;
    double cpu = 0;
    double busiest = 0;
    for (auto _ : state) {
        const bench::LoopGaps idle = bench::idleLoopGaps(1000);
        worst = std::max(worst, idle.worstMs);
        cpu = std::max(cpu, idle.worstCpuMs);
        busiest = std::max(busiest, idle.busiestMs);
    }
    state.counters["stall_ms"] = worst;
    state.counters["stall_cpu_ms"] = cpu;
    state.counters["busiest_cpu_ms"] = busiest;
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
