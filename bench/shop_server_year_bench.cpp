// A shop server holding a year of receipts: 100,000 receipts of one shop
// (10-line sales in the stored form the till uploads, spread over the 365
// days of 2026, one in a hundred a credit note) beside 20,000 of a second
// shop, on a throw-away cluster (loopback TCP, SCRAM password). Timed
// through the client core (LocalCloudDatabase over PgCloudServer) with the
// query shapes the app sends:
// - history: SaleCloudSync::pull, the newest 120 receipts by createdAt and
//   the newest 120 credit notes by receiptNo;
// - month / year: SaleCloudSync::pullAllForReports (loadReceiptPage), pages
//   of 500 by createdAt, newest first, within the period widened a day each
//   side, each page starting after the last one's final document.
// BM_DecodePage compares the client's reading of stored text before and
// after it skipped the JSON tree.
// Each run checks it read what it names (the counts the seed holds, every
// path the shop's own) and reports the event loop's longest gap.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/services/sync/report_receipt_cache.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "bench/bench_loop.h"
#include "bench/bench_memory.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/cloud/pg/pg_cloud_value.h"
#include "platform/json/json.h"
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

const QString kShop = QString::fromLatin1(korvanta::testing::kShopA);
const QString kOtherShop = QString::fromLatin1(korvanta::testing::kShopB);
constexpr char kTillPassword[] = "bench-till-password";
constexpr int kYearReceipts = 100000;
constexpr int kOtherShopReceipts = 20000;
constexpr int kNoteEvery = 100;  // one receipt in a hundred is a credit note
constexpr int kHistoryLimit = SaleCloudSync::kPullLimit;
constexpr int kPageSize = SaleCloudSync::kReportPageSize;

SystemTimeSource& clock() {
    static SystemTimeSource time;
    return time;
}

QString receiptsPath(const QString& shop) {
    return QStringLiteral("shopSales/") + shop + QStringLiteral("/receipts");
}

// Runs the event loop until the task ends; rethrows its error.
template <typename T>
T drive(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<T> t, auto o, auto e, auto d) -> QCoro::Task<void> {
        try {
            o->emplace(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), out, error, done);
    QElapsedTimer waited;
    waited.start();
    while (!*done) {
        if (waited.elapsed() > 120000) throw std::runtime_error("no answer in two minutes");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (*error) std::rethrow_exception(*error);
    return std::move(**out);
}

// The receipt i of a shop as the till uploads it, and its createdAt text.
struct Receipt {
    std::string id;
    std::string body;  // the stored JSONB form
    QString createdAt;
};

Receipt receiptOf(const QString& shop, int i) {
    Sale s = bench::realisticSale(i);
    s.id = QStringLiteral("sale_%1_%2").arg(shop).arg(i);
    s.storeId = shop;
    // Shop hours 08:00–20:00 over the 365 days, in order of i.
    const qint64 day = qint64(i) * 365 / kYearReceipts;
    const qint64 within = (qint64(i) * 365 % kYearReceipts) * 43200 / kYearReceipts;
    const DateTime at = DateTime::local(2026, 1, 1, 8).addDays(day).addSecs(within);
    if (i % kNoteEvery == kNoteEvery - 1) {
        // A credit note: its own number, negative amounts, a UTC instant.
        s.receiptNo = QStringLiteral("CN2026-%1").arg(i / kNoteEvery + 1, 6, 10, QChar(u'0'));
        s.createdAt = at.toUtc();
        QList<CartLine> lines = s.lines.toList();
        for (CartLine& l : lines) l.qty = -l.qty;
        s.lines = lines;
        s.subtotal = -s.subtotal;
        s.total = -s.total;
        for (PaymentSplit& p : s.payments) p.amount = -p.amount;
    } else {
        s.receiptNo = at.toLocal().toIso().left(10).remove(u'-') +
                      QStringLiteral("-01-%1").arg(i, 6, 10, QChar(u'0'));
        s.createdAt = at;
    }
    const Json payload = SaleCloudSync::receiptPayload(s, shop, at.addSecs(5));
    Receipt r;
    r.id = s.id.toStdString();
    r.body = pg::encodeCloudMap(CloudMap::fromJson(payload)).toStdString();
    r.createdAt = s.createdAt.toIso();
    return r;
}

PgCluster& cluster() {
    static PgCluster made;
    return made;
}

struct Seed {
    std::vector<QString> createdAt;  // of the shop's receipts
    int notes = 0;
};

// Straight into the table, in the stored form: 240 batches of the client
// would take the bench's time for nothing.
void insertShop(korvanta::testing::PgSession& admin, const QString& shop, int count, Seed* seed) {
    constexpr int kChunk = 2000;
    for (int start = 0; start < count; start += kChunk) {
        std::string rows = "[";
        for (int i = start; i < std::min(count, start + kChunk); ++i) {
            const Receipt r = receiptOf(shop, i);
            if (i > start) rows += ',';
            rows += "{\"id\":" + pg::encodeJsonText(QString::fromStdString(r.id)).toStdString() +
                    ",\"b\":" + r.body + '}';
            if (seed) {
                seed->createdAt.push_back(r.createdAt);
                if (i % kNoteEvery == kNoteEvery - 1) ++seed->notes;
            }
        }
        rows += ']';
        admin.must(
            "INSERT INTO korvanta.documents(path, parent, id, shop, body, version, created_at, "
            "updated_at) SELECT $1 || '/' || (e ->> 'id'), $1, e ->> 'id', $2, e -> 'b', "
            "1, now(), now() FROM jsonb_array_elements($3::jsonb) e",
            {receiptsPath(shop).toStdString(), shop.toStdString(), rows});
    }
}

const Seed& seed() {
    static const Seed s = [] {
        Seed made;
        auto admin = cluster().connect("postgres");
        admin->must(std::string("ALTER ROLE ") + korvanta::testing::kTillA + " PASSWORD '" +
                    kTillPassword + "'");
        insertShop(*admin, kShop, kYearReceipts, &made);
        insertShop(*admin, kOtherShop, kOtherShopReceipts, nullptr);
        admin->must("UPDATE korvanta.state SET head = greatest(head, 1)");
        admin->must("VACUUM ANALYZE korvanta.documents");
        return made;
    }();
    return s;
}

std::unique_ptr<LocalCloudDatabase> client(
    qint64 memoryCacheBytes = LocalCloudClientOptions().memoryCacheBytes) {
    const PgCloudTarget target =
        cluster().tcpTarget(QString::fromLatin1(korvanta::testing::kTillA));
    PgCloudServerOptions options;
    options.password = kTillPassword;
    options.callTimeoutMs = 60000;
    auto server = std::make_shared<PgCloudServer>(target, options);
    QElapsedTimer waited;
    waited.start();
    while (!server->connected()) {
        if (waited.elapsed() > 60000) throw std::runtime_error("no connection in a minute");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    LocalCloudClientOptions clientOptions;
    clientOptions.memoryCacheBytes = memoryCacheBytes;
    return std::make_unique<LocalCloudDatabase>(server, clock(), clientOptions);
}

void requireOwn(const CloudQuerySnapshot& snap) {
    const QString prefix = receiptsPath(kShop) + u'/';
    for (const CloudDocumentSnapshot& d : snap.docs)
        if (!d.path.startsWith(prefix)) throw std::runtime_error("another shop's document came");
}

// SaleCloudSync::pull's two queries.
qsizetype historyPull(LocalCloudDatabase& db) {
    const CloudQuerySnapshot newest =
        drive(db.collection(receiptsPath(kShop))
                  .orderBy(QStringLiteral("createdAt"), CloudDirection::Descending)
                  .limit(kHistoryLimit)
                  .get(CloudGetSource::Server));
    const CloudQuerySnapshot notes = drive(
        db.collection(receiptsPath(kShop))
            .where(QStringLiteral("receiptNo"), CloudFilterOp::GreaterOrEqual, QStringLiteral("CN"))
            .where(QStringLiteral("receiptNo"), CloudFilterOp::Less, QStringLiteral("CO"))
            .orderBy(QStringLiteral("receiptNo"), CloudDirection::Descending)
            .limit(kHistoryLimit)
            .get(CloudGetSource::Server));
    requireOwn(newest);
    requireOwn(notes);
    if (newest.size() != kHistoryLimit || notes.size() != kHistoryLimit)
        throw std::runtime_error("the history pull read the wrong count");
    for (const CloudDocumentSnapshot& d : notes.docs)
        if (!d.field(QStringLiteral("receiptNo"))->toText().startsWith(u"CN"))
            throw std::runtime_error("the notes query read a sale");
    return newest.size() + notes.size();
}

// SaleCloudSync::pullAllForReports over [start, endExclusive): its pages.
qsizetype periodPull(LocalCloudDatabase& db, const QString& from, const QString& until) {
    std::optional<CloudDocumentSnapshot> cursor;
    qsizetype read = 0;
    for (;;) {
        CloudQuery query =
            db.collection(receiptsPath(kShop))
                .where(QStringLiteral("createdAt"), CloudFilterOp::GreaterOrEqual, from)
                .where(QStringLiteral("createdAt"), CloudFilterOp::Less, until)
                .orderBy(QStringLiteral("createdAt"), CloudDirection::Descending)
                .limit(kPageSize);
        if (cursor) query = query.startAfter(*cursor);
        CloudQuerySnapshot page = drive(query.get(CloudGetSource::Server));
        requireOwn(page);
        read += page.size();
        if (page.size() < kPageSize) break;
        cursor = page.docs.back();
    }
    return read;
}

// The app's widened bounds (dayBoundary): midnight UTC a day before the
// first day and a day after the end.
QString boundary(const DateTime& at, int days) {
    return DateTime::utcOf(at.year(), at.month(), at.day()).addDays(days).toIso();
}

qsizetype expectedIn(const QString& from, const QString& until) {
    // Texts compare as the server compares them: UTF-8 bytes.
    const QByteArray f = from.toUtf8();
    const QByteArray u = until.toUtf8();
    qsizetype n = 0;
    for (const QString& t : seed().createdAt) {
        const QByteArray b = t.toUtf8();
        if (b >= f && b < u) ++n;
    }
    return n;
}

void BM_HistoryPull(benchmark::State& state) {
    seed();
    const auto db = client();
    historyPull(*db);  // the connection's first call pays for the plan cache
    bench::Heartbeat beat;
    qsizetype got = 0;
    for (auto _ : state) got = historyPull(*db);
    state.counters["docs"] = double(got);
    state.counters["loop_gap_ms"] = beat.worstMs();
    state.counters["loop_busiest_ms"] = beat.busiestMs();
}
BENCHMARK(BM_HistoryPull)->Unit(benchmark::kMillisecond)->UseRealTime();

// memoryCacheBytes: kCloudCacheUnbounded is the reference of a cache that
// keeps everything it read.
void BM_PeriodPull(benchmark::State& state, DateTime start, DateTime endExclusive,
                   qint64 memoryCacheBytes = LocalCloudClientOptions().memoryCacheBytes) {
    seed();
    const QString from = boundary(start, -1);
    const QString until = boundary(endExclusive, 1);
    const qsizetype expected = expectedIn(from, until);
    const double before = bench::residentMb();
    const auto db = client(memoryCacheBytes);
    bench::Heartbeat beat;
    qsizetype got = 0;
    for (auto _ : state) {
        got = periodPull(*db, from, until);
        if (got != expected) throw std::runtime_error("the period pull read the wrong count");
    }
    state.counters["docs"] = double(got);
    state.counters["loop_gap_ms"] = beat.worstMs();
    state.counters["loop_busiest_ms"] = beat.busiestMs();
    // What the client core keeps of what it read (its cache): the first
    // repetition shows it; later ones reuse the memory the last one freed.
    state.counters["rss_growth_mb"] = bench::residentMb() - before;
    state.counters["cache_mb"] = double(db->cacheMemoryBytes()) / (1024 * 1024);
}
BENCHMARK_CAPTURE(BM_PeriodPull, june, DateTime::local(2026, 6, 1), DateTime::local(2026, 7, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PeriodPull, year, DateTime::local(2026, 1, 1), DateTime::local(2027, 1, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PeriodPull, year_unbounded_cache, DateTime::local(2026, 1, 1),
                  DateTime::local(2027, 1, 1), kCloudCacheUnbounded)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The server's share of the year: the same pages through a plain blocking
// libpq connection of the till, rows counted but not read into values.
void BM_PeriodPullServerOnly(benchmark::State& state) {
    seed();
    const QString from = boundary(DateTime::local(2026, 1, 1), -1);
    const QString until = boundary(DateTime::local(2027, 1, 1), 1);
    const qsizetype expected = expectedIn(from, until);
    korvanta::testing::PgSession till(
        cluster().tcpConninfo(korvanta::testing::kTillA, kTillPassword));
    const std::string filters =
        "[{\"f\":[\"createdAt\"],\"op\":\">=\",\"v\":" + pg::encodeJsonText(from).toStdString() +
        "},{\"f\":[\"createdAt\"],\"op\":\"<\",\"v\":" + pg::encodeJsonText(until).toStdString() +
        "}]";
    const std::string orders = R"([{"f":["createdAt"],"d":"desc"},{"id":true,"d":"desc"}])";
    qsizetype got = 0;
    for (auto _ : state) {
        got = 0;
        std::optional<std::string> after;
        for (;;) {
            const auto page = till.must(
                "SELECT q.body, q.body -> 'createdAt', split_part(q.path, '/', 4) FROM "
                "korvanta.query($1, $2::jsonb, $3::jsonb, $4, $5::jsonb) q",
                {receiptsPath(kShop).toStdString(), filters, orders, std::to_string(kPageSize),
                 after});
            got += qsizetype(page.rows.size());
            if (page.rows.size() < size_t(kPageSize)) break;
            after = "{\"v\":[" + page.rows.back()[1].value() + "," +
                    pg::encodeJsonText(QString::fromStdString(page.rows.back()[2].value()))
                        .toStdString() +
                    "]}";
        }
        if (got != expected) throw std::runtime_error("the server-only pull read the wrong count");
    }
    state.counters["docs"] = double(got);
}
BENCHMARK(BM_PeriodPullServerOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The app's report pull (SaleCloudSync::pullAllForReports: pages read,
// decoded into sales on the workers) on an engine whose cloud is this
// server. cold: nothing kept, as the first pull of a session; kept: the
// engine keeps what it read, and before each pull the till sells 20 more
// receipts inside the period, so the pull reads those and takes the
// period's sales from what it keeps.
struct ReportEngine {
    QTemporaryDir dir;
    std::shared_ptr<PreferenceBacking> backing;
    std::unique_ptr<EngineContext> ctx;
    std::shared_ptr<LocalCloudDatabase> db;

    explicit ReportEngine(std::shared_ptr<LocalCloudDatabase> cloud) : db(std::move(cloud)) {
        backing = openPreferenceBacking(QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<EngineContext>(clock(), std::vector<Override>{},
                                              QStringLiteral("main"));
        ctx->set(std::make_shared<PreferenceStore>(backing));
        ctx->set(std::make_shared<AsyncKeyValueStore>(backing));
        auto client = std::make_shared<CloudClient>();
        client->database = db;
        ctx->set<CloudClient>(client);
    }
    ~ReportEngine() {
        ctx.reset();
        backing->settle();
    }
};

QCoro::Task<int> committed(CloudWriteBatch batch) {
    co_await batch.commit();
    co_return 0;
}

void sellMore(LocalCloudDatabase& db, const DateTime& start, int round) {
    CloudWriteBatch batch = db.batch();
    for (int i = 0; i < 20; ++i) {
        Sale s = bench::realisticSale(i);
        s.id = QStringLiteral("sale_more_%1_%2").arg(round).arg(i);
        s.storeId = kShop;
        s.createdAt = start.addDays(3).addSecs(qint64(round) * 60 + i);
        batch.set(db.doc(receiptsPath(kShop) + u'/' + s.id),
                  SaleCloudSync::receiptPayload(s, kShop, s.createdAt), kCloudMerge);
    }
    drive(committed(std::move(batch)));
}

void BM_ReportPull(benchmark::State& state, DateTime start, DateTime endExclusive, bool kept) {
    seed();
    const qsizetype expected = expectedIn(boundary(start, -1), boundary(endExclusive, 1));
    ReportEngine engine(std::shared_ptr<LocalCloudDatabase>(client().release()));
    auto& cache = engine.ctx->get<ReportReceiptCache>();
    // Its sales let go on a worker, as the report source lets them go.
    const auto pull = [&] {
        auto sales = std::make_shared<QList<Sale>>(
            drive(SaleCloudSync::pullAllForReports(*engine.ctx, kShop, start, endExclusive)));
        const qsizetype n = sales->size();
        freeOnWorker(std::move(sales));
        return n;
    };
    // Each run's own receipts come on top of the seed's.
    qsizetype more = 0;
    if (kept) more = pull() - expected;
    static int round = 0;
    bench::Heartbeat beat;
    qsizetype got = 0;
    for (auto _ : state) {
        if (kept) {
            state.PauseTiming();
            sellMore(*engine.db, start, ++round);
            more += 20;
            state.ResumeTiming();
        } else {
            cache.keep(nullptr);
        }
        got = pull();
        if (kept ? got != expected + more : got < expected)
            throw std::runtime_error("the report pull read the wrong count");
    }
    state.counters["docs"] = double(got);
    state.counters["loop_gap_ms"] = beat.worstMs();
    state.counters["loop_gap_cpu_ms"] = beat.worstCpuMs();
    state.counters["loop_busiest_ms"] = beat.busiestMs();
}
BENCHMARK_CAPTURE(BM_ReportPull, june_cold, DateTime::local(2026, 6, 1),
                  DateTime::local(2026, 7, 1), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportPull, june_kept, DateTime::local(2026, 6, 1),
                  DateTime::local(2026, 7, 1), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportPull, year_cold, DateTime::local(2026, 1, 1),
                  DateTime::local(2027, 1, 1), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReportPull, year_kept, DateTime::local(2026, 1, 1),
                  DateTime::local(2027, 1, 1), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reading a page of 500 stored receipts into values, on one thread: through
// a JSON tree (as the client read them before) and straight from the text.
void BM_DecodePage(benchmark::State& state, bool tree) {
    std::vector<QByteArray> page;
    qint64 bytes = 0;
    for (int i = 0; i < kPageSize; ++i) {
        page.push_back(QByteArray::fromStdString(receiptOf(kShop, i).body));
        bytes += page.back().size();
    }
    for (auto _ : state)
        for (const QByteArray& text : page) {
            const CloudMap m =
                tree ? pg::decodeCloudMap(jsonParseUtf8(text)) : pg::decodeCloudMap(text);
            benchmark::DoNotOptimize(m.size());
        }
    state.counters["bytes_per_doc"] = double(bytes) / kPageSize;
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_DecodePage, json_tree, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePage, direct, false)->Unit(benchmark::kMillisecond);

// The bare reference: the loop idle for as long, in the same run.
void BM_IdleLoop(benchmark::State& state) {
    bench::Heartbeat beat;
    for (auto _ : state) bench::runLoopFor(200);
    state.counters["loop_gap_ms"] = beat.worstMs();
    state.counters["loop_busiest_ms"] = beat.busiestMs();
}
BENCHMARK(BM_IdleLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
