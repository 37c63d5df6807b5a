/*
 * Runs deferred coroutine jobs from two independent queues, each with at most one job in flight. A
 * repeating one-shot tick looks for background work, while the receipt timer is set for the due
 * time of the queue's head. Both start jobs through runJob, whose end handler requeues or reports
 * a failure, clears the running flag and arms the next timer. cancelAll raises a generation number
 * per queue, by which a job that ends later learns that it was cancelled.
 */
#include "app/services/sync/till_scheduler.h"

#include <algorithm>

#include "platform/log/log.h"

namespace korvanta {

TillSchedulerImpl::TillSchedulerImpl(const TillPriority& priority, platform::TimeSource& time,
                                     FailureCallback onFailure, qint64 tickMs)
    : TillSchedulerImpl(priority, time, time, std::move(onFailure), tickMs) {}

TillSchedulerImpl::TillSchedulerImpl(const TillPriority& priority, const platform::Clock& clock,
                                     platform::Timers& timers, FailureCallback onFailure,
                                     qint64 tickMs)
    : priority_(priority),
      clock_(clock),
      timers_(timers),
      onFailure_(std::move(onFailure)),
      tickMs_(tickMs) {}

// The timer callbacks capture this, so pending timers must be cancelled before the object goes.
TillSchedulerImpl::~TillSchedulerImpl() { dispose(); }

void TillSchedulerImpl::scheduleBackground(TillJobTask task, qint64 delayMs, const QString& label,
                                           bool respectShelf, qint64 retryMs) {
    if (disposed_) return;
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    job->dueMs = nowMs() + std::max<qint64>(0, delayMs);
    job->label = label;
    job->retryMs = retryMs;
    job->respectShelf = respectShelf;
    background_.push_back(std::move(job));
    // Even a job due at once waits for the next tick.
    arm();
}

void TillSchedulerImpl::scheduleReceipt(TillJobTask task, const QString& label, qint64 retryMs) {
    if (disposed_) return;
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    job->dueMs = nowMs();
    job->label = label;
    job->retryMs = retryMs;
    receipts_.push_back(std::move(job));
    armReceipt();
}

void TillSchedulerImpl::cancelAll() {
    // The running flags are left alone: a job queued right after a cancel still waits for the one
    // in flight to end.
    ++backgroundGeneration_;
    ++receiptGeneration_;
    background_.clear();
    receipts_.clear();
    if (tickTimer_) timers_.cancel(tickTimer_);
    if (receiptTimer_) timers_.cancel(receiptTimer_);
    // Zero means no timer is pending; a stale id would keep arm and armReceipt from ever setting
    // another.
    tickTimer_ = 0;
    receiptTimer_ = 0;
}

void TillSchedulerImpl::dispose() {
    disposed_ = true;
    cancelAll();
}

void TillSchedulerImpl::arm() {
    if (tickTimer_) return;
    tickTimer_ = timers_.singleShot(tickMs_, [this] { tick(); });
}

void TillSchedulerImpl::tick() {
    // This timer has fired, so its id is cleared first; otherwise the arm calls below would do
    // nothing and the queue would stall.
    tickTimer_ = 0;
    if (disposed_ || background_.empty()) return;  // sleeps until the next job
    if (backgroundRunning_) {
        arm();
        return;
    }
    const qint64 now = nowMs();
    // Takes the earliest queued job that is due, not simply the head: with A due at 500 and B
    // behind it due at 100, B runs at 200. A busy till holds back every job.
    auto it = std::find_if(background_.begin(), background_.end(),
                           [&](const JobPtr& j) { return j->dueMs <= now && !priority_.isBusy(); });
    if (it == background_.end()) {
        arm();
        return;
    }
    JobPtr job = *it;
    background_.erase(it);
    // Set before the call because a QCoro task starts at once: a job that ends without suspending
    // clears the flag inside runJob, and setting it afterwards would block the queue for good.
    backgroundRunning_ = true;
    platform::detach(runJob(this, alive_.weak(), std::move(job), backgroundGeneration_, false),
                     QStringLiteral("till job"));
}

void TillSchedulerImpl::armReceipt() {
    if (disposed_ || receiptRunning_ || receipts_.empty() || receiptTimer_) return;
    // Only the head's due time counts, so a receipt waiting for its retry holds back those behind
    // it and the order is kept.
    const qint64 wait = std::max<qint64>(0, receipts_.front()->dueMs - nowMs());
    receiptTimer_ = timers_.singleShot(wait, [this] { printNext(); });
}

void TillSchedulerImpl::printNext() {
    receiptTimer_ = 0;
    if (disposed_ || receiptRunning_ || receipts_.empty()) return;
    JobPtr job = receipts_.front();
    receipts_.pop_front();
    receiptRunning_ = true;
    platform::detach(runJob(this, alive_.weak(), std::move(job), receiptGeneration_, true),
                     QStringLiteral("till receipt job"));
}

// The job is held by the frame, so the task's closure lives until it ends.
QCoro::Task<void> TillSchedulerImpl::runJob(TillSchedulerImpl* self,
                                            platform::AliveToken::Weak alive, JobPtr job,
                                            quint64 generation, bool receipt) {
    std::exception_ptr error;
    try {
        co_await job->task();
    } catch (...) {
        error = std::current_exception();
    }
    // The scheduler may have been destroyed during the await, so self must not be touched before
    // this test.
    if (!alive) co_return;
    if (receipt)
        self->receiptEnded(job, generation, error);
    else
        self->backgroundEnded(job, generation, error);
}

std::exception_ptr TillSchedulerImpl::retryOrReport(const JobPtr& job, std::exception_ptr error,
                                                    bool toHead) {
    // attempts counts earlier failures: it is 4 when the fifth run fails, and that error is
    // reported.
    if (job->attempts >= kMaxAttempts - 1) return error;
    ++job->attempts;
    // With 400 ms, the first failure sets attempts to 1 and waits 800 ms; the next waits are 1200,
    // 1600 and 2000.
    job->dueMs = nowMs() + job->retryMs * (job->attempts + 1);
    // A receipt returns to the head to keep its place; a background job goes to the back, letting
    // other due jobs run first.
    if (toHead)
        receipts_.push_front(job);
    else
        background_.push_back(job);
    return nullptr;
}

void TillSchedulerImpl::backgroundEnded(const JobPtr& job, quint64 generation,
                                        std::exception_ptr error) {
    std::exception_ptr report;
    if (error && !disposed_ && generation == backgroundGeneration_)
        report = retryOrReport(job, error, false);
    backgroundRunning_ = false;
    // The next job starts from a tick and not from here, so the till's priority is asked again
    // between jobs.
    if (!background_.empty()) arm();
    // A throwing callback leaves the scheduler consistent; the error goes on
    // to the job's log line.
    if (report && onFailure_) onFailure_(job->label, report);
}

void TillSchedulerImpl::receiptEnded(const JobPtr& job, quint64 generation,
                                     std::exception_ptr error) {
    std::exception_ptr report;
    if (error && !disposed_ && generation == receiptGeneration_)
        report = retryOrReport(job, error, true);
    // armReceipt does nothing while this flag is set, so it has to be cleared first.
    receiptRunning_ = false;
    armReceipt();
    if (report && onFailure_) onFailure_(job->label, report);
}

}  // namespace korvanta
