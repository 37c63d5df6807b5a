// The shop cloud on the PostgreSQL server, beside the in-process server in
// the same run: the client core (LocalCloudDatabase) over each, on real time.
// The PostgreSQL server is a throw-away cluster the bench starts (loopback
// TCP, SCRAM password, fsync off as in the tests), the till an owner's till
// of one shop. Figures: a merge write, a 500-write batch, a transaction
// whose first attempt meets another till's write, a listener round trip
// (till A writes until till B's listener fires; median_ms), a page of 50
// over 100,000 receipts of the shop, and a sale's upload from the till's
// queue through syncPendingSales.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/domain/models/sale.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/local_cloud_server.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

using namespace korvanta;
using namespace korvanta::platform;
using korvanta::testing::PgCluster;

namespace {

// Runs every benchmark body once per server kind, with connect and client hiding which one is
// behind the client core. Calls are coroutines that drive runs to their end on the Qt event loop,
// and waitFor pumps the same loop for results that arrive through callbacks. Both stores last for
// the whole process, so documents outlive the benchmark that wrote them: gRound keeps new ids
// apart, counters are set back to zero first, and seedReceipts fills each store once. Connecting
// and seeding happen before the timed loops.
enum class Server { InProcess, Postgres };

const QString kShop = QString::fromLatin1(korvanta::testing::kShopA);
// cluster() sets it on the till's role and connect() presents it, so both must use this constant.
constexpr char kTillPassword[] = "bench-till-password";
// Must stay a multiple of 500, since the in-process seeding writes whole groups of 500, and above
// 50,000, since the page benchmark starts from receipt q50000.
constexpr int kSeededReceipts = 100000;

// The backend's initializer calls this, so the clock is complete before the backend and is
// destroyed after it.
SystemTimeSource& clock() {
    static SystemTimeSource time;
    return time;
}

// Starts on first use, so a run filtered to the in-process cases starts no PostgreSQL. The lambda
// makes the role change part of the static's initialization, so later calls skip it.
PgCluster& cluster() {
    static PgCluster& c = []() -> PgCluster& {
        static PgCluster made;
        // ALTER ROLE takes no bound parameters, so the password is joined into the text; this
        // works because the constant holds no quote.
        made.connect("postgres")
            ->must(std::string("ALTER ROLE ") + korvanta::testing::kTillA + " PASSWORD '" +
                   kTillPassword + "'");
        return made;
    }();
    return c;
}

// All in-process clients share this one backend, which is how one till's write reaches another.
std::shared_ptr<LocalCloudBackend>& inProcessBackend() {
    static auto backend = std::make_shared<LocalCloudBackend>(clock());
    return backend;
}

// Runs the event loop until the task ends; rethrows its error.
template <typename T>
T drive(QCoro::Task<T> task) {
    // A void task has no value to keep, so an int takes its place. The optional spares T a default
    // constructor.
    struct Out {
        std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
        std::exception_ptr error;
        bool done = false;
    };
    // Shared with the coroutine because drive may leave by the timeout's exception while the task
    // is still suspended; the late result then still has somewhere to go.
    auto out = std::make_shared<Out>();
    // Task and result are passed as parameters, which are moved into the coroutine frame. Captures
    // would live in the temporary lambda, which is gone after this statement while the coroutine
    // may still be suspended.
    [](QCoro::Task<T> t, std::shared_ptr<Out> o) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                o->value.emplace(0);
            } else {
                o->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            // The wrapper's own task is discarded, so an exception leaving it would be lost; it is
            // kept here and rethrown by drive.
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    QElapsedTimer waited;
    waited.start();
    while (!out->done) {
        if (waited.elapsed() > 60000) throw std::runtime_error("no answer in a minute");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

// The condition is tested before any events are processed, so one that already holds returns at
// once. It has to be changed by callbacks running on this event loop.
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000) throw std::runtime_error("nothing came in a minute");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

std::shared_ptr<CloudServer> connect(Server kind) {
    if (kind == Server::InProcess) return std::make_shared<LocalCloudServer>(inProcessBackend());
    const PgCloudTarget target =
        cluster().tcpTarget(QString::fromLatin1(korvanta::testing::kTillA));
    PgCloudServerOptions options;
    options.password = kTillPassword;
    auto server = std::make_shared<PgCloudServer>(target, options);
    // Waits for the connection here so that its setup does not fall into the first timed call.
    waitFor([&] { return server->connected(); });
    return server;
}

// Every call makes its own server object, so two clients in one benchmark act as two tills over
// the same data.
std::unique_ptr<LocalCloudDatabase> client(Server kind) {
    return std::make_unique<LocalCloudDatabase>(connect(kind), clock());
}

CloudMap saleBody(int i) {
    CloudList lines;
    for (int l = 0; l < 4; ++l)
        lines.push_back(CloudMap{{"productId", QStringLiteral("p%1").arg(l)},
                                 {"qty", l + 1},
                                 {"price", 25.5},
                                 {"name", "น้ำดื่ม 600 มล."}});
    // createdAt rises by a millisecond with i, so ordering by time is ordering by i, which the
    // page benchmark relies on. The id field is separate from the document's path, which the
    // caller chooses.
    return CloudMap{
        {"id", QStringLiteral("s%1").arg(i)},
        {"storeId", kShop},
        {"total", 102.0},
        {"lines", std::move(lines)},
        {"createdAt", CloudValue::timestamp(DateTime::fromMillis(1765000000000 + i, true))}};
}

// Cycles through 100 products: i = 205 sets p5 to stock 205. Under merge the document grows to 100
// entries, after which further writes replace values without adding keys.
CloudMap stockPatch(int i) {
    return CloudMap{{"patches", CloudMap{{QStringLiteral("p%1").arg(i % 100),
                                          CloudMap{{"stock", i}, {"updatedAt", "t"}}}}}};
}

// Never reset, because the library may call a benchmark function several times while it settles
// the iteration count, and each call must still produce unused ids.
int gRound = 0;

void BM_MergeWrite(benchmark::State& state, Server kind) {
    const auto db = client(kind);
    const auto doc = db->doc(QStringLiteral("shopProductPatches/") + kShop);
    int i = 0;
    for (auto _ : state) drive(doc.set(stockPatch(i++), kCloudMerge));
}
BENCHMARK_CAPTURE(BM_MergeWrite, inprocess, Server::InProcess)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeWrite, postgres, Server::Postgres)->Unit(benchmark::kMillisecond);

void BM_Batch500(benchmark::State& state, Server kind) {
    const auto db = client(kind);
    for (auto _ : state) {
        // Building 500 sale bodies is kept out of the measured time.
        state.PauseTiming();
        // A new round gives new paths, such as b3_0 to b3_499, so every batch creates documents
        // and never overwrites earlier ones.
        const int round = ++gRound;
        std::vector<CloudWrite> writes;
        for (int i = 0; i < 500; ++i)
            writes.push_back(CloudWrite{
                CloudWrite::Kind::Set,
                QStringLiteral("shopSales/%1/batchReceipts/b%2_%3").arg(kShop).arg(round).arg(i),
                saleBody(i)});
        state.ResumeTiming();
        drive(db->commitBatch(std::move(writes)));
    }
}
BENCHMARK_CAPTURE(BM_Batch500, inprocess, Server::InProcess)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Batch500, postgres, Server::Postgres)->Unit(benchmark::kMillisecond);

// The first attempt reads the counter, another till changes it, the commit
// is refused and the second attempt commits.
void BM_TransactionOneConflict(benchmark::State& state, Server kind) {
    const auto a = client(kind);
    const auto b = client(kind);
    const QString path = QStringLiteral("shopSales/%1/counters/tx").arg(kShop);
    drive(a->doc(path).set(CloudMap{{"n", 0}}));
    int attemptsSeen = 0;
    for (auto _ : state) {
        // Lives outside the transaction body, because the body runs again after a conflict and has
        // to know which attempt it is.
        int attempts = 0;
        drive(a->runTransaction([&](CloudTransaction& tx) -> QCoro::Task<void> {
            const CloudDocumentSnapshot s = co_await tx.get(a->doc(path));
            const qint64 n =
                s.field(QStringLiteral("n")) ? s.field(QStringLiteral("n"))->toInteger() : 0;
            // The other till's write is awaited after a's read and before a's commit, so the
            // commit rests on an outdated read. From n = 0, b writes 100, the second attempt reads
            // 100 and stores 101. Without the attempt check every retry would meet a new conflict.
            if (++attempts == 1) co_await b->doc(path).set(CloudMap{{"n", n + 100}});
            tx.set(a->doc(path), CloudMap{{"n", n + 1}});
        }));
        // Keeps the highest number of attempts over all rounds; 2 means that no round needed more
        // than one retry.
        attemptsSeen = std::max(attemptsSeen, attempts);
    }
    state.counters["attempts"] = attemptsSeen;
}
BENCHMARK_CAPTURE(BM_TransactionOneConflict, inprocess, Server::InProcess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TransactionOneConflict, postgres, Server::Postgres)
    ->Unit(benchmark::kMillisecond);

void BM_ListenerRoundTrip(benchmark::State& state, Server kind) {
    const auto a = client(kind);
    const auto b = client(kind);
    const QString path = QStringLiteral("shopSales/%1/counters/listened").arg(kShop);
    drive(a->doc(path).set(CloudMap{{"n", 0}}));
    // -1 stands for nothing heard yet, so the wait for 0 below cannot end before the first
    // snapshot.
    qint64 heard = -1;
    // Declared after heard, which the callback writes by reference, so the registration is
    // destroyed first.
    CloudListenerRegistration reg = b->listenDocument(
        path,
        [&](const CloudDocumentSnapshot& s) {
            if (const CloudValue* n = s.field(QStringLiteral("n"))) heard = n->toInteger();
        },
        [](const CloudError&) {});
    // The first snapshot must be in before timing starts, or the first round would include setting
    // up the listener.
    waitFor([&] { return heard == 0; });
    std::vector<double> ms;
    qint64 n = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        ++n;
        // Started but not awaited, since the listener may hear the value before the writer gets
        // its own answer. Each round writes a new n, so a late snapshot of an earlier value cannot
        // end the wait.
        auto write = a->doc(path).set(CloudMap{{"n", n}});
        waitFor([&] { return heard == n; });
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        // The write's own end is awaited with the clock paused, so it does not run on into the
        // next round.
        drive(std::move(write));
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    // Takes the upper middle for an even count: of 4 sorted samples, the third.
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK_CAPTURE(BM_ListenerRoundTrip, inprocess, Server::InProcess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListenerRoundTrip, postgres, Server::Postgres)->Unit(benchmark::kMillisecond);

QString receiptsPath() { return QStringLiteral("shopSales/%1/receipts").arg(kShop); }

void seedReceipts(Server kind) {
    static bool seeded[2] = {false, false};
    // Indexed by the enum's value, 0 for in-process and 1 for PostgreSQL, so each store is filled
    // once even when the benchmark is entered again.
    if (seeded[int(kind)]) return;
    seeded[int(kind)] = true;
    if (kind == Server::InProcess) {
        for (int start = 0; start < kSeededReceipts; start += 500) {
            std::vector<CloudWrite> writes;
            for (int i = start; i < start + 500; ++i)
                writes.push_back(CloudWrite{CloudWrite::Kind::Set,
                                            receiptsPath() + QStringLiteral("/q%1").arg(i),
                                            saleBody(i)});
            inProcessBackend()->commit(writes);
        }
        return;
    }
    // Straight into the table in the stored form the client writes: a
    // client's 200 batches would take the bench's time for nothing.
    auto admin = cluster().connect("postgres");
    // The series includes both ends, hence the minus 1: it yields q0 to q99999. The base time
    // equals the 1765000000000 ms in saleBody and rises by a millisecond per row, so both servers
    // hold the receipts in the same time order. These bodies have one line where saleBody has
    // four.
    admin->must(
        "INSERT INTO korvanta.documents(path, parent, id, shop, body, version, created_at, "
        "updated_at) SELECT $1::text || '/q' || g, $1::text, 'q' || g, $2::text, "
        "jsonb_build_object("
        "'id', 's' || g, 'storeId', $2::text, 'total', 102.0, 'lines', jsonb_build_array("
        "jsonb_build_object('productId', 'p0', 'qty', 1, 'price', 25.5, 'name', 'น้ำดื่ม')), "
        "'createdAt', jsonb_build_object('$time', to_char((timestamptz '2025-12-06 05:46:40+00' "
        "+ g * interval '1 millisecond') AT TIME ZONE 'UTC', "
        "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'))), "
        "1, now(), now() FROM generate_series(0, $3::int - 1) g",
        {receiptsPath().toStdString(), kShop.toStdString(), std::to_string(kSeededReceipts)});
    // The insert did not go through a client, so the head is raised to at least the version 1
    // given to the rows; greatest keeps a head that is already higher.
    admin->must("UPDATE korvanta.state SET head = greatest(head, 1)");
    // Refreshes the planner's statistics after the bulk insert, so that the page query is not
    // planned on outdated row counts.
    admin->must("ANALYZE korvanta.documents");
}

// A page of 50 in the middle of the shop's receipts, newest first.
void BM_Page50Of100kReceipts(benchmark::State& state, Server kind) {
    seedReceipts(kind);
    const auto db = client(kind);
    const CloudQuery newest = db->collection(receiptsPath())
                                  .orderBy(QStringLiteral("createdAt"), CloudDirection::Descending);
    // Read once outside the loop, so fetching the cursor document is not part of the page's time.
    const CloudDocumentSnapshot middle =
        drive(db->doc(receiptsPath() + QStringLiteral("/q50000")).get(CloudGetSource::Server));
    if (!middle.exists) throw std::runtime_error("the seeded receipt is missing");
    qsizetype got = 0;
    // startAfter leaves out the cursor itself, so with the newest first the page is q49999 down to
    // q49950. The docs counter should then show 50.
    for (auto _ : state)
        got = drive(newest.startAfter(middle).limit(50).get(CloudGetSource::Server)).size();
    state.counters["docs"] = double(got);
}
BENCHMARK_CAPTURE(BM_Page50Of100kReceipts, inprocess, Server::InProcess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page50Of100kReceipts, postgres, Server::Postgres)
    ->Unit(benchmark::kMillisecond);

// A till engine: its preference file, its cloud client on the server.
struct Till {
    // Declared first and so removed last, after the till's own handles on the preference file are
    // gone.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceBacking> backing;
    std::unique_ptr<EngineContext> ctx;
    std::unique_ptr<MemorySaleQueue> queue;

    explicit Till(Server kind) {
        backing = openPreferenceBacking(QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<EngineContext>(clock(), std::vector<Override>{},
                                              QStringLiteral("main"));
        ctx->set(std::make_shared<PreferenceStore>(backing));
        ctx->set(std::make_shared<AsyncKeyValueStore>(backing));
        auto client = CloudClient::inProcess(
            *ctx, inProcessBackend(), std::make_shared<LocalAuthBackend>(clock(), QByteArray("k")));
        // Only the database is replaced for PostgreSQL; sign-in stays with the in-process backend
        // in both cases.
        if (kind == Server::Postgres)
            client->database = std::make_shared<LocalCloudDatabase>(connect(kind), ctx->timers());
        ctx->set<CloudClient>(client);
        queue = std::make_unique<MemorySaleQueue>(*ctx);
        // Uses the same shop that saleOf puts in each sale.
        drive(queue->hydrate(kShop));
    }
    ~Till() {
        // The queue was built on the context, so it must go before the context does.
        queue.reset();
        backing->settle();
        ctx.reset();
    }
};

Sale saleOf(int i) {
    Sale s;
    // The round is part of the id: sale 0 of round 7 is u7_0 with receipt R-u7_0. An id used
    // before would not be a new sale to a store that still holds the earlier ones.
    s.id = QStringLiteral("u%1_%2").arg(gRound).arg(i);
    s.receiptNo = QStringLiteral("R-") + s.id;
    s.storeId = kShop;
    s.soldBy = QStringLiteral("owner");
    s.createdAt = DateTime::fromMillis(1765000000000 + i, true);
    CartLine l;
    l.lineId = QStringLiteral("l1");
    l.productId = QStringLiteral("p1");
    l.name = QStringLiteral("น้ำดื่ม");
    l.unitPrice = 10;
    l.qty = 2;
    s.lines = {l};
    s.subtotal = 20;
    s.total = 20;
    return s;
}

void BM_SaleUploadFromQueue(benchmark::State& state, Server kind) {
    Till till(kind);
    // Must come before the first saleOf, which reads gRound for its ids.
    ++gRound;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Queued with the clock paused, so the timed part is the upload alone, one new sale per
        // round.
        drive(till.queue->enqueue(saleOf(i++)));
        state.ResumeTiming();
        drive(syncPendingSales(*till.ctx, *till.queue));
    }
    // Shows whether the uploads really emptied the queue: anything above 0 means that some timed
    // calls left their sale behind.
    const QList<Sale> left = drive(till.queue->pending());
    state.counters["left_pending"] = double(left.size());
}
BENCHMARK_CAPTURE(BM_SaleUploadFromQueue, inprocess, Server::InProcess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaleUploadFromQueue, postgres, Server::Postgres)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // drive and waitFor process events through this object, so it must exist before any benchmark
    // runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
