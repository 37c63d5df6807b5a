// The workers: a job split into chunks works every index once and ends even
// when every worker holds such a job (a two-core machine has a single
// worker); results come back to the loop whole and in order; a result whose
// owner went touches nothing; the pool is joined before main returns.

#include "platform/async/workers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/time/time_source.h"
#include "support/test_main.h"

using namespace korvanta::platform;

namespace {

// Runs the loop until done() or a minute passed.
template <typename F>
void loopUntil(F done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Workers, SplitJobsEndWithEveryWorkerBusyAndWorkEachIndexOnce) {
    const int threads = qMax(1, QThread::idealThreadCount() - 1);
    constexpr qsizetype kItems = 5000;
    auto hits = std::make_shared<std::vector<std::atomic<int>>>(kItems * threads);
    auto arrived = std::make_shared<std::atomic<int>>(0);
    int done = 0;
    for (int j = 0; j < threads; ++j)
        runOnWorker(
            [hits, arrived, threads, j] {
                // Every worker holds a job before any of them splits it.
                arrived->fetch_add(1);
                while (arrived->load() < threads) std::this_thread::yield();
                forEachChunk(kItems, [&](qsizetype from, qsizetype to) {
                    for (qsizetype i = from; i < to; ++i) (*hits)[j * kItems + i].fetch_add(1);
                });
            },
            [&done] { ++done; });
    QElapsedTimer waited;
    waited.start();
    while (done < threads && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(done, threads) << "a job waits on chunks queued behind itself";
    // From the event loop's thread too.
    forEachChunk(kItems, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) (*hits)[i].fetch_add(1);
    });
    for (qsizetype i = 0; i < kItems * threads; ++i)
        ASSERT_EQ((*hits)[i].load(), i < kItems ? 2 : 1) << "index " << i;
}

// A wait in a scope that ends resumes at once with the scope's error, its
// coroutine unwinding and freeing what it holds, although the worker's
// answer has not come; a wait in the ended scope fails without its work.
TEST(Workers, WaitsOfAnEndedScopeFailAtOnceAndFreeTheirFrames) {
    auto scope = std::make_shared<WaitScope>(QStringLiteral("closed"));
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    std::vector<QString> failures;
    auto wait = [](std::shared_ptr<WaitScope> s, std::shared_ptr<std::atomic<bool>> gate,
                   [[maybe_unused]] std::shared_ptr<int> keep,
                   std::vector<QString>& out) -> QCoro::Task<void> {
        try {
            co_await onWorker<int>(
                [gate] {
                    while (!gate->load()) std::this_thread::yield();
                    return 1;
                },
                s);
            out.push_back(QStringLiteral("answered"));
        } catch (const StateError& e) {
            out.push_back(e.message());
        }
    };
    wait(scope, release, std::move(held), failures);  // dropped: runs to its end
    EXPECT_TRUE(failures.empty());
    scope->end();
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("closed")});
    EXPECT_TRUE(watch.expired()) << "the frame is still held";

    auto ran = std::make_shared<std::atomic<bool>>(false);
    [](std::shared_ptr<WaitScope> s, std::shared_ptr<std::atomic<bool>> r,
       std::vector<QString>& out) -> QCoro::Task<void> {
        try {
            co_await onWorker<int>([r] { return r->store(true), 1; }, s);
        } catch (const StateError& e) {
            out.push_back(e.message());
        }
    }(scope, ran, failures);
    EXPECT_EQ(failures.size(), 2u);
    release->store(true);
    waitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(failures.size(), 2u) << "a late answer resumed a finished wait";
}

// A yield to the loop resumes when its timer fires, or with the scope's error
// when the scope ends first; the timer firing later changes nothing.
TEST(Workers, AYieldResumesOnItsTimerOrWhenItsScopeEnds) {
    VirtualTimeSource time;
    auto scope = std::make_shared<WaitScope>(QStringLiteral("gone"));
    std::vector<QString> steps;
    auto yieldOnce = [](Timers& t, std::shared_ptr<WaitScope> s,
                        std::vector<QString>& out) -> QCoro::Task<void> {
        try {
            co_await yieldToLoop(t, s);
            out.push_back(QStringLiteral("resumed"));
        } catch (const StateError& e) {
            out.push_back(e.message());
        }
    };
    yieldOnce(time, scope, steps);
    EXPECT_TRUE(steps.empty());
    time.advance(1);
    EXPECT_EQ(steps, std::vector<QString>{QStringLiteral("resumed")});
    yieldOnce(time, scope, steps);
    scope->end();
    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("resumed"), QStringLiteral("gone")}));
    time.advance(1);
    EXPECT_EQ(steps.size(), 2u);
    // In the ended scope a yield starts no timer.
    yieldOnce(time, scope, steps);
    EXPECT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps.back(), QStringLiteral("gone"));
    EXPECT_EQ(time.pendingTimers(), 0);
}

// A split job's pieces land in their places, and the job's value reaches
// the loop whole; values awaited one after another come back in that order.
TEST(Workers, ASplitJobComesBackWholeAndAwaitedValuesInOrder) {
    constexpr qsizetype kItems = 10000;
    std::vector<qsizetype> squares;
    std::vector<int> order;
    bool ended = false;
    [](std::vector<qsizetype>& out, std::vector<int>& seen, bool& end) -> QCoro::Task<void> {
        out = co_await onWorker([] {
            std::vector<qsizetype> v(kItems);
            forEachChunk(kItems, [&](qsizetype from, qsizetype to) {
                for (qsizetype i = from; i < to; ++i) v[std::size_t(i)] = i * i;
            });
            return v;
        });
        for (int k = 0; k < 5; ++k) seen.push_back(co_await onWorker([k] { return k; }));
        // A failure on the worker is rethrown on the loop as it was thrown.
        try {
            co_await onWorker([]() -> int { throw StateError(QStringLiteral("พัง")); });
        } catch (const StateError& e) {
            seen.push_back(e.message() == QStringLiteral("พัง") ? 99 : -1);
        }
        end = true;
    }(squares, order, ended);
    loopUntil([&] { return ended; });
    ASSERT_TRUE(ended);
    ASSERT_EQ(squares.size(), std::size_t(kItems));
    for (qsizetype i = 0; i < kItems; ++i) ASSERT_EQ(squares[std::size_t(i)], i * i);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

// A value handed back for an owner that went is dropped on the loop: the
// callback does not run (it would touch a freed object).
TEST(Workers, AValueForAnOwnerThatWentIsDropped) {
    auto gate = std::make_shared<std::atomic<bool>>(false);
    int gone = 0;
    int kept = 0;
    auto* owner = new QObject;
    QObject stays;
    runOnWorker(
        owner,
        [gate] {
            while (!gate->load()) std::this_thread::yield();
            return 1;
        },
        [&gone](int v) { gone += v; });
    runOnWorker(
        &stays, [] { return 2; }, [&kept](int v) { kept += v; });
    delete owner;
    gate->store(true);
    loopUntil([&] { return kept != 0 && workersIdle(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(gone, 0);
}

// A side job runs beside its caller or, when no worker took it, on the
// caller's thread when it waits; its failure reaches the waiter.
TEST(Workers, ASideJobEndsBeforeItsWaitReturnsAndHandsOnItsFailure) {
    std::atomic<int> ran{0};
    {
        SideJob job;
        for (int k = 0; k < 50; ++k) {
            job.start([&ran] { ran.fetch_add(1); });
            if (k % 2) job.wait();
        }
    }
    EXPECT_EQ(ran.load(), 50);
    SideJob failing;
    failing.start([] { throw StateError(QStringLiteral("เขียนไม่ได้")); });
    EXPECT_THROW(failing.wait(), StateError);
    // From a worker while every other worker is busy too.
    const int threads = qMax(1, QThread::idealThreadCount() - 1);
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto sides = std::make_shared<std::atomic<int>>(0);
    int done = 0;
    for (int j = 0; j < threads; ++j)
        runOnWorker(
            [arrived, sides, threads] {
                arrived->fetch_add(1);
                while (arrived->load() < threads) std::this_thread::yield();
                SideJob side;
                side.start([sides] { sides->fetch_add(1); });
                side.wait();
            },
            [&done] { ++done; });
    loopUntil([&] { return done == threads; });
    EXPECT_EQ(done, threads) << "a side job waits on a queue behind its caller";
    EXPECT_EQ(sides->load(), threads);
}

// The child: a job still running when main returns ends first and writes
// its line.
int endWithAJobRunning() {
    static std::atomic<bool> started{false};
    runOnWorker(
        [] {
            started.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::fputs("job ended\n", stdout);
            std::fflush(stdout);
        },
        [] {});
    while (!started.load()) std::this_thread::yield();
    return 0;
}
const korvanta::testing::TestChild kEndWithAJobRunning("workers-end-with-a-job-running",
                                                       endWithAJobRunning);

TEST(Workers, ThePoolIsJoinedBeforeMainReturns) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    korvanta::testing::startTestChild(child, "workers-end-with-a-job-running",
                                      QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(child.readAllStandardOutput().contains("job ended"))
        << "main returned before the job ended";
}

}  // namespace
