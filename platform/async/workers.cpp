#include "platform/async/workers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta::platform {

namespace {

constexpr qsizetype kChunk = 256;

// Jobs started and not finished, for waitForWorkers (waiting on
// the pool itself would stop its threads).
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};

// The pool and its state are never destroyed: a job may still be ending
// while the process's statics go. It is stopped and joined before the
// application object is (stopWorkers, a post routine).
struct Workers {
    QThreadPool threads;
    InFlight inFlight;
    std::atomic<bool> stopping{false};
};

void stopAtExit() { stopWorkers(); }

Workers& workers() {
    static Workers* w = [] {
        auto* made = new Workers;
        // One core is left to the event loop: a pool as wide as the machine
        // delays its timers by tens of milliseconds while a history is read.
        made->threads.setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        if (QCoreApplication::instance())
            qAddPostRoutine(stopAtExit);
        else
            std::atexit(stopAtExit);
        return made;
    }();
    return *w;
}

QThreadPool& pool() { return workers().threads; }
InFlight& inFlight() { return workers().inFlight; }
bool stopping() { return workers().stopping.load(std::memory_order_acquire); }

template <typename F>
void startJob(F job) {
    {
        std::lock_guard lock(inFlight().mutex);
        ++inFlight().count;
    }
    pool().start([job = std::move(job)]() mutable {
        job();
        std::lock_guard lock(inFlight().mutex);
        if (--inFlight().count == 0) inFlight().idle.notify_all();
    });
}

}  // namespace

void forEachChunk(qsizetype n, const std::function<void(qsizetype, qsizetype)>& fn) {
    if (n <= kChunk) {
        if (n > 0) fn(0, n);
        return;
    }
    // The caller takes chunks too, and helpers start only on threads free
    // now: a worker that splits its job never waits on a queue behind itself
    // (a two-core machine has one worker thread). Once the workers stop, the
    // chunks left are skipped: nobody takes the result any more.
    struct Split {
        std::atomic<qsizetype> next{0};
        std::mutex mutex;
        std::condition_variable done;
        int helping = 0;
    };
    const qsizetype chunks = (n + kChunk - 1) / kChunk;
    auto split = std::make_shared<Split>();
    auto take = [split, chunks, n, &fn] {
        for (qsizetype c = split->next.fetch_add(1); c < chunks; c = split->next.fetch_add(1))
            if (!stopping()) fn(c * kChunk, qMin(n, (c + 1) * kChunk));
    };
    const qsizetype helpers = qMin<qsizetype>(chunks - 1, pool().maxThreadCount());
    for (qsizetype i = 0; i < helpers; ++i) {
        {
            std::lock_guard lock(split->mutex);
            ++split->helping;
        }
        const bool started = pool().tryStart([split, take] {
            take();
            std::lock_guard lock(split->mutex);
            if (--split->helping == 0) split->done.notify_all();
        });
        if (!started) {
            std::lock_guard lock(split->mutex);
            --split->helping;
            break;
        }
    }
    take();
    std::unique_lock lock(split->mutex);
    split->done.wait(lock, [&] { return split->helping == 0; });
}

void runOnWorker(std::function<void()> work, std::function<void()> done) {
    if (stopping()) return;
    startJob([work = std::move(work), done = std::move(done)]() mutable {
        if (stopping()) return;
        work();
        work = nullptr;  // what the work held goes here, not on the loop
        // Delivered under the count, so that the application object cannot
        // go between the check and the post.
        if (stopping() || !done) return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
    });
}

struct SideJob::State {
    std::function<void()> work;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
    void run() {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        work = nullptr;
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    }
};

void SideJob::start(std::function<void()> work) {
    wait();
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    state_ = state;
    // Queued like any job; whoever claims it first runs it.
    startJob([state] {
        if (!state->claimed.exchange(true)) state->run();
    });
}

void SideJob::wait() {
    if (!state_) return;
    std::shared_ptr<State> state = std::move(state_);
    state_.reset();
    if (!state->claimed.exchange(true)) {
        state->run();
    } else {
        std::unique_lock lock(state->mutex);
        state->ended.wait(lock, [&] { return state->done; });
    }
    if (state->error) std::rethrow_exception(state->error);
}

SideJob::~SideJob() {
    try {
        wait();
    } catch (...) {
        detail::logWorkerFailure(std::current_exception());
    }
}

WorkerLane::WorkerLane() : thread_(std::make_unique<QThreadPool>()) {
    thread_->setMaxThreadCount(1);
}

WorkerLane::~WorkerLane() { thread_->waitForDone(); }

void WorkerLane::start(std::function<void()> job) { thread_->start(std::move(job)); }

void WorkerLane::waitForDone() { thread_->waitForDone(); }

namespace detail {

void logWorkerFailure(std::exception_ptr error) {
    debugLog(QStringLiteral("worker job failed: ") + errorTypeName(error));
}

}  // namespace detail

quint64 WaitScope::hold(Completer<void> done) {
    if (ended_) {
        done.completeError(StateError(why_));
        return 0;
    }
    pending_.emplace_back(++next_, std::move(done));
    return next_;
}

void WaitScope::release(quint64 id) {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [id](const auto& p) { return p.first == id; });
    if (it != pending_.end()) pending_.erase(it);
}

void WaitScope::end() {
    ended_ = true;
    // The waiters resume here and may hold or release others meanwhile.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, done] : pending) done.completeError(StateError(why_));
}

QCoro::Task<void> yieldToLoop(Timers& timers, std::shared_ptr<WaitScope> scope) {
    Completer<void> done;
    const quint64 held = scope->hold(done);
    if (!done.isCompleted())
        timers.singleShot(0, [done, scope, held]() mutable {
            scope->release(held);
            done.complete();
        });
    co_await done;
}

void freeOnWorker(std::shared_ptr<void> garbage) {
    if (!garbage) return;
    // Freed here once the workers have stopped.
    if (stopping()) return;
    startJob([g = std::move(garbage)]() mutable { g.reset(); });
}

void stopWorkers() {
    Workers& w = workers();
    w.stopping.store(true, std::memory_order_release);
    // Jobs still queued run their frees and skip their work.
    w.threads.waitForDone();
    waitForWorkers();
}

bool workersStopped() { return stopping(); }

void waitForWorkers() {
    std::unique_lock lock(inFlight().mutex);
    inFlight().idle.wait(lock, [] { return inFlight().count == 0; });
}

bool workersIdle() {
    std::lock_guard lock(inFlight().mutex);
    return inFlight().count == 0;
}

}  // namespace korvanta::platform
