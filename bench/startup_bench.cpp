// Start-up to the first painted login frame, as a whole process:
// `korvanta --screenshot /login FILE --settle 0` on an empty data directory
// and on one holding 10,000 stored sales. Nothing the first frame does not
// need (such as reading the sale history) may run before it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "app/services/sync/sale_history_rows.h"
#include "bench_sales.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;

namespace {

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../host/korvanta"));
}

void seedSales(const QString& dataDir, int count) {
    QDir().mkpath(dataDir);
    auto backing = platform::openPreferenceBacking(
        QDir(dataDir).filePath(QStringLiteral("preferences.sqlite")));
    platform::PreferenceStore prefs(backing);
    QString text = QStringLiteral("[");
    for (int i = 0; i < count; ++i) {
        if (i) text += u',';
        text += platform::jsonDump(bench::realisticSale(i).toJson());
    }
    text += u']';
    bool done = false;
    auto write = [](platform::PreferenceStore& p, QString t, bool& d) -> QCoro::Task<void> {
        co_await p.setString(QString::fromLatin1(kSaleHistoryKey), t);
        d = true;
    }(prefs, text, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    backing->settle();
}

void BM_StartupToLoginFrame(benchmark::State& state) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    if (state.range(0) > 0) seedSales(data, int(state.range(0)));
    const QString png = dir.filePath(QStringLiteral("login.png"));
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANTA_DATA_DIR"), data);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(programPath(), {QStringLiteral("--screenshot"), QStringLiteral("/login"), png,
                                QStringLiteral("--settle"), QStringLiteral("0")});
        p.waitForFinished(60000);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (p.exitCode() != 0) state.SkipWithError("the program failed");
    }
}
BENCHMARK(BM_StartupToLoginFrame)
    ->Arg(0)
    ->Arg(10000)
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
