// Start-up to the first painted login frame, as a whole process:
// `korvanta --screenshot /login FILE --settle 0` on an empty data directory
// and on one holding 100,000 stored sales (rows of the realistic shape),
// with the process's peak memory. Nothing the first frame does not need
// (such as reading the sale history) may run before it.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

extern char** environ;

using namespace korvanta;

namespace {

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../host/korvanta"));
}

struct Run {
    double ms = 0;
    double peakMb = 0;
    bool ok = false;
};

// One start of the program; its time to exit and its peak resident memory.
Run startOnce(const QString& data, const QString& png) {
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        const QByteArray v(*e);
        if (!v.startsWith("KORVANTA_DATA_DIR=") && !v.startsWith("QT_QPA_PLATFORM="))
            env.push_back(v);
    }
    env.push_back("KORVANTA_DATA_DIR=" + QFile::encodeName(data));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(programPath());
    QByteArray file = QFile::encodeName(png);
    QByteArray a0 = program, a1 = "--screenshot", a2 = "/login", a4 = "--settle", a5 = "0";
    char* argv[] = {a0.data(), a1.data(), a2.data(), file.data(), a4.data(), a5.data(), nullptr};

    Run run;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, envp.data()) != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.ms = double(t.nsecsElapsed()) / 1e6;
    run.peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void BM_StartupToLoginFrame(benchmark::State& state) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    if (state.range(0) > 0 && !bench::storeSaleHistoryIn(data, int(state.range(0)))) std::abort();
    const QString png = dir.filePath(QStringLiteral("login.png"));
    std::vector<double> ms;
    double peak = 0;
    for (auto _ : state) {
        const Run run = startOnce(data, png);
        if (!run.ok) state.SkipWithError("the program failed");
        ms.push_back(run.ms);
        peak = std::max(peak, run.peakMb);
        state.SetIterationTime(run.ms / 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_StartupToLoginFrame)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
