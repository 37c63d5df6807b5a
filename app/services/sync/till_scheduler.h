#pragma once
// Deferred work of the till. Background jobs wait in one first-in-first-out
// queue and run one at a time, only when due and only while the till is not
// busy (polled every tick). Receipt jobs wait in a second queue and run
// strictly in order as soon as they are due, whatever the till is doing. A
// failing job is retried with growing waits and reported once at the end.

#include <QCoro/QCoroTask>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

#include "app/services/sync/till_priority.h"
#include "platform/async/async.h"
#include "platform/time/time_source.h"

namespace korvanta {

using TillJobTask = std::function<QCoro::Task<void>()>;

class TillScheduler {
public:
    static constexpr qint64 kDefaultRetryMs = 400;

    virtual ~TillScheduler() = default;
    virtual void scheduleBackground(TillJobTask task, qint64 delayMs, const QString& label,
                                    bool respectShelf = false,
                                    qint64 retryMs = kDefaultRetryMs) = 0;
    virtual void scheduleReceipt(TillJobTask task, const QString& label, qint64 retryMs) = 0;
    virtual void cancelAll() = 0;
    virtual void dispose() = 0;
};

class TillSchedulerImpl : public TillScheduler {
public:
    using FailureCallback = std::function<void(const QString& label, std::exception_ptr error)>;

    static constexpr qint64 kTickMs = 80;
    // A job runs at most this many times; the waits before runs 2..5 are
    // 2, 3, 4 and 5 retry units.
    static constexpr int kMaxAttempts = 5;

    TillSchedulerImpl(const TillPriority& priority, platform::TimeSource& time,
                      FailureCallback onFailure = {}, qint64 tickMs = kTickMs);
    TillSchedulerImpl(const TillPriority& priority, const platform::Clock& clock,
                      platform::Timers& timers, FailureCallback onFailure = {},
                      qint64 tickMs = kTickMs);
    ~TillSchedulerImpl() override;
    TillSchedulerImpl(const TillSchedulerImpl&) = delete;
    TillSchedulerImpl& operator=(const TillSchedulerImpl&) = delete;

    void scheduleBackground(TillJobTask task, qint64 delayMs, const QString& label,
                            bool respectShelf = false, qint64 retryMs = kDefaultRetryMs) override;
    void scheduleReceipt(TillJobTask task, const QString& label, qint64 retryMs) override;
    // Drops every queued job. A running job goes on, but its failure is
    // neither retried nor reported.
    void cancelAll() override;
    // Final: nothing is queued or run afterwards.
    void dispose() override;

    bool isDisposed() const { return disposed_; }
    int backgroundQueued() const { return int(background_.size()); }
    int receiptsQueued() const { return int(receipts_.size()); }
    bool backgroundRunning() const { return backgroundRunning_; }
    bool receiptRunning() const { return receiptRunning_; }

private:
    struct Job {
        int attempts = 0;
        TillJobTask task;
        qint64 dueMs = 0;  // monotonic
        QString label;
        qint64 retryMs = kDefaultRetryMs;
        bool respectShelf = false;
    };
    using JobPtr = std::shared_ptr<Job>;

    void arm();
    void tick();
    void armReceipt();
    void printNext();
    // After a job ended; error is null on success.
    void backgroundEnded(const JobPtr& job, quint64 generation, std::exception_ptr error);
    void receiptEnded(const JobPtr& job, quint64 generation, std::exception_ptr error);
    // Answers the failure to report, or null when the job was put back.
    std::exception_ptr retryOrReport(const JobPtr& job, std::exception_ptr error, bool toHead);

    static QCoro::Task<void> runJob(TillSchedulerImpl* self, platform::AliveToken::Weak alive,
                                    JobPtr job, quint64 generation, bool receipt);
    qint64 nowMs() const { return clock_.elapsedMs(); }

    const TillPriority& priority_;
    const platform::Clock& clock_;
    platform::Timers& timers_;
    FailureCallback onFailure_;
    qint64 tickMs_;

    std::deque<JobPtr> background_;
    std::deque<JobPtr> receipts_;
    platform::TimerId tickTimer_ = 0;
    platform::TimerId receiptTimer_ = 0;
    bool backgroundRunning_ = false;
    bool receiptRunning_ = false;
    quint64 backgroundGeneration_ = 0;
    quint64 receiptGeneration_ = 0;
    bool disposed_ = false;
    platform::AliveToken alive_;
};

}  // namespace korvanta
