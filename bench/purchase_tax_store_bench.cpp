// A year of a busy shop's purchase-tax ledger: 1,500 live invoices with
// Thai supplier names and notes plus 300 tombstones, on the device and in
// the shop's in-memory cloud document. The load (target 100 ms), items after
// a change (target 10 ms) and an upsert to the end of its local write
// (target 20 ms). That year's document is over the 716,800-byte guard, so
// its background pushes fail as they would in the shop; one push of one
// change is measured against a document of n entries of the same shape
// (1,200 fit under the guard, 1,800 are refused by it). The document's
// bytes per entry and how many entries fit under the guard are counters.
// stall_ms is the longest the event loop went without running a 1 ms
// heartbeat.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/services/books/ledger_entries.h"
#include "app/services/sync/shop_payload_scope.h"
#include "app/services/tax/purchase_tax_cloud.h"
#include "app/services/tax/purchase_tax_entries.h"
#include "app/services/tax/purchase_tax_store.h"
#include "bench_loop.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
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
using bench::median;

namespace {

const QString kShop = QStringLiteral("0812345678");
// The shop whose document the push benchmark writes.
const QString kPushShop = QStringLiteral("0823456789");
// ledgerEntries() makes every sixth entry a tombstone, so these two counts must stay at five to
// one: of 1,800 entries, 300 have i % 6 == 5 and 1,500 are live.
constexpr int kLive = 1500;
constexpr int kTombstones = 300;

// invoice() indexes this list with i % 10 and kNotes with i % 6, so neither array may shrink below
// those sizes without changing the remainder too.
const char* const kSuppliers[] = {"บริษัท สยามแม็คโคร จำกัด (มหาชน)",
                                  "บริษัท ซีพี ออลล์ จำกัด (มหาชน)",
                                  "ห้างหุ้นส่วนจำกัด ศรีสุขพาณิชย์",
                                  "บริษัท ไทยน้ำทิพย์ จำกัด",
                                  "บริษัท เบทาโกร จำกัด (มหาชน)",
                                  "ร้านเจริญวัสดุก่อสร้าง",
                                  "บริษัท โอสถสภา จำกัด (มหาชน)",
                                  "บริษัท การไฟฟ้านครหลวง",
                                  "บริษัท ทรู มูฟ เอช ยูนิเวอร์แซล คอมมิวนิเคชั่น จำกัด",
                                  "ห้างหุ้นส่วนจำกัด ทองดีค้าส่ง"};
const char* const kNotes[] = {
    "สินค้าเข้าร้านรอบเช้า ชำระเงินโอน", "ค่าไฟฟ้าประจำเดือน",     "ซื้อของใช้ในร้าน เก็บใบกำกับตัวจริงในแฟ้ม", "",
    "ลดหนี้คืนสินค้าชำรุด 2 ลัง",         "ค่าโทรศัพท์และอินเทอร์เน็ต"};

// Builds every field from the index and the shop alone, so the same arguments give the same
// invoice on each call. World::change() and the push benchmark rely on this to address an entry
// that is already in the ledger.
PurchaseTaxEntry invoice(int i, const QString& shop = kShop) {
    PurchaseTaxEntry e;
    e.id = QStringLiteral("ptx_%1").arg(i, 6, 10, QLatin1Char('0'));
    e.storeId = shop;
    // The remainder by 28 keeps the day valid in February as well. For i = 13 this is 14 February
    // at 11:13.
    e.invoiceDate = platform::DateTime::local(2026, 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60, 0);
    e.supplierName = QString::fromUtf8(kSuppliers[i % 10]);
    // The added part always has nine digits, which makes the whole id 13 digits long: i = 1 gives
    // 0105536000037.
    e.supplierTaxId =
        QStringLiteral("0105%1").arg(536000000 + i * 37 % 99999, 9, 10, QLatin1Char('0'));
    e.invoiceNo = QStringLiteral("IV%1-%2").arg(2600 + i % 12).arg(i, 5, 10, QLatin1Char('0'));
    e.branchCode = i % 4 == 0 ? QStringLiteral("00000") : QStringLiteral("00012");
    e.description = QStringLiteral("สินค้าอุปโภคบริโภค รอบที่ %1").arg(i % 40);
    e.note = QString::fromUtf8(kNotes[i % 6]);
    // For i = 3 this is 500 + 393 + 0.75 = 893.75, and the tax on the next line is then 62.5625,
    // left unrounded.
    e.amountExVat = 500 + (i * 131) % 25000 + 0.25 * (i % 4);
    e.vatAmount = e.amountExVat * 0.07;
    e.amountNonVat = i % 5 == 0 ? 120 : 0;
    // Index 49 is the first credit note. An index such as 149 matches here but also has i % 6 ==
    // 5, so ledgerEntries() stores a tombstone for it instead.
    e.isCreditNote = i % 50 == 49;
    e.createdAt = e.invoiceDate;
    return e;
}

// n entries, one in six a tombstone.
Json ledgerEntries(int n, const QString& shop = kShop) {
    Json entries = Json::object();
    for (int i = 0; i < n; ++i) {
        const PurchaseTaxEntry e = invoice(i, shop);
        // Gives each entry its own revision, rising with i. The push benchmark passes the clock's
        // microseconds in the same place.
        const QString revision = QString::number(1760000000000000LL + i);
        // Indexes 5, 11, 17 and so on become tombstones, which are given the id, shop and revision
        // but none of the invoice's fields.
        entries[e.id.toStdString()] =
            i % 6 != 5 ? liveLedgerEntry(purchaseTaxRecordKind(), e.id, shop, revision, e.toJson())
                       : ledgerTombstone(e.id, shop, revision);
    }
    return entries;
}

// The shop must be the one the entries were built for, because each entry carries it as well as
// the document.
Json documentOf(const Json& entries, const QString& shop = kShop) {
    Json doc = Json::object();
    doc["storeId"] = platform::jsonText(shop);
    doc["schema"] = PurchaseTaxCloudDocument::kSchema;
    doc["entries"] = entries;
    doc["updatedAt"] = "2026-12-16T04:00:00.000Z";
    return doc;
}

// One engine whose device and cloud both hold the year's ledger.
struct World {
    // Members are destroyed from the last to the first: the store goes before the context it was
    // built on, and the folder goes last, after the backing whose file lies in it. New members
    // have to respect that order.
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::shared_ptr<platform::LocalCloudBackend> cloud;
    std::unique_ptr<PurchaseTaxStore> store;
    // Numbers the notes that change() writes. It is never reset, so an invoice changed again by a
    // later benchmark still gets a text it has not had before.
    int next = kLive + kTombstones;

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        auto prefs = std::make_shared<platform::PreferenceStore>(backing);
        ctx->set(prefs);
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        cloud = std::make_shared<platform::LocalCloudBackend>(time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(time, QByteArray("k"));
        ctx->set<CloudClient>(CloudClient::inProcess(*ctx, cloud, auth));

        // The same entries go to the cloud and to the device, with an empty pending object beside
        // the device's copy, so both sides agree when the store opens.
        const Json entries = ledgerEntries(kLive + kTombstones);
        putDocument(kShop, documentOf(entries));
        Json record = Json::object();
        record["entries"] = entries;
        record["pending"] = Json::object();
        // Key and text are by-value parameters, so they live in the coroutine's own frame while
        // setString is awaited. A false result is raised as an error rather than letting the
        // benchmarks run on an empty ledger.
        drive([](platform::PreferenceStore& p, QString key, QString text) -> QCoro::Task<void> {
            if (!co_await p.setString(key, text))
                throw platform::StateError(QStringLiteral("seed"));
        }(*prefs, QLatin1String(PurchaseTaxStore::kKeyPrefix) + kShop, platform::jsonDump(record)));
        store = openStore();
    }
    // Commits straight to the backend instead of going through PurchaseTaxCloudDocument::push,
    // which is how a document larger than the guard can be in the cloud at all.
    void putDocument(const QString& shop, const Json& doc) {
        platform::CloudWrite write;
        write.path = QLatin1String(PurchaseTaxCloudDocument::kCollection) + QLatin1Char('/') + shop;
        write.data = platform::CloudMap::fromJson(doc);
        cloud->commit({write});
    }
    // Returns only after hydrate() has run to its end. BM_Hydrate times this whole call, so the
    // store's construction is part of its figure.
    std::unique_ptr<PurchaseTaxStore> openStore() {
        auto s = std::make_unique<PurchaseTaxStore>(*ctx, kShop);
        drive(s->hydrate());
        return s;
    }
    // Lets the background push (refused by the guard) and writes finish.
    void settle() {
        // The event loop runs for a fixed 600 ms, not until some condition holds, and the backing
        // is settled afterwards so that writes started during that time are included. Callers keep
        // this out of their measured time.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        backing->settle();
    }
    // Multiples of six never leave a remainder of 5, so a tombstone is never picked. Index 1 gives
    // invoice 6, 299 gives 1794, and 300 starts again at 0.
    PurchaseTaxEntry change(int i) {
        PurchaseTaxEntry e = invoice(i * 6 % (kLive + kTombstones));  // a live one
        e.note = QStringLiteral("แก้ไขครั้งที่ %1").arg(next++);
        return e;
    }
};

// Shared by the benchmarks and built on first use. They call world() before their timing loop, so
// the seeding is in no measurement.
std::unique_ptr<World> gWorld;
World& world() {
    if (!gWorld) gWorld = std::make_unique<World>();
    return *gWorld;
}

// Times body() alone and lets the background work it started finish before the next iteration, so
// one iteration's push does not run into the next one's time. The body must block until its work
// is done.
template <typename Body>
void measure(benchmark::State& state, World& w, Body body) {
    std::vector<double> ms;
    double stall = 0;
    double worst = 0;
    for (auto _ : state) {
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        body();
        const double took = double(t.nsecsElapsed()) / 1e6;
        // Read before settle(), so a stall caused by the background push afterwards is not
        // counted.
        stall = std::max(stall, beat.worstMs());
        worst = std::max(worst, took);
        ms.push_back(took);
        // The library expects seconds: 2.5 ms is passed as 0.0025.
        state.SetIterationTime(took / 1e3);
        state.PauseTiming();
        w.settle();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = worst;
    state.counters["stall_ms"] = stall;
}

// Has its own loop instead of using measure(), because each iteration's store has to be checked
// and disposed of after the clock has stopped.
void BM_Hydrate(benchmark::State& state) {
    World& w = world();
    std::vector<double> ms;
    double stall = 0;
    double worst = 0;
    for (auto _ : state) {
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        std::unique_ptr<PurchaseTaxStore> s = w.openStore();
        const double took = double(t.nsecsElapsed()) / 1e6;
        stall = std::max(stall, beat.worstMs());
        worst = std::max(worst, took);
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
        state.PauseTiming();
        // 1,800 * 5 / 6 is 1,500, the live entries. Upserts from other benchmarks change only live
        // invoices, so the count holds in whatever order the benchmarks run.
        if (s->items().size() != (kLive + kTombstones) * 5 / 6)
            state.SkipWithError("ledger not loaded");
        s->dispose();
        w.settle();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = worst;
    state.counters["stall_ms"] = stall;
}
// Manual time makes the library report what SetIterationTime was given. The 20 iterations also
// spend at least 12 seconds in settle().
BENCHMARK(BM_Hydrate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The first read after a change decodes and sorts every live entry.
void BM_ItemsAfterChange(benchmark::State& state) {
    World& w = world();
    int i = 0;
    std::vector<double> ms;
    double worst = 0;
    for (auto _ : state) {
        // Each timed read needs its own upsert, or it would not be the first read after a change.
        // Settling first keeps the push and the writes out of the read's time.
        state.PauseTiming();
        drive(w.store->upsert(w.change(i++)));
        w.settle();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(w.store->items());
        const double took = double(t.nsecsElapsed()) / 1e6;
        worst = std::max(worst, took);
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ItemsAfterChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_UpsertToLocalWrite(benchmark::State& state) {
    World& w = world();
    int i = 0;
    // The time ends when the upsert's task completes; the push it leaves behind runs in
    // measure()'s settle().
    measure(state, w, [&] { drive(w.store->upsert(w.change(i++))); });
}
BENCHMARK(BM_UpsertToLocalWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// One change merged into a document of n entries in one transaction.
void BM_PushOneChange(benchmark::State& state) {
    World& w = world();
    const int n = int(state.range(0));
    // A separate shop keeps this document apart from the one the world's store pushes to, so
    // background pushes of kShop cannot alter it.
    const Json doc = documentOf(ledgerEntries(n, kPushShop), kPushShop);
    w.putDocument(kPushShop, doc);
    PurchaseTaxCloudDocument cloud(*w.ctx);
    int i = 0;
    int refused = 0;
    measure(state, w, [&] {
        // Walks the entries in order, so the 20 iterations also reach 5, 11 and 17, where the
        // document holds a tombstone and the change is a live entry.
        PurchaseTaxEntry e = invoice(i++ % n, kPushShop);
        e.note = QStringLiteral("แก้ไขครั้งที่ %1").arg(i);
        Json batch = Json::object();
        batch[e.id.toStdString()] =
            liveLedgerEntry(purchaseTaxRecordKind(), e.id, kPushShop,
                            QString::number(w.ctx->clock().nowUtc().micros()), e.toJson());
        // A refusal is counted and the coroutine ends normally, so the run over the guard still
        // yields timings. The references stay valid because drive() blocks until the push has
        // ended.
        drive([](PurchaseTaxCloudDocument& c, Json b, int& refused) -> QCoro::Task<void> {
            try {
                co_await c.push(kPushShop, std::move(b));
            } catch (const platform::StateError&) {
                ++refused;  // the size guard
            }
        }(cloud, std::move(batch), refused));
    });
    // Taken from the document as it was seeded. The average covers live entries and tombstones and
    // a share of the document's own fields; at 500 bytes an entry, 716,800 / 500 would let about
    // 1,433 fit.
    const double bytes = double(platform::jsonDumpUtf8(doc).size());
    const double perEntry = bytes / n;
    state.counters["doc_kb"] = bytes / 1024;
    state.counters["bytes_per_entry"] = perEntry;
    state.counters["entries_under_guard"] = double(kCloudPayloadMaxBytes) / perEntry;
    state.counters["refused"] = refused;
}
BENCHMARK(BM_PushOneChange)
    ->Arg(1200)
    ->Arg(kLive + kTombstones)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Destroys the world while the application object still exists; left to static destruction, it
    // would go after app.
    gWorld.reset();
    benchmark::Shutdown();
    return 0;
}
