/*
 * Checks the two tools that compute report figures: a computation that runs only on request and
 * keeps its last value, and a runner that works through a list of parts. The computation goes from
 * stale to requested to ready, inline for small inputs and on a worker for big ones. A flag holds
 * the worker back, so the tests can change the inputs while a run is out.
 */
#include "app/services/reports/report_computation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace korvanta {
namespace {

// The figure is the input's value at the time the run was prepared.
struct Counter {
    int input = 1;
    qsizetype size = 10;
    // Shared with the job, so the flag outlives this struct if a run is still polling it.
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    // Declared last, since the lambda reads the fields above through this. The job itself holds
    // only copies, so a worker never reads input while a test changes it.
    ReportComputation<int> computation{[this] {
        const int snapshot = input;
        auto held = hold;
        return ReportComputation<int>::Job{[snapshot, held] {
                                               while (held->load()) QThread::msleep(1);
                                               return snapshot * 10;
                                           },
                                           size};
    }};
};

// A worker's result reaches this thread through the event loop, so waiting alone is not enough.
// The rounds repeat because delivering one result may lead to another run.
void deliverWorkerResults() {
    for (int i = 0; i < 20; ++i) {
        platform::waitForWorkers();
        QCoreApplication::processEvents();
    }
}

TEST(ReportComputation, ComputesOnlyWhenAskedAndInlineBelowTheLimit) {
    Counter c;
    c.input = 2;
    c.computation.markStale();
    c.computation.markStale();
    EXPECT_EQ(c.computation.runs(), 0u);
    EXPECT_EQ(c.computation.value(), nullptr);

    c.computation.request();
    ASSERT_NE(c.computation.value(), nullptr);
    EXPECT_EQ(*c.computation.value(), 20);
    EXPECT_FALSE(c.computation.computing());
    // Fresh figures are not computed again.
    c.computation.request();
    EXPECT_EQ(c.computation.runs(), 1u);
    EXPECT_EQ(c.computation.revision(), 1u);
}

TEST(ReportComputation, BigInputsRunOnAWorkerAndAnOvertakenRunIsDropped) {
    Counter c;
    // A size equal to the limit already goes to a worker; only smaller ones run inline.
    c.size = kReportInlineLimit;
    int ready = 0;
    c.computation.setOnReady([&] { ++ready; });
    // Set before the request, or the worker could finish before the checks below.
    c.hold->store(true);
    c.computation.request();
    EXPECT_TRUE(c.computation.computing());
    EXPECT_EQ(c.computation.value(), nullptr);

    // The inputs change while the run is out: its figure never shows.
    c.input = 3;
    c.computation.markStale();
    c.computation.request();
    c.hold->store(false);
    deliverWorkerResults();
    EXPECT_FALSE(c.computation.computing());
    ASSERT_NE(c.computation.value(), nullptr);
    EXPECT_EQ(*c.computation.value(), 30);
    // Both runs count in runs(), but only the one that delivered 3 x 10 = 30 calls the ready
    // handler.
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(c.computation.runs(), 2u);
}

TEST(ReportComputation, AFailedRunKeepsTheLastFiguresAndTriesAgain) {
    bool fail = false;
    ReportComputation<int> computation{[&] {
        return ReportComputation<int>::Job{[fail]() -> int {
                                               if (fail) throw std::runtime_error("bad input");
                                               return 7;
                                           },
                                           1};
    }};
    computation.request();
    fail = true;
    computation.markStale();
    // The exception does not leave request(): the old 7 stays and the computation stays stale,
    // which lets the next request try again.
    computation.request();
    EXPECT_EQ(*computation.value(), 7);
    EXPECT_TRUE(computation.isStale());
    fail = false;
    computation.request();
    EXPECT_FALSE(computation.isStale());
}

// Every part runs once, on whichever thread, and a failed part's error comes
// out only after the others have finished.
TEST(ReportParts, EachPartOnceAndTheFirstErrorAfterAll) {
    for (const bool inOrder : {false, true}) {
        SCOPED_TRACE(inOrder);
        reportPartsInOrder = inOrder;
        // Atomic, because the parts may count on different threads at once.
        std::vector<std::atomic<int>> ran(5);
        std::vector<std::function<void()>> parts;
        for (size_t i = 0; i < ran.size(); ++i)
            parts.push_back([&ran, i] {
                if (i == 0) QThread::msleep(20);  // the others finish meanwhile
                ++ran[i];
            });
        runReportParts(parts);
        for (const auto& r : ran) EXPECT_EQ(r.load(), 1);

        // Placed second, with working parts after it, so those must still run after the throw. Of
        // the two errors the one earlier in the list comes out, and each counter reaches 2 on this
        // second pass.
        parts.insert(parts.begin() + 1, [] { throw std::runtime_error("first"); });
        parts.push_back([] { throw std::logic_error("second"); });
        EXPECT_THROW(runReportParts(parts), std::runtime_error);
        for (const auto& r : ran) EXPECT_EQ(r.load(), 2);
    }
    // The flag is global and would otherwise carry over into later tests.
    reportPartsInOrder = false;
}

}  // namespace
}  // namespace korvanta
