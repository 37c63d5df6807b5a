#pragma once
// Driving coroutines and watching the event loop in the benchmarks.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/errors/errors.h"

namespace korvanta::bench {

// The longest gap between two turns of the event loop, beyond the 1 ms
// timer's own period.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    double worstMs() {
        tick();
        return worst_;
    }

private:
    void tick() {
        worst_ = std::max(worst_, double(clock_.nsecsElapsed()) / 1e6 - 1.0);
        clock_.restart();
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double worst_ = 0;
};

// The middle of the samples (0 for none).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until the task ends; a failure is reported by type.
template <typename T>
void drive(QCoro::Task<T> task) {
    bool done = false;
    auto wrap = [](QCoro::Task<T> t, bool& d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            std::fprintf(stderr, "bench task failed: %s\n",
                         qPrintable(platform::errorTypeName(std::current_exception())));
        }
        d = true;
    }(std::move(task), done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace korvanta::bench
