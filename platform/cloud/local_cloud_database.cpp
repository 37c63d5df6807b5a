/*
 * Runs a document database client over a CloudServer: it answers reads, queues writes, runs
 * transactions and keeps listeners up to date, and it goes on working from its cache when the
 * server does not answer. Server answers go into the cache; what a caller or listener sees is that
 * copy with the queued writes laid over it. A write joins the queue, shows in local views at once,
 * and leaves the queue when flushLoop has the server's verdict. Changes mark listeners dirty, and
 * one posted refresh then reads the change feed and calls the dirty ones back. The methods are
 * coroutines on one event loop, so after a wait they test alive_ before touching members.
 */
#include "platform/cloud/local_cloud_database.h"

#include <QMetaObject>
#include <QSet>
#include <QUuid>
#include <algorithm>

#include "platform/async/workers.h"
#include "platform/cloud/cloud_pending_store.h"
#include "platform/cloud/cloud_query_eval.h"
#include "platform/cloud/local_cloud_server.h"
#include "platform/log/log.h"

namespace korvanta::platform {

namespace {

// Takes a pointer: GCC cannot keep array temporaries in coroutine frames.
QString latin(const char* text) { return QString::fromLatin1(text); }

QStringList onePath(const QString& path) {
    QStringList list;
    list << path;
    return list;
}

// A server that did not answer, as opposed to one that refused.
bool isTransport(const CloudError& e) {
    // Callers treat these two codes from the server as being offline: reads may fall back to the
    // cache and queued writes stay queued. Any other code is the server's verdict and goes to
    // whoever asked.
    return e.is(CloudErrorCode::Unavailable) || e.is(CloudErrorCode::DeadlineExceeded);
}

CloudError cancelledError() {
    return CloudError(CloudErrorCode::Cancelled, latin("The cloud client was shut down"));
}

CloudError offlineError(const QString& what) {
    return CloudError(CloudErrorCode::Unavailable,
                      latin("Failed to %1 because the client is offline.").arg(what));
}

QString standardMessage(CloudErrorCode code) {
    switch (code) {
        case CloudErrorCode::PermissionDenied:
            return latin("Missing or insufficient permissions.");
        case CloudErrorCode::Unavailable:
            return latin("The service is currently unavailable.");
        case CloudErrorCode::Unauthenticated:
            return latin("The request does not have valid authentication credentials.");
        case CloudErrorCode::ResourceExhausted:
            return latin("Quota exceeded.");
        case CloudErrorCode::DeadlineExceeded:
            return latin("Deadline expired before operation could complete.");
        default:
            return latin("Injected failure.");
    }
}

bool segmentsMatch(const QString& pattern, const QString& path) {
    if (pattern.isEmpty()) return true;
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QStringList have = path.split(QLatin1Char('/'));
    if (want.size() > have.size()) return false;
    for (qsizetype i = 0; i < want.size(); ++i)
        if (want[i] != QLatin1String("*") && want[i] != have[i]) return false;
    return true;
}

// The collection part of a document path, as a view of it.
QStringView parentView(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The view points into the given text, so the path must outlive it. "a/b/c/d" gives "a/b/c"; a
    // path without a slash gives a null view.
    return slash < 0 ? QStringView() : QStringView(path).left(slash);
}

bool anyMatch(const QString& pattern, const QStringList& paths) {
    // Tested before the list, so a rule without a path also hits a call with no paths, such as a
    // transaction that neither read nor wrote.
    if (pattern.isEmpty()) return true;
    return std::any_of(paths.begin(), paths.end(),
                       [&](const QString& p) { return segmentsMatch(pattern, p); });
}

CloudOp opOf(CloudWrite::Kind kind) {
    switch (kind) {
        case CloudWrite::Kind::Set:
        case CloudWrite::Kind::Merge:
            return CloudOp::Set;
        case CloudWrite::Kind::Update:
            return CloudOp::Update;
        case CloudWrite::Kind::Delete:
            return CloudOp::Delete;
    }
    return CloudOp::Set;
}

// Gives each path once, in the order of its first write: writes to a, b and a again give a, b. Up
// to eight writes are searched in the list itself, which spares building a set.
QStringList pathsOf(const std::vector<CloudWrite>& writes) {
    QStringList out;
    out.reserve(qsizetype(writes.size()));
    if (writes.size() <= 8) {
        for (const auto& w : writes)
            if (!out.contains(w.path)) out << w.path;
        return out;
    }
    // A batch of hundreds: no quadratic search.
    QSet<QString> seen;
    seen.reserve(qsizetype(writes.size()));
    for (const auto& w : writes)
        if (!seen.contains(w.path)) {
            seen.insert(w.path);
            out << w.path;
        }
    return out;
}

// An empty data means the document does not exist; the snapshot then has exists false and its data
// left as constructed.
CloudDocumentSnapshot makeSnapshot(const QString& path, const std::optional<CloudMap>& data,
                                   bool fromCache, bool pending) {
    CloudDocumentSnapshot s;
    s.path = path;
    s.id = cloud_path::lastSegment(path);
    s.exists = data.has_value();
    if (data) s.data = *data;
    s.fromCache = fromCache;
    s.hasPendingWrites = pending;
    return s;
}

// Declared ahead because heapBytes and estimateBytes call each other for maps inside maps.
qint64 estimateBytes(const CloudMap& map);

// What a value holds on the heap beyond its slot in a map or list: texts at
// two bytes a character, plus the allocations' own cost. Near enough to
// bound the cache, and one walk over the document.
qint64 heapBytes(const CloudValue& value) {
    switch (value.type()) {
        case CloudValueType::Text:
            return 32 + value.toText().size() * 2;
        case CloudValueType::Bytes:
            return 32 + value.toBytes().size();
        case CloudValueType::List: {
            qint64 n = 64;
            for (const auto& v : value.toList()) n += 40 + heapBytes(v);
            return n;
        }
        case CloudValueType::Map:
            return estimateBytes(value.toMap());
        default:
            return 0;
    }
}

// For example, a map with the one key "a" and the text "hi" counts 96 for the map, 96 + 2 for the
// entry and 32 + 4 for the text, 230 in all. Scalars add nothing beyond their entry.
qint64 estimateBytes(const CloudMap& map) {
    qint64 n = 96;
    for (const auto& [key, value] : map) n += 96 + key.size() * 2 + heapBytes(value);
    return n;
}

// The sizes of a map and of its containers one level down: a document
// rewritten in place (a merge into it) keeps its shape, and its estimate.
size_t shapeOf(const CloudMap& map) {
    size_t h = size_t(map.size());
    for (const auto& [key, value] : map) {
        size_t n = 0;
        if (value.isMap())
            n = size_t(value.toMap().size()) + 1;
        else if (value.isList())
            n = value.toList().size() + 1;
        // The added 1 in n tells an empty container from a plain value. With a single key, a plain
        // value gives 1 * 1000003 ^ 0 = 1000003 and an empty map gives 1000003 ^ 1 = 1000002. A
        // longer text or a change two levels down leaves the result as it was, which is why
        // countInCache still measures again from time to time.
        h = h * 1000003u ^ n;
    }
    return h;
}

// A document stored again with the same shape is walked again only this
// often, so a merge write into a large document stays cheap.
constexpr int kWalkEvery = 16;

}  // namespace

// The cached documents of each collection, by full path. A key keeps its
// path's hash, so probing the table compares hashes before texts.
struct LocalCloudDatabase::Cache {
    struct Key {
        explicit Key(const QString& p) : path(p), hash(qHash(QStringView(p))) {}
        QString path;  // shares the path's text
        size_t hash;
        bool operator==(const Key& o) const noexcept { return hash == o.hash && path == o.path; }
        // The table's seed is mixed into the stored hash, so growing the table does not read the
        // texts again.
        friend size_t qHash(const Key& k, size_t seed) noexcept { return k.hash ^ seed; }
    };
    using Collection = QHash<Key, CachedDoc>;
    // Looked up by a view of the collection's path, so a lookup allocates nothing.
    struct Hash {
        using is_transparent = void;
        // An unordered_map accepts a view in find only when both the hash and the equality are
        // marked transparent. Stored keys are hashed through the same view type, so a key and a
        // view of equal text land in the same bucket.
        size_t operator()(QStringView path) const noexcept { return qHash(path); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    std::unordered_map<QString, Collection, Hash, Equal> collections;
    // Every cached path, the least recently read first.
    std::list<QString> recent;
};

// ---- transaction ------------------------------------------------------------------

class LocalCloudDatabase::Transaction final : public CloudTransaction {
public:
    Transaction(LocalCloudDatabase* db, std::shared_ptr<TransactionState> state)
        : db_(db), alive_(db->alive_.weak()), state_(std::move(state)) {}

    // Reads from the server, never from the cache, and without the client's queued writes, since
    // the commit is checked against server versions. Each wait is followed by a test that the
    // client still exists and one that the time-out has not passed, because the body may go on
    // running after its caller was told it failed.
    QCoro::Task<CloudDocumentSnapshot> get(const CloudDocumentRef& doc) override {
        const QString path = doc.path();
        cloud_path::requireDocument(path);
        if (!writes_.empty())
            throw CloudError(CloudErrorCode::InvalidArgument,
                             latin("A transaction must do all its reads before its writes"));
        // A path already read gives its first snapshot again, so the body works with one state of
        // it and adds no second read version.
        if (auto it = reads_.find(path); it != reads_.end()) co_return it->second;
        // The body may await other work: the client can be gone by now.
        const AliveToken::Weak alive = alive_;
        if (!alive) throw cancelledError();
        co_await db_->applyFaults(CloudOp::Get, onePath(path));
        if (!alive) throw cancelledError();
        if (state_->expired)
            throw CloudError(CloudErrorCode::DeadlineExceeded, latin("The transaction timed out"));
        if (db_->offlineNow()) throw offlineError(latin("read in a transaction"));
        CloudServerDocument server;
        bool lost = false;
        try {
            server = co_await db_->server_->get(path);
        } catch (const CloudError& e) {
            if (!isTransport(e)) throw;
            // Only noted here: serverLost touches the client, and that must wait for the alive
            // test after the catch.
            lost = true;
        }
        if (!alive) throw cancelledError();
        if (lost) {
            db_->serverLost();
            throw offlineError(latin("read in a transaction"));
        }
        if (state_->expired)
            throw CloudError(CloudErrorCode::DeadlineExceeded, latin("The transaction timed out"));
        db_->storeInCache(server);
        // Recorded for a document that does not exist as well, so the commit carries a version for
        // whatever the body based its decision on.
        versions_.push_back(CloudReadVersion{path, server.version});
        std::optional<CloudMap> data;
        if (server.exists) data = server.data;
        auto snap = makeSnapshot(path, data, false, false);
        reads_.emplace(path, snap);
        co_return snap;
    }

    void set(const CloudDocumentRef& doc, CloudMap data, CloudSetOptions options) override {
        add(CloudWrite{options.merge ? CloudWrite::Kind::Merge : CloudWrite::Kind::Set, doc.path(),
                       std::move(data)});
    }
    void update(const CloudDocumentRef& doc, CloudMap fields) override {
        add(CloudWrite{CloudWrite::Kind::Update, doc.path(), std::move(fields)});
    }
    void remove(const CloudDocumentRef& doc) override {
        add(CloudWrite{CloudWrite::Kind::Delete, doc.path(), {}});
    }

    // These three accessors serve transactionLoop once the body has returned; until then nothing
    // the body wrote has left this object.
    const std::vector<CloudWrite>& writes() const { return writes_; }
    const std::vector<CloudReadVersion>& versions() const { return versions_; }
    // Written paths come first, then those that were only read. Fault rules are matched against
    // both, so a rule on a document that was merely read hits the transaction too.
    QStringList touched() const {
        QStringList out = pathsOf(writes_);
        for (const auto& r : versions_)
            if (!out.contains(r.path)) out << r.path;
        return out;
    }

private:
    // A write is validated before it is kept. From the first kept write on, get refuses further
    // reads.
    void add(CloudWrite w) {
        LocalCloudBackend::validateWrite(w);
        writes_.push_back(std::move(w));
    }
    // Not owned, and usable only while alive_ holds: a body can keep this object across a wait
    // that the client does not survive.
    LocalCloudDatabase* db_;
    AliveToken::Weak alive_;
    // Shared with the time-out timer in runTransactionBody, which sets expired while the body may
    // still be running.
    std::shared_ptr<TransactionState> state_;
    std::map<QString, CloudDocumentSnapshot> reads_;
    std::vector<CloudReadVersion> versions_;
    std::vector<CloudWrite> writes_;
};

// ---- client -------------------------------------------------------------------------

LocalCloudDatabase::LocalCloudDatabase(std::shared_ptr<LocalCloudBackend> backend, Timers& timers)
    : timers_(&timers),
      cache_(std::make_unique<Cache>()),
      memoryBudget_(kCloudCacheUnbounded),  // the in-process server holds them all
      context_(std::make_unique<QObject>()) {
    auto local = std::make_shared<LocalCloudServer>(std::move(backend));
    // Taken before the move below. It is a plain pointer into the object that server_ owns from
    // then on, so it must not be used without server_.
    localServer_ = local.get();
    server_ = std::move(local);
    start();
}

LocalCloudDatabase::LocalCloudDatabase(std::shared_ptr<CloudServer> server, Timers& timers,
                                       LocalCloudClientOptions options)
    : server_(std::move(server)),
      timers_(&timers),
      cache_(std::make_unique<Cache>()),
      context_(std::make_unique<QObject>()) {
    // Null for any server outside this process. backend() then throws and sharedBackend() returns
    // null.
    localServer_ = dynamic_cast<LocalCloudServer*>(server_.get());
    // kCloudCacheByServer leaves the choice to the kind of server: no limit for the in-process
    // one, kCloudMemoryCacheBytes otherwise. Any other negative value means no limit, and zero is
    // a real budget of nothing, under which documents that are not held go at the next pass.
    if (options.memoryCacheBytes == kCloudCacheByServer)
        memoryBudget_ = localServer_ ? kCloudCacheUnbounded : kCloudMemoryCacheBytes;
    else
        memoryBudget_ =
            options.memoryCacheBytes < 0 ? kCloudCacheUnbounded : options.memoryCacheBytes;
    if (!options.pendingFile.isEmpty()) {
        store_ = std::make_unique<CloudPendingStore>(options.pendingFile);
        // Taken from the same store as the kept writes. A write sent again after a restart has to
        // carry the same client id and sequence as before, or the server could not tell that it
        // has applied it already.
        clientId_ = store_->clientId();
        cacheBytes_ = options.cacheBytes;
        // Zero keeps no documents in the file and clears what an earlier run left there; a
        // negative value keeps them without a bound. The lane exists only when documents are kept,
        // and other methods test it for that reason.
        if (cacheBytes_ != 0) {
            cacheLane_ = std::make_unique<WorkerLane>();
            for (auto& d : store_->loadCache()) {
                CachedDoc& slot = cacheSlot(d.path);
                slot.exists = d.exists;
                slot.data = std::move(d.data);
                slot.version = d.version;
                // Marks a copy from an earlier run. The next server answer replaces it whatever
                // the versions say, and clears the mark. Counting in load order also makes the
                // first loaded document the first to be evicted.
                slot.kept = true;
                countInCache(d.path, slot);
            }
        } else {
            store_->clearCache();
        }
        // Writes kept from the last run go first, in their order; nobody
        // waits for their tasks any more.
        for (auto& e : store_->load())
            queue_.push_back(PendingWrite{nextWrite_++, e.sequence, std::move(e.writes),
                                          CloudOp(e.op), Completer<void>()});
        if (!queue_.empty())
            debugLog(latin("cloud: %1 writes kept from the last run wait to be sent")
                         .arg(queue_.size()));
        // What the memory cannot hold stays in the file only.
        evictCache(nullptr);
    }
    start();
    // Posted, so nothing is sent before the constructor has returned. context_ is the receiver:
    // when it is destroyed with the client, Qt drops calls still waiting for it, and the lambda
    // can capture this.
    if (!queue_.empty())
        QMetaObject::invokeMethod(
            context_.get(), [this] { kickFlush(); }, Qt::QueuedConnection);
}

void LocalCloudDatabase::start() {
    if (clientId_.isEmpty()) clientId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    CloudServer::Observer o;
    // Records how far the server has got and posts a refresh. What changed is read there, from the
    // change feed, so a burst of notices costs one read.
    o.changed = [this](quint64 head) {
        seenHead_ = std::max(seenHead_, head);
        scheduleRefresh();
    };
    o.stateChanged = [this](CloudServerState state) {
        if (state == CloudServerState::Unavailable) {
            serverLost();
        } else if (serverDown_) {
            // Told it is back: try now rather than at the next back-off.
            if (reconnectTimer_) timers_->cancel(std::exchange(reconnectTimer_, 0));
            detach(reconnect(), latin("cloud reconnect"));
        }
    };
    observerId_ = server_->addObserver(std::move(o));
    // A server that was down before the observer was added will not report that change, so its
    // state is asked once here.
    if (server_->state() == CloudServerState::Unavailable) serverLost();
}

LocalCloudDatabase::~LocalCloudDatabase() {
    // The posted call will not run any more, so documents read in this turn of the loop are handed
    // to the lane now.
    if (keepPosted_) keepCache();
    // The observer's callbacks capture this and must not be called after the destructor.
    server_->removeObserver(observerId_);
    if (reconnectTimer_) timers_->cancel(reconnectTimer_);
}

LocalCloudBackend& LocalCloudDatabase::backend() {
    if (!localServer_) throw StateError(latin("The cloud client is not on the in-process server"));
    return localServer_->backend();
}

std::shared_ptr<LocalCloudBackend> LocalCloudDatabase::sharedBackend() const {
    return localServer_ ? localServer_->sharedBackend() : nullptr;
}

// A commit is known to the server by client id and sequence, so queued writes and transactions
// draw from one source: the store if there is one, else nextSequence_. Two commits with the same
// number could be taken for one sent twice.
quint64 LocalCloudDatabase::takeSequence() {
    return store_ ? store_->takeSequence() : nextSequence_++;
}

// ---- offline ----------------------------------------------------------------------------

void LocalCloudDatabase::serverLost() {
    // The first report switches the listeners to cached views. Later reports, from calls that were
    // under way together, only make sure that a reconnect is planned.
    if (!serverDown_) {
        serverDown_ = true;
        debugLog(latin("cloud: the server does not answer; working offline"));
        markAll(false);
        scheduleRefresh();
    }
    scheduleReconnect();
}

// Arms at most one timer, and none while a check is running. Each armed timer doubles the next
// wait: a first wait of W is followed by 2W and 4W, up to kCloudReconnectMaxMs, until a successful
// reconnect sets it back to kCloudReconnectFirstMs.
void LocalCloudDatabase::scheduleReconnect() {
    if (reconnectTimer_ || reconnecting_) return;
    const qint64 wait = reconnectMs_;
    reconnectMs_ = std::min(reconnectMs_ * 2, kCloudReconnectMaxMs);
    const AliveToken::Weak alive = alive_.weak();
    reconnectTimer_ = timers_->singleShot(wait, [this, alive] {
        if (!alive) return;
        reconnectTimer_ = 0;
        detach(reconnect(), latin("cloud reconnect"));
    });
}

// Asks the server for changes as a sign of life and drops the answer; listeners read the feed
// themselves in the refresh that follows. It can be started by the timer or by a notice from the
// server, and the two flags let only one check run.
QCoro::Task<void> LocalCloudDatabase::reconnect() {
    if (reconnecting_ || !serverDown_) co_return;
    reconnecting_ = true;
    const AliveToken::Weak alive = alive_.weak();
    bool answered = true;
    try {
        // Cheap for any server: only what changed since the last commit seen.
        co_await server_->changesSince(seenHead_);
    } catch (const CloudError& e) {
        // A refusal is an answer too: the server is there.
        answered = !isTransport(e);
    } catch (...) {
        debugLog(latin("cloud: reconnect check failed (%1)")
                     .arg(errorTypeName(std::current_exception())));
        answered = false;
    }
    if (!alive) co_return;
    // Cleared before scheduleReconnect, which returns at once while a check counts as running;
    // otherwise a failed check would plan no other.
    reconnecting_ = false;
    if (!answered) {
        scheduleReconnect();
        co_return;
    }
    // Cleared before the calls below: kickFlush sends nothing as long as the client counts as
    // offline.
    serverDown_ = false;
    reconnectMs_ = kCloudReconnectFirstMs;
    debugLog(latin("cloud: the server answers again"));
    markCachedViews();
    scheduleRefresh();
    kickFlush();
    // A client that was also set offline by its owner stays offline; setOffline tells the
    // listeners later.
    if (!offline_) tellOnline();
}

void LocalCloudDatabase::tellOnline() {
    QMetaObject::invokeMethod(
        context_.get(),
        [this, alive = alive_.weak()] {
            // A listener may remove others, or end this client: look each up again.
            std::vector<quint64> ids;
            for (const auto& [id, fn] : onlineListeners_) ids.push_back(id);
            for (const quint64 id : ids) {
                if (!alive) return;
                if (auto it = onlineListeners_.find(id); it != onlineListeners_.end()) {
                    // Copied, because a listener that removes itself destroys the stored function
                    // while it is still running.
                    const std::function<void()> fn = it->second;
                    fn();
                }
            }
        },
        Qt::QueuedConnection);
}

// Reports changes only: a client that is online already does not call the new listener until it
// has been offline and come back.
CloudListenerRegistration LocalCloudDatabase::listenOnline(std::function<void()> onOnline) {
    const quint64 id = nextListener_++;
    onlineListeners_.emplace(id, std::move(onOnline));
    const AliveToken::Weak alive = alive_.weak();
    return CloudListenerRegistration([alive, this, id] {
        if (alive) onlineListeners_.erase(id);
    });
}

// Run after a commit the server says it had applied before, to bring the cache to the documents'
// present state. The list is taken by value because the coroutine outlives the caller's temporary.
QCoro::Task<void> LocalCloudDatabase::refetch(QStringList paths) {
    const AliveToken::Weak alive = alive_.weak();
    for (const auto& path : paths) {
        std::optional<CloudServerDocument> doc;
        // Never fails: the cache keeps its older copy, listeners read again.
        try {
            doc = co_await server_->get(path);
        } catch (const CloudError& e) {
            if (!isTransport(e))
                debugLog(latin("cloud: reading back a sent write failed (%1)")
                             .arg(latin(cloudErrorCodeName(e.errorCode()))));
        }
        if (!alive) co_return;
        if (doc) storeInCache(std::move(*doc));
    }
}

// ---- reads ----------------------------------------------------------------------------

QCoro::Task<CloudDocumentSnapshot> LocalCloudDatabase::getDocument(const QString& pathIn,
                                                                   CloudGetSource source) {
    // Copied into the coroutine, since the caller's string may be gone after the first suspension.
    const QString path = pathIn;
    cloud_path::requireDocument(path);
    // Asked for the cache alone, a document that is neither cached nor written by a queued write
    // is an error, not a document that does not exist.
    if (source == CloudGetSource::Cache) co_return cacheSnapshot(path, false);
    if (offlineNow()) {
        if (source == CloudGetSource::Server)
            throw offlineError(latin("get document from the server"));
        co_return cacheSnapshot(path, true);
    }
    const AliveToken::Weak alive = alive_.weak();
    co_await applyFaults(CloudOp::Get, onePath(path));
    if (!alive) throw cancelledError();
    std::optional<CloudServerDocument> doc;
    // Tested again because an injected delay or hang may have lasted long enough for the client to
    // go offline.
    if (!offlineNow()) {
        try {
            doc = co_await server_->get(path);
        } catch (const CloudError& e) {
            if (!isTransport(e)) throw;
        }
        if (!alive) throw cancelledError();
        // An empty doc can only mean a transport failure here, as other errors were thrown on.
        if (!doc) serverLost();
    }
    if (!doc) {
        if (source == CloudGetSource::Server)
            throw offlineError(latin("get document from the server"));
        co_return cacheSnapshot(path, true);
    }
    storeInCache(std::move(*doc));
    // Read back from the cache instead of using the answer itself, so queued writes are laid over
    // it and a newer copy that storeInCache preferred is the one returned.
    co_return viewSnapshot(path, false);
}

// Follows getDocument: the cache when asked for or when offline, else the server with the cache as
// a fallback. With the source set to Server there is no fallback, and being offline is an error.
QCoro::Task<CloudQuerySnapshot> LocalCloudDatabase::getQuery(const CloudQueryShape& queryIn,
                                                             CloudGetSource source) {
    const CloudQueryShape query = queryIn;
    cloud_query::validate(query);
    if (source == CloudGetSource::Cache) co_return cacheQuery(query);
    if (offlineNow()) {
        if (source == CloudGetSource::Server)
            throw offlineError(latin("get documents from the server"));
        co_return cacheQuery(query);
    }
    const AliveToken::Weak alive = alive_.weak();
    co_await applyFaults(CloudOp::Query, onePath(query.collectionPath));
    if (!alive) throw cancelledError();
    std::optional<CloudQuerySnapshot> snap;
    if (!offlineNow()) {
        try {
            snap = co_await serverQuery(query);
        } catch (const CloudError& e) {
            if (!isTransport(e)) throw;
        }
        if (!alive) throw cancelledError();
        if (!snap) serverLost();
    }
    if (!snap) {
        if (source == CloudGetSource::Server)
            throw offlineError(latin("get documents from the server"));
        co_return cacheQuery(query);
    }
    co_return std::move(*snap);
}

// Passes on server state only. It has no fallback to the cache, does not store the page there and
// does not lay queued writes over it. The head version goes to the caller along with the
// documents.
QCoro::Task<CloudChangedPage> LocalCloudDatabase::getChanged(CloudChangedQuery query) {
    cloud_query::validateChanged(query);
    if (offlineNow()) throw offlineError(latin("get changed documents from the server"));
    const AliveToken::Weak alive = alive_.weak();
    co_await applyFaults(CloudOp::Query, onePath(query.collectionPath));
    if (!alive) throw cancelledError();
    std::optional<CloudChangedServerPage> answer;
    if (!offlineNow()) {
        try {
            answer = co_await server_->changedIn(query);
        } catch (const CloudError& e) {
            if (!isTransport(e)) throw;
        }
        if (!alive) throw cancelledError();
        if (!answer) serverLost();
    }
    if (!answer) throw offlineError(latin("get changed documents from the server"));
    CloudChangedPage page;
    page.headVersion = answer->headVersion;
    page.docs.reserve(answer->docs.size());
    for (CloudServerDocument& d : answer->docs) {
        CloudChangedDocument& out = page.docs.emplace_back();
        out.doc.id = cloud_path::lastSegment(d.path);
        out.doc.path = std::move(d.path);
        out.doc.exists = true;
        out.doc.data = std::move(d.data);
        out.version = d.version;
    }
    co_return page;
}

// Stores one server answer. asOf is the commit up to which the copy is known to be current: after
// a commit with version 12 it is 12, so a feed entry of 12 for that document asks for no read,
// while one of 13 does. An answer that the document does not exist is taken whatever its version.
// evictNow is false for callers that still need the other documents they are storing in the same
// turn.
void LocalCloudDatabase::storeInCache(CloudServerDocument doc, quint64 asOf, bool evictNow) {
    CachedDoc& slot = cacheSlot(doc.path);
    // A slow answer must not bring back an older state: a document's
    // version only grows.
    if (!slot.kept && doc.exists && slot.version > doc.version) {
        // The older answer is dropped, but it was still a read of this document, so the cached
        // copy counts as recently used.
        touch(slot);
        return;
    }
    // One version is one content: the file holds it already and, with no
    // bound, its place there does not matter. A listener reading the same
    // documents again writes nothing.
    const bool inFile = cacheBytes_ < 0 && doc.exists && slot.exists && slot.version == doc.version;
    slot.exists = doc.exists;
    slot.data = std::move(doc.data);
    slot.version = doc.version;
    slot.asOf = std::max(doc.version, asOf);
    slot.kept = false;
    countInCache(doc.path, slot);
    if (cacheBytes_ != 0 && !inFile) keepCacheLater(doc.path);
    if (memoryBudget_ < 0 || cacheUsed_ <= memoryBudget_ || cacheUsed_ <= evictRetryAt_) return;
    // Callers read what they stored right after, so it stays; a loop that
    // never yields still stops at twice the budget.
    if (evictNow && cacheUsed_ > 2 * memoryBudget_)
        evictCache(&doc.path);
    else
        evictLater();
}

void LocalCloudDatabase::countInCache(const QString& path, CachedDoc& slot) {
    // Nothing is ever evicted: no sizes or order to keep.
    if (memoryBudget_ < 0) return;
    const size_t shape = slot.exists ? shapeOf(slot.data) : 0;
    // Zero bytes marks a slot that is not in the recent list yet, as a counted one has at least
    // 96. The stored list iterator stays valid while other entries are moved or erased.
    if (slot.bytes == 0) {
        slot.recent = cache_->recent.insert(cache_->recent.end(), path);
    } else {
        touch(slot);
        // Stores 1 to 15 with an unchanged shape keep the old estimate and return here; the 16th
        // walks the document again, and so does any store that changes the shape.
        if (shape == slot.shape && ++slot.stores < kWalkEvery) return;
    }
    const qint64 bytes =
        96 + path.size() * 2 + (slot.exists ? estimateBytes(slot.data) : qint64(0));
    // Only the difference is added: a document that grows from 500 to 620 adds 120 to the total.
    cacheUsed_ += bytes - slot.bytes;
    slot.bytes = bytes;
    slot.shape = shape;
    slot.stores = 0;
}

// Splicing moves the list node without allocating and leaves its iterator valid. A document with
// zero bytes has no node, which is the case for all of them when the memory has no limit.
void LocalCloudDatabase::touch(const CachedDoc& doc) const {
    if (doc.bytes != 0) cache_->recent.splice(cache_->recent.end(), cache_->recent, doc.recent);
}

void LocalCloudDatabase::evictLater() {
    if (evictPosted_) return;
    evictPosted_ = true;
    // After this turn: a query's answer reaches its listener's snapshot first.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            evictPosted_ = false;
            evictCache(nullptr);
        },
        Qt::QueuedConnection);
}

void LocalCloudDatabase::evictCache(const QString* keep) {
    // evictRetryAt_ is zero unless an earlier pass ended above its target. With a budget of 800
    // and 900 still in use after a pass, it becomes 900 + max(200, 225) = 1125, and stores up to
    // that total skip the walk.
    if (memoryBudget_ < 0 || cacheUsed_ <= memoryBudget_ || cacheUsed_ <= evictRetryAt_) return;
    // The file gets what it was to keep before memory lets it go.
    if (!cacheToKeep_.empty()) keepCache();
    // Documents a listener shows stay in memory: a listener redrawn offline reads them from the
    // cache, where an evicted one would look as if it did not exist.
    QSet<QString> held;
    if (keep) held.insert(*keep);
    for (const auto& [id, l] : docListeners_) held.insert(l.path);
    for (const auto& [id, l] : queryListeners_)
        if (l.last)
            for (const auto& d : l.last->docs) held.insert(d.path);
    // Down to below the budget, so that a pass runs once per many stores.
    const qint64 target = memoryBudget_ - memoryBudget_ / 8;
    auto& recent = cache_->recent;
    auto& collections = cache_->collections;
    // Freed on a worker: a pass can let go of thousands of documents.
    auto garbage = std::make_shared<std::vector<CloudMap>>();
    // Counts down from the list's length at the start. Documents that must stay are moved to the
    // end, and without this count a list of nothing else would be walked forever.
    for (size_t left = recent.size(); cacheUsed_ > target && left > 0; --left) {
        const auto it = recent.begin();
        const QString path = *it;
        // A document with queued writes stays because those writes are laid over it; a merge or an
        // update needs the fields below.
        if (held.contains(path) || hasPending(path)) {
            recent.splice(recent.end(), recent, it);
            continue;
        }
        const auto c = collections.find(parentView(path));
        if (c != collections.end()) {
            const auto d = c->second.find(Cache::Key(path));
            if (d != c->second.end()) {
                cacheUsed_ -= d->bytes;
                garbage->push_back(std::move(d->data));
                c->second.erase(d);
            }
            if (c->second.isEmpty()) collections.erase(c);
        }
        recent.erase(it);
    }
    if (!garbage->empty()) freeOnWorker(std::move(garbage));
    // Held documents alone fill the budget: wait for a quarter more before
    // walking them again, so stores stay cheap.
    evictRetryAt_ =
        cacheUsed_ > target ? cacheUsed_ + std::max(memoryBudget_ / 4, cacheUsed_ / 4) : 0;
}

// Notes the path, not the data: keepCache reads the slot when it runs, so a document stored
// several times in one turn is written once, in its last state.
void LocalCloudDatabase::keepCacheLater(const QString& path) {
    cacheToKeep_.push_back(path);
    if (keepPosted_) return;
    keepPosted_ = true;
    // One transaction for everything read in this turn of the loop.
    QMetaObject::invokeMethod(
        context_.get(), [this] { keepCache(); }, Qt::QueuedConnection);
}

void LocalCloudDatabase::keepCache() {
    // Cleared first, since evictCache and the destructor also call this directly. The posted call
    // that comes later then finds an empty list, or new paths to write.
    keepPosted_ = false;
    std::vector<QString> paths = std::exchange(cacheToKeep_, {});
    if (!store_) return;
    std::vector<CloudPendingStore::CachedDocument> docs;
    QSet<QString> seen;
    docs.reserve(paths.size());
    for (const auto& path : paths) {
        if (seen.contains(path)) continue;
        seen.insert(path);
        if (const CachedDoc* c = cached(path))
            docs.push_back({path, c->exists, c->version, c->data});
    }
    if (docs.empty() || !cacheLane_) return;
    // Encoding and SQLite run on the lane; the maps are shared, not copied.
    // Pending writes stay on the loop: they are in the file before their
    // caller hears they are queued, at most after one cache transaction.
    cacheLane_->start([store = store_.get(), docs = std::move(docs), max = cacheBytes_] {
        try {
            store->storeCache(docs, max);
        } catch (const CloudError& e) {
            // The cache in memory still answers; only a restart loses it.
            debugLog(latin("cloud: keeping read documents in the file failed (%1)")
                         .arg(latin(cloudErrorCodeName(e.errorCode()))));
        }
    });
}

// Forgets the documents read, not the client's own writes: queue_ stays, and its writes still show
// in views and are still sent. Paths waiting for the file are dropped too, or keepCacheLater's
// posted call would go through them after the clearing.
void LocalCloudDatabase::dropCache() {
    cache_->collections.clear();
    cache_->recent.clear();
    cacheUsed_ = 0;
    evictRetryAt_ = 0;
    cacheToKeep_.clear();
    if (store_) {
        auto clear = [store = store_.get()] {
            try {
                store->clearCache();
            } catch (const CloudError& e) {
                debugLog(latin("cloud: clearing the kept documents failed (%1)")
                             .arg(latin(cloudErrorCodeName(e.errorCode()))));
            }
        };
        // After the documents already on their way to the file.
        if (cacheLane_)
            cacheLane_->start(std::move(clear));
        else
            clear();
    }
    markAll(true);
    scheduleRefresh();
}

// Adds the collection and an empty slot when they are not there. The reference is good only until
// the next insert into or erase from that collection, since a QHash may move its entries.
LocalCloudDatabase::CachedDoc& LocalCloudDatabase::cacheSlot(const QString& path) {
    const QStringView parent = parentView(path);
    auto& collections = cache_->collections;
    auto c = collections.find(parent);
    if (c == collections.end())
        c = collections.emplace(parent.toString(), Cache::Collection()).first;
    return c->second[Cache::Key(path)];
}

// Null means nothing is known about the path. A slot with exists false is knowledge too: the
// server answered that there is no such document. The pointer has the same short life as
// cacheSlot's reference.
const LocalCloudDatabase::CachedDoc* LocalCloudDatabase::cached(const QString& path) const {
    const auto c = cache_->collections.find(parentView(path));
    if (c == cache_->collections.end()) return nullptr;
    const auto d = c->second.constFind(Cache::Key(path));
    return d == c->second.cend() ? nullptr : &d.value();
}

// Counts the queued writes per path, so a batch that writes one path twice counts 2 for it. It is
// built on first use from the whole queue; after that enqueue and finishHead must change it
// together with queue_.
const QHash<QString, int>& LocalCloudDatabase::pendingIndex() const {
    if (!pendingIndex_) {
        pendingIndex_.emplace();
        for (const auto& p : queue_)
            for (const auto& w : p.writes) ++(*pendingIndex_)[w.path];
    }
    return *pendingIndex_;
}

std::optional<CloudMap> LocalCloudDatabase::overlay(const QString& path,
                                                    std::optional<CloudMap> doc) const {
    if (!hasPending(path)) return doc;
    // Pending server timestamps show as null until the server sets them.
    const CloudValue estimate;
    // Applied in queue order, each write on the result of the one before: a Set followed by a
    // Delete of the same path ends with no document, and the other way round with the new one.
    for (const auto& p : queue_)
        for (const auto& w : p.writes)
            if (w.path == path) LocalCloudBackend::applyWrite(doc, w, estimate);
    return doc;
}

// The one place where a single document's cached copy and the queued writes come together. With
// neither, the result is a snapshot of a document that does not exist, so callers that must tell
// unknown from absent go through cacheSnapshot.
CloudDocumentSnapshot LocalCloudDatabase::viewSnapshot(const QString& path, bool fromCache) const {
    std::optional<CloudMap> base;
    if (const CachedDoc* c = cached(path)) {
        touch(*c);
        if (c->exists) base = c->data;
    }
    return makeSnapshot(path, overlay(path, std::move(base)), fromCache, hasPending(path));
}

CloudDocumentSnapshot LocalCloudDatabase::cacheSnapshot(const QString& path,
                                                        bool offlineDefault) const {
    if (!cached(path) && !hasPending(path)) {
        if (offlineDefault) throw offlineError(latin("get document"));
        throw CloudError(
            CloudErrorCode::Unavailable,
            latin("Failed to get document from cache: \"%1\" is not in the local cache.")
                .arg(path));
    }
    return viewSnapshot(path, true);
}

// Finds direct children only: for "rooms" it gives "rooms/a" but not "rooms/a/items/b". The order
// is that of a hash table, so callers must not rely on it.
QStringList LocalCloudDatabase::pendingPathsIn(const QString& collection) const {
    QStringList out;
    if (queue_.empty()) return out;
    const QHash<QString, int>& index = pendingIndex();
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        if (parentView(it.key()) == collection) out << it.key();
    return out;
}

// Asks the server, stores the answer in the cache and makes the result agree with the queued
// writes. Errors are passed on, and the caller decides whether one means offline.
QCoro::Task<CloudQuerySnapshot> LocalCloudDatabase::serverQuery(CloudQueryShape query) {
    const AliveToken::Weak alive = alive_.weak();
    auto results = co_await server_->query(query);
    if (!alive) throw cancelledError();
    // Evicted after this turn, once a listener holds the answer.
    for (const auto& doc : results) storeInCache(doc, 0, false);
    QStringList pending = pendingPathsIn(query.collectionPath);
    CloudQuerySnapshot snap;
    // Without queued writes in the collection the server's own selection and order stand, and the
    // documents can be moved out of the answer.
    if (pending.isEmpty()) {
        snap.docs.reserve(results.size());
        for (auto& doc : results)
            snap.docs.push_back(makeSnapshot(doc.path, std::move(doc.data), false, false));
        co_return snap;
    }
    // Own pending writes count as done: evaluate again over server results
    // and the documents those writes touch.
    QStringList missing;
    // A queued write can make a document match that the server left out. If the query wants open
    // items and a queued update opens a closed one, the server does not return it; its stored
    // state is fetched here so that the update has its other fields to work on.
    for (const auto& path : pending)
        if (std::none_of(results.begin(), results.end(),
                         [&](const auto& r) { return r.path == path; }))
            missing << path;
    for (const auto& path : missing) {
        CloudServerDocument server = co_await server_->get(path);
        if (!alive) throw cancelledError();
        storeInCache(server, 0, false);
        results.push_back(std::move(server));
    }
    std::vector<std::pair<QString, std::optional<CloudMap>>> docs;
    for (auto& doc : results) {
        std::optional<CloudMap> base;
        if (doc.exists) base = std::move(doc.data);
        docs.emplace_back(doc.path, overlay(doc.path, std::move(base)));
    }
    std::vector<cloud_query::Candidate> candidates;
    // Maps a candidate back to its place in docs, as documents that do not exist are left out.
    // With A, a deleted document and C, slot holds 0 and 2, and an answer of 1 from evaluate means
    // docs[2], C. The candidates point into docs, so docs must not grow from here on.
    std::vector<size_t> slot;
    for (size_t i = 0; i < docs.size(); ++i)
        if (docs[i].second) {
            candidates.push_back(
                cloud_query::Candidate{cloud_path::lastSegment(docs[i].first), &*docs[i].second});
            slot.push_back(i);
        }
    for (const size_t i : cloud_query::evaluate(query, candidates)) {
        const auto& [path, data] = docs[slot[i]];
        const bool p = hasPending(path);
        snap.hasPendingWrites = snap.hasPendingWrites || p;
        snap.docs.push_back(makeSnapshot(path, data, false, p));
    }
    co_return snap;
}

// Evaluates the query over what this client happens to know of the collection, so the result can
// lack documents it has never read or has evicted. It does not wait, so the cache cannot change
// under the loop.
CloudQuerySnapshot LocalCloudDatabase::cacheQuery(const CloudQueryShape& query) const {
    std::vector<std::pair<QString, std::optional<CloudMap>>> docs;
    if (const auto c = cache_->collections.find(QStringView(query.collectionPath));
        c != cache_->collections.end())
        for (auto it = c->second.cbegin(); it != c->second.cend(); ++it) {
            std::optional<CloudMap> base;
            if (it->exists) base = it->data;
            docs.emplace_back(it.key().path, overlay(it.key().path, std::move(base)));
        }
    // Documents known only through a queued write, such as one created while offline, have no slot
    // to be found by and are added here.
    for (const auto& path : pendingPathsIn(query.collectionPath))
        if (!cached(path)) docs.emplace_back(path, overlay(path, std::nullopt));
    std::vector<cloud_query::Candidate> candidates;
    std::vector<size_t> slot;
    for (size_t i = 0; i < docs.size(); ++i)
        if (docs[i].second) {
            candidates.push_back(
                cloud_query::Candidate{cloud_path::lastSegment(docs[i].first), &*docs[i].second});
            slot.push_back(i);
        }
    CloudQuerySnapshot snap;
    snap.fromCache = true;
    for (const size_t i : cloud_query::evaluate(query, candidates)) {
        const auto& [path, data] = docs[slot[i]];
        // Only documents in the answer count as read; those merely looked at keep their place in
        // the eviction order.
        if (const CachedDoc* c = cached(path)) touch(*c);
        const bool p = hasPending(path);
        snap.hasPendingWrites = snap.hasPendingWrites || p;
        snap.docs.push_back(makeSnapshot(path, data, true, p));
    }
    return snap;
}

// ---- writes ---------------------------------------------------------------------------

QCoro::Task<void> LocalCloudDatabase::write(CloudWrite w) {
    const CloudOp op = opOf(w.kind);
    std::vector<CloudWrite> writes;
    writes.push_back(std::move(w));
    return enqueue(std::move(writes), op);
}

// The limit is tested before anything is queued. An empty batch is done at once and takes no
// sequence.
QCoro::Task<void> LocalCloudDatabase::commitBatch(std::vector<CloudWrite> writes) {
    if (writes.size() > size_t(CloudWriteBatch::kMaxWrites))
        throw CloudError(CloudErrorCode::InvalidArgument,
                         latin("A batch holds at most %1 writes, not %2")
                             .arg(CloudWriteBatch::kMaxWrites)
                             .arg(writes.size()));
    if (writes.empty()) co_return;
    co_await enqueue(std::move(writes), CloudOp::Batch);
}

// The whole list is validated before the first lasting step, so a bad write in a batch leaves
// nothing in the file or the queue. The returned task ends with the server's verdict on the write
// and therefore stays open while the client is offline.
QCoro::Task<void> LocalCloudDatabase::enqueue(std::vector<CloudWrite> writes, CloudOp op) {
    for (const auto& w : writes) LocalCloudBackend::validateWrite(w);
    Completer<void> done;
    // Kept on the device first: a write the server never saw survives a restart.
    const quint64 sequence = store_ ? store_->add(int(op), writes) : nextSequence_++;
    // An index that has not been built is left alone; it will count these writes from the queue
    // when first asked for.
    if (pendingIndex_)
        for (const auto& w : writes) ++(*pendingIndex_)[w.path];
    // Must come before the move into the queue, because it reads the paths from writes.
    markWrites(writes);
    queue_.push_back(PendingWrite{nextWrite_++, sequence, std::move(writes), op, done});
    // Local views change here, before the server has heard of the write.
    scheduleRefresh();
    kickFlush();
    co_await done;
}

// One loop at a time: two would both send the head of the queue, and the writes' order would be
// lost.
void LocalCloudDatabase::kickFlush() {
    if (flushing_ || offlineNow() || queue_.empty()) return;
    flushing_ = true;
    detach(flushLoop(), QStringLiteral("cloud write"));
}

// Sends the head of the queue and waits for its verdict before taking the next, so the server sees
// writes in the order they were made. A transport failure ends the loop with the head still in
// place; reconnect starts it again.
QCoro::Task<void> LocalCloudDatabase::flushLoop() {
    const AliveToken::Weak alive = alive_.weak();
    while (!offlineNow() && !queue_.empty()) {
        const quint64 id = queue_.front().id;
        std::optional<CloudError> failure;
        if (!faults_.empty()) {
            try {
                co_await applyFaults(queue_.front().op, pathsOf(queue_.front().writes));
            } catch (const CloudError& e) {
                // An injected error counts as a verdict whatever its code: even Unavailable ends
                // this write instead of keeping it for later.
                failure = e;
            }
        }
        if (!alive) co_return;
        if (!failure && offlineNow()) break;  // stays pending until the client is back online
        if (!failure) {
            // The writes are copied, since the queue needs them for views and for sending them
            // again. The empty last member means that no read versions are checked, so a plain
            // write does not conflict with other clients.
            CloudCommitRequest request{
                clientId_, queue_.front().sequence, queue_.front().writes, {}};
            std::optional<CloudCommitResult> result;
            bool lost = false;
            try {
                result = co_await server_->commit(std::move(request));
            } catch (const CloudError& e) {
                if (isTransport(e))
                    lost = true;
                else
                    failure = e;
            }
            if (!alive) co_return;
            if (lost) {
                // Sent again, with the same sequence, once the server answers.
                serverLost();
                break;
            }
            if (result) {
                seenHead_ = std::max(seenHead_, result->version);
                // The cache takes the result while the write is still queued. If finishHead ran
                // first, a view built in between would fall back to the state before the write.
                for (auto& doc : result->written) storeInCache(std::move(doc), result->version);
                if (result->alreadyApplied) {
                    co_await refetch(pathsOf(queue_.front().writes));
                    if (!alive) co_return;
                }
            }
        }
        finishHead(id, failure);
        if (!alive) co_return;
    }
    flushing_ = false;
}

// The id guards against ending a different write than the one that was sent. The order matters:
// the file first, then the index, the marks and the queue, and the waiting writer last.
void LocalCloudDatabase::finishHead(quint64 id, const std::optional<CloudError>& failure) {
    if (queue_.empty() || queue_.front().id != id) return;
    // Kept apart from the entry, which is destroyed before the writer is resumed.
    Completer<void> done = queue_.front().done;
    if (store_) {
        try {
            store_->remove(queue_.front().sequence);
        } catch (const CloudError& e) {
            // Sent again after a restart; the server applies it once.
            debugLog(latin("cloud: a sent write stays in the pending file (%1)")
                         .arg(latin(cloudErrorCodeName(e.errorCode()))));
        }
    }
    if (pendingIndex_ && queue_.size() == 1) {
        pendingIndex_.reset();
    } else if (pendingIndex_) {
        // A path leaves the index when its last queued write is done: of two writes to one path,
        // the first lowers its count to 1 and the second removes it.
        for (const auto& w : queue_.front().writes)
            if (auto it = pendingIndex_->find(w.path); it != pendingIndex_->end() && --*it <= 0)
                pendingIndex_->erase(it);
    }
    // Reads the paths, so it comes before the pop. It is needed after a refusal as well: the views
    // then lose the refused change and go back to the server's copy.
    markWrites(queue_.front().writes);
    queue_.pop_front();
    scheduleRefresh();
    // Resumes the writer, which may do anything, even destroy this client.
    if (failure)
        done.completeError(*failure);
    else
        done.complete();
}

// Going offline redraws all listeners from the cache, and coming back rereads those whose last
// view was from it. If the server is also down, the online listeners are not told here but by
// reconnect.
void LocalCloudDatabase::setOffline(bool offline) {
    if (offline_ == offline) return;
    offline_ = offline;
    if (offline)
        markAll(false);
    else
        markCachedViews();
    scheduleRefresh();
    if (!offline)
        QMetaObject::invokeMethod(
            context_.get(), [this] { kickFlush(); }, Qt::QueuedConnection);
    if (!offline && !serverDown_) tellOnline();
}

// ---- transactions ------------------------------------------------------------------------

QCoro::Task<void> LocalCloudDatabase::runTransactionBody(CloudTransactionBody body,
                                                         CloudTransactionOptions options) {
    if (options.maxAttempts < 1 || options.timeoutMs <= 0)
        throw CloudError(CloudErrorCode::InvalidArgument,
                         latin("A transaction needs at least one attempt and a positive time-out"));
    auto state = std::make_shared<TransactionState>();
    SharedTask<void> loop(transactionLoop(std::move(body), options.maxAttempts, state));
    // A loop that finished without waiting needs no timer; awaiting it passes on its result or its
    // error.
    if (loop.isDone()) {
        co_await loop;
        co_return;
    }
    Completer<void> result;
    // The callbacks below can run after the client is gone, so they hold this pointer and the
    // shared state instead of this.
    Timers* timers = timers_;
    const qint64 ms = options.timeoutMs;
    const TimerId timer = timers->singleShot(ms, [result, state, ms]() mutable {
        // Set before the caller is told. The loop tests it before a commit is sent; one already on
        // its way is not called back, so a caller that gets this error cannot conclude that
        // nothing was written.
        state->expired = true;
        result.completeError(
            CloudError(CloudErrorCode::DeadlineExceeded,
                       latin("The transaction did not finish within %1 ms").arg(ms)));
    });
    loop.onDone([result, loop, timer, timers] {
        if (!result.isCompleted()) timers->cancel(timer);
        forward(result, loop);
    });
    co_await result;
}

QCoro::Task<void> LocalCloudDatabase::transactionLoop(CloudTransactionBody body, int maxAttempts,
                                                      std::shared_ptr<TransactionState> state) {
    const AliveToken::Weak alive = alive_.weak();
    for (int attempt = 1;; ++attempt) {
        if (offlineNow()) throw offlineError(latin("run a transaction"));
        // A new object for each attempt, so that a repeated body reads everything again and starts
        // without the earlier writes. The body can therefore run several times, and its effects
        // outside the transaction can repeat.
        Transaction tx(this, state);
        co_await body(tx);
        if (!alive) throw cancelledError();
        if (state->expired) co_return;  // the caller has its time-out; commit nothing
        const QStringList touched = tx.touched();
        co_await applyFaults(CloudOp::Transaction, touched);
        if (!alive) throw cancelledError();
        if (state->expired) co_return;
        if (offlineNow()) throw offlineError(latin("commit a transaction"));
        // An injected conflict skips the commit and uses up an attempt, just as a real one does.
        if (!takeContention(touched)) {
            // One sequence per attempt, taken outside the send loop. Resending with the same
            // number lets the server recognise a commit whose answer was lost; a new attempt has
            // other reads and writes and needs a number of its own.
            const CloudCommitRequest request{clientId_, takeSequence(), tx.writes(), tx.versions()};
            std::optional<CloudCommitResult> result;
            bool conflict = false;
            for (int send = 0;; ++send) {
                bool lost = false;
                try {
                    result = co_await server_->commit(request);
                } catch (const CloudError& e) {
                    // Aborted is the server's word for a read version that no longer holds. It
                    // leads to another attempt, while other refusals end the transaction.
                    if (e.is(CloudErrorCode::Aborted))
                        conflict = true;
                    else if (isTransport(e))
                        lost = true;
                    else
                        throw;
                }
                if (!alive) throw cancelledError();
                if (!lost) break;
                // The first send is number 0, so a commit goes out at most kCloudCommitResends + 1
                // times. The waits between sends are 1, 2, 4 and so on times kCloudCommitResendMs.
                if (send >= kCloudCommitResends || state->expired) {
                    serverLost();
                    throw offlineError(latin("commit a transaction"));
                }
                // The answer may be lost, not the commit: the same sequence again.
                co_await delay(*timers_, kCloudCommitResendMs << send);
                if (!alive) throw cancelledError();
            }
            if (!conflict && result) {
                seenHead_ = std::max(seenHead_, result->version);
                for (auto& doc : result->written) storeInCache(std::move(doc), result->version);
                const QStringList written = pathsOf(tx.writes());
                if (result->alreadyApplied) {
                    co_await refetch(written);
                    if (!alive) throw cancelledError();
                }
                // Shows the change to this client's own listeners from the cache, which holds the
                // written documents by now.
                markPaths(written);
                scheduleRefresh();
                co_return;
            }
        }
        // Reached only after a conflict. With three attempts, conflicts in the first two start the
        // body again without a pause, and the third throws.
        if (attempt >= maxAttempts)
            throw CloudError(
                CloudErrorCode::Aborted,
                latin("The transaction gave up after %1 attempts: documents it read kept "
                      "changing")
                    .arg(maxAttempts));
    }
}

// ---- faults ------------------------------------------------------------------------------------

quint64 LocalCloudDatabase::addFault(CloudFault fault) {
    const quint64 id = nextFault_++;
    // Rules keep the order they were added in, and the first match wins wherever a single one is
    // wanted.
    faults_.push_back(FaultRule{id, std::move(fault)});
    return id;
}

void LocalCloudDatabase::removeFault(quint64 id) {
    const auto it = std::find_if(faults_.begin(), faults_.end(),
                                 [&](const FaultRule& r) { return r.id == id; });
    if (it == faults_.end()) return;
    const bool hang = it->fault.kind == CloudFault::Kind::Hang;
    faults_.erase(it);
    if (hang) releaseHangs();
}

void LocalCloudDatabase::clearFaults() {
    faults_.clear();
    releaseHangs();
}

void LocalCloudDatabase::releaseHangs() {
    // Hung calls share one gate, so opening it frees them all, whichever rule held them. The new
    // gate is in place before the old one opens, because a resumed call may run into another hang
    // at once and must wait at the new one.
    Completer<void> gate = std::exchange(hangGate_, Completer<void>());
    gate.complete();
}

quint64 LocalCloudDatabase::injectLatency(const QString& path, CloudOps ops, qint64 ms) {
    CloudFault f;
    f.kind = CloudFault::Kind::Latency;
    f.path = path;
    f.ops = ops;
    f.latencyMs = ms;
    return addFault(f);
}

quint64 LocalCloudDatabase::injectHang(const QString& path, CloudOps ops) {
    CloudFault f;
    f.kind = CloudFault::Kind::Hang;
    f.path = path;
    f.ops = ops;
    return addFault(f);
}

quint64 LocalCloudDatabase::injectError(const QString& path, CloudOps ops, CloudErrorCode code,
                                        int times, const QString& message) {
    CloudFault f;
    f.kind = CloudFault::Kind::Error;
    f.path = path;
    f.ops = ops;
    f.code = code;
    f.times = times;
    f.message = message;
    return addFault(f);
}

quint64 LocalCloudDatabase::injectContention(const QString& path, int times) {
    CloudFault f;
    f.kind = CloudFault::Kind::Contention;
    f.path = path;
    f.ops = CloudOp::Transaction;
    f.times = times;
    return addFault(f);
}

quint64 LocalCloudDatabase::denyPermission(const QString& path, CloudOps ops) {
    // A count of -1 is never counted down, so the denial lasts until the rule is removed.
    return injectError(path, ops, CloudErrorCode::PermissionDenied, -1);
}

// Collects in one pass what the matching rules ask for, then acts on it: wait at the gate, wait
// for the longest latency, then throw the first error. Rules are used up before the first wait, so
// no iterator into faults_ is held while others may change the list.
QCoro::Task<void> LocalCloudDatabase::applyFaults(CloudOp op, QStringList paths) {
    qint64 latency = 0;
    bool hang = false;
    std::optional<CloudError> error;
    for (auto it = faults_.begin(); it != faults_.end();) {
        CloudFault& f = it->fault;
        if (f.kind == CloudFault::Kind::Contention || !f.ops.has(op) || !anyMatch(f.path, paths)) {
            ++it;
            continue;
        }
        bool used = true;
        switch (f.kind) {
            case CloudFault::Kind::Latency:
                latency = std::max(latency, f.latencyMs);
                break;
            case CloudFault::Kind::Hang:
                hang = true;
                break;
            case CloudFault::Kind::Error:
                // A second matching error is not used up by this call; its count is kept for a
                // later one.
                if (error)
                    used = false;
                else
                    error = CloudError(f.code,
                                       f.message.isEmpty() ? standardMessage(f.code) : f.message);
                break;
            case CloudFault::Kind::Contention:
                break;
        }
        // With times 2 the first use lowers it to 1 and the second to 0, which removes the rule. A
        // value of zero or below is left as it is, and the rule stays.
        if (used && f.times > 0 && --f.times == 0)
            it = faults_.erase(it);
        else
            ++it;
    }
    if (!hang && latency <= 0 && !error) co_return;
    const AliveToken::Weak alive = alive_.weak();
    if (hang) {
        const Completer<void> gate = hangGate_;
        co_await gate;
        if (!alive) throw cancelledError();
    }
    if (latency > 0) {
        co_await delay(*timers_, latency);
        if (!alive) throw cancelledError();
    }
    if (error) throw *error;
}

// Tells whether the commit should act as if it had met a conflict, and uses up one count of the
// first matching rule. It returns right after the erase, which invalidates the iterator.
bool LocalCloudDatabase::takeContention(const QStringList& paths) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        CloudFault& f = it->fault;
        if (f.kind != CloudFault::Kind::Contention || !anyMatch(f.path, paths)) continue;
        if (f.times > 0 && --f.times == 0) faults_.erase(it);
        return true;
    }
    return false;
}

// Asked once, when a listener is added. The reads a refresh makes go straight to the server and do
// not pass through the fault rules.
std::optional<CloudError> LocalCloudDatabase::takeListenError(const QString& path) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        CloudFault& f = it->fault;
        if (f.kind != CloudFault::Kind::Error || !f.ops.has(CloudOp::Listen) ||
            !segmentsMatch(f.path, path))
            continue;
        // Built before the erase below, which destroys the rule that f refers to.
        CloudError e(f.code, f.message.isEmpty() ? standardMessage(f.code) : f.message);
        if (f.times > 0 && --f.times == 0) faults_.erase(it);
        return e;
    }
    return std::nullopt;
}

// ---- listeners ---------------------------------------------------------------------------------

CloudListenerRegistration LocalCloudDatabase::registration(quint64 id) {
    // Document and query listeners take their ids from one counter, so of the two erases at most
    // one finds something. The token makes a registration that outlives the client do nothing.
    const AliveToken::Weak alive = alive_.weak();
    return CloudListenerRegistration([alive, this, id] {
        if (!alive) return;
        docListeners_.erase(id);
        queryListeners_.erase(id);
        // What it held may go now.
        evictRetryAt_ = 0;
    });
}

// Posted, so the caller of listenDocument or listenQuery has its registration before the error
// arrives. The listener is looked up when the call runs; one removed in the meantime hears
// nothing.
void LocalCloudDatabase::postError(quint64 id, const CloudError& error) {
    QMetaObject::invokeMethod(
        context_.get(),
        [this, id, error] {
            CloudErrorListener onError;
            if (auto d = docListeners_.find(id); d != docListeners_.end())
                onError = d->second.onError;
            if (auto q = queryListeners_.find(id); q != queryListeners_.end())
                onError = q->second.onError;
            if (onError) onError(error);
        },
        Qt::QueuedConnection);
}

CloudListenerRegistration LocalCloudDatabase::listenDocument(const QString& path,
                                                             CloudDocumentListener onSnapshot,
                                                             CloudErrorListener onError) {
    cloud_path::requireDocument(path);
    const quint64 id = nextListener_++;
    DocListener l{path, std::move(onSnapshot), std::move(onError), std::nullopt, false};
    const auto error = takeListenError(path);
    // A failed listener stays registered until its owner removes it, but refreshOnce passes over
    // it, so after the error it gets no snapshots.
    l.failed = error.has_value();
    docListeners_.emplace(id, std::move(l));
    if (error)
        postError(id, *error);
    else
        scheduleRefresh();
    return registration(id);
}

CloudListenerRegistration LocalCloudDatabase::listenQuery(const CloudQueryShape& query,
                                                          CloudQueryListener onSnapshot,
                                                          CloudErrorListener onError) {
    cloud_query::validate(query);
    const quint64 id = nextListener_++;
    QueryListener l{query, std::move(onSnapshot), std::move(onError), std::nullopt, false};
    const auto error = takeListenError(query.collectionPath);
    l.failed = error.has_value();
    queryListeners_.emplace(id, std::move(l));
    if (error)
        postError(id, *error);
    else
        scheduleRefresh();
    return registration(id);
}

void LocalCloudDatabase::scheduleRefresh() {
    // With a refresh already posted, further changes in this turn join it. Without listeners
    // nothing is posted, and adding one schedules its own refresh.
    if (refreshPosted_ || (docListeners_.empty() && queryListeners_.empty())) return;
    refreshPosted_ = true;
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            refreshPosted_ = false;
            // One refresh at a time; a change meanwhile runs it once more.
            if (refreshing_) {
                // The running refresh may have passed the changed listener already, so it goes
                // round once more instead of a second one running beside it.
                refreshAgain_ = true;
                return;
            }
            detach(refreshListeners(), latin("cloud listeners"));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> LocalCloudDatabase::refreshListeners() {
    const AliveToken::Weak alive = alive_.weak();
    refreshing_ = true;
    do {
        refreshAgain_ = false;
        try {
            co_await refreshOnce();
        } catch (...) {
            // Without this a failure would leave the flag set, and every later refresh would only
            // ask for a repeat that nobody runs.
            if (alive) refreshing_ = false;
            throw;
        }
        if (!alive) co_return;
    } while (refreshAgain_);
    refreshing_ = false;
}

void LocalCloudDatabase::markPaths(const QStringList& paths) {
    if (paths.isEmpty() || (docListeners_.empty() && queryListeners_.empty())) return;
    // The sets hold views into the caller's paths and live only for this call. A change to
    // "rooms/a" marks document listeners on "rooms/a" and query listeners on "rooms".
    QSet<QStringView> docs, collections;
    for (const auto& path : paths) {
        docs.insert(path);
        collections.insert(parentView(path));
    }
    markSets(docs, collections);
}

void LocalCloudDatabase::markWrites(const std::vector<CloudWrite>& writes) {
    if (writes.empty() || (docListeners_.empty() && queryListeners_.empty())) return;
    QSet<QStringView> docs, collections;
    for (const auto& w : writes) {
        docs.insert(w.path);
        collections.insert(parentView(w.path));
    }
    markSets(docs, collections);
}

void LocalCloudDatabase::markSets(const QSet<QStringView>& docs,
                                  const QSet<QStringView>& collections) {
    // Own writes: the cache and the overlay hold the change already.
    for (auto& [id, l] : docListeners_)
        if (docs.contains(l.path)) l.dirty = true;
    for (auto& [id, l] : queryListeners_)
        if (collections.contains(l.query.collectionPath)) l.dirty = true;
}

void LocalCloudDatabase::markAll(bool server) {
    for (auto& [id, l] : docListeners_) {
        l.dirty = true;
        // Adds a wish for a server read and does not take back one that is still open. Query
        // listeners have no such flag, as they ask the server whenever the client is online.
        l.needsServer = l.needsServer || server;
    }
    for (auto& [id, l] : queryListeners_) l.dirty = true;
}

void LocalCloudDatabase::markCachedViews() {
    // Back online: what was shown from the cache is read from the server.
    for (auto& [id, l] : docListeners_)
        if (!l.last || l.last->fromCache) {
            l.dirty = true;
            l.needsServer = true;
        }
    for (auto& [id, l] : queryListeners_)
        if (!l.last || l.last->fromCache) l.dirty = true;
}

// Finds out which listeners the commits since the last read concern, and marks them. It asks
// nothing when no commit later than feedVersion_ has been heard of, so most local refreshes cost
// no call. After a lost connection feedVersion_ stays, and the next read goes on from there.
QCoro::Task<void> LocalCloudDatabase::readChangeFeed() {
    if (feedKnown_ && seenHead_ <= feedVersion_) co_return;
    const AliveToken::Weak alive = alive_.weak();
    const bool known = feedKnown_;
    // Not known yet: from the latest commit heard of; listeners read anyway.
    const quint64 from = known ? feedVersion_ : seenHead_;
    std::optional<CloudChanges> feed;
    std::optional<CloudError> failure;
    try {
        feed = co_await server_->changesSince(from);
    } catch (const CloudError& e) {
        failure = e;
    }
    if (!alive) co_return;
    if (failure) {
        if (isTransport(*failure)) {
            serverLost();
            co_return;
        }
        debugLog(latin("cloud: the change feed failed (%1); listeners read everything again")
                     .arg(latin(cloudErrorCodeName(failure->errorCode()))));
        // The position is given up, so the next read starts from seenHead_ and has every listener
        // read again.
        feedKnown_ = false;
        markAll(true);
        co_return;
    }
    seenHead_ = std::max(seenHead_, feed->headVersion);
    if (!known || feed->pruned) {
        // Nothing says what changed meanwhile: every listener reads again.
        markAll(true);
    } else if (!feed->changes.empty()) {
        std::unordered_map<QString, quint64> docs;
        QSet<QString> collections;
        for (const auto& c : feed->changes) {
            // A document can appear several times; its latest version counts, so changes at 5 and
            // 9 leave 9.
            quint64& v = docs[c.path];
            v = std::max(v, c.version);
            collections.insert(cloud_path::parentOf(c.path));
        }
        for (auto& [id, l] : docListeners_) {
            const auto it = docs.find(l.path);
            if (it == docs.end()) continue;
            l.dirty = true;
            // The cache may know it already (the client's own commit).
            const CachedDoc* c = cached(l.path);
            // A copy known to be current up to the change or beyond needs no read, only a new look
            // at the cache. A document not in the cache has to be fetched.
            if (!c || c->asOf < it->second) l.needsServer = true;
        }
        for (auto& [id, l] : queryListeners_)
            if (collections.contains(l.query.collectionPath)) l.dirty = true;
    }
    // Moved on only after the marks are set, since the changes up to here will not be reported
    // again.
    feedVersion_ = std::max(feedVersion_, feed->headVersion);
    feedKnown_ = true;
}

// Reads the feed first, because it sets the marks the rest works on, then serves document
// listeners and after them query listeners. A listener is called only when its snapshot differs
// from the last one it got.
QCoro::Task<void> LocalCloudDatabase::refreshOnce() {
    const AliveToken::Weak alive = alive_.weak();
    if (!offlineNow()) {
        co_await readChangeFeed();
        if (!alive) co_return;
    }
    // Ids are collected up front, as a callback or a wait can add and remove listeners and would
    // spoil an iteration over the map.
    std::vector<quint64> ids;
    for (const auto& [id, l] : docListeners_)
        if (l.dirty && !l.failed) ids.push_back(id);
    for (const quint64 id : ids) {
        auto it = docListeners_.find(id);
        if (it == docListeners_.end() || it->second.failed) continue;
        // Cleared before the read, so that a change arriving during it marks the listener again
        // and is not lost.
        it->second.dirty = false;
        const QString path = it->second.path;
        std::optional<CloudError> refused;
        if (!offlineNow() && it->second.needsServer) {
            it->second.needsServer = false;
            std::optional<CloudServerDocument> doc;
            try {
                doc = co_await server_->get(path);
            } catch (const CloudError& e) {
                if (!isTransport(e)) refused = e;
            }
            if (!alive) co_return;
            if (doc)
                storeInCache(std::move(*doc));
            else if (!refused)
                serverLost();
        }
        // Looked up again: the listener may have been removed during the wait, which would leave
        // the old iterator dangling.
        it = docListeners_.find(id);
        if (it == docListeners_.end()) continue;
        if (refused) {
            it->second.failed = true;
            postError(id, *refused);
            continue;
        }
        CloudDocumentSnapshot snap = viewSnapshot(path, offlineNow());
        if (it->second.last && *it->second.last == snap) continue;
        it->second.last = snap;
        // Copied along with the snapshot, as the callback may remove its own listener. It may also
        // end the client, hence the test after it.
        const CloudDocumentListener cb = it->second.onSnapshot;
        if (cb) cb(snap);
        if (!alive) co_return;
    }
    ids.clear();
    // Collected only now, so queries that became dirty while the documents were being read are
    // served in this round.
    for (const auto& [id, l] : queryListeners_)
        if (l.dirty && !l.failed) ids.push_back(id);
    for (const quint64 id : ids) {
        auto it = queryListeners_.find(id);
        if (it == queryListeners_.end() || it->second.failed) continue;
        it->second.dirty = false;
        const CloudQueryShape query = it->second.query;
        std::optional<CloudQuerySnapshot> server;
        std::optional<CloudError> refused;
        if (!offlineNow()) {
            try {
                server = co_await serverQuery(query);
            } catch (const CloudError& e) {
                if (!isTransport(e)) refused = e;
            }
            if (!alive) co_return;
            if (!server && !refused) serverLost();
        }
        it = queryListeners_.find(id);
        if (it == queryListeners_.end()) continue;
        if (refused) {
            it->second.failed = true;
            postError(id, *refused);
            continue;
        }
        // Without a server answer, because the client is offline or the server was just lost, the
        // listener gets what the cache can give.
        CloudQuerySnapshot snap = server ? std::move(*server) : cacheQuery(query);
        if (it->second.last && *it->second.last == snap) continue;
        // Besides the comparison, this snapshot keeps its documents from being evicted, as
        // evictCache holds whatever a query listener last showed.
        it->second.last = snap;
        const CloudQueryListener cb = it->second.onSnapshot;
        if (cb) cb(snap);
        if (!alive) co_return;
    }
}

}  // namespace korvanta::platform
