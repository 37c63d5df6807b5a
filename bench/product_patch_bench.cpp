// Product patches at scale: 20,000 and 100,000 stored patches of a realistic
// shape (no photos), one row each. An upsert of one product (device-only
// shop, so no cloud), caching the committed stock of a 50-line return,
// loading every patch, a pull of a cloud document of 800 patches that
// changes one entry, and preparing one 720 px photo for the cloud.
// stall_ms is the longest the event loop went without running a 1 ms
// heartbeat until the step's results have landed, stall_cpu_ms the loop's
// CPU in that gap; bare_commit_ms is a plain SQLite commit of 50 such rows (WAL,
// synchronous=FULL, same disk).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/catalog/cloud_product_image.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "bench_loop.h"
#include "platform/async/workers.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/crypto/crypto.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using platform::Json;

using bench::drive;
using bench::Heartbeat;

using bench::median;
namespace {

// Lets the loop run what is due and the workers go on, without blocking on
// an event that may never come.
void pumpBriefly() {
    // The 2 ms is a ceiling: processEvents returns earlier once nothing is pending. The short
    // sleep after it keeps the waiting loop in measure from spinning a core that the workers could
    // use.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(200);
}

// Both shops get the same number of seeded rows. UpsertOne writes to kLocalShop, while the other
// steps use kShop, whose cloud document PullOneChange writes.
const QString kShop = QStringLiteral("0812345678");
const QString kLocalShop = QStringLiteral("0823456789");

// The product depends on i and shop alone, so a benchmark can rebuild a seeded row by its number.
// For i = 42 the id is prd_000042, the barcode 8851000000042, the price 52 and the cost 49.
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
    // One second per index gives each product its own update time, later than that of the product
    // before it.
    p.updatedAt = platform::DateTime::local(2026, 12, 1, 9, 0, 0).addSecs(i);
    return p;
}

Json patchOf(int i, const QString& shop) {
    Json p = realistic(i, shop).toJson();
    // The id is drawn anew on each call, so two patches for the same i differ in this field even
    // though their product fields agree.
    p["stockAdjustmentId"] = platform::jsonText(platform::uuidV4());
    p["vatConfigured"] = true;
    return p;
}

// Yardstick for the store timings: its own SQLite file in the World's temporary directory, written
// with one prepared statement and none of the app's layers.
class Bare {
public:
    explicit Bare(const QString& dir) {
        sqlite3_open(QFile::encodeName(QDir(dir).filePath(QStringLiteral("bare.sqlite"))), &db_);
        // In WAL mode, synchronous=FULL syncs the log at each commit, which is the cost this class
        // is there to show. The table has to exist before the insert below is prepared against it.
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t (key, value) VALUES (?1, ?2)", -1,
                           &insert_, nullptr);
    }
    ~Bare() {
        // The statement goes first: sqlite3_close refuses to close a connection that still has an
        // unfinalized statement.
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    double commit50() {
        QElapsedTimer t;
        t.start();
        // The explicit transaction makes the 50 inserts one commit. Without it each insert would
        // commit, and sync, by itself.
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 50; ++i) {
            const QByteArray k = QByteArray::number(next_ + i);
            const std::string v = platform::jsonDumpUtf8(patchOf(next_ + i, kShop));
            // SQLITE_STATIC tells SQLite not to copy the text, so k and v must stay alive and
            // unchanged until the step is done. Both live to the end of the loop body.
            sqlite3_bind_text(insert_, 1, k.constData(), int(k.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 2, v.c_str(), int(v.size()), SQLITE_STATIC);
            sqlite3_step(insert_);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert_);
        }
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        // The keys move on, 0 to 49 in the first call and 50 to 99 in the second, so every call
        // inserts new rows and replaces none.
        next_ += 50;
        return double(t.nsecsElapsed()) / 1e6;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int next_ = 0;
};

// Members are destroyed in reverse order: the bare database, the context and the backing go before
// the time source the context was given, and the temporary directory is removed last.
struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::shared_ptr<platform::LocalCloudBackend> cloud;
    std::unique_ptr<Bare> bare;
    int rows;
    int next;

    explicit World(int n) : rows(n), next(n) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            // This store serves the seeding alone and is gone before the context gets its own
            // PreferenceStore over the same backing.
            platform::PreferenceStore seeding(backing);
            for (const QString& shop : {kShop, kLocalShop}) {
                const QString collection = ShopProductPatchStore::keyFor(shop);
                platform::PreferenceBatch batch;
                for (int i = 0; i < n; ++i) {
                    const Json p = patchOf(i, shop);
                    batch.upsertRow(collection, platform::qstr(p["id"].get<std::string>()),
                                    platform::jsonDump(p));
                    // Rows are committed 2,000 at a time, at i = 1999, 3999 and so on, and the
                    // second test catches a shorter last batch. With n = 20000 both tests hold at
                    // i = 19999, which still gives one commit, ten per shop in all.
                    if (i % 2000 == 1999 || i == n - 1) {
                        drive(seeding.commit(std::move(batch)));
                        // The old batch was moved into commit, so the next rows need a new one.
                        batch = platform::PreferenceBatch();
                    }
                }
            }
        }
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        cloud = std::make_shared<platform::LocalCloudBackend>(time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(time, QByteArray("k"));
        ctx->set<CloudClient>(CloudClient::inProcess(*ctx, cloud, auth));
        // The scope is fetched from the context, so the stores and the cloud client are registered
        // above first.
        drive(ctx->get<LocalShopCloudScope>().installForNewAccount(kLocalShop));
        bare = std::make_unique<Bare>(dir.path());
        // Work left over from seeding must not run into the first measured step.
        settle();
    }
    // Workers are waited for before the backing, so that anything they still hand to it is settled
    // too.
    void settle() {
        platform::waitForWorkers();
        backing->settle();
    }
};

std::unique_ptr<World> gWorld;
// Keeps one World and rebuilds it when the row count changes, which ends any reference returned
// earlier. The old one is released before the new one is built, so two never exist at once.
// Benchmarks of the same size share the rows, including changes made by earlier ones.
World& worldOf(int n) {
    if (!gWorld || gWorld->rows != n) {
        gWorld.reset();
        gWorld = std::make_unique<World>(n);
    }
    return *gWorld;
}

// Runs body once per iteration and reports only the time body itself took. Draining the workers,
// settling the backing and the bare commit come after the clock is read. The benchmark must be
// registered with UseManualTime for SetIterationTime to count.
template <typename Body>
void measure(benchmark::State& state, World& w, Body body) {
    std::vector<double> ms, bare;
    double stall = 0;
    double cpu = 0;
    for (auto _ : state) {
        // The heartbeat starts before the step and is read after the workers are drained but
        // before settle and commit50, which block the loop and would otherwise show up as stalls.
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        body();
        const double took = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        // The library expects seconds: a step of 2.5 ms is passed as 0.0025.
        state.SetIterationTime(took / 1e3);
        state.PauseTiming();
        // What the step left on the workers lands on the loop here, and
        // counts in its stall; the loop keeps turning while it waits.
        while (!platform::workersIdle()) pumpBriefly();
        // One more turn, for results that were posted just before the workers were seen idle.
        QCoreApplication::processEvents();
        stall = std::max(stall, beat.worstMs());
        cpu = std::max(cpu, beat.worstCpuMs());
        // The step's own writes are finished first, so they do not compete for the disk with the
        // reference commit.
        w.settle();
        bare.push_back(w.bare->commit50());
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = cpu;
    state.counters["bare_commit_ms"] = median(bare);
    // A median of 12 ms against a bare commit of 4 ms gives 3. The test avoids dividing by zero.
    state.counters["x_bare"] = median(bare) > 0 ? median(ms) / median(bare) : 0;
}

void BM_UpsertOne(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    int i = 0;
    measure(state, w, [&] {
        // The raised price makes each upsert differ from the seeded row: product 5 is stored at 15
        // and written at 16. The ids stay below 100, so no row is added.
        Product p = realistic(i++ % 100, kLocalShop);
        p.price += 1;
        drive(ShopProductPatchStore::upsert(*w.ctx, kLocalShop, p));
    });
}

void BM_CacheCommittedStock50(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    int round = 0;
    measure(state, w, [&] {
        ProductPatchMap given;
        for (int i = 0; i < 50; ++i) {
            // Each round takes the next 50 ids, round 2 for example 100 to 149. The modulo keeps
            // them among the seeded rows.
            Json p = patchOf((round * 50 + i) % w.rows, kShop);
            p["stock"] = platform::jsonDouble(round);
            given.set(platform::qstr(p["id"].get<std::string>()), std::move(p));
        }
        ++round;
        drive(ShopProductPatchStore::cacheCommittedStock(*w.ctx, kShop, std::move(given)));
    });
}

void BM_LoadAll(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    measure(state, w, [&] {
        // The World is passed as a parameter, not captured, because a coroutine keeps its
        // parameters in its own frame while captures stay in the lambda object.
        auto task = [](World* w) -> QCoro::Task<void> {
            ProductPatchMap all = co_await ShopProductPatchStore::loadAll(*w->ctx, kShop);
            // The count holds across benchmarks because the other steps only write ids that were
            // seeded.
            if (all.size() != w->rows) throw std::runtime_error("patches missing");
            // Destroying up to 100,000 patches here would hold up the loop, so the map is moved
            // out and handed over.
            platform::freeOnWorker(std::make_shared<ProductPatchMap>(std::move(all)));
        };
        drive(task(&w));
    });
}

void BM_PullOneChange(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    int round = 0;
    measure(state, w, [&] {
        Json patches = Json::object();
        for (int i = 0; i < 800; ++i)
            patches[realistic(i, kShop).id.toStdString()] = patchOf(i, kShop);
        // The round number gives entry 0 a new name in each iteration, so a pull never meets the
        // name it brought last time.
        patches[realistic(0, kShop).id.toStdString()]["name"] =
            platform::jsonText(QStringLiteral("ชื่อใหม่ %1").arg(round++));
        Json doc = Json::object();
        doc["storeId"] = platform::jsonText(kShop);
        doc["schema"] = "product_patches_v1";
        doc["patches"] = patches;
        platform::CloudWrite write;
        write.path = QStringLiteral("shopProductPatches/") + kShop;
        write.data = platform::CloudMap::fromJson(doc);
        // The document has to be in the cloud before the pull below reads it.
        w.cloud->commit({write});
        drive(ShopProductPatchStore::pullFromCloud(*w.ctx, kShop));
    });
}

// The World is needed here for measure's settle and bare commit; the photo patch is not one of its
// rows.
void BM_PreparePhoto(benchmark::State& state) {
    World& w = worldOf(20000);
    QImage image(720, 540, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The JPEG is encoded once, outside the timed step, and every iteration prepares the same
    // patch.
    QImageWriter(&buffer, "jpeg").write(image);
    Json patch = patchOf(1, kShop);
    patch["imageUrl"] = platform::jsonText(QStringLiteral("data:image/jpeg;base64,") +
                                           platform::crypto::base64Encode(bytes));
    measure(state, w,
            [&] { drive(CloudProductImage::prepare(kShop, QStringLiteral("prd_000001"), patch)); });
}

void registerAll() {
    auto ms = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    // Size is the outer loop so that worldOf seeds each size once for its four benchmarks.
    // Swapping the loops would reseed at nearly every step.
    for (const int n : {20000, 100000}) {
        ms(benchmark::RegisterBenchmark("UpsertOne", BM_UpsertOne)->Arg(n)->Iterations(20));
        ms(benchmark::RegisterBenchmark("CacheCommittedStock50", BM_CacheCommittedStock50)
               ->Arg(n)
               ->Iterations(30));
        ms(benchmark::RegisterBenchmark("LoadAll", BM_LoadAll)
               ->Arg(n)
               ->Iterations(n > 50000 ? 3 : 5));
        ms(benchmark::RegisterBenchmark("PullOneChange", BM_PullOneChange)
               ->Arg(n)
               ->Iterations(n > 50000 ? 2 : 3));
    }
    ms(benchmark::RegisterBenchmark("PreparePhoto720", BM_PreparePhoto)->Iterations(10));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The World is released while the QCoreApplication still exists. Left to static destruction,
    // it would outlive app.
    gWorld.reset();
    return 0;
}
