// A busy day on one shop server: ten till programs (each this program
// started as a child, with its own data folder and login) sell 300 sales
// each as fast as the till takes them, their listeners on. Reported: every
// sale once in the cloud, per till the upload latency (sale stored to
// receipt acknowledged) median and p99 and the event loop's longest stall
// (beside an idle loop's on the same cores, and the loop's own CPU in any
// one gap), the server's CPU (its postgres processes, from /proc) and the
// change log's size. KORVANTA_SHOP_LOAD_TILLS and KORVANTA_SHOP_LOAD_SALES set a
// smaller run for a loaded machine.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/json/json.h"
#include "tests/app/shop_server/shop_till.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// CPU ticks (user + system) of every postgres process now running.
long long postgresTicks() {
    long long ticks = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.at(0).isDigit()) continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 ||
            !stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1).startsWith("postgres"))
            continue;
        // Fields after the name: state is 3rd; utime 14th and stime 15th.
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 12) ticks += rest[11].toLongLong() + rest[12].toLongLong();
    }
    return ticks;
}

double percentile(std::vector<qint64> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[at]);
}

constexpr const char* kReferenceVar = "KORVANTA_SHOP_LOAD_REFERENCE";

// The bare reference: a process on the same cores whose event loop does
// nothing but the tills' 4 ms heartbeat. Its longest gap is what the
// machine's load alone costs a loop; it answers it when stdin ends.
int runReference() {
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) longest = std::max(longest, now - last - 4);
        last = now;
    });
    beat.start(4);
    QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&in, &QSocketNotifier::activated, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) > 0) return;
        std::printf("%lld\n", (long long)longest);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

int envInt(const char* name, int fallback) {
    return qEnvironmentVariableIsSet(name) ? std::max(1, qEnvironmentVariableIntValue(name))
                                           : fallback;
}

void BM_ShopServerBusyDay(benchmark::State& state) {
    const int tills = envInt("KORVANTA_SHOP_LOAD_TILLS", int(state.range(0)));
    const int sales = envInt("KORVANTA_SHOP_LOAD_SALES", int(state.range(1)));
    for (auto _ : state) {
        QTemporaryDir root;
        const QString shop = QStringLiteral("0866600001");
        std::vector<std::unique_ptr<ShopTill>> all;
        for (int i = 0; i < tills; ++i) {
            const QString name = QStringLiteral("till%1").arg(i);
            all.push_back(
                std::make_unique<ShopTill>(name, root.filePath(name), shop, firstOwnerCode(shop)));
            all.back()->launch();
        }
        for (auto& t : all)
            if (!t->next(180000).value("ready", false)) state.SkipWithError("a till did not start");
        all[0]->call(QStringLiteral("share water 1000000 10"));
        for (auto& t : all) {
            t->call(QStringLiteral("sync"));
            t->call(QStringLiteral("listen"));
            t->call(QStringLiteral("reset-stall"));
        }
        QProcess reference;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kReferenceVar), QStringLiteral("1"));
        reference.setProcessEnvironment(env);
        reference.start(QCoreApplication::applicationFilePath(), {});
        reference.waitForStarted();
        ShopServerView server(shop);
        const long long changesBefore = server.changeRows();
        const long long ticksBefore = postgresTicks();
        QElapsedTimer wall;
        wall.start();
        for (auto& t : all) t->send(QStringLiteral("sell water 1 %1").arg(sales));
        for (auto& t : all) t->next(1800000);
        for (auto& t : all) t->call(QStringLiteral("wait-uploaded 600000"), 900000);
        const double seconds = wall.elapsed() / 1000.0;
        const long long ticks = postgresTicks() - ticksBefore;
        reference.closeWriteChannel();
        reference.waitForFinished(10000);
        const double referenceStall = reference.readAllStandardOutput().trimmed().toDouble();

        std::vector<qint64> allLatencies;
        double worstP99 = 0, worstStall = 0, worstBusy = 0;
        int unsynced = 0;
        QStringList ids;
        std::printf(
            "till  sales  upload p50 ms  p99 ms  longest stall ms  loop CPU in one gap ms  "
            "listener snapshots\n");
        for (auto& t : all) {
            const platform::Json s = t->call(QStringLiteral("dump-state water"));
            std::vector<qint64> lat;
            for (const auto& v : s["uploadLatencyMs"]) lat.push_back(v.get<qint64>());
            allLatencies.insert(allLatencies.end(), lat.begin(), lat.end());
            for (const auto& r : s["receipts"])
                ids.append(QString::fromStdString(r["id"].get<std::string>()));
            unsynced += s["unsynced"].get<int>();
            const double p99 = percentile(lat, 0.99);
            worstP99 = std::max(worstP99, p99);
            worstStall = std::max(worstStall, s["longestStallMs"].get<double>());
            worstBusy = std::max(worstBusy, s["busiestGapMs"].get<double>());
            std::printf("%-5s %5zu  %13.0f  %6.0f  %16lld  %22.1f  %18d\n",
                        t->name.toUtf8().constData(), s["receipts"].size(), percentile(lat, 0.5),
                        p99, s["longestStallMs"].get<long long>(), s["busiestGapMs"].get<double>(),
                        s["heard"].get<int>());
        }
        ids.sort();
        const QStringList inCloud = server.receiptIds();
        const bool once = inCloud == ids && ids.size() == tills * sales;
        const double stock = server.sharedStock(QStringLiteral("water"));
        std::printf(
            "every sale once in the cloud: %s (%lld receipts, %d unsent); shared stock %.0f of "
            "%d\n",
            once ? "yes" : "NO", (long long)inCloud.size(), unsynced, stock,
            1000000 - tills * sales);
        if (!once || stock != 1000000 - tills * sales) state.SkipWithError("sales lost or doubled");
        state.SetIterationTime(seconds);
        state.counters["tills"] = tills;
        state.counters["sales_per_till"] = sales;
        state.counters["upload_p50_ms"] = percentile(allLatencies, 0.5);
        state.counters["upload_p99_ms"] = percentile(allLatencies, 0.99);
        state.counters["worst_till_p99_ms"] = worstP99;
        state.counters["longest_stall_ms"] = worstStall;
        state.counters["reference_stall_ms"] = referenceStall;
        state.counters["loop_cpu_in_gap_ms"] = worstBusy;
        state.counters["server_cpu_s"] = double(ticks) / double(sysconf(_SC_CLK_TCK));
        state.counters["change_log_rows"] = double(server.changeRows() - changesBefore);
        state.counters["sales_per_s"] = double(tills * sales) / seconds;
        for (auto& t : all) t->quit();
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (isShopTillProcess()) return runShopTill();
    if (qEnvironmentVariableIsSet(kReferenceVar)) return runReference();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("BM_ShopServerBusyDay", &BM_ShopServerBusyDay)
        ->Args({10, 300})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
