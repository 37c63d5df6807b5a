#pragma once
// The one door to the worker threads: work that would stall the event loop
// (reading tens of thousands of rows, decoding pictures, freeing large
// values) runs on the program's one pool and hands plain values back to the
// event loop. The pool is one thread narrower than the machine, lives for
// the whole process and is joined before main returns (stopWorkers).

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/async.h"

class QObject;
class QThreadPool;

namespace korvanta::platform {

// Runs fn(from, to) over [0, n) in chunks on the calling thread and on the
// workers free at that moment; returns when all are done. On the event loop
// it holds the loop until then: only for work of a few milliseconds.
void forEachChunk(qsizetype n, const std::function<void(qsizetype, qsizetype)>& fn);

// Runs work on a worker, then done (if any) on the event loop of the
// application (dropped when the application is gone).
void runOnWorker(std::function<void()> work, std::function<void()> done);

// Drops what it holds on a worker: freeing a history of 100,000 sales costs
// the event loop a tenth of a second.
void freeOnWorker(std::shared_ptr<void> garbage);

// Stops the workers for good and joins them: queued jobs skip their work
// (frees still run), results are no longer delivered, running jobs end at
// their next chunk. Runs by itself when the application object goes (or at
// exit without one), so no job is left when main returns.
void stopWorkers();
bool workersStopped();

// Tests and benchmarks: blocks until the workers are idle. Their results
// still have to be delivered by the event loop.
void waitForWorkers();
// Whether no job is on the workers at this moment.
bool workersIdle();

// Work started beside the caller (a worker writing what the caller made)
// that the caller waits for: wait() runs it on the caller's thread when no
// worker has taken it yet, so a caller on the only worker never waits on a
// queue behind itself. One job at a time; wait() rethrows its failure, the
// destructor waits and logs it.
class SideJob {
public:
    SideJob() = default;
    ~SideJob();
    SideJob(const SideJob&) = delete;
    SideJob& operator=(const SideJob&) = delete;
    // Waits for the job before, then starts this one.
    void start(std::function<void()> work);
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A thread of one owner's own, its jobs run one at a time in order: work
// that must never queue behind the pool's (a keystroke's search). Joined
// when it goes.
class WorkerLane {
public:
    WorkerLane();
    ~WorkerLane();
    WorkerLane(const WorkerLane&) = delete;
    WorkerLane& operator=(const WorkerLane&) = delete;
    void start(std::function<void()> job);
    void waitForDone();

private:
    std::unique_ptr<QThreadPool> thread_;
};

// Work that stays on the event loop hands it back every few milliseconds.
class LoopSlice {
public:
    static constexpr qint64 kSliceNs = 4'000'000;
    LoopSlice() { clock_.start(); }
    bool due() const { return clock_.nsecsElapsed() >= kSliceNs; }
    void restart() { clock_.restart(); }

private:
    QElapsedTimer clock_;
};

// The waits of one owner's coroutines on the workers and on the loop. When
// the owner ends it, every wait still pending fails with a StateError (and
// later ones at once): a result that can no longer arrive (the loop or the
// workers stopped) never leaves a coroutine suspended for good, its frame
// and what it holds with it. Used on the event loop's thread only.
class WaitScope {
public:
    explicit WaitScope(QString why) : why_(std::move(why)) {}
    // Holds done until released; fails it at once once ended.
    quint64 hold(Completer<void> done);
    void release(quint64 id);
    void end();
    bool ended() const { return ended_; }

private:
    QString why_;
    bool ended_ = false;
    quint64 next_ = 0;
    std::vector<std::pair<quint64, Completer<void>>> pending_;
};

// Resumes on the loop after the events already queued (a zero timer of the
// engine's timers), unless scope ends.
QCoro::Task<void> yieldToLoop(Timers& timers, std::shared_ptr<WaitScope> scope);

// The value of fn() computed on a worker; its exception is rethrown here.
// Within a scope the wait fails when the scope ends.
template <typename R>
QCoro::Task<R> onWorker(std::function<R()> fn, std::shared_ptr<WaitScope> scope = {}) {
    struct Outcome {
        std::optional<detail::Stored<R>> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    Completer<void> done;
    const quint64 held = scope ? scope->hold(done) : 0;
    if (!done.isCompleted())
        runOnWorker(
            [fn = std::move(fn), outcome] {
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                        outcome->value.emplace();
                    } else {
                        outcome->value.emplace(fn());
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            },
            [done, scope, held]() mutable {
                if (scope) scope->release(held);
                done.complete();
            });
    co_await done;
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) {
        R value = std::move(*outcome->value);
        co_return value;
    }
}

// The same for any callable, its value type deduced.
template <typename F>
requires std::is_invocable_v<F&>
auto onWorker(F fn, std::shared_ptr<WaitScope> scope = {})
    -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return onWorker<R>(std::function<R()>(std::move(fn)), std::move(scope));
}

namespace detail {
void logWorkerFailure(std::exception_ptr error);
}  // namespace detail

// Runs work on a worker and hands its value to then on the event loop,
// unless owner is gone by then. A failure of work is logged, then skipped.
template <typename Work, typename Then>
void runOnWorker(QObject* owner, Work work, Then then) {
    using R = std::invoke_result_t<Work&>;
    auto value = std::make_shared<std::optional<R>>();
    runOnWorker(
        [work = std::move(work), value]() mutable {
            try {
                value->emplace(work());
            } catch (...) {
                detail::logWorkerFailure(std::current_exception());
            }
        },
        [guard = QPointer<QObject>(owner), then = std::move(then), value]() mutable {
            if (guard && *value) then(std::move(**value));
        });
}

}  // namespace korvanta::platform
