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
#include <vector>

#include "app/services/sync/sale_history_rows.h"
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
};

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
Run startOnce(const QString& data, const QString& png, const QByteArray& route = "/login",
              bool demo = false, int settleMs = 0) {
    bench::ChildEnvironment env(data);
    QByteArray program = QFile::encodeName(programPath());
    QByteArray file = QFile::encodeName(png);
    QByteArray a0 = program, a1 = "--screenshot", a2 = route, a4 = "--settle",
               a5 = QByteArray::number(settleMs), a6 = "--demo";
    char* argv[] = {a0.data(),
                    a1.data(),
                    a2.data(),
                    file.data(),
                    a4.data(),
                    a5.data(),
                    demo ? a6.data() : nullptr,
                    nullptr};

    Run run;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, env.envp()) != 0) return run;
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
    return run;
}

void startups(benchmark::State& state, const QByteArray& route, bool demo, int settleMs) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    if (state.range(0) > 0 && !bench::storeSaleHistoryIn(data, int(state.range(0)))) std::abort();
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    std::vector<double> ms;
    double peak = 0, last = 0;
    for (auto _ : state) {
        const Run run = startOnce(data, png, route, demo, settleMs);
        last = std::max(last, run.lastMb);
        if (!run.ok) state.SkipWithError("the program failed");
        ms.push_back(run.ms);
        peak = std::max(peak, run.peakMb);
        state.SetIterationTime(run.ms / 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_at_exit_mb"] = last;
}

void BM_StartupToLoginFrame(benchmark::State& state) { startups(state, "/login", false, 0); }
BENCHMARK(BM_StartupToLoginFrame)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_StartupToTill(benchmark::State& state) { startups(state, "/", true, 0); }
BENCHMARK(BM_StartupToTill)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_TillSettled(benchmark::State& state) { startups(state, "/", true, 20000); }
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
