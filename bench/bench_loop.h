#pragma once
// Driving coroutines and watching the event loop in the benchmarks.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/errors/errors.h"

namespace korvanta::bench {

// CPU time of the calling thread (the event loop), in ms.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Lets the event loop run idle for ms milliseconds (the benches' bare
// reference); the time it took, in ms.
inline double runLoopFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return double(t.nsecsElapsed()) / 1e6;
}

// The longest gap between two turns of the event loop, beyond the 1 ms
// timer's own period; the loop thread's CPU within that gap, and the most
// CPU it spent in any one gap (a long gap with little of it is the
// machine's other load).
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        cpu_ = threadCpuMs();
        timer_.start();
    }
    double worstMs() {
        tick();
        return worst_;
    }
    double worstCpuMs() {
        tick();
        return worstCpu_;
    }
    double busiestMs() {
        tick();
        return busiest_;
    }

private:
    void tick() {
        const double cpu = threadCpuMs();
        const double gap = double(clock_.nsecsElapsed()) / 1e6 - 1.0;
        if (gap > worst_) {
            worst_ = gap;
            worstCpu_ = cpu - cpu_;
        }
        busiest_ = std::max(busiest_, cpu - cpu_);
        clock_.restart();
        cpu_ = cpu;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double cpu_ = 0;
    double worst_ = 0;
    double worstCpu_ = 0;
    double busiest_ = 0;
};

// The heartbeat's figures over an idle stretch of the loop: the gaps the
// machine's other load makes on its own, the benches' bare reference.
struct LoopGaps {
    double worstMs = 0;
    double worstCpuMs = 0;
    double busiestMs = 0;
};
inline LoopGaps idleLoopGaps(int ms) {
    Heartbeat beat;
    runLoopFor(ms);
    return {beat.worstMs(), beat.worstCpuMs(), beat.busiestMs()};
}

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
