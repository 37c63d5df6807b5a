// The member store at scale: 10,000 or 20,000 members with 100,000 or
// 200,000 points events on the device, in two shops. The till's award
// (upsertMember with one points event) until its rows are durable, with the
// time until the call first yields and the longest event-loop stall;
// hydrate; a pull that merges a 2,000- or 20,000-member document, until the
// shop's lists are in the member cells (the store is the engine's, signed in
// to shop A, so every change is published as in the program), with the
// loop's longest gap and its CPU there. bare_commit_ms is a
// plain SQLite INSERT+COMMIT of one event row in the same run. The cloud
// calls are in-memory stand-ins, so the figures are the store's own.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_cloud_payload.h"
#include "app/services/members/member_store.h"
#include "bench_loop.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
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
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(200);
}

const QString kShopA = QStringLiteral("0812345678");
const QString kShopB = QStringLiteral("0898765432");

Member memberOf(int i) {
    Member m;
    m.id = QStringLiteral("m_%1").arg(i, 8, 16, QLatin1Char('0'));
    m.storeId = i % 2 ? kShopB : kShopA;
    m.phone = QStringLiteral("08%1").arg(10000000 + i);
    m.name = QStringLiteral("สมาชิก ทดสอบ %1").arg(i);
    m.points = 100;
    m.createdAt = platform::DateTime::fromMicros(1'780'000'000'000'000, true);
    m.updatedAt = m.createdAt;
    return m;
}

MemberPointsEvent eventOf(int i, const Member& m, qint64 at) {
    MemberPointsEvent e;
    e.id = QStringLiteral("pe_%1").arg(i);
    e.memberId = m.id;
    e.storeId = m.storeId;
    e.before = 100;
    e.after = 110;
    e.createdAt = platform::DateTime::fromMicros(at, true);
    e.reason = QStringLiteral("สะสมแต้มจากการขาย");
    e.staffId = QStringLiteral("staff_1");
    e.staffName = QStringLiteral("พนักงานขาย");
    e.source = QStringLiteral("sale");
    return e;
}

QString rowKey(const QString& shop, const QString& id) {
    return platform::jsonDump(Json::array({platform::jsonText(shop), platform::jsonText(id)}));
}

class Bare {
public:
    explicit Bare(const QString& dir) {
        sqlite3_open(QFile::encodeName(QDir(dir).filePath(QStringLiteral("bare.sqlite"))), &db_);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t (key, value) VALUES (?1, ?2)", -1,
                           &insert_, nullptr);
    }
    ~Bare() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    double insertCommit(const QByteArray& value) {
        const QByteArray k = QByteArray::number(next_++);
        QElapsedTimer t;
        t.start();
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert_, 1, k.constData(), int(k.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        sqlite3_step(insert_);
        sqlite3_reset(insert_);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        return double(t.nsecsElapsed()) / 1e6;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int next_ = 0;
};

struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    // The engine's own store, signed in to shop A: its changes reach the
    // member cells as they do in the program.
    MemberStore* store = nullptr;
    std::unique_ptr<Bare> bare;
    std::map<QString, Json> docs;
    int members;
    int events;
    int next = 0;
    qint64 changeSeq = 0;  // of the last cloud change handed to the store

    World(int m, int e) : members(m), events(e) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            platform::PreferenceStore seeding(backing);
            platform::PreferenceBatch batch;
            const QString mc = QLatin1String(MemberStore::kMembersKey);
            const QString pc = QLatin1String(MemberStore::kPointsKey);
            for (int i = 0; i < m; ++i) {
                const Member mm = memberOf(i);
                batch.upsertRow(mc, rowKey(mm.storeId, mm.id), platform::jsonDump(mm.toJson()));
            }
            for (int i = 0; i < e; ++i) {
                const Member mm = memberOf(i % m);
                batch.upsertRow(
                    pc, rowKey(mm.storeId, QStringLiteral("pe_%1").arg(i)),
                    platform::jsonDump(eventOf(i, mm, 1'780'000'000'000'000 + qint64(i)).toJson()));
                if (i % 5000 == 4999) {
                    drive(seeding.commit(std::move(batch)));
                    batch = platform::PreferenceBatch();
                }
            }
            drive(seeding.commit(std::move(batch)));
        }
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        auto session = std::make_shared<StoreSession>();
        session->storeId = kShopA;
        ctx->providers().set(sessionProvider, SessionPtr(session));
        store = &ctx->providers().read(memberStoreProvider);
        stub(*store);
        drive(store->hydrate());
        settle();
        bare = std::make_unique<Bare>(dir.path());
    }
    ~World() {
        settle();
        ctx.reset();
        backing->settle();
    }
    // Until the workers and the loop have nothing left of the last step;
    // the loop keeps turning meanwhile, so a heartbeat sees only its stalls.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            while (!platform::workersIdle()) pumpBriefly();
            QCoreApplication::processEvents();
        }
    }
    std::unique_ptr<MemberStore> fresh() {
        auto s = std::make_unique<MemberStore>(*ctx);
        stub(*s);
        return s;
    }
    void stub(MemberStore& s) {
        // A shop with this many events no longer fits its cloud document: the
        // push fails with the size guard's error, as the real one would.
        s.setPush([](QString, Json payload) -> QCoro::Task<Json> {
            // As the real push, the payload is freed on a worker.
            platform::freeOnWorker(std::make_shared<Json>(std::move(payload)));
            throw platform::StateError(QStringLiteral("too large"));
            co_return Json();
        });
        // Handed over, not copied: the real pull makes its document off the
        // event loop, so a copy here would be the bench's own stall.
        s.setPull([this](QString id) -> QCoro::Task<Json> {
            const auto it = docs.find(id);
            if (it == docs.end()) co_return Json::object();
            Json doc = std::move(it->second);
            docs.erase(it);
            co_return doc;
        });
        s.setPullPending([](QString) -> QCoro::Task<QList<QPair<QString, Member>>> {
            co_return QList<QPair<QString, Member>>();
        });
        s.setMarkConsumed([](QStringList) -> QCoro::Task<void> { co_return; });
    }
};

std::unique_ptr<World> gWorld;
World& worldOf(int m, int e) {
    if (!gWorld || gWorld->members != m || gWorld->events != e) {
        gWorld.reset();
        gWorld = std::make_unique<World>(m, e);
    }
    return *gWorld;
}

// The award until its rows are durable and its push has given up; with
// local_only, of a member of the demo shop, which is never pushed.
void BM_AwardPoints(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)), int(state.range(1)));
    std::vector<double> ms, firstYield, bare;
    double stall = 0;
    double cpu = 0;
    for (auto _ : state) {
        const int i = w.next++;
        Member m = memberOf(i % w.members);
        // The demo shop never pushes: the figure is the local write alone.
        if (state.range(2)) m.storeId = DemoShop::storeId();
        m.points = 110;
        const MemberPointsEvent e = eventOf(w.events + i, m, 1'790'000'000'000'000 + i);
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        QCoro::Task<void> call = w.store->upsertMember(m, e);
        firstYield.push_back(double(t.nsecsElapsed()) / 1e6);
        drive(std::move(call));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        // The published lists land after the call when made on a worker.
        w.settle();
        stall = std::max(stall, beat.worstMs());
        cpu = std::max(cpu, beat.worstCpuMs());
        bare.push_back(w.bare->insertCommit(platform::jsonDumpUtf8(e.toJson()).c_str()));
    }
    state.counters["median_ms"] = median(ms);
    state.counters["first_yield_ms"] = median(firstYield);
    state.counters["bare_commit_ms"] = median(bare);
    state.counters["x_bare"] = median(bare) > 0 ? median(ms) / median(bare) : 0;
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = cpu;
}
BENCHMARK(BM_AwardPoints)
    ->ArgNames({"members", "events", "local_only"})
    ->Args({10000, 100000, 0})
    ->Args({20000, 200000, 0})
    ->Args({10000, 100000, 1})
    ->Args({20000, 200000, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_Hydrate(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)), int(state.range(1)));
    double stall = 0;
    double cpu = 0;
    for (auto _ : state) {
        auto s = w.fresh();
        Heartbeat beat;
        drive(s->hydrate());
        stall = std::max(stall, beat.worstMs());
        cpu = std::max(cpu, beat.worstCpuMs());
        s.reset();
        w.settle();
    }
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = cpu;
}
BENCHMARK(BM_Hydrate)
    ->Args({10000, 100000})
    ->Args({20000, 200000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A pull of a document of shop A (2,000 or 20,000 members) that changes
// one member; with new_events, it also brings that many points events new to
// the device, spread over the history's times.
void BM_PullMerge(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)), int(state.range(1)));
    const int inDocument = int(state.range(2));
    const int newEvents = int(state.range(3));
    double stall = 0;
    double cpu = 0;
    double busiest = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json rows = Json::array();
        for (int i = 0; i < 2 * inDocument; i += 2) {
            Member m = memberOf(i);
            if (i == 0) {
                m.name = QStringLiteral("ชื่อใหม่ %1").arg(++round);
                m.updatedAt = platform::DateTime::fromMicros(1'800'000'000'000'000 + round, true);
            }
            rows.push_back(m.toJson());
        }
        Json doc = Json::object();
        doc["members"] = std::move(rows);
        Json events = Json::array();
        for (int k = 0; k < newEvents; ++k) {
            const Member m = memberOf(2 * (k % inDocument));
            MemberPointsEvent e =
                eventOf(0, m, 1'780'000'000'000'000 + qint64(k) * w.events / newEvents);
            e.id = QStringLiteral("pull_%1_%2").arg(round).arg(k);
            events.push_back(e.toJson());
        }
        if (newEvents > 0) doc["pointsHistory"] = std::move(events);
        w.docs[kShopA] = std::move(doc);
        state.ResumeTiming();
        Heartbeat beat;
        drive(w.store->pullFromCloud(kShopA));
        // Until the shop's lists are in the member cells.
        w.settle();
        stall = std::max(stall, beat.worstMs());
        cpu = std::max(cpu, beat.worstCpuMs());
        busiest = std::max(busiest, beat.busiestMs());
    }
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = cpu;
    state.counters["busiest_ms"] = busiest;
}
BENCHMARK(BM_PullMerge)
    ->ArgNames({"members", "events", "in_document", "new_events"})
    ->Args({10000, 100000, 2000, 0})
    ->Args({40000, 200000, 20000, 0})
    ->Args({40000, 200000, 20000, 2000})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A change another till wrote to one member of shop A, as the change
// document's listener hands it over, until the shop's lists are in the
// member cells: what a till pays per write of another instead of a pull of
// the whole document (BM_PullMerge).
void BM_CloudChangeMerge(benchmark::State& state) {
    World& w = worldOf(int(state.range(0)), int(state.range(1)));
    qint64& seq = w.changeSeq;
    // The first change of a shop is a pull: the store has seen none yet.
    if (seq == 0) {
        drive(w.store->mergeCloudChange(kShopA, Json{{"seq", ++seq}, {"full", true}}));
        w.settle();
    }
    double stall = 0;
    double cpu = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int at = 2 * (round % (w.members / 2));
        Member m = memberOf(at);
        m.name = QStringLiteral("ชื่อจากอีกเครื่อง %1").arg(++round);
        m.updatedAt = platform::DateTime::fromMicros(1'810'000'000'000'000 + round, true);
        // With every event of the member, as the change carries them.
        Json events = Json::array();
        for (int i = at; i < w.events; i += w.members)
            events.push_back(eventOf(i, m, 1'780'000'000'000'000 + qint64(i)).toJson());
        Json change = Json::object();
        change["members"] = Json::array({m.toJson()});
        change["pointsHistory"] = std::move(events);
        change["creditHistory"] = Json::array();
        change["seq"] = ++seq;
        change["full"] = false;
        state.ResumeTiming();
        Heartbeat beat;
        drive(w.store->mergeCloudChange(kShopA, std::move(change)));
        w.settle();
        stall = std::max(stall, beat.worstMs());
        cpu = std::max(cpu, beat.worstCpuMs());
    }
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = cpu;
}
BENCHMARK(BM_CloudChangeMerge)
    ->ArgNames({"members", "events"})
    ->Args({10000, 100000})
    ->Args({40000, 200000})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The bare reference: the heartbeat over an idle loop of the same run.
void BM_IdleLoop(benchmark::State& state) {
    bench::LoopGaps gaps;
    for (auto _ : state) gaps = bench::idleLoopGaps(500);
    state.counters["stall_ms"] = gaps.worstMs;
    state.counters["stall_cpu_ms"] = gaps.worstCpuMs;
}
BENCHMARK(BM_IdleLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gWorld.reset();
    benchmark::Shutdown();
    return 0;
}
