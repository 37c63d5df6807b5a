/*
 * Runs each call as a closure over the shared backend, under the backend's mutex, in one of three
 * timings: directly, after a queued turn of the event loop, or on a worker thread. The public
 * methods build the closure and hand it to call(), while an immediate commit() goes straight
 * through now(). The connected_ flag is tested around the closure, so a dropped connection shows
 * as an error without the backend taking part. Backend changes come in through one backend
 * observer and go out through notify() to this connection's own observers.
 */
#include "platform/cloud/local_cloud_server.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <exception>

#include "platform/async/async.h"

namespace korvanta::platform {

namespace {

// What a worker-thread call brings back. Once the work has run, either the value or the error is
// set, and call() rethrows the error in the caller's coroutine.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

CloudError connectionLost() {
    return CloudError(CloudErrorCode::Unavailable,
                      QStringLiteral("The connection to the cloud server was lost."));
}

CloudServerDocument serverDocument(const QString& path, LocalCloudBackend::Document doc) {
    return CloudServerDocument{path, doc.exists, std::move(doc.data), doc.version, doc.updateTime};
}

CloudValue reordered(const CloudValue& v);

// Sorts positions rather than entries, then sets the entries into a fresh map in that order. Keys
// "b", "aa", "a" come out as "a", "b", "aa".
CloudMap reordered(const CloudMap& m) {
    std::vector<qsizetype> at(size_t(m.size()));
    for (qsizetype i = 0; i < m.size(); ++i) at[size_t(i)] = i;
    std::sort(at.begin(), at.end(), [&](qsizetype a, qsizetype b) {
        // The length is counted in UTF-8 bytes, not characters: "é" takes two bytes, so it sorts
        // after "z".
        const QByteArray x = m.keyAt(a).toUtf8(), y = m.keyAt(b).toUtf8();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    CloudMap out;
    for (const qsizetype i : at) out.set(m.keyAt(i), reordered(m.valueAt(i)));
    return out;
}

// Lists keep their order, and only the maps inside them are rearranged, at any depth.
CloudValue reordered(const CloudValue& v) {
    if (v.isMap()) return CloudValue(reordered(v.toMap()));
    if (v.isList()) {
        CloudList list;
        for (const auto& e : v.toList()) list.push_back(reordered(e));
        return CloudValue(std::move(list));
    }
    return v;
}

// Counts a call in flight for as long as it lives.
struct InFlight {
    // Shares ownership of the counter, so the count can still be taken down when the holder
    // outlives the server. An exception takes it down as well.
    explicit InFlight(std::shared_ptr<int> n) : n_(std::move(n)) { ++*n_; }
    ~InFlight() { --*n_; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    std::shared_ptr<int> n_;
};

}  // namespace

LocalCloudServer::LocalCloudServer(std::shared_ptr<LocalCloudBackend> backend, Answer answer,
                                   Keys keys)
    : backend_(std::move(backend)),
      answer_(answer),
      keys_(keys),
      context_(std::make_unique<QObject>()) {
    QObject* ctx = context_.get();
    if (answer_ == Answer::WorkerThread) {
        thread_ = std::make_unique<QThread>();
        threadContext_ = std::make_unique<QObject>();
        threadContext_->moveToThread(thread_.get());
        thread_->start();
    }
    std::lock_guard lock(backend_->mutex());
    // The head version is read inside the backend's call and carried by value, so a posted notice
    // needs no lock. The connection is tested only on delivery: a change queued before a drop is
    // not told after it.
    backendObserver_ = backend_->addObserver([this, ctx](const QStringList&) {
        const quint64 head = backend_->headVersion();
        auto tell = [this, head] {
            if (!connected_) return;
            notify([head](const Observer& o) {
                if (o.changed) o.changed(head);
            });
        };
        // At once on the owning thread, as a direct call would; else posted.
        if (answer_ == Answer::AtOnce && QThread::currentThread() == ctx->thread())
            tell();
        else
            QMetaObject::invokeMethod(ctx, tell, Qt::QueuedConnection);
    });
}

LocalCloudServer::~LocalCloudServer() {
    // Nothing runs on the server's thread once it is gone; answers posted
    // back to context_ go with it.
    if (thread_) {
        // A closure already running is allowed to finish, and wait() blocks until then. Qt aborts
        // the program if a QThread is destroyed while it still runs.
        thread_->quit();
        thread_->wait();
    }
    // Unregistered while context_ still exists, because the backend's callback posts to that
    // object. Members are destroyed only after this body.
    std::lock_guard lock(backend_->mutex());
    backend_->removeObserver(backendObserver_);
}

void LocalCloudServer::requireConnected() const {
    if (!connected_) throw connectionLost();
}

// Takes the closure by reference and runs it in place, so errors go straight to the caller.
template <typename T, typename F>
T LocalCloudServer::now(F& work) {
    InFlight counted(inFlight_);
    requireConnected();
    std::lock_guard lock(backend_->mutex());
    return work(*backend_);
}

// The closure is taken by value, as it must live in the coroutine across a suspension.
template <typename T, typename F>
QCoro::Task<T> LocalCloudServer::call(F work) {
    if (answer_ == Answer::AtOnce) co_return now<T>(work);
    InFlight counted(inFlight_);
    std::shared_ptr<LocalCloudBackend> backend = backend_;
    const std::weak_ptr<int> alive = inFlight_;
    if (answer_ == Answer::NextTurn) {
        Completer<void> turn;
        QMetaObject::invokeMethod(
            context_.get(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
        co_await turn;
        if (alive.expired()) throw connectionLost();
        requireConnected();
        // Locked only after the wait: a mutex held over a suspension would block every other user
        // of the backend meanwhile.
        std::lock_guard lock(backend->mutex());
        co_return work(*backend);
    }
    // This test keeps the work from running at all. The one after the answer comes too late for
    // that, so a commit may be applied although its caller sees Unavailable.
    requireConnected();
    auto out = std::make_shared<Outcome<T>>();
    Completer<void> answered;
    QObject* back = context_.get();
    QMetaObject::invokeMethod(
        threadContext_.get(),
        [backend, work, out, answered, back]() mutable {
            // An exception must not escape into the worker's event loop, so it is stored and
            // carried back.
            try {
                std::lock_guard lock(backend->mutex());
                out->value.emplace(work(*backend));
            } catch (...) {
                out->error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                back, [answered]() mutable { answered.complete(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    co_await answered;
    if (alive.expired()) throw connectionLost();
    // A connection dropped meanwhile loses the answer.
    requireConnected();
    if (out->error) std::rethrow_exception(out->error);
    co_return std::move(*out->value);
}

QCoro::Task<CloudServerDocument> LocalCloudServer::get(QString path) {
    const bool reorder = keys_ == Keys::Reordered;
    return call<CloudServerDocument>([path, reorder](LocalCloudBackend& b) {
        // Checked inside the closure, so a bad path fails with the same timing as any other
        // answer.
        cloud_path::requireDocument(path);
        CloudServerDocument doc = serverDocument(path, b.document(path));
        if (reorder) doc.data = reordered(doc.data);
        return doc;
    });
}

QCoro::Task<std::vector<CloudServerDocument>> LocalCloudServer::query(CloudQueryShape shape) {
    const bool reorder = keys_ == Keys::Reordered;
    return call<std::vector<CloudServerDocument>>([shape, reorder](LocalCloudBackend& b) {
        std::vector<CloudServerDocument> out;
        auto hits = b.query(shape);
        out.reserve(hits.size());
        for (auto& [path, doc] : hits) {
            out.push_back(serverDocument(path, std::move(doc)));
            if (reorder) out.back().data = reordered(out.back().data);
        }
        return out;
    });
}

QCoro::Task<CloudCommitResult> LocalCloudServer::commit(CloudCommitRequest request) {
    // Taken at the start, so it hits one commit only. If that commit fails by itself, its own
    // error is thrown and the flag is used up all the same.
    const bool loseAck = std::exchange(loseAck_, false);
    const bool reorder = keys_ == Keys::Reordered;
    auto work = [request = std::move(request), reorder](LocalCloudBackend& b) mutable {
        // Moves the request out of the closure, which can therefore run only once.
        CloudCommitResult r = b.commit(std::move(request));
        if (reorder)
            for (auto& doc : r.written) doc.data = reordered(doc.data);
        return r;
    };
    // Every write comes this way: answered at once, without a second coroutine.
    CloudCommitResult result = answer_ == Answer::AtOnce
                                   ? now<CloudCommitResult>(work)
                                   : co_await call<CloudCommitResult>(std::move(work));
    if (loseAck)
        throw CloudError(CloudErrorCode::DeadlineExceeded,
                         QStringLiteral("The cloud server did not acknowledge the commit."));
    co_return result;
}

QCoro::Task<CloudChangedServerPage> LocalCloudServer::changedIn(CloudChangedQuery query) {
    const bool reorder = keys_ == Keys::Reordered;
    return call<CloudChangedServerPage>([query, reorder](LocalCloudBackend& b) {
        CloudChangedServerPage page;
        // The head version is filled in by the same locked call as the documents, so the two
        // belong together.
        auto hits = b.changedIn(query, &page.headVersion);
        page.docs.reserve(hits.size());
        for (auto& [path, doc] : hits) {
            page.docs.push_back(serverDocument(path, std::move(doc)));
            if (reorder) page.docs.back().data = reordered(page.docs.back().data);
        }
        return page;
    });
}

QCoro::Task<CloudChanges> LocalCloudServer::changesSince(quint64 version) {
    return call<CloudChanges>([version](LocalCloudBackend& b) { return b.changesSince(version); });
}

CloudServerState LocalCloudServer::state() const {
    return connected_ ? CloudServerState::Online : CloudServerState::Unavailable;
}

quint64 LocalCloudServer::addObserver(Observer observer) {
    // Ids only grow and are not reused, so the map's order is the order of adding, which notify()
    // builds on.
    const quint64 id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void LocalCloudServer::removeObserver(quint64 id) { observers_.erase(id); }

void LocalCloudServer::notify(const std::function<void(const Observer&)>& fn) {
    // An observer may add or remove others: walk by id, up to the last one
    // there now; each is copied, as it may remove itself.
    const quint64 last = nextObserver_ - 1;
    for (auto it = observers_.begin(); it != observers_.end() && it->first <= last;) {
        const quint64 id = it->first;
        const Observer o = it->second;
        fn(o);
        // With observers 1, 2 and 3, if 1 removes 2 and adds 4, the walk goes on to 3 and stops
        // before 4.
        it = observers_.upper_bound(id);
    }
}

void LocalCloudServer::dropConnection() {
    if (!connected_) return;
    connected_ = false;
    // Calls fail from the moment the flag is down, while observers hear of it on a later turn.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            notify([](const Observer& o) {
                if (o.stateChanged) o.stateChanged(CloudServerState::Unavailable);
            });
        },
        Qt::QueuedConnection);
}

void LocalCloudServer::restoreConnection() {
    if (connected_) return;
    connected_ = true;
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            // Dropped again before this turn: the Online notice is left out.
            if (!connected_) return;
            const quint64 head = [this] {
                // The lock ends with this inner function, before observers run, as they may call
                // the backend themselves.
                std::lock_guard lock(backend_->mutex());
                return backend_->headVersion();
            }();
            notify([head](const Observer& o) {
                if (o.stateChanged) o.stateChanged(CloudServerState::Online);
                // Changes made while disconnected were not passed on, so the current head is told
                // once to let observers catch up.
                if (o.changed) o.changed(head);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace korvanta::platform
