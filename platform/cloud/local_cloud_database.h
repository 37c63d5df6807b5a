#pragma once
// The cloud client core: the CloudDatabase of one engine over a CloudServer
// (the in-process server on a LocalCloudBackend that other clients may
// share, or a network server). Each client keeps its own local cache (what
// it last read or listened to, plus its own pending writes, in the order
// they were made, optionally kept in a file across a restart), its own
// offline switch and its own injected faults. A server that does not answer
// ("unavailable", "deadline-exceeded") puts the client offline until a
// retry with back-off reaches it again. Each commit carries the client's id
// and a sequence, so a commit sent again is applied once. All waiting goes
// through the engine's Timers, so tests run on virtual time.
//
// Faults, for tests: a rule matches operations of the given kinds on paths
// that begin with the given segments ("*" matches any one segment, "" every
// path), for a number of operations or until removed:
// - Latency: the operation reaches the server that much later;
// - Hang: the operation waits until the rule is removed or releaseHangs();
//   reads do not fall back to the cache (the client thinks it is online);
// - Error: the operation fails with the code (scripted errors are used up
//   in the order they were added); denyPermission is an error rule with
//   "permission-denied" that lasts until removed;
// - Contention: a transaction touching the path finds, at commit, that a
//   document it read has changed, and runs its function again.
// Writes meet their faults when they reach the server (after the client is
// back online); transaction reads meet Get faults and the commit meets
// Transaction faults; listeners meet Error faults when they start.
//
// Destroying a client abandons its pending writes: their tasks never
// complete (kept ones go out with the next client on the same file). The
// Timers and the server must outlive the client.

#include <QHash>
#include <QObject>
#include <QSet>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/cloud_server.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

enum class CloudOp : unsigned {
    Get = 1,
    Query = 2,
    Set = 4,
    Update = 8,
    Delete = 16,
    Batch = 32,
    Transaction = 64,
    Listen = 128,
};

class CloudOps {
public:
    constexpr CloudOps(CloudOp op) : bits_(unsigned(op)) {}
    static constexpr CloudOps all() { return CloudOps(0xffu, 0); }
    static constexpr CloudOps reads() {
        return CloudOps(unsigned(CloudOp::Get) | unsigned(CloudOp::Query), 0);
    }
    static constexpr CloudOps writes() {
        return CloudOps(unsigned(CloudOp::Set) | unsigned(CloudOp::Update) |
                            unsigned(CloudOp::Delete) | unsigned(CloudOp::Batch),
                        0);
    }
    constexpr CloudOps operator|(CloudOps o) const { return CloudOps(bits_ | o.bits_, 0); }
    constexpr bool has(CloudOp op) const { return (bits_ & unsigned(op)) != 0; }

private:
    constexpr CloudOps(unsigned bits, int) : bits_(bits) {}
    unsigned bits_;
};
constexpr CloudOps operator|(CloudOp a, CloudOp b) { return CloudOps(a) | CloudOps(b); }

struct CloudFault {
    enum class Kind { Latency, Hang, Error, Contention };
    Kind kind = Kind::Error;
    QString path;  // leading segments; "*" matches one segment; "" matches all
    CloudOps ops = CloudOps::all();
    qint64 latencyMs = 0;
    CloudErrorCode code = CloudErrorCode::Unavailable;
    QString message;  // empty: a standard text for the code
    int times = -1;   // operations it affects; -1 until removed
};

class CloudPendingStore;
class LocalCloudServer;
class WorkerLane;

inline constexpr qint64 kCloudCacheUnbounded = -1;
inline constexpr qint64 kCloudCacheByServer = -2;
inline constexpr qint64 kCloudMemoryCacheBytes = 64LL * 1024 * 1024;

struct LocalCloudClientOptions {
    // Pending writes kept in this file (created 0600) across a restart; the
    // file also keeps the client's id. Empty: kept in memory only.
    QString pendingFile;
    // Documents read from the server are kept in the pending file too, so
    // Default and Cache reads answer from them after a restart: at most
    // this many bytes (the least recently read go first), kCloudCacheUnbounded
    // for no bound, 0 for none kept.
    qint64 cacheBytes = 0;
    // Documents read are kept in memory up to about this many bytes (an
    // estimate), the least recently read going first; documents with
    // pending writes or held by a listener stay. kCloudCacheUnbounded for
    // no bound. Apart from cacheBytes: an unbounded file is no reason for
    // unbounded memory. kCloudCacheByServer: 64 MiB before a remote server;
    // no bound before the in-process one, which holds every document itself
    // and shares their data with the cache, so a bound would free nothing.
    qint64 memoryCacheBytes = kCloudCacheByServer;
};

// The client's retry of a server that does not answer: the first wait,
// doubled up to the cap.
inline constexpr qint64 kCloudReconnectFirstMs = 500;
inline constexpr qint64 kCloudReconnectMaxMs = 30000;
// A transaction's commit whose answer was lost is sent again this often.
inline constexpr int kCloudCommitResends = 3;
inline constexpr qint64 kCloudCommitResendMs = 250;

class LocalCloudDatabase final : public CloudDatabase {
public:
    // Over the in-process server on backend, answering at once.
    LocalCloudDatabase(std::shared_ptr<LocalCloudBackend> backend, Timers& timers);
    // Throws CloudError when the pending file cannot be opened or read.
    LocalCloudDatabase(std::shared_ptr<CloudServer> server, Timers& timers,
                       LocalCloudClientOptions options = {});
    ~LocalCloudDatabase() override;
    LocalCloudDatabase(const LocalCloudDatabase&) = delete;
    LocalCloudDatabase& operator=(const LocalCloudDatabase&) = delete;

    QCoro::Task<CloudDocumentSnapshot> getDocument(const QString& path,
                                                   CloudGetSource source) override;
    QCoro::Task<CloudQuerySnapshot> getQuery(const CloudQueryShape& query,
                                             CloudGetSource source) override;
    // Server state only: not kept in the cache, own pending writes not shown.
    QCoro::Task<CloudChangedPage> getChanged(CloudChangedQuery query) override;
    QCoro::Task<void> write(CloudWrite write) override;
    QCoro::Task<void> commitBatch(std::vector<CloudWrite> writes) override;
    QCoro::Task<void> runTransactionBody(CloudTransactionBody body,
                                         CloudTransactionOptions options) override;
    CloudListenerRegistration listenDocument(const QString& path, CloudDocumentListener onSnapshot,
                                             CloudErrorListener onError) override;
    CloudListenerRegistration listenQuery(const CloudQueryShape& query,
                                          CloudQueryListener onSnapshot,
                                          CloudErrorListener onError) override;
    CloudListenerRegistration listenOnline(std::function<void()> onOnline) override;

    // The network switch. Going online sends the pending writes from the
    // event loop.
    void setOffline(bool offline);
    // Switched off, or the server does not answer.
    bool isOffline() const { return offline_ || serverDown_; }
    bool serverUnreachable() const { return serverDown_; }
    int pendingWriteCount() const { return int(queue_.size()); }
    const QString& clientId() const { return clientId_; }
    // Forgets every cached document, in memory and in the file (sign-out,
    // another shop); pending writes stay.
    void dropCache();
    // The estimated bytes of the documents cached in memory (0 with no bound: not counted).
    qint64 cacheMemoryBytes() const { return cacheUsed_; }
    CloudServer& server() { return *server_; }
    // The in-process server's store; throws StateError over another server.
    LocalCloudBackend& backend();
    std::shared_ptr<LocalCloudBackend> sharedBackend() const;

    quint64 addFault(CloudFault fault);
    void removeFault(quint64 id);  // a removed hang lets its operations go on
    void clearFaults();
    void releaseHangs();
    quint64 injectLatency(const QString& path, CloudOps ops, qint64 ms);
    quint64 injectHang(const QString& path, CloudOps ops);
    quint64 injectError(const QString& path, CloudOps ops, CloudErrorCode code, int times = 1,
                        const QString& message = {});
    quint64 injectContention(const QString& path, int times = 1);
    quint64 denyPermission(const QString& path, CloudOps ops = CloudOps::all());

private:
    class Transaction;
    struct TransactionState {
        bool expired = false;
    };
    struct CachedDoc {
        bool exists = false;
        CloudMap data;
        quint64 version = 0;
        quint64 asOf = 0;   // the server's state it is known to match
        bool kept = false;  // from the file of an earlier run: any answer replaces it
        qint64 bytes = 0;   // estimated, counted in cacheUsed_
        size_t shape = 0;   // of the data when bytes was last walked
        int stores = 0;     // since then
        std::list<QString>::iterator recent;  // its place in Cache::recent
    };
    struct PendingWrite {
        quint64 id = 0;
        quint64 sequence = 0;
        std::vector<CloudWrite> writes;
        CloudOp op = CloudOp::Set;
        Completer<void> done;
    };
    // The cached documents by collection (local_cloud_database.cpp).
    struct Cache;
    struct DocListener {
        QString path;
        CloudDocumentListener onSnapshot;
        CloudErrorListener onError;
        std::optional<CloudDocumentSnapshot> last;
        bool failed = false;
        bool dirty = true;        // its snapshot is to be made again
        bool needsServer = true;  // from a server read, when online
    };
    struct QueryListener {
        CloudQueryShape query;
        CloudQueryListener onSnapshot;
        CloudErrorListener onError;
        std::optional<CloudQuerySnapshot> last;
        bool failed = false;
        bool dirty = true;  // online, a dirty query is read from the server
    };
    struct FaultRule {
        quint64 id = 0;
        CloudFault fault;
    };

    QCoro::Task<void> enqueue(std::vector<CloudWrite> writes, CloudOp op);
    void kickFlush();
    QCoro::Task<void> flushLoop();
    void finishHead(quint64 id, const std::optional<CloudError>& failure);
    QCoro::Task<void> transactionLoop(CloudTransactionBody body, int maxAttempts,
                                      std::shared_ptr<TransactionState> state);
    QCoro::Task<void> applyFaults(CloudOp op, QStringList paths);
    std::optional<CloudError> takeListenError(const QString& path);
    bool takeContention(const QStringList& paths);

    void start();
    quint64 takeSequence();
    bool offlineNow() const { return offline_ || serverDown_; }
    void serverLost();
    void scheduleReconnect();
    QCoro::Task<void> reconnect();
    QCoro::Task<void> refetch(QStringList paths);

    CachedDoc& cacheSlot(const QString& path);
    // evictNow: may evict at once when far over the budget; else later.
    void storeInCache(CloudServerDocument doc, quint64 asOf = 0, bool evictNow = true);
    void countInCache(const QString& path, CachedDoc& slot);
    void touch(const CachedDoc& doc) const;
    void evictCache(const QString* keep);
    void evictLater();
    void keepCacheLater(const QString& path);
    void keepCache();
    const CachedDoc* cached(const QString& path) const;
    std::optional<CloudMap> overlay(const QString& path, std::optional<CloudMap> base) const;
    // How many pending writes touch each path; made when first asked, so a
    // write sent at once with nobody reading costs no index work.
    const QHash<QString, int>& pendingIndex() const;
    bool hasPending(const QString& path) const {
        return !queue_.empty() && pendingIndex().contains(path);
    }
    CloudDocumentSnapshot viewSnapshot(const QString& path, bool fromCache) const;
    CloudDocumentSnapshot cacheSnapshot(const QString& path, bool offlineDefault) const;
    QCoro::Task<CloudQuerySnapshot> serverQuery(CloudQueryShape query);
    CloudQuerySnapshot cacheQuery(const CloudQueryShape& query) const;
    QStringList pendingPathsIn(const QString& collection) const;

    // Which listeners to refresh: after own writes (their paths), after the
    // server's changes (from its change feed), after the network changed.
    void markPaths(const QStringList& paths);
    void markWrites(const std::vector<CloudWrite>& writes);
    void markSets(const QSet<QStringView>& docs, const QSet<QStringView>& collections);
    void markAll(bool server);
    void markCachedViews();
    QCoro::Task<void> readChangeFeed();
    void tellOnline();

    void scheduleRefresh();
    QCoro::Task<void> refreshListeners();
    QCoro::Task<void> refreshOnce();
    CloudListenerRegistration registration(quint64 id);
    void postError(quint64 id, const CloudError& error);

    std::shared_ptr<CloudServer> server_;
    LocalCloudServer* localServer_ = nullptr;  // server_ when it is the in-process one
    Timers* timers_;
    quint64 observerId_ = 0;
    bool offline_ = false;
    bool serverDown_ = false;
    qint64 reconnectMs_ = kCloudReconnectFirstMs;
    TimerId reconnectTimer_ = 0;
    bool reconnecting_ = false;
    quint64 seenHead_ = 0;  // the latest commit version the client has heard of
    // Listeners know the server's changes up to this version.
    quint64 feedVersion_ = 0;
    bool feedKnown_ = false;
    std::unique_ptr<CloudPendingStore> store_;
    // Writes read documents to store_ off the event loop, in order; joined
    // (declared after store_) before the store goes.
    std::unique_ptr<WorkerLane> cacheLane_;
    QString clientId_;
    quint64 nextSequence_ = 1;

    std::unique_ptr<Cache> cache_;
    qint64 cacheBytes_ = 0;
    qint64 memoryBudget_ = 0;  // kCloudCacheUnbounded: no bound
    qint64 cacheUsed_ = 0;
    // After a pass that could not get under the budget (held documents),
    // the next waits until the cache has grown past this.
    qint64 evictRetryAt_ = 0;
    bool evictPosted_ = false;
    std::vector<QString> cacheToKeep_;  // read since the last write to the file
    bool keepPosted_ = false;
    std::deque<PendingWrite> queue_;
    mutable std::optional<QHash<QString, int>> pendingIndex_;
    quint64 nextWrite_ = 1;
    bool flushing_ = false;

    std::map<quint64, DocListener> docListeners_;
    std::map<quint64, QueryListener> queryListeners_;
    std::map<quint64, std::function<void()>> onlineListeners_;
    quint64 nextListener_ = 1;
    bool refreshPosted_ = false;
    bool refreshing_ = false;
    bool refreshAgain_ = false;

    std::vector<FaultRule> faults_;
    quint64 nextFault_ = 1;
    Completer<void> hangGate_;

    std::unique_ptr<QObject> context_;  // receiver of posted work; dropped with the client
    AliveToken alive_;
};

}  // namespace korvanta::platform
