// The shop feed at its full size (500 rows of three shops) on a real
// preference file and an in-process cloud: one add until durable and
// pushed, a burst of 200 adds (the writes and pushes it issues), the load of
// 500 rows, and the inventory scan of 100,000 products (1,000 low, 200 near
// expiry) with its longest event-loop stall and its dedupe writes; then the
// same scan again the same day.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/notifications/notification_store.h"
#include "bench_catalog.h"
#include "bench_loop.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using platform::Json;

using bench::drive;
using bench::Heartbeat;
using bench::median;

namespace {

// Times the shop feed and the inventory scan against one World that is built on first use and
// shared by the benchmarks, so rows, revisions and pushes from one benchmark are still there in
// the next. World wires the preference file, the in-process cloud and the engine context together,
// and the feed and scans are reached through its providers. Calls are coroutine tasks handed to
// drive, while a Heartbeat living over the same span supplies the stall figure. Counts are
// therefore taken as differences or against a remembered state, and main destroys the World before
// the application object goes.
const QString kShops[] = {QStringLiteral("0812345678"), QStringLiteral("0823456789"),
                          QStringLiteral("0834567890")};
const QString kKey = QLatin1String(NotificationStore::kKey);

// Rows run newest first, each a minute older than the one before: row 0 is at now and row 499 is
// 499 minutes back. Shops take turns by i % 3, so 500 rows split into 167, 167 and 166.
Json fullFeed(const platform::DateTime& now) {
    Json list = Json::array();
    for (int i = 0; i < NotificationStore::kNotificationLimit; ++i) {
        ShopNotification n;
        // Hexadecimal padded to ten digits keeps the ids unique and of equal length; row 255
        // becomes n_00000000ff.
        n.id = QStringLiteral("n_%1").arg(i, 10, 16, QLatin1Char('0'));
        n.storeId = kShops[i % 3];
        n.type = ShopNotificationType::voidReceipt;
        n.title = QStringLiteral("ยกเลิกใบเสร็จ");
        n.body = QStringLiteral("เหตุผล ลูกค้าเปลี่ยนใจ สินค้าไม่ตรงตามที่สั่ง");
        n.amount = 120.5;
        n.actor = QStringLiteral("พนักงานขาย");
        n.receiptNo = QStringLiteral("R-%1").arg(i);
        n.createdAt = now.addSecs(-60 * i);
        list.push_back(n.toJson());
    }
    return list;
}

struct World {
    // Members are destroyed in reverse order, so the directory, declared first, is removed last,
    // after World's own handles on the preference file.
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::shared_ptr<platform::PreferenceStore> prefs;
    std::shared_ptr<platform::LocalCloudBackend> cloud;
    std::unique_ptr<platform::EngineContext> ctx;
    // Grows over the whole run, so a benchmark must compare two readings.
    int commits = 0;

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        prefs = std::make_shared<platform::PreferenceStore>(backing);
        ctx->set(prefs);
        // Both stores sit on the same backing and so on the same file.
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        cloud = std::make_shared<platform::LocalCloudBackend>(time);
        // The observer keeps this, so a World must stay at one address; world() holds it through a
        // unique_ptr. One call counts as one commit, however many paths it names.
        cloud->addObserver([this](const QStringList&) { ++commits; });
        auto auth = std::make_shared<platform::LocalAuthBackend>(time, QByteArray("k"));
        ctx->set<CloudClient>(CloudClient::inProcess(*ctx, cloud, auth));
        // Comes last because it needs prefs and the context's clock. The rows are in the file
        // before world() hydrates the feed from it.
        refill();
    }
    ~World() {
        // The context is released before the backing is settled, and both happen while the
        // directory still exists.
        ctx.reset();
        backing->settle();
    }
    // Writes the list straight under the store's key, going round NotificationStore; the rows
    // reach a store through its hydrate().
    void refill() {
        drive(prefs->setString(kKey, platform::jsonDump(fullFeed(ctx->clock().now()))));
    }
    NotificationStore& feed() { return ctx->providers().read(notificationStoreProvider); }
};

std::unique_ptr<World> gWorld;
// Benchmarks call this before their timed loop, so building the World and the first hydrate stay
// out of the figures. It needs the application object from main.
World& world() {
    if (!gWorld) {
        gWorld = std::make_unique<World>();
        drive(gWorld->feed().hydrate());
    }
    return *gWorld;
}

// One add until its write is durable and its push was tried; sync_ms is the
// part before the call first yields, stall_ms the longest loop gap.
void BM_AddOne(benchmark::State& state) {
    World& w = world();
    std::vector<double> ms, sync;
    double stall = 0;
    int i = 0;
    for (auto _ : state) {
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        // A row without a shop is written but never pushed.
        const QString shop = state.range(0) ? QString() : kShops[i++ % 3];
        // QCoro tasks start at once, so add has already run to its first suspension when the task
        // is returned; the timer reading that follows is that part alone.
        QCoro::Task<ShopNotification> call =
            w.feed().add(shop, ShopNotificationType::lowStock, QStringLiteral("สินค้าใกล้หมดสต็อก"),
                         QStringLiteral("น้ำดื่ม · คงเหลือ 4 ชิ้น"));
        sync.push_back(double(t.nsecsElapsed()) / 1e6);
        drive(std::move(call));
        // The timer was not restarted, so this sample includes the synchronous part.
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        stall = std::max(stall, beat.worstMs());
    }
    state.counters["median_ms"] = median(ms);
    state.counters["sync_ms"] = median(sync);
    state.counters["stall_ms"] = stall;
}
// Argument 0 goes round the three shops and argument 1 passes an empty shop. The iteration count
// is fixed, so each case gives 50 samples to take the median of.
BENCHMARK(BM_AddOne)
    ->ArgName("local_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// 200 adds started at once: the writes and pushes they cause.
void BM_AddBurst(benchmark::State& state) {
    World& w = world();
    double writes = 0, pushes = 0, sync = 0, stall = 0;
    for (auto _ : state) {
        // Earlier benchmarks have already moved both counters, so only the change across this
        // burst counts.
        const quint64 before = w.prefs->revision(kKey);
        const int commits = w.commits;
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        std::vector<QCoro::Task<ShopNotification>> calls;
        // The loop never returns to the event loop between calls, so all 200 adds are started
        // before any is driven to its end. The shops get 67, 67 and 66 of them.
        for (int i = 0; i < 200; ++i)
            calls.push_back(w.feed().add(kShops[i % 3], ShopNotificationType::lowStock,
                                         QStringLiteral("สินค้าใกล้หมดสต็อก")));
        sync = double(t.nsecsElapsed()) / 1e6;
        for (auto& c : calls) drive(std::move(c));
        stall = std::max(stall, beat.worstMs());
        // Read only after every task has ended. Writes, pushes and sync are overwritten each round
        // and so report the last burst, while stall keeps the worst of all rounds.
        writes = double(w.prefs->revision(kKey) - before);
        pushes = double(w.commits - commits);
    }
    // The start time covers all 200 calls: 50 ms would be reported as 0.25 ms per add.
    state.counters["start_ms_per_add"] = sync / 200;
    state.counters["stall_ms"] = stall;
    state.counters["writes"] = writes;
    state.counters["pushes"] = pushes;
}
BENCHMARK(BM_AddBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Hydrate(benchmark::State& state) {
    World& w = world();
    // Earlier adds have changed the stored list, so it is put back to 500 known rows for the size
    // check below.
    w.refill();
    std::vector<double> ms;
    for (auto _ : state) {
        // A new store for each round starts without the rows of the round before; the shared feed
        // is already hydrated and would not show a first load.
        NotificationStore store(*w.ctx);
        QElapsedTimer t;
        t.start();
        drive(store.hydrate());
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        // A short list would mean that a partial load was timed, so the benchmark reports an error
        // in place of a figure.
        if (store.items().size() != NotificationStore::kNotificationLimit)
            state.SkipWithError("not every row was read");
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_Hydrate)->Unit(benchmark::kMillisecond)->Iterations(20);

// Lets the writes and pushes of the rows a scan logged end.
void settleFor(int ms) {
    // The whole time always passes, even when the work ends sooner, since nothing here tells when
    // it has ended.
    QDeadlineTimer until(ms);
    while (!until.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void installProducts(World& w) {
    const platform::DateTime now = w.ctx->clock().now();
    QList<Product> products;
    products.reserve(100000);
    auto& ledger = w.ctx->providers().read(stockLedgerProvider);
    for (int i = 0; i < 100000; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i);
        p.storeId = kShops[0];
        p.name = QStringLiteral("สินค้า %1").arg(i);
        p.trackStock = true;
        p.lowStockAlert = true;
        // Low and near-expiry products never overlap: p_500 has stock 3 and no expiry, while p_507
        // expires in 10 days and has stock 40. Another 10,000, such as p_13, expire in 200 days.
        p.stock = i % 100 == 0 ? 3 : 40;  // 1,000 low
        if (i % 500 == 7)
            p.expiresAt = now.addDays(10);  // 200 near
        else if (i % 10 == 3)
            p.expiresAt = now.addDays(200);
        // The ledger gets the same stock as the product, so the two sources agree.
        ledger.set(p.id, p.stock);
        products.append(std::move(p));
    }
    bench::installCatalog(w.ctx->providers(), kShops[0], std::move(products));
}

// The first scan of the day (the record removed before each), then the
// same scan again.
void BM_ScanInventory(benchmark::State& state) {
    World& w = world();
    // The products stay in the shared World, so a repeated run of this function must not install
    // them again.
    static bool installed = false;
    if (!installed) {
        installProducts(w);
        installed = true;
    }
    const QString dedupe = QLatin1String(kInventoryAlertDedupePrefix) + kShops[0];
    std::vector<double> first, again;
    double nearOnly = 0, lowOnly = 0;
    double stall = 0, stallAgain = 0, dedupeWrites = 0, loggedAgain = 0, logged = 0;
    for (auto _ : state) {
        drive(w.prefs->remove(dedupe));
        // Takes the newest row to be at the front. Comparing two results tells whether a row was
        // added, not how many, so the logged counters are 0 or 1.
        const auto lastId = [&] {
            const auto items = w.feed().items();
            return items.isEmpty() ? QString() : items.first().id;
        };
        const QString top = lastId();
        {
            Heartbeat beat;
            QElapsedTimer t;
            t.start();
            drive(scanInventoryAlerts(w.ctx->providers(), kShops[0]));
            first.push_back(double(t.nsecsElapsed()) / 1e6);
            stall = std::max(stall, beat.worstMs());
        }
        logged = lastId() != top ? 1 : 0;
        // The first scan's remaining writes and pushes must end here, or they would count in the
        // second scan's stall and could alter the record kept below.
        settleFor(1500);
        const QString topAfter = lastId();
        const QString kept = w.prefs->getString(dedupe).value_or(QString());
        {
            Heartbeat beat;
            QElapsedTimer t;
            t.start();
            drive(scanInventoryAlerts(w.ctx->providers(), kShops[0]));
            again.push_back(double(t.nsecsElapsed()) / 1e6);
            stallAgain = std::max(stallAgain, beat.worstMs());
        }
        loggedAgain = lastId() != topAfter ? 1 : 0;
        {
            QElapsedTimer t;
            t.start();
            // The two passes are also timed one by one against the kept record. Each round
            // overwrites the figures, so the last one is reported.
            drive(scanAndLogNearExpiry(w.ctx->providers(), kShops[0]));
            nearOnly = double(t.nsecsElapsed()) / 1e6;
            QStringList ids;
            // Names the same 1,000 products that were installed with stock 3. The timer restarts
            // afterwards, so building the list is not counted.
            for (int i = 0; i < 100000; i += 100) ids << QStringLiteral("p_%1").arg(i);
            t.restart();
            drive(checkAndLogLowStock(w.ctx->providers(), ids, kShops[0]));
            lowOnly = double(t.nsecsElapsed()) / 1e6;
        }
        // Covers the repeated scan and both single passes: if any of them changed the record, the
        // figures would include a write.
        if (w.prefs->getString(dedupe).value_or(QString()) != kept)
            state.SkipWithError("second scan changed the record");
    }
    // Each dedupe write of a scan refused once, to count them.
    {
        drive(w.prefs->remove(dedupe));
        w.prefs->faults().refuseWrites(dedupe);
        platform::LogCapture log;
        drive(scanInventoryAlerts(w.ctx->providers(), kShops[0]));
        // Counts by the exact log text, so rewording that message in the scan would turn this
        // figure to zero.
        dedupeWrites = log.count(QStringLiteral("inv alert dedupe failed: write refused"));
        w.prefs->faults().clear();
        settleFor(1500);
    }
    state.counters["first_ms"] = median(first);
    state.counters["first_stall_ms"] = stall;
    state.counters["dedupe_writes_2_passes"] = dedupeWrites;
    state.counters["first_logged"] = logged;
    state.counters["again_ms"] = median(again);
    state.counters["again_stall_ms"] = stallAgain;
    state.counters["again_logged"] = loggedAgain;
    state.counters["again_near_ms"] = nearOnly;
    state.counters["again_low_ms"] = lowOnly;
}
BENCHMARK(BM_ScanInventory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Must run while app still exists; left to static destruction, ~World would run after main had
    // returned and app was gone.
    gWorld.reset();
    benchmark::Shutdown();
    return 0;
}
