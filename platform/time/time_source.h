#pragma once
// The one source of "now" and of waiting, per engine. App code never reads
// the system clock or starts a Qt timer directly, so tests can run on
// virtual time.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "platform/time/date_time.h"

class QTimer;

namespace korvanta::platform {

using TimerId = quint64;

class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime nowUtc() const = 0;
    // Monotonic time since the source started, in microseconds.
    virtual qint64 elapsedUs() const = 0;

    DateTime now() const { return nowUtc().toLocal(); }
    qint64 elapsedMs() const { return elapsedUs() / 1000; }
    // Shop time is UTC plus a fixed seven hours. The value is flagged UTC so
    // that its fields read as the shop's wall clock.
    DateTime shopNow() const { return toShopTime(nowUtc()); }
    static DateTime toShopTime(const DateTime& instant) {
        return DateTime::fromMicros(instant.micros() + kShopOffsetUs, true);
    }
    static constexpr qint64 kShopOffsetUs = 7LL * 3600 * 1000000;
};

class Timers {
public:
    virtual ~Timers() = default;
    // The callback runs on the event loop when the time is due.
    virtual TimerId singleShot(qint64 ms, std::function<void()> fn) = 0;
    virtual TimerId periodic(qint64 ms, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;
};

class TimeSource : public Clock, public Timers {};

// Cancels its timer when destroyed or re-armed.
class ScopedTimer {
public:
    ScopedTimer() = default;
    explicit ScopedTimer(Timers& timers) : timers_(&timers) {}
    ~ScopedTimer() { cancel(); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    void bind(Timers& timers) {
        cancel();
        timers_ = &timers;
    }
    void start(qint64 ms, std::function<void()> fn) {
        cancel();
        id_ = timers_->singleShot(ms, std::move(fn));
    }
    void startPeriodic(qint64 ms, std::function<void()> fn) {
        cancel();
        id_ = timers_->periodic(ms, std::move(fn));
    }
    void cancel() {
        if (timers_ && id_) timers_->cancel(id_);
        id_ = 0;
    }
    bool isActive() const { return timers_ && id_ && timers_->isActive(id_); }

private:
    Timers* timers_ = nullptr;
    TimerId id_ = 0;
};

// Production: the system clock and Qt timers.
class SystemTimeSource : public QObject, public TimeSource {
public:
    SystemTimeSource();
    ~SystemTimeSource() override;
    DateTime nowUtc() const override;
    qint64 elapsedUs() const override;
    TimerId singleShot(qint64 ms, std::function<void()> fn) override;
    TimerId periodic(qint64 ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

private:
    TimerId start(qint64 ms, bool repeat, std::function<void()> fn);
    QElapsedTimer elapsed_;
    QHash<TimerId, QTimer*> timers_;
    TimerId next_ = 1;
};

// Tests: one virtual clock drives both now and the timers. advance() moves
// now to each due time in order, fires what is due and drains the posted
// events (and so the coroutines they wake) before the next due time.
class VirtualTimeSource : public TimeSource {
public:
    explicit VirtualTimeSource(DateTime start = DateTime::utcOf(2026, 12, 14, 3, 0, 0));
    DateTime nowUtc() const override { return DateTime::fromMicros(nowUs_, true); }
    qint64 elapsedUs() const override { return elapsedUs_; }
    TimerId singleShot(qint64 ms, std::function<void()> fn) override;
    TimerId periodic(qint64 ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

    void advance(qint64 ms);
    void advanceUs(qint64 us);
    // Sets the wall clock without firing timers (the monotonic time stays).
    void setNow(DateTime instant) { nowUs_ = instant.micros(); }
    // Runs posted events until none are left.
    static void drain();
    int pendingTimers() const { return int(queue_.size()); }
    // Due time (elapsed µs) of the next timer, or -1.
    qint64 nextDueUs() const;

private:
    struct Entry {
        TimerId id;
        qint64 intervalUs;  // 0 for a single shot
        std::function<void()> fn;
    };
    TimerId add(qint64 ms, bool repeat, std::function<void()> fn);
    // Keyed by (due time, sequence) so equal due times fire in start order.
    std::map<std::pair<qint64, TimerId>, Entry> queue_;
    QHash<TimerId, std::pair<qint64, TimerId>> keys_;
    qint64 nowUs_;
    qint64 elapsedUs_ = 0;
    TimerId next_ = 1;
};

}  // namespace korvanta::platform
