// Start-up as a whole process, on an empty data directory and on one holding
// 100,000 stored sales (rows of the realistic shape), with the process's
// peak memory: to the first painted login frame
// (`korvanta --screenshot /login FILE --settle 0`: nothing that frame does
// not need, such as reading the sale history, may run before it); to the
// till of the demo shop with its catalog loaded (`/ --demo`, which waits for
// the catalog boot), ready to scan; and the till left running 20 s, by
// which time the history is read and settled, for the memory it holds.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/core/routing/route_table.h"
#include "app/services/sync/sale_history_rows.h"
#include "bench_catalog.h"
#include "bench_history.h"
#include "bench_sales.h"
#include "bench_spawn.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;

namespace {

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../host/korvanta"));
}

struct Run {
    double ms = 0;
    double peakMb = 0;
    double lastMb = 0;  // the resident size a second before the exit began
    bool ok = false;
    QString shown;  // the location the frame is of
};

constexpr int kShopProducts = 100000;

// The page the route table names for exactly this location, or empty.
QString pageOfRoute(const QString& location) {
    for (const RouteTableEntry& e : routeTableEntries())
        if (e.pattern == location) return e.page;
    return {};
}

// The resident memory of a running process in MB; 0 once it is gone.
double residentMbOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// One start of the program; its time to exit and its peak resident memory.
Run startOnce(const QString& data, const QString& png, const QString& out, const QByteArray& route,
              int settleMs) {
    bench::ChildEnvironment env(data);
    QByteArray program = QFile::encodeName(programPath());
    QByteArray file = QFile::encodeName(png);
    QByteArray a0 = program, a1 = "--screenshot", a2 = route, a4 = "--settle",
               a5 = QByteArray::number(settleMs);
    char* argv[] = {a0.data(), a1.data(), a2.data(), file.data(), a4.data(), a5.data(), nullptr};
    const bench::ChildOutput output(out);

    Run run;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), output.actions(), nullptr, argv, env.envp()) != 0)
        return run;
    int status = 0;
    rusage usage{};
    // Polled, for the memory it holds before it quits (its teardown frees).
    std::vector<std::pair<qint64, double>> seen;
    while (true) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) break;
        if (ended != 0) return run;
        if (const double mb = residentMbOf(pid); mb > 0) seen.emplace_back(t.elapsed(), mb);
        usleep(50000);
    }
    for (const auto& [at, mb] : seen)
        if (at <= t.elapsed() - 1000) run.lastMb = mb;
    run.ms = double(t.nsecsElapsed()) / 1e6;
    run.peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.shown = bench::shownRoute(out);
    return run;
}

// range(0) sales stored; with a shop, its products and its owner's session.
void startups(benchmark::State& state, const QByteArray& route, const QString& page, bool shop,
              int settleMs) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    if (pageOfRoute(QString::fromUtf8(route)) != page) {
        state.SkipWithError("the route table does not name this page for the route");
        return;
    }
    if (state.range(0) > 0 && !bench::storeSaleHistoryIn(data, int(state.range(0)))) {
        state.SkipWithError("the sales were not stored");
        return;
    }
    if (shop && !bench::storeShopCatalogIn(data, kShopProducts)) {
        state.SkipWithError("the shop's products were not stored");
        return;
    }
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    std::vector<double> ms;
    double peak = 0, last = 0;
    for (auto _ : state) {
        const Run run = startOnce(data, png, out, route, settleMs);
        last = std::max(last, run.lastMb);
        if (!run.ok) {
            state.SkipWithError("the program failed");
        } else if (run.shown != QString::fromUtf8(route)) {
            // A redirect (no session, the boot page) or a page of another route.
            std::fprintf(stderr, "asked for %s, the frame is of %s\n", route.constData(),
                         run.shown.toUtf8().constData());
            state.SkipWithError("the frame is not of the page the bench names");
        }
        ms.push_back(run.ms);
        peak = std::max(peak, run.peakMb);
        state.SetIterationTime(run.ms / 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_at_exit_mb"] = last;
}

void BM_StartupToLoginFrame(benchmark::State& state) {
    startups(state, "/login", QStringLiteral("LoginPage"), false, 0);
}
BENCHMARK(BM_StartupToLoginFrame)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_StartupToTill(benchmark::State& state) {
    startups(state, "/till", QStringLiteral("TillPage"), true, 0);
    state.counters["products"] = kShopProducts;
}
BENCHMARK(BM_StartupToTill)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_TillSettled(benchmark::State& state) {
    startups(state, "/till", QStringLiteral("TillPage"), true, 20000);
    state.counters["products"] = kShopProducts;
}
BENCHMARK(BM_TillSettled)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
