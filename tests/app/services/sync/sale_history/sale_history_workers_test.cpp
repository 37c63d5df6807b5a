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

}  // namespace
