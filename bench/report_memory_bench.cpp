// The resident memory of the whole program with a year of a busy shop's
// sales on the device (300 bills a day, the newest a minute ago): once the
// till is shown and the history is decoded and settled, and after every
// report page has been opened once at the year's period, one after another,
// and the till shown again. The child fails when a page shown is not the
// one it opened (a redirect or the not-found page). The figures are a fresh process's: this program
// writes the data folder, then runs itself as a child that starts the engine as the program does
// and prints what it measured.
//
// The demo shop signs in under a trial id of its own (a new one at every
// sign-in), and its reports show only that id's sales: a first child signs
// in and says the id, the sales are stored under it, and the measured child
// restores that session as the program does at start.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/app_router.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/features/auth/login_flows.h"
#include "app/features/till/till_page.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/shop_reports.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/sync/receipt_numbers.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/shell/app_modules.h"
#include "app/shell/session_bootstrap.h"
#include "app/shell/startup/app_engine.h"
#include "app/shell/startup/app_main.h"
#include "bench_history.h"
#include "bench_memory.h"
#include "bench_sales.h"
#include "bench_spawn.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/router/router.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

constexpr const char* kChildFlag = "--report-memory-child";
constexpr qint64 kBillEverySecs = 86400 / 300;
constexpr qint64 kPollMs = 50;
constexpr qint64 kStartCapMs = 30000;
constexpr qint64 kDecodeCapMs = 60000;
constexpr qint64 kStableMs = 3000;
constexpr double kStableMb = 2.0;
constexpr qint64 kPageQuietMs = 1500;
constexpr qint64 kPageCapMs = 30000;
constexpr qint64 kChildCapMs = 15 * 60 * 1000;

// ---- the child: the program's world, measured ------------------------------

void say(const char* key, const QString& value) {
    std::printf("%s %s\n", key, value.toUtf8().constData());
    std::fflush(stdout);
}
void say(const char* key, double value) { say(key, QString::number(value, 'f', 3)); }

template <typename F>
QCoro::Task<bool> waitUntil(platform::Timers& timers, F done, qint64 capMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > capMs) co_return false;
        co_await platform::delay(timers, kPollMs);
    }
    co_return true;
}

// Waits until the resident size has stayed within kStableMb for
// kStableMs (or capMs passed); that size.
QCoro::Task<double> settledRss(platform::Timers& timers, qint64 capMs) {
    QElapsedTimer total, stretch;
    total.start();
    stretch.start();
    double low = bench::residentMb(), high = low;
    while (stretch.elapsed() < kStableMs && total.elapsed() < capMs) {
        co_await platform::delay(timers, 250);
        const double mb = bench::residentMb();
        low = std::min(low, mb);
        high = std::max(high, mb);
        if (high - low > kStableMb) {
            low = high = mb;
            stretch.restart();
        }
    }
    co_return bench::residentMb();
}

bool anyListComputing(platform::ProviderContainer& cells) {
    return cells.read(reportSalesProvider).computing() ||
           cells.read(periodReportSalesProvider).computing() ||
           cells.read(dashboardSalesProvider).computing();
}

long long listSize(const ReportSalesList& list) { return list.value()->size(); }

// The heap's bytes in use and free (kept by the allocator), in MB: which
// of the two a resident size is.
struct HeapMb {
    double used = 0;
    double free = 0;
};
HeapMb heapMb() {
    const struct mallinfo2 m = mallinfo2();
    return {double(m.uordblks + m.hblkhd) / 1048576.0, double(m.fordblks) / 1048576.0};
}

// The highest resident size so far, in MB.
double peakMbSoFar() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

QStringList reportRoutes() {
    QStringList routes = {QStringLiteral("/admin/reports"),
                          QStringLiteral("/admin/reports/dashboard"),
                          QStringLiteral("/admin/reports/adjustment-summary")};
    for (const auto& [kind, name] : kShopReportKindNames)
        routes << QStringLiteral("/admin/reports/detail/") + QLatin1String(name);
    routes << QStringLiteral("/admin/reports/sales") << QStringLiteral("/admin/reports/profit")
           << QStringLiteral("/admin/reports/shop-services")
           << QStringLiteral("/admin/reports/coupons") << QStringLiteral("/admin/reports/sales-tax")
           << QStringLiteral("/till/history");
    return routes;
}

// Why the shown page is not route's (and, when given, not the widget of
// that object name), or empty.
QString pageFault(platform::Router& router, const QString& route, const QString& objectName = {}) {
    const platform::RouterState state = router.state();
    if (state.location != route) return QStringLiteral("it shows ") + state.location;
    if (state.pattern.isEmpty() || state.error) return QStringLiteral("it matches no route");
    const QWidget* page = router.currentPage();
    if (!page) return QStringLiteral("no page is shown");
    if (page->objectName() == QLatin1String("not_found_page"))
        return QStringLiteral("it shows the not-found page");
    if (!objectName.isEmpty() && page->objectName() != objectName)
        return QStringLiteral("it shows ") + page->objectName();
    return {};
}

void requirePage(platform::Router& router, const QString& route, const QString& objectName = {}) {
    const QString fault = pageFault(router, route, objectName);
    if (fault.isEmpty()) return;
    std::fprintf(stderr, "report memory child: %s is not shown: %s\n", route.toUtf8().constData(),
                 fault.toUtf8().constData());
    throw platform::StateError(QStringLiteral("a page is not the one opened"));
}

// Shown, restored, and (for a signed-in shop) past the catalog boot.
QCoro::Task<void> reachTill(platform::EngineContext& ctx, QPointer<SessionBootstrap> root) {
    platform::Timers& timers = ctx.timers();
    if (!co_await waitUntil(
            timers, [&] { return !root || root->isReady(); }, kStartCapMs) ||
        !root)
        throw platform::StateError(QStringLiteral("the session restore did not end"));
}

QCoro::Task<void> awaitCatalog(platform::EngineContext& ctx) {
    auto& cells = ctx.providers();
    if (!co_await waitUntil(
            ctx.timers(), [&] { return cells.read(catalogReadyProvider); }, kStartCapMs))
        throw platform::StateError(QStringLiteral("the catalog boot did not finish"));
}

// Signs into the demo shop; the session's shop id.
QCoro::Task<void> signInChild(platform::EngineContext& ctx, QPointer<SessionBootstrap> root) {
    co_await reachTill(ctx, root);
    if (!co_await signInDemoForTools(ctx))
        throw platform::StateError(QStringLiteral("demo sign-in failed"));
    co_await awaitCatalog(ctx);
    // What the sign-in left to debounced writes lands before the exit.
    co_await platform::delay(ctx.timers(), 1000);
    const SessionPtr session = ctx.providers().read(sessionProvider);
    if (!session) throw platform::StateError(QStringLiteral("no session after sign-in"));
    say("store_id", session->storeId);
}

QCoro::Task<void> measureChild(platform::EngineContext& ctx, QPointer<SessionBootstrap> root,
                               QString expectedStore) {
    platform::Timers& timers = ctx.timers();
    auto& cells = ctx.providers();
    co_await reachTill(ctx, root);
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) throw platform::StateError(QStringLiteral("the demo session was not restored"));
    say("store_id", session->storeId);
    say("shop_demo",
        DemoShop::isDemo(session->storeId) && session->storeId == expectedStore ? 1.0 : 0.0);
    co_await awaitCatalog(ctx);
    // The till shows once the boot page has let go.
    platform::Router& router = cells.read(appRouterProvider);
    const QString till = QString::fromLatin1(kTillRoute);
    co_await waitUntil(
        timers, [&] { return router.location() == till; }, kStartCapMs);
    say("start_route", router.location());
    requirePage(router, till, QStringLiteral("till_page"));

    // The history is whole once every row is decoded.
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    QElapsedTimer decode;
    decode.start();
    const auto decoded = [&] {
        if (!queue.isHydrated()) return false;
        bool all = true;
        queue.forEachReceipt([&](const SaleRef& r) { all = all && r->isDecoded(); });
        return all;
    };
    std::fprintf(stderr, "till shown: rss_mb %.1f peak_rss_mb %.1f\n", bench::residentMb(),
                 peakMbSoFar());
    co_await waitUntil(
        timers, [&] { return queue.isHydrated(); }, kDecodeCapMs);
    std::fprintf(stderr, "history read: rss_mb %.1f peak_rss_mb %.1f\n", bench::residentMb(),
                 peakMbSoFar());
    if (!co_await waitUntil(timers, decoded, kDecodeCapMs))
        std::printf("warning the history was not decoded in time\n");
    std::fprintf(stderr, "history decoded: rss_mb %.1f peak_rss_mb %.1f\n", bench::residentMb(),
                 peakMbSoFar());
    say("decode_s", double(decode.elapsed()) / 1e3);
    say("history_rows", double(queue.receiptRefs().size()));
    say("rss_settled_mb", co_await settledRss(timers, kDecodeCapMs));
    std::fprintf(stderr, "peak_rss_mb before the reports %.1f\n", peakMbSoFar());

    // Each page at the year's period (as its period picker sets it) until no
    // report list has been computing for a while; its time is to the end of
    // the last computation seen.
    const ReportPeriod year = ReportPeriod::year(reportShopDay(ctx.clock().nowUtc()));
    cells.set(reportPeriodProvider, year);
    say("report_period", year.label());
    double reportsMs = 0;
    for (const QString& route : reportRoutes()) {
        QElapsedTimer t;
        t.start();
        router.go(route);
        double figuresMs = double(t.nsecsElapsed()) / 1e6;
        qint64 quietSince = t.elapsed();
        bool busy = false;
        while (t.elapsed() < kPageCapMs) {
            co_await platform::delay(timers, kPollMs);
            const bool now = anyListComputing(cells);
            if (now) quietSince = t.elapsed();
            if (busy && !now) figuresMs = double(t.nsecsElapsed()) / 1e6;
            busy = now;
            if (!now && t.elapsed() - quietSince >= kPageQuietMs) break;
        }
        if (busy)
            std::printf("warning %s still computing at the cap\n", route.toUtf8().constData());
        requirePage(router, route);
        reportsMs += figuresMs;
        const HeapMb heap = heapMb();
        std::fprintf(stderr,
                     "page %-40s rss_mb %7.1f heap_used_mb %7.1f heap_free_mb %7.1f figures_ms "
                     "%8.1f lists %lld/%lld/%lld\n",
                     route.toUtf8().constData(), bench::residentMb(), heap.used, heap.free,
                     figuresMs, listSize(cells.read(reportSalesProvider)),
                     listSize(cells.read(periodReportSalesProvider)),
                     listSize(cells.read(dashboardSalesProvider)));
    }
    say("reports_s", reportsMs / 1e3);
    say("period_sales", double(listSize(cells.read(periodReportSalesProvider))));

    router.go(till);
    co_await platform::delay(timers, kStableMs);
    requirePage(router, till, QStringLiteral("till_page"));
    say("rss_after_reports_mb", bench::residentMb());
    const HeapMb heap = heapMb();
    std::fprintf(stderr, "after the reports: heap_used_mb %.1f heap_free_mb %.1f\n", heap.used,
                 heap.free);

    // What the pages merged, checked against the stored sales (a list no
    // page asked for is merged now, after the figures above).
    ReportSalesList& allTime = cells.read(reportSalesProvider);
    allTime.request();
    co_await waitUntil(
        timers, [&] { return !allTime.computing(); }, kPageCapMs);
    say("all_time_sales", double(allTime.value()->size()));
    // At the shop's midnight the demo session moves to the new day's id and
    // the old day's sales go: such a run measures something else.
    const SessionPtr last = cells.read(sessionProvider);
    say("same_shop_at_end", last && last->storeId == session->storeId ? 1.0 : 0.0);
}

QCoro::Task<void> runChild(platform::EngineContext& ctx, QWidget* window, bool measure,
                           QString expectedStore) {
    int code = 1;
    try {
        co_await startMainEngine(ctx);
        registerAppModules(ctx);
        auto* root = new SessionBootstrap(ctx);
        ctx.attachTo(root);
        window->layout()->addWidget(root);
        window->show();
        if (measure)
            co_await measureChild(ctx, root, expectedStore);
        else
            co_await signInChild(ctx, root);
        code = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report memory child failed: %s\n",
                     platform::errorTypeName(e).toUtf8().constData());
    }
    QCoreApplication::exit(code);
}

// `--report-memory-child sign-in` or `--report-memory-child measure STORE_ID`,
// on the data folder KORVANTA_DATA_DIR names.
int childMain(int argc, char** argv, bool measure, const QString& expectedStore) {
    ::umask(077);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvanta"));
    QApplication::setOrganizationName(QStringLiteral("korvanta"));
    QApplication::setQuitOnLastWindowClosed(false);
    const auto backing = platform::openPreferenceBacking(platform::defaultPreferenceFilePath());
    // As the program: the workers are joined after the engine handed them
    // what they free.
    struct JoinWorkers {
        ~JoinWorkers() { platform::stopWorkers(); }
    } joinWorkers;
    AppEngine engine(backing, QStringLiteral("main"));
    engine.ctx().set(std::make_shared<PlatformInitialRoute>(
        PlatformInitialRoute{QString::fromLatin1(kTillRoute)}));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1280, 800);
    platform::detach(runChild(engine.ctx(), &window, measure, expectedStore),
                     QStringLiteral("report memory child"));
    return app.exec();
}

// ---- the parent: the data folder and the children ---------------------------

struct ChildRun {
    bool ok = false;
    double peakMb = 0;
    QHash<QString, QString> said;
    QStringList warnings;
};

// Runs this program as a child on the data folder; what it printed.
ChildRun runSelf(const QString& data, const QString& out, const QStringList& args) {
    ChildRun run;
    bench::ChildEnvironment env(data, {"KORVANTA_CLOUD="});
    QByteArray program = "/proc/self/exe";
    std::vector<QByteArray> argBytes = {program, kChildFlag};
    for (const QString& a : args) argBytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (auto& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);

    const QByteArray outPath = QFile::encodeName(out);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.constData(), &files, nullptr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    QElapsedTimer t;
    t.start();
    while (true) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) break;
        if (ended != 0) return run;
        if (t.elapsed() > kChildCapMs) {
            ::kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            std::fprintf(stderr, "report memory child hung; killed\n");
            return run;
        }
        usleep(100000);
    }
    run.peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile printed(out);
    if (printed.open(QIODevice::ReadOnly))
        for (const QByteArray& line : printed.readAll().split('\n')) {
            if (line.startsWith("warning")) run.warnings << QString::fromUtf8(line);
            const int space = line.indexOf(' ');
            if (space > 0)
                run.said.insert(QString::fromUtf8(line.left(space)),
                                QString::fromUtf8(line.mid(space + 1)));
        }
    return run;
}

// Stores count bills of storeId, one every kBillEverySecs up to a minute ago,
// numbered as the till numbers the bills of their days.
bool storeShopYear(const QString& dataDir, const QString& storeId, int count) {
    auto backing = platform::openPreferenceBacking(
        QDir(dataDir).filePath(QStringLiteral("preferences.sqlite")));
    bool stored = true;
    {
        platform::PreferenceStore prefs(backing);
        const QString collection = QString::fromLatin1(kSaleHistoryCollection);
        const platform::DateTime newest =
            platform::SystemTimeSource().nowUtc().toLocal().addSecs(-60);
        platform::PreferenceBatch batch;
        QString day;
        qint64 seq = 0;
        for (int i = 0; i < count && stored; ++i) {
            Sale s = bench::realisticSale(i);
            s.storeId = storeId;
            s.createdAt = newest.addSecs(-qint64(count - 1 - i) * kBillEverySecs);
            const QString today = ReceiptNumber::dayKey(s.createdAt);
            seq = today == day ? seq + 1 : 1;
            day = today;
            s.receiptNo = ReceiptNumber::fromDay(s.createdAt, seq, 1).value();
            batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)),
                            platform::jsonDump(s.toJson()));
            if (i % 1000 == 999 || i == count - 1) {
                stored = bench::runToEnd(prefs.commit(std::move(batch)));
                batch = platform::PreferenceBatch();
            }
        }
    }
    backing->settle();
    return stored;
}

void BM_ReportPagesMemory(benchmark::State& state) {
    const int sales = int(state.range(0));
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    const ChildRun signIn =
        runSelf(data, dir.filePath(QStringLiteral("sign_in.txt")), {QStringLiteral("sign-in")});
    const QString store = signIn.said.value(QStringLiteral("store_id"));
    if (!signIn.ok || !DemoShop::isDemo(store)) {
        state.SkipWithError("the demo sign-in failed");
        return;
    }
    if (!storeShopYear(data, store, sales)) {
        state.SkipWithError("the sales were not stored");
        return;
    }
    for (auto _ : state) {
        const ChildRun run = runSelf(data, dir.filePath(QStringLiteral("measure.txt")),
                                     {QStringLiteral("measure"), store});
        const auto figure = [&](const char* key) {
            return run.said.value(QLatin1String(key)).toDouble();
        };
        for (const QString& w : run.warnings) std::fprintf(stderr, "%s\n", qPrintable(w));
        state.SetIterationTime(figure("reports_s"));
        state.counters["rss_settled_mb"] = figure("rss_settled_mb");
        state.counters["rss_after_reports_mb"] = figure("rss_after_reports_mb");
        state.counters["peak_rss_mb"] = run.peakMb;
        state.counters["reports_s"] = figure("reports_s");
        state.counters["decode_s"] = figure("decode_s");
        state.counters["all_time_sales"] = figure("all_time_sales");
        state.counters["period_sales"] = figure("period_sales");
        if (!run.ok)
            state.SkipWithError("the measured child failed");
        else if (figure("same_shop_at_end") != 1)
            state.SkipWithError("the demo day turned during the run (shop midnight); run again");
        else if (figure("shop_demo") != 1)
            state.SkipWithError("the restored session is not the demo shop the sales are of");
        else if (!run.said.contains(QStringLiteral("all_time_sales")) ||
                 int(figure("all_time_sales")) != sales)
            state.SkipWithError("the all-time report does not hold the stored sales");
    }
}
BENCHMARK(BM_ReportPagesMemory)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kChildFlag) == 0 && i + 1 < argc) {
            const bool measure = std::strcmp(argv[i + 1], "measure") == 0;
            if (measure && i + 2 >= argc) return 2;
            return childMain(argc, argv, measure,
                             measure ? QString::fromUtf8(argv[i + 2]) : QString());
        }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
