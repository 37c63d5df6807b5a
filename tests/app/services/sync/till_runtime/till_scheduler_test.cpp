/*
 * Pins down when the till's scheduler runs, retries, reports and drops jobs, with exact times on a
 * virtual clock. Background jobs wait for an 80 ms tick and for the till to be free; receipts have
 * their own queue, which starts at once and ignores a busy till. Both queues run one job at a
 * time, wait longer after each failure and report a job after its fifth failed run. The last test
 * covers the priority controller that decides when the till is busy.
 */
#include "app/services/sync/till_scheduler.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "app/services/sync/till_priority.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

QCoro::Task<void> failNow() {
    throw StateError(QStringLiteral("boom"));
    // Makes this a coroutine, so the error arrives through the task. The synchronous throw is
    // covered by a test of its own.
    co_return;
}

QCoro::Task<void> waitThen(Timers& timers, qint64 ms, bool fail) {
    // A job stays in the running state until the test has advanced the clock by `ms`.
    co_await delay(timers, ms);
    if (fail) throw StateError(QStringLiteral("late boom"));
}

class SchedulerTest : public ::testing::Test {
protected:
    struct Report {
        QString label;
        QString error;
    };
    VirtualTimeSource time;
    TillPriorityController priority{time};
    QList<Report> reports;
    // Declared last because it refers to the priority and the clock, and its callback writes to
    // `reports`; it is also destroyed first.
    TillSchedulerImpl scheduler{priority, time, [this](const QString& label, std::exception_ptr e) {
                                    reports.append({label, errorText(e)});
                                }};

    // A job that records when it ran and fails its first `failures` runs.
    TillJobTask recording(QList<qint64>& runs, int failures) {
        return [this, &runs, failures]() -> QCoro::Task<void> {
            runs.append(time.elapsedMs());
            // The run is already appended when the size is compared: with failures = 2, sizes 1
            // and 2 fail and size 3 succeeds.
            return runs.size() <= failures ? failNow() : waitThen(time, 0, false);
        };
    }
};

TEST_F(SchedulerTest, AFailingJobRunsFiveTimesWithGrowingWaitsAndIsReportedOnce) {
    QList<qint64> runs;
    scheduler.scheduleBackground(recording(runs, 99), 0, QStringLiteral("postpay.cloud"));
    time.advance(20000);
    // First tick at 80 ms; then 2, 3, 4 and 5 units of 400 ms after each failure.
    EXPECT_EQ(runs, (QList<qint64>{80, 880, 2080, 3680, 5680}));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].label, QStringLiteral("postpay.cloud"));
    EXPECT_EQ(reports[0].error, QStringLiteral("boom"));
    // Nothing polls once the queue is empty.
    EXPECT_EQ(time.pendingTimers(), 0);
}

TEST_F(SchedulerTest, AJobThatSucceedsOnItsThirdAttemptIsNotReported) {
    QList<qint64> runs;
    scheduler.scheduleBackground(recording(runs, 2), 0, QStringLiteral("x"), false, 100);
    time.advance(5000);
    // Retries start on a tick, not at their exact due time: due at 80 + 200 = 280, run at 320;
    // then due at 320 + 300 = 620, run at 640.
    EXPECT_EQ(runs, (QList<qint64>{80, 320, 640}));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(SchedulerTest, BusyTillHoldsBackgroundWorkUntilTheFirstTickAfter) {
    QList<qint64> runs;
    priority.setPaymentOpen(true);
    scheduler.scheduleBackground(recording(runs, 0), 0, QStringLiteral("a"));
    time.advance(1000);
    EXPECT_TRUE(runs.isEmpty());
    priority.setPaymentOpen(false);
    time.advance(1000);
    // Ticks kept coming while the till was busy, and 1040 = 13 * 80 is the first one after payment
    // closed at 1000.
    EXPECT_EQ(runs, QList<qint64>{1040});

    // A scan keeps the till busy 450 ms.
    runs.clear();
    priority.markScan();  // at 2000
    scheduler.scheduleBackground(recording(runs, 0), 0, QStringLiteral("b"));
    time.advance(1000);
    // Ticks count from the moment the job was queued at 2000. The scan window ends at 2450, so the
    // tick at 2400 is too early and 2480 is the first that may run.
    EXPECT_EQ(runs, QList<qint64>{2480});
}

TEST_F(SchedulerTest, JobsRunOneAtATimeInOrderAndARetryGoesBehindTheQueue) {
    QStringList order;
    auto job = [&](QString name, qint64 ms, bool failOnce) -> TillJobTask {
        // Shared by every run of the job, so that only its first run fails.
        auto failed = std::make_shared<bool>(false);
        return [&, name, ms, failOnce, failed]() -> QCoro::Task<void> {
            order << name + QLatin1Char('@') + QString::number(time.elapsedMs());
            const bool fail = failOnce && !*failed;
            *failed = true;
            return waitThen(time, ms, fail);
        };
    };
    scheduler.scheduleBackground(job("a", 200, true), 0, QStringLiteral("a"), false, 50);
    scheduler.scheduleBackground(job("b", 0, false), 0, QStringLiteral("b"));
    scheduler.scheduleBackground(job("c", 0, false), 0, QStringLiteral("c"));
    time.advance(2000);
    // a holds the queue while it runs (80..280), the next tick comes one
    // period after it ended; its retry is due at 380 but waits behind b and
    // c, which were queued first.
    EXPECT_EQ(order, (QStringList{"a@80", "b@360", "c@440", "a@520"}));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(SchedulerTest, CancelAllLetsARunningJobEndWithoutRetryOrReport) {
    int runs = 0;
    scheduler.scheduleBackground(
        [&]() -> QCoro::Task<void> {
            ++runs;
            return waitThen(time, 500, true);
        },
        0, QStringLiteral("wake.flush_sales"));
    QList<qint64> other;
    scheduler.scheduleBackground(recording(other, 0), 0, QStringLiteral("dropped"));
    // The first job started at 80 and has 380 ms left, so the cancel meets it halfway.
    time.advance(200);
    EXPECT_TRUE(scheduler.backgroundRunning());
    scheduler.cancelAll();
    EXPECT_EQ(scheduler.backgroundQueued(), 0);
    QList<qint64> after;
    // A cancel is not final: new jobs are accepted, unlike after dispose().
    scheduler.scheduleBackground(recording(after, 0), 0, QStringLiteral("after"));
    time.advance(10000);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(other.isEmpty());
    EXPECT_TRUE(reports.isEmpty());
    // Queued after the cancel: runs once the old job has ended (at 580).
    ASSERT_EQ(after.size(), 1);
    // An earlier start would mean two background jobs ran at the same time.
    EXPECT_GE(after[0], 580);
}

TEST_F(SchedulerTest, AfterDisposeNothingIsQueuedOrRun) {
    QList<qint64> runs;
    scheduler.scheduleBackground(recording(runs, 0), 100, QStringLiteral("queued"));
    scheduler.dispose();
    // Both queues must refuse new work after dispose, which is why one job of each kind is queued
    // late.
    scheduler.scheduleBackground(recording(runs, 0), 0, QStringLiteral("bg"));
    scheduler.scheduleReceipt(recording(runs, 0), QStringLiteral("postpay.print"), 1000);
    EXPECT_EQ(scheduler.backgroundQueued() + scheduler.receiptsQueued(), 0);
    EXPECT_EQ(time.pendingTimers(), 0);
    time.advance(1000);
    EXPECT_TRUE(runs.isEmpty());
}

TEST_F(SchedulerTest, ReceiptsRunStrictlyInOrderAndIgnoreTheBusyTill) {
    priority.setPaymentOpen(true);
    QStringList order;
    int failures = 2;
    scheduler.scheduleReceipt(
        [&]() -> QCoro::Task<void> {
            order << QStringLiteral("first@") + QString::number(time.elapsedMs());
            // The old value is tested: 2 and 1 fail, 0 succeeds on the third run.
            return waitThen(time, 10, failures-- > 0);
        },
        QStringLiteral("postpay.print"), 1000);
    time.advance(5);
    scheduler.scheduleReceipt(
        [&]() -> QCoro::Task<void> {
            order << QStringLiteral("second@") + QString::number(time.elapsedMs());
            return waitThen(time, 10, false);
        },
        QStringLiteral("postpay.print"), 1000);
    time.advance(10000);
    // The failing first one goes back to the head: 2 s, then 3 s later.
    EXPECT_EQ(order, (QStringList{"first@0", "first@2010", "first@5020", "second@5030"}));
    EXPECT_TRUE(reports.isEmpty());

    QList<qint64> runs;
    scheduler.scheduleReceipt(recording(runs, 99), QStringLiteral("postpay.print"), 100);
    time.advance(10000);
    // The waits of 200, 300, 400 and 500 ms fit easily into the time advanced, so a sixth run
    // would have shown up.
    EXPECT_EQ(runs.size(), 5);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].label, QStringLiteral("postpay.print"));
}

TEST_F(SchedulerTest, ASynchronousThrowCountsAsAFailure) {
    int runs = 0;
    scheduler.scheduleBackground(
        [&]() -> QCoro::Task<void> {
            ++runs;
            // With no co_return the lambda is a plain function, so the error leaves the call
            // before any task exists.
            throw ArgumentError(QStringLiteral("no task"));
        },
        0, QStringLiteral("sync"), false, 10);
    time.advance(5000);
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(reports.size(), 1);
}

TEST(TillPriority, BusyWindowsAndPaymentFlag) {
    VirtualTimeSource time;
    TillPriorityController p(time);
    QStringList calls;
    p.addListener([&] { calls << "a"; });
    const int b = p.addListener([&] { calls << "b"; });
    EXPECT_FALSE(p.isBusy());

    p.markScan();
    time.advance(300);
    p.markScan();
    // The second scan at 300 restarts the 450 ms window, so the till is busy through 749 and free
    // at 750.
    time.advance(449);
    EXPECT_TRUE(p.isBusy());
    time.advance(1);
    EXPECT_FALSE(p.isBusy());

    p.markClearCart();
    time.advance(799);
    EXPECT_TRUE(p.isBusy());
    time.advance(1);
    EXPECT_FALSE(p.isBusy());
    // Three marks reach two listeners each, in the order they were added. A window that runs out
    // makes no call, so a listener can't rely on being told when the till becomes free.
    EXPECT_EQ(calls, (QStringList{"a", "b", "a", "b", "a", "b"}));

    calls.clear();
    p.removeListener(b);
    p.setPaymentOpen(false);  // unchanged: no call
    EXPECT_TRUE(calls.isEmpty());
    p.setPaymentOpen(true);
    // The payment flag has no time limit; it holds until it is closed or the till is unlocked.
    time.advance(60000);
    EXPECT_TRUE(p.isBusy());
    p.markScan();
    p.markClearCart();
    // Ends both windows and the payment flag together, with one call to the listeners.
    p.unlockForNextCustomer();
    EXPECT_FALSE(p.isBusy());
    EXPECT_FALSE(p.paymentOpen());
    // One call each for opening payment, the scan, the cleared cart and the unlock.
    EXPECT_EQ(calls, (QStringList{"a", "a", "a", "a"}));
}

}  // namespace
