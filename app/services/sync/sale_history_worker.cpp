#include "app/services/sync/sale_history_worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace korvanta {

namespace {

constexpr qsizetype kChunk = 256;

// One core is left to the event loop: a pool as wide as the machine
// delays its timers by tens of milliseconds while a history is read.
QThreadPool& pool() {
    static QThreadPool* workers = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        return p;
    }();
    return *workers;
}

// Jobs started and not finished, for waitForSaleHistoryWorkers (waiting on
// the pool itself would stop its threads).
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};
InFlight& inFlight() {
    static InFlight* state = new InFlight;
    return *state;
}

template <typename F>
void start(F job) {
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
    std::vector<qsizetype> starts;
    for (qsizetype from = 0; from < n; from += kChunk) starts.push_back(from);
    QtConcurrent::blockingMap(&pool(), starts,
                              [&](qsizetype from) { fn(from, qMin(n, from + kChunk)); });
}

void runOnWorker(std::function<void()> work, std::function<void()> done) {
    start([work = std::move(work), done = std::move(done)]() mutable {
        work();
        work = nullptr;  // what the work held goes here, not on the loop
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
    });
}

void freeOnWorker(std::shared_ptr<void> garbage) {
    if (!garbage) return;
    start([g = std::move(garbage)]() mutable { g.reset(); });
}

void waitForSaleHistoryWorkers() {
    std::unique_lock lock(inFlight().mutex);
    inFlight().idle.wait(lock, [] { return inFlight().count == 0; });
}

bool saleHistoryWorkersIdle() {
    std::lock_guard lock(inFlight().mutex);
    return inFlight().count == 0;
}

}  // namespace korvanta
