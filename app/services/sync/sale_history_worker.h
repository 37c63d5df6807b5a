#pragma once
// Work of the sale history that would stall the event loop: reading tens of
// thousands of rows, and freeing them. It runs on a thread pool of its own
// and hands plain values back to the event loop. Included by the sale
// history's own sources (and its tests).

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/async.h"

namespace korvanta {

// The workers are a pool of their own, one thread narrower than the machine.

// Runs fn(from, to) over [0, n) in chunks on the calling thread and on the
// workers free at that moment; returns when all are done. On the event loop
// it holds the loop until then: only for work of a few milliseconds.
void forEachChunk(qsizetype n, const std::function<void(qsizetype, qsizetype)>& fn);

// Runs work on a worker, then done on the event loop of the application
// (dropped when the application is gone).
void runOnWorker(std::function<void()> work, std::function<void()> done);

// Drops what it holds on a worker: freeing a history of 100,000 sales costs
// the event loop a tenth of a second.
void freeOnWorker(std::shared_ptr<void> garbage);

// Tests and benchmarks: blocks until the workers are idle. Their results
// still have to be delivered by the event loop.
void waitForSaleHistoryWorkers();
// Whether no job is on the workers at this moment.
bool saleHistoryWorkersIdle();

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
    quint64 hold(platform::Completer<void> done);
    void release(quint64 id);
    void end();
    bool ended() const { return ended_; }

private:
    QString why_;
    bool ended_ = false;
    quint64 next_ = 0;
    std::vector<std::pair<quint64, platform::Completer<void>>> pending_;
};

// Resumes on the loop after the events already queued, unless scope ends.
QCoro::Task<void> yieldToLoop(platform::Timers& timers, std::shared_ptr<WaitScope> scope);

// The value of fn() computed on a worker; its exception is rethrown here.
// Within a scope the wait fails when the scope ends.
template <typename R>
QCoro::Task<R> onWorker(std::function<R()> fn, std::shared_ptr<WaitScope> scope = {}) {
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    platform::Completer<void> done;
    const quint64 held = scope ? scope->hold(done) : 0;
    if (!done.isCompleted())
        runOnWorker(
            [fn = std::move(fn), outcome] {
                try {
                    outcome->value.emplace(fn());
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
    R value = std::move(*outcome->value);
    co_return value;
}

}  // namespace korvanta
