/*
 * Runs timers and reads the time in two ways: on QTimer objects with the system clock, and on an
 * ordered queue whose timers fire only when it is advanced. Both hand out rising ids and forget a
 * single shot before its callback runs, so the callback sees its own id as inactive. In the
 * virtual source, queue_ and keys_ describe the same timers and must change together.
 */
#include "platform/time/time_source.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

namespace korvanta::platform {

SystemTimeSource::SystemTimeSource() { elapsed_.start(); }

SystemTimeSource::~SystemTimeSource() {
    // Each timer is also a QObject child of this source; deleting it here detaches it from the
    // parent, so it is not deleted twice.
    for (auto* t : std::as_const(timers_)) delete t;
}

DateTime SystemTimeSource::nowUtc() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return DateTime::fromMicros(us, true);
}

qint64 SystemTimeSource::elapsedUs() const { return elapsed_.nsecsElapsed() / 1000; }

TimerId SystemTimeSource::start(qint64 ms, bool repeat, std::function<void()> fn) {
    const TimerId id = next_++;
    auto* t = new QTimer(this);
    t->setTimerType(Qt::PreciseTimer);
    t->setSingleShot(!repeat);
    // QTimer takes an int: a negative wait becomes 0 and a long one stops at 2147483647 ms, about
    // 24.8 days.
    t->setInterval(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    QObject::connect(t, &QTimer::timeout, this, [this, id, repeat, fn = std::move(fn)] {
        if (!repeat) {
            // The timer is still emitting, so its deletion has to wait until this callback has
            // returned.
            if (auto* done = timers_.take(id)) done->deleteLater();
        }
        fn();
    });
    timers_.insert(id, t);
    t->start();
    return id;
}

TimerId SystemTimeSource::singleShot(qint64 ms, std::function<void()> fn) {
    return start(ms, false, std::move(fn));
}
TimerId SystemTimeSource::periodic(qint64 ms, std::function<void()> fn) {
    return start(qMax<qint64>(1, ms), true, std::move(fn));
}
void SystemTimeSource::cancel(TimerId id) {
    if (auto* t = timers_.take(id)) {
        t->stop();
        t->deleteLater();
    }
}
bool SystemTimeSource::isActive(TimerId id) const { return timers_.contains(id); }

VirtualTimeSource::VirtualTimeSource(DateTime start) : nowUs_(start.micros()) {}

TimerId VirtualTimeSource::add(qint64 ms, bool repeat, std::function<void()> fn) {
    const TimerId id = next_++;
    const qint64 interval = qMax<qint64>(0, ms) * 1000;
    const auto key = std::make_pair(elapsedUs_ + interval, id);
    // An interval of 0 marks a single shot, so a repeating entry gets at least 1000 µs.
    queue_.emplace(key, Entry{id, repeat ? qMax<qint64>(1000, interval) : 0, std::move(fn)});
    keys_.insert(id, key);
    return id;
}

TimerId VirtualTimeSource::singleShot(qint64 ms, std::function<void()> fn) {
    return add(ms, false, std::move(fn));
}
TimerId VirtualTimeSource::periodic(qint64 ms, std::function<void()> fn) {
    return add(qMax<qint64>(1, ms), true, std::move(fn));
}
void VirtualTimeSource::cancel(TimerId id) {
    auto it = keys_.find(id);
    if (it == keys_.end()) return;
    queue_.erase(it.value());
    keys_.erase(it);
}
bool VirtualTimeSource::isActive(TimerId id) const { return keys_.contains(id); }

qint64 VirtualTimeSource::nextDueUs() const {
    return queue_.empty() ? -1 : queue_.begin()->first.first;
}

void VirtualTimeSource::drain() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    // The cap ends the loop even if handlers keep posting new events.
    for (int i = 0; i < 10000; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool any = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
        if (!any) break;
    }
}

void VirtualTimeSource::advance(qint64 ms) { advanceUs(ms * 1000); }

void VirtualTimeSource::advanceUs(qint64 us) {
    const qint64 target = elapsedUs_ + qMax<qint64>(0, us);
    // Work already posted may start timers that fall due within this advance, so it runs first.
    drain();
    while (!queue_.empty() && queue_.begin()->first.first <= target) {
        auto node = queue_.extract(queue_.begin());
        const qint64 due = node.key().first;
        Entry entry = std::move(node.mapped());
        // Moving by the difference keeps any gap that setNow made between wall clock and elapsed
        // time.
        nowUs_ += due - elapsedUs_;
        elapsedUs_ = due;
        if (entry.intervalUs > 0) {
            // Counting from the due time avoids drift: a 10 ms period advanced by 35 ms fires at
            // 10, 20 and 30, then waits for 40.
            const auto key = std::make_pair(due + entry.intervalUs, entry.id);
            keys_[entry.id] = key;
            // The callback may cancel its own timer, which erases the queued entry, so a copy is
            // what runs.
            auto fn = entry.fn;
            queue_.emplace(key, std::move(entry));
            fn();
        } else {
            keys_.remove(entry.id);
            entry.fn();
        }
        drain();
    }
    nowUs_ += target - elapsedUs_;
    elapsedUs_ = target;
    drain();
}

}  // namespace korvanta::platform
