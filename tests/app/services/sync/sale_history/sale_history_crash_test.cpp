// A till killed at random moments: every sale whose enqueue completed is in
// the history exactly once after a restart. The child is this test program
// itself, started with KORVANTA_SALE_CRASH_FILE set.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>

#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "sale_history_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const char* kFileVar = "KORVANTA_SALE_CRASH_FILE";
const char* kRunVar = "KORVANTA_SALE_CRASH_RUN";

struct Engine {
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<MemorySaleQueue> queue;
    Engine(const QString& file, platform::TimeSource& time) {
        backing = platform::openPreferenceBacking(file);
        ctx = std::make_unique<platform::EngineContext>(time);
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        queue = std::make_unique<MemorySaleQueue>(*ctx);
    }
    ~Engine() {
        queue.reset();
        backing->settle();
        ctx.reset();
    }
};

// Runs the real event loop until the task ends.
void runLoop(QCoro::Task<void> task) {
    bool done = false;
    auto wrap = [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

QCoro::Task<void> sellForever(MemorySaleQueue& queue, platform::Timers& timers, int run) {
    for (int i = 0; i < 100000; ++i) {
        const QString id = QStringLiteral("r%1-%2").arg(run).arg(i);
        QCoro::Task<void> storing = queue.enqueue(makeSale(id, kShop, 10));
        co_await std::move(storing);
        std::printf("ok %s\n", qPrintable(id));
        std::fflush(stdout);
        // Bursts with pauses long enough for the snapshot to follow now and then.
        if (i % 3 == 2) co_await platform::delay(timers, QRandomGenerator::global()->bounded(450));
    }
}

}  // namespace

TEST(SaleHistoryCrash, ChildSellsUntilKilled) {
    const QString file = qEnvironmentVariable(kFileVar);
    if (file.isEmpty())
        GTEST_SKIP() << "started by SaleHistoryCrash.KilledTillLosesAndDuplicatesNothing";
    platform::SystemTimeSource time;
    Engine engine(file, time);
    runLoop(engine.queue->hydrate(kShop));
    runLoop(sellForever(*engine.queue, time, qEnvironmentVariableIntValue(kRunVar)));
}

TEST(SaleHistoryCrash, KilledTillLosesAndDuplicatesNothing) {
    if (!qEnvironmentVariable(kFileVar).isEmpty()) GTEST_SKIP();
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite"));
    QSet<QString> confirmed;
    for (int run = 0; run < 24; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kFileVar), file);
        env.insert(QString::fromLatin1(kRunVar), QString::number(run));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SaleHistoryCrash.ChildSellsUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        QThread::msleep(300 + QRandomGenerator::global()->bounded(900));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished());
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines)
            if (line.startsWith("ok ")) confirmed.insert(QString::fromLatin1(line.mid(3)));

        platform::VirtualTimeSource time;
        Engine check(file, time);
        bool done = false;
        auto hydrate = [](MemorySaleQueue& q, bool& d) -> QCoro::Task<void> {
            QCoro::Task<void> loading = q.hydrate(kShop);
            co_await std::move(loading);
            d = true;
        }(*check.queue, done);
        for (int i = 0; i < 2000 && !done; ++i) {
            check.backing->settle();
            platform::VirtualTimeSource::drain();
            time.advance(1);
        }
        ASSERT_TRUE(done);
        QSet<QString> held;
        for (const Sale& s : check.queue->receipts()) held.insert(s.id);
        for (const QString& id : confirmed)
            ASSERT_TRUE(held.contains(id)) << "lost " << qPrintable(id) << " in run " << run;

        // The stored snapshot never holds a sale twice.
        const auto text = check.ctx->find<platform::PreferenceStore>()->getString(
            QString::fromLatin1(kSaleHistoryKey));
        if (text) {
            QSet<QString> seen;
            for (const auto& row : platform::jsonParse(*text)) {
                const QString id = platform::qstr(row["id"].get<std::string>());
                ASSERT_FALSE(seen.contains(id)) << "duplicated " << qPrintable(id);
                seen.insert(id);
            }
        }
    }
    EXPECT_GT(confirmed.size(), 24);
}
