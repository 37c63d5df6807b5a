// Starts and quits the built program again and again on a data folder that
// holds a stored history, each time at another moment (while the history is
// still being read and decoded, or after), and fails on any start that does
// not end cleanly: a signal, a non-zero exit, or a log line of a regular
// expression used after it was destroyed.
//
//   exit_loop KORVANTA [SALES] [STARTS] [MAX_SETTLE_MS]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

#include "app/services/sync/sale_history_rows.h"
#include "bench_sales.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;

namespace {

void say(const QString& line) {
    std::fprintf(stderr, "exit-loop: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Lets plain synchronous code wait for a coroutine: a wrapper awaits the task and stores its
// result in value, while the loop runs the event loop until the result is there. It has no time
// limit, so a task that never finishes keeps it here.
template <typename T>
T runToEnd(QCoro::Task<T> task) {
    std::optional<T> value;
    // The lambda captures nothing and takes both as parameters, because parameters live on in the
    // coroutine's frame while captures would go with the temporary closure. The reference v stays
    // valid since the function does not return before value is filled.
    auto wrap = [](QCoro::Task<T> t, std::optional<T>& v) -> QCoro::Task<void> {
        v.emplace(co_await std::move(t));
    }(std::move(task), value);
    while (!value) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return std::move(*value);
}

// Fills the preference file with count generated sales. It stops at the first commit that fails
// and answers false, which leaves the batches before it committed.
bool seedSales(const QString& dataDir, int count) {
    QDir().mkpath(dataDir);
    auto backing = platform::openPreferenceBacking(
        QDir(dataDir).filePath(QStringLiteral("preferences.sqlite")));
    platform::PreferenceStore prefs(backing);
    const QString collection = QString::fromLatin1(kSaleHistoryCollection);
    platform::PreferenceBatch batch;
    for (int i = 0; i < count; ++i) {
        const Sale s = bench::realisticSale(i);
        batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)), platform::jsonDump(s.toJson()));
        // Commits every 1000 rows and once more at the last row: 2500 sales go in as 1000, 1000
        // and 500. With 2000, the row at i = 1999 meets both conditions but is still committed
        // once.
        if (i % 1000 == 999 || i == count - 1) {
            if (!runToEnd(prefs.commit(std::move(batch)))) return false;
            // The commit took the old batch by move, so the next rows need a fresh one.
            batch = platform::PreferenceBatch();
        }
    }
    backing->settle();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        say(QStringLiteral("usage: exit_loop KORVANTA [SALES] [STARTS] [MAX_SETTLE_MS]"));
        return 2;
    }
    const QString program = args.at(1);
    const int sales = args.size() > 2 ? args.at(2).toInt() : 10000;
    const int starts = args.size() > 3 ? args.at(3).toInt() : 10;
    // The longest settle time that can be drawn. bounded() leaves out its upper limit, hence the +
    // 1 below: 2500 gives 0 to 2500.
    const int maxSettle = args.size() > 4 ? args.at(4).toInt() : 2500;

    // Lives until main returns, so all starts work on the same data folder, which is filled only
    // once.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    if (!seedSales(data, sales)) {
        say(QStringLiteral("could not store the history"));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANTA_DATA_DIR"), data);
    // Qt's offscreen platform needs no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KORVANTA_CLOUD"), QString());

    int failed = 0;
    for (int i = 0; i < starts; ++i) {
        // The first start quits at once, the others anywhere in the window.
        const int settle = i == 0 ? 0 : int(QRandomGenerator::global()->bounded(maxSettle + 1));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer t;
        t.start();
        p.start(program, {QStringLiteral("--screenshot"), QStringLiteral("/"),
                          dir.filePath(QStringLiteral("till.png")), QStringLiteral("--demo"),
                          QStringLiteral("--settle"), QString::number(settle)});
        // A start that hangs for two minutes is killed and counted as failed, then the loop goes
        // on with the next one.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            say(QStringLiteral("start %1 (settle %2 ms) did not end").arg(i).arg(settle));
            ++failed;
            continue;
        }
        const QString log = QString::fromLocal8Bit(p.readAllStandardError());
        const bool crashed = p.exitStatus() != QProcess::NormalExit;
        const bool badRegex = log.contains(QLatin1String("invalid QRegularExpression"));
        // The first match wins. The crash comes before the exit code, which means nothing after a
        // crash, and the log counts only when the program ended with 0.
        const QString outcome = crashed ? QStringLiteral("crashed")
                                : p.exitCode() != 0
                                    ? QStringLiteral("exit code %1").arg(p.exitCode())
                                : badRegex ? QStringLiteral("used a destroyed expression")
                                           : QStringLiteral("ok");
        say(QStringLiteral("start %1, settle %2 ms, %3 ms: %4")
                .arg(i)
                .arg(settle)
                .arg(t.elapsed())
                .arg(outcome));
        if (outcome != QLatin1String("ok")) {
            ++failed;
            const QStringList lines = log.split(u'\n');
            // Shows the last 15 pieces of the log: 40 pieces start at 25, while 6 would give -9
            // and so start at 0.
            for (qsizetype k = qMax<qsizetype>(0, lines.size() - 15); k < lines.size(); ++k)
                say(QStringLiteral("  | ") + lines[k]);
        }
    }
    say(QStringLiteral("%1 of %2 starts failed").arg(failed).arg(starts));
    return failed == 0 ? 0 : 1;
}
