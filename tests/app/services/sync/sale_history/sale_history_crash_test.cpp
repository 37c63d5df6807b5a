// A till killed at random moments, also while it moves an old history into
// rows, with the process's other engine hydrating and pulling cloud copies
// all the while: every sale whose enqueue completed, and every sale of the
// old history, is in the history exactly once after a restart. The child is
// this test program itself, started with KORVANTA_SALE_CRASH_FILE set: it
// sells before any test is listed and never returns.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "platform/async/workers.h"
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
    Engine(const QString& file, platform::TimeSource& time)
        : Engine(platform::openPreferenceBacking(file), time) {}
    // A second engine of the same process shares the first one's backing.
    Engine(std::shared_ptr<platform::PreferenceBacking> shared, platform::TimeSource& time) {
        backing = std::move(shared);
        ctx = std::make_unique<platform::EngineContext>(time);
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        queue = std::make_unique<MemorySaleQueue>(*ctx);
    }
    ~Engine() {
        queue.reset();
        platform::waitForWorkers();
        backing->settle();
        ctx.reset();
    }
    platform::PreferenceStore& prefs() { return *ctx->find<platform::PreferenceStore>(); }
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

QCoro::Task<void> sellForever(MemorySaleQueue& queue, platform::Timers& timers, int run,
                              QStringList& confirmed) {
    for (int i = 0; i < 100000; ++i) {
        const QString id = QStringLiteral("r%1-%2").arg(run).arg(i);
        QCoro::Task<void> storing = queue.enqueue(makeSale(id, kShop, 10));
        co_await std::move(storing);
        confirmed.append(id);
        std::printf("ok %s\n", qPrintable(id));
        std::fflush(stdout);
        // Bursts with pauses, so that kills land in writes and between them.
        if (i % 3 == 2) co_await platform::delay(timers, QRandomGenerator::global()->bounded(450));
    }
}

// The other engine of the child: again and again a fresh queue hydrates and
// pulls the shop's cloud copies (some sales the till confirmed, some new).
QCoro::Task<void> pullAndHydrateForever(Engine& other, platform::Timers& timers, int run,
                                        const QStringList& confirmed) {
    for (int round = 0;; ++round) {
        auto pull = [run, round, &confirmed](QString storeId) -> QCoro::Task<QList<Sale>> {
            QList<Sale> copies;
            for (qsizetype i = std::max<qsizetype>(0, confirmed.size() - 3); i < confirmed.size();
                 ++i)
                copies.append(makeSale(confirmed[i], storeId, 10));
            for (int i = 0; i < 3; ++i)
                copies.append(
                    makeSale(QStringLiteral("c%1-%2-%3").arg(run).arg(round).arg(i), storeId, 10));
            for (Sale& s : copies) s.cloudSynced = true;
            co_return copies;
        };
        other.queue = std::make_unique<MemorySaleQueue>(*other.ctx, pull);
        QCoro::Task<void> hydrating = other.queue->hydrate(kShop);
        co_await std::move(hydrating);
        QCoro::Task<int> pulling = other.queue->pullFromCloud(kShop);
        co_await std::move(pulling);
        co_await platform::delay(timers, QRandomGenerator::global()->bounded(400));
    }
}

// The child's whole life: it never returns to the test program's main.
[[maybe_unused]] const bool kIsChild = [] {
    const QString file = qEnvironmentVariable(kFileVar);
    if (file.isEmpty()) return false;
    static int argc = 1;
    static char name[] = "sale-history-crash-child";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        platform::SystemTimeSource time;
        Engine engine(file, time);
        Engine other(engine.backing, time);
        const int run = qEnvironmentVariableIntValue(kRunVar);
        QStringList confirmed;
        platform::detach(pullAndHydrateForever(other, time, run, confirmed),
                         QStringLiteral("other engine"));
        runLoop(engine.queue->hydrate(kShop));
        std::printf("hydrated\n");
        std::fflush(stdout);
        runLoop(sellForever(*engine.queue, time, run, confirmed));
    }
    std::_Exit(0);
}();

// An old history as an older build left it: a text of sales and one
// journal entry of a sale its text never got.
QStringList seedOldHistory(const QString& file, int run, int count) {
    platform::VirtualTimeSource time;
    Engine engine(file, time);
    QStringList ids;
    QStringList elements;
    for (int i = 0; i < count; ++i) {
        ids.append(QStringLiteral("m%1-%2").arg(run).arg(i));
        elements.append(jsonOf(makeSale(ids.last(), kShop, 10)));
    }
    const Sale journalled = makeSale(QStringLiteral("j%1").arg(run));
    ids.append(journalled.id);
    bool done = false;
    auto write = [](platform::PreferenceStore& p, QString text, Sale j,
                    bool& d) -> QCoro::Task<void> {
        const QString key = QString::fromLatin1(kSaleHistoryKey);
        QCoro::Task<bool> writing = p.setString(key, text);
        if (!co_await std::move(writing)) throw std::runtime_error("old text not written");
        const QString journalKey = saleJournalKey(saleKeyOf(j));
        QCoro::Task<bool> journalling = p.setString(journalKey, jsonOf(j));
        if (!co_await std::move(journalling)) throw std::runtime_error("journal not written");
        d = true;
    }(engine.prefs(), u'[' + elements.join(u',') + u']', journalled, done);
    for (int i = 0; i < 100 && !done; ++i) {
        engine.backing->settle();
        platform::VirtualTimeSource::drain();
    }
    if (!done) throw std::runtime_error("old history not seeded");
    return ids;
}

}  // namespace

TEST(SaleHistoryCrash, KilledTillLosesAndDuplicatesNothing) {
    constexpr int kRuns = 24;
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite"));
    QSet<QString> expected;  // confirmed by a child, or stored before it started
    int kills = 0;
    int killedBeforeTheMove = 0;  // of the children that had an old history to move
    int killedAfterIt = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Every third child starts on an old history it has to move into rows.
        const bool moving = run % 3 == 1;
        if (moving)
            for (const QString& id : seedOldHistory(file, run, 3000)) expected.insert(id);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kFileVar), file);
        env.insert(QString::fromLatin1(kRunVar), QString::number(run));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        const int waitMs = moving ? 10 + QRandomGenerator::global()->bounded(300)
                                  : 300 + QRandomGenerator::global()->bounded(900);
        QThread::msleep(unsigned(waitMs));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "run " << run
            << " ended by itself: " << child.readAllStandardError().right(4000).toStdString();
        ++kills;
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines)
            if (line.startsWith("ok ")) expected.insert(QString::fromLatin1(line.mid(3)));
        const bool hydrated = lines.contains("hydrated");

        platform::VirtualTimeSource time;
        Engine check(file, time);
        if (moving && check.prefs().containsKey(QString::fromLatin1(kSaleHistoryKey)))
            ++killedBeforeTheMove;
        else if (moving && !hydrated)
            ++killedAfterIt;
        bool done = false;
        auto hydrate = [](MemorySaleQueue& q, bool& d) -> QCoro::Task<void> {
            QCoro::Task<void> loading = q.hydrate(kShop);
            co_await std::move(loading);
            d = true;
        }(*check.queue, done);
        for (int i = 0; i < 2000 && !done; ++i) {
            platform::waitForWorkers();
            check.backing->settle();
            platform::VirtualTimeSource::drain();
            time.advance(1);
        }
        ASSERT_TRUE(done);
        QHash<QString, int> held;
        for (const Sale& s : check.queue->receipts()) ++held[s.id];
        for (const QString& id : expected)
            ASSERT_EQ(held.value(id), 1) << qPrintable(id) << " after run " << run;
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            ASSERT_EQ(it.value(), 1) << "duplicated " << qPrintable(it.key());
        EXPECT_FALSE(check.prefs().containsKey(QString::fromLatin1(kSaleHistoryKey)));
        for (const QString& k : check.prefs().keys())
            EXPECT_FALSE(isSaleJournalKey(k)) << qPrintable(k);
    }
    EXPECT_EQ(kills, kRuns);
    std::printf(
        "of %d children with an old history, %d were killed before it was moved and %d "
        "after, while hydrating\n",
        kRuns / 3, killedBeforeTheMove, killedAfterIt);
}
