// The support case store at scale: 100 or 1,000 cases of one shop on the
// device (each with a reply and three history entries). load (read, decode,
// a watch per case, the retry pass) with the longest event-loop stall, and
// items (the sorted copies the page lists on every change). No cloud is
// configured, so the watches fail at once and nothing is sent: the figures
// are the store's own work.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "app/services/support/system_support_store.h"
#include "bench_loop.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using platform::Json;

using bench::drive;
using bench::Heartbeat;

namespace {

// Seeds a temporary preference file with one shop's cases and times the store reading and listing
// them. caseOf makes the JSON, World writes it under the key that the store loads for kShop, and
// worldOf keeps one World per case count, so the seeding is paid once and outside the timed loops.
// BM_Load builds a new store each pass, while BM_Items loads one store and asks it repeatedly. The
// worlds are global and have to be cleared while the application object still exists.
const QString kShop = QStringLiteral("0812345678");

// The detail is 400 Thai letters, 1,200 bytes in UTF-8, so reading and decoding have real text to
// work through.
Json caseOf(int i) {
    Json r = Json::object();
    r["storeId"] = platform::jsonText(kShop);
    r["storeName"] = "ร้านทดสอบ";
    r["title"] = platform::jsonText(QStringLiteral("พิมพ์ใบเสร็จไม่ออก %1").arg(i));
    r["detail"] = platform::jsonText(QString(400, u'ก'));
    r["category"] = "printer";
    r["contact"] = "081-000-0000";
    r["platform"] = "Linux";
    r["version"] = "v1.1.3";
    r["status"] = "working";
    r["adminReply"] = "กำลังตรวจสอบเครื่องพิมพ์ของร้าน";
    Json history = Json::array();
    for (const char* s : {"open", "accepted", "working"})
        history.push_back(
            Json{{"status", s}, {"at", "2026-12-01T03:00:00.000Z"}, {"reply", "รับเรื่องแล้ว"}});
    r["history"] = std::move(history);
    // Days stop at 28, so each date exists in every month. The dates do not rise with i: case 11
    // gets 2026-12-12 and case 12 gets 2026-01-13, which leaves sorting to do. The pairs repeat
    // after 84 cases, so larger sets also hold equal dates.
    const QString at = QStringLiteral("2026-%1-%2T10:00:00.000")
                           .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                           .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
    r["createdAt"] = platform::jsonText(at);
    r["updatedAt"] = platform::jsonText(at);
    r["pending"] = false;
    return r;
}

// dir is declared first and so destroyed last: the folder is removed only after the context and
// the backing that use its file are gone.
struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;

    explicit World(int cases) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        // Both stores share the one backing, so they work on the same file.
        auto prefs = std::make_shared<platform::PreferenceStore>(backing);
        ctx->set(prefs);
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        Json stored = Json::object();
        // Each key is the index as 64 hex digits padded with zeros; 255 ends in ff after 62 zeros.
        // All cases go into one object, saved as a single string.
        for (int i = 0; i < cases; ++i)
            stored[QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')).toStdString()] = caseOf(i);
        drive(prefs->setString(QLatin1String(SystemSupportStore::kKeyPrefix) + kShop,
                               platform::jsonDump(stored)));
    }
    ~World() {
        // The context goes first, so that nothing it holds can hand the backing more work once
        // settle has been called.
        ctx.reset();
        backing->settle();
    }
};

std::map<int, std::unique_ptr<World>> gWorlds;

// The reference stays valid until gWorlds is cleared, since the World is held by pointer.
World& worldOf(int cases) {
    auto& w = gWorlds[cases];
    if (!w) w = std::make_unique<World>(cases);
    return *w;
}

void BM_Load(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    double stall = 0;
    for (auto _ : state) {
        // A new store each pass, so no case is left over from the previous load. The event turns
        // below are part of the pass time.
        SystemSupportStore store(*w.ctx);
        Heartbeat beat;
        drive(store.load(kShop));
        // The watches' failures arrive on later turns.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        stall = std::max(stall, beat.worstMs());
        // Compares with the seeded count, so a load that drops cases fails instead of looking
        // fast.
        if (store.items().size() != state.range(0)) state.SkipWithError("cases missing");
    }
    state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Items(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)));
    SystemSupportStore store(*w.ctx);
    drive(store.load(kShop));
    // No event turn runs inside this loop, so late watch results do not mix with the copying and
    // sorting.
    for (auto _ : state) benchmark::DoNotOptimize(store.items());
}
BENCHMARK(BM_Items)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Must come before main returns: left to static destruction, the worlds would be torn down
    // after app.
    gWorlds.clear();
    benchmark::Shutdown();
    return 0;
}
