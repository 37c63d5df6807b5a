// The record books at scale. TaxBuyerStore with 5,000 buyers in one shop
// and 15,000 on the device: byTaxId and search per keystroke (per call);
// importFromSales over 100,000 sales rows of which 1,000 carry distinct new
// buyers: the event loop's own work (main-thread CPU time), its longest
// stall, and the pushes issued (documents the cloud received plus pushes
// its size guard refused). ExpenseStore::add into 2,000 rows: main-thread
// CPU time until written and pushed. The cloud is in-process.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/services/books/expense_store.h"
#include "app/services/tax/tax_buyer_store.h"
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

const QString kShop = QStringLiteral("0812345678");
const QString kOthers[] = {QStringLiteral("0898765432"), QStringLiteral("0867777777")};

// Pads the index to 11 digits after the prefix, which makes 13 in all: 12 gives 0100000000012.
// Distinct indexes therefore give distinct tax ids.
QString taxIdOf(int i) { return QStringLiteral("01%1").arg(i, 11, 10, QLatin1Char('0')); }

// Derives the buyer from its index alone, with the id in hexadecimal (255 gives tb_000000ff) and
// update times 1 ms apart, so no two buyers share either.
TaxBuyer buyerOf(int i, const QString& shop) {
    TaxBuyer b;
    b.id = QStringLiteral("tb_%1").arg(i, 8, 16, QLatin1Char('0'));
    b.storeId = shop;
    b.name = QStringLiteral("บริษัท ทดสอบ %1 จำกัด").arg(i);
    b.taxId = taxIdOf(i);
    b.address = QStringLiteral("%1 ถนนสุขุมวิท แขวงคลองเตย เขตคลองเตย กรุงเทพฯ 10110").arg(i);
    b.branch = QStringLiteral("สำนักงานใหญ่");
    b.phone = QStringLiteral("02%1").arg(1000000 + i);
    b.updatedAt = platform::DateTime::fromMicros(1'780'000'000'000'000 + qint64(i) * 1000, true);
    return b;
}

struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::shared_ptr<platform::LocalCloudBackend> cloud;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<TaxBuyerStore> buyers;
    std::unique_ptr<ExpenseStore> expenses;
    int commits = 0;
    int nextImport = 0;

    explicit World(bool withCloud) {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        {
            // The seed is written through a store of its own and settled before the context
            // exists, so the stores hydrated below find it in the backing.
            platform::PreferenceStore seeding(backing);
            Json list = Json::array();
            // Indexes below 5,000 belong to kShop and the rest alternate between the two other
            // shops, 5,000 each. All of them are stored as one list under one key.
            for (int i = 0; i < 15000; ++i)
                list.push_back(buyerOf(i, i < 5000 ? kShop : kOthers[i % 2]).toJson());
            drive(seeding.setString(QLatin1String(TaxBuyerStore::kKey), platform::jsonDump(list)));
            Json spent = Json::array();
            // Fills the list to ExpenseStore's limit, so the add benchmark works against a full
            // list from its first call. Even indexes belong to kShop, odd ones to another shop.
            for (int i = 0; i < ExpenseStore::kLimit; ++i) {
                ShopExpense e;
                e.id = QStringLiteral("e_%1").arg(i);
                e.storeId = i % 2 ? kOthers[0] : kShop;
                e.title = QStringLiteral("ค่าไฟ");
                e.amount = 1200;
                e.spentAt = platform::DateTime::fromMicros(1'780'000'000'000'000 + qint64(i), true);
                e.createdAt = e.spentAt;
                spent.push_back(e.toJson());
            }
            drive(seeding.setString(QLatin1String(ExpenseStore::kKey), platform::jsonDump(spent)));
            seeding.settle();
        }
        ctx = std::make_unique<platform::EngineContext>(time);
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        // The client has to be on the context before the stores are built. Without this block the
        // context has no cloud client.
        if (withCloud) {
            cloud = std::make_shared<platform::LocalCloudBackend>(time);
            auto auth = std::make_shared<platform::LocalAuthBackend>(time, QByteArray("k"));
            ctx->set<CloudClient>(CloudClient::inProcess(*ctx, cloud, auth));
            // Counts document paths, not commits, and only those of tax buyers, so expense pushes
            // do not disturb the import's figure. The callback keeps this object's address, so a
            // World must not be moved.
            cloud->addObserver([this](const QStringList& paths) {
                for (const QString& p : paths)
                    if (p.startsWith(QStringLiteral("shopTaxBuyers/"))) ++commits;
            });
        }
        buyers = std::make_unique<TaxBuyerStore>(*ctx);
        drive(buyers->hydrate());
        expenses = std::make_unique<ExpenseStore>(*ctx);
        drive(expenses->hydrate());
    }
    ~World() {
        buyers.reset();
        expenses.reset();
        ctx.reset();
        backing->settle();
    }
};

// With the in-process cloud, or local-only (no push is made): the
// difference is the push's own cost, most of it the in-process cloud's.
World& world(bool withCloud = true) {
    // One world of each kind is built on first use and kept until the process ends, so neither is
    // torn down after main's application object has gone.
    static World* cloudWorld = nullptr;
    static World* localWorld = nullptr;
    // A reference to the chosen pointer, so the assignment below reaches the static variable and
    // the next call finds the same world.
    World*& w = withCloud ? cloudWorld : localWorld;
    if (!w) w = new World(withCloud);
    return *w;
}

void BM_TaxBuyerByTaxId(benchmark::State& state) {
    World& w = world();
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // 7919 shares no factor with 5,000, so the 2,000 iterations look up 2,000 different
        // buyers, each one present in the shop: 0, 2919, 838 and so on.
        benchmark::DoNotOptimize(w.buyers->byTaxId(kShop, taxIdOf((i++ * 7919) % 5000)));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The counters stay in milliseconds although the benchmark's own column is in microseconds.
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_TaxBuyerByTaxId)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A cashier typing a company name, then a tax id, one key at a time.
void BM_TaxBuyerSearchPerKeystroke(benchmark::State& state) {
    World& w = world();
    const QString typed[] = {QStringLiteral("บริษัท ทดสอบ 12"), QStringLiteral("0100-0000-12")};
    std::vector<double> ms;
    for (auto _ : state) {
        // The two texts have 15 and 12 characters, so one iteration makes 27 searches. The
        // library's time is for all 27, while the counters below are per call.
        for (const QString& text : typed)
            for (int n = 1; n <= text.size(); ++n) {
                QElapsedTimer t;
                t.start();
                benchmark::DoNotOptimize(w.buyers->search(kShop, text.left(n)));
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
            }
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_TaxBuyerSearchPerKeystroke)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TaxBuyerImportFromSales(benchmark::State& state) {
    World& w = world(state.range(0) != 0);
    std::vector<double> loopMs, wallMs;
    double stall = 0;
    int pushes = 0;
    for (auto _ : state) {
        // 1,000 buyers the shop does not know yet, each on 100 sales.
        const int base = 100000 + 1000 * w.nextImport++;
        QList<SaleBuyerRow> rows;
        rows.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            const int b = base + i % 1000;
            // The fields are given by position: address, then company name, then tax id. Rows 0
            // and 1,000 name the same buyer.
            rows.append({QStringLiteral("%1 ถนนพระราม 4").arg(b),
                         QStringLiteral("บริษัท ลูกค้า %1").arg(b), taxIdOf(b)});
        }
        // Has to exist before the import starts, because refused pushes are recognised only by
        // their log line. If that message changes, the text counted below must change with it.
        platform::LogCapture log;
        const int before = w.commits;
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        // Taken after the rows are built, so the counters leave that work out. The library's own
        // time column includes it.
        const double cpu0 = bench::threadCpuMs();
        drive(w.buyers->importFromSales(rows, kShop));
        loopMs.push_back(bench::threadCpuMs() - cpu0);
        wallMs.push_back(double(t.nsecsElapsed()) / 1e6);
        stall = std::max(stall, beat.worstMs());
        // Overwritten each time, so the counter reports the last iteration and not a sum.
        // Subtracting the earlier count removes the pushes of previous imports.
        pushes = (w.commits - before) + log.count(QStringLiteral("taxBuyer push failed"));
    }
    state.counters["loop_cpu_ms"] = median(loopMs);
    state.counters["loop_cpu_worst_ms"] = *std::max_element(loopMs.begin(), loopMs.end());
    state.counters["wall_ms"] = median(wallMs);
    state.counters["stall_ms"] = stall;
    state.counters["pushes"] = pushes;
}
// The argument selects the world: cloud:1 runs with the in-process cloud and cloud:0 with local
// storage alone.
BENCHMARK(BM_TaxBuyerImportFromSales)
    ->ArgName("cloud")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_ExpenseAddInto2000(benchmark::State& state) {
    World& w = world(state.range(0) != 0);
    std::vector<double> loopMs;
    double stall = 0;
    int i = 0;
    for (auto _ : state) {
        Heartbeat beat;
        const double cpu0 = bench::threadCpuMs();
        // Each title carries its own number, and the fixed date is later than that of every seeded
        // expense.
        drive(w.expenses->add(kShop, QStringLiteral("ค่าน้ำ %1").arg(i++), 350,
                              platform::DateTime::fromMicros(1'790'000'000'000'000, true)));
        // Thread CPU time leaves out the time this thread spends waiting, so slow storage does not
        // raise the figure.
        loopMs.push_back(bench::threadCpuMs() - cpu0);
        stall = std::max(stall, beat.worstMs());
    }
    state.counters["loop_cpu_ms"] = median(loopMs);
    state.counters["loop_cpu_worst_ms"] = *std::max_element(loopMs.begin(), loopMs.end());
    state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_ExpenseAddInto2000)
    ->ArgName("cloud")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The worlds and drive() depend on Qt's event loop, so the application object comes before any
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
