// The history's workers split a job into chunks: every index is worked once,
// and a job that splits its work ends even when every worker holds such a
// job (a two-core machine has a single worker).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/services/sync/sale_history_worker.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

TEST(SaleHistoryWorkers, SplitJobsEndWithEveryWorkerBusyAndWorkEachIndexOnce) {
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
TEST(SaleHistoryWorkers, WaitsOfAnEndedScopeFailAtOnceAndFreeTheirFrames) {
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
        } catch (const platform::StateError& e) {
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
        } catch (const platform::StateError& e) {
            out.push_back(e.message());
        }
    }(scope, ran, failures);
    EXPECT_EQ(failures.size(), 2u);
    release->store(true);
    waitForSaleHistoryWorkers();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(failures.size(), 2u) << "a late answer resumed a finished wait";
}

// A yield to the loop resumes when its timer fires, or with the scope's error
// when the scope ends first; the timer firing later changes nothing.
TEST(SaleHistoryWorkers, AYieldResumesOnItsTimerOrWhenItsScopeEnds) {
    platform::VirtualTimeSource time;
    auto scope = std::make_shared<WaitScope>(QStringLiteral("gone"));
    std::vector<QString> steps;
    auto yieldOnce = [](platform::Timers& t, std::shared_ptr<WaitScope> s,
                        std::vector<QString>& out) -> QCoro::Task<void> {
        try {
            co_await yieldToLoop(t, s);
            out.push_back(QStringLiteral("resumed"));
        } catch (const platform::StateError& e) {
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

}  // namespace
