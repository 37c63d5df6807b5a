#include "app/services/sync/sale_history_worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <vector>

namespace korvanta {

namespace {
constexpr qsizetype kChunk = 256;
}

void forEachChunk(qsizetype n, const std::function<void(qsizetype, qsizetype)>& fn) {
    if (n <= kChunk) {
        if (n > 0) fn(0, n);
        return;
    }
    std::vector<qsizetype> starts;
    for (qsizetype from = 0; from < n; from += kChunk) starts.push_back(from);
    QtConcurrent::blockingMap(starts, [&](qsizetype from) { fn(from, qMin(n, from + kChunk)); });
}

void runOnWorker(std::function<void()> work, std::function<void()> done) {
    QThreadPool::globalInstance()->start(
        [work = std::move(work), done = std::move(done)]() mutable {
            work();
            work = nullptr;  // what the work held goes here, not on the loop
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
        });
}

void freeOnWorker(std::shared_ptr<void> garbage) {
    if (!garbage) return;
    QThreadPool::globalInstance()->start([g = std::move(garbage)]() mutable { g.reset(); });
}

}  // namespace korvanta
