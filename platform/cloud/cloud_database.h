#pragma once
// The cloud document database as the App uses it: documents in collections
// and sub-collections by path ("shopSales/<store>/receipts/<sale>"), reads by
// source, whole and merge writes, updates, deletes, atomic batches,
// transactions, queries and snapshot listeners. LocalCloudDatabase runs it
// in-process; a network client implements the same interface and passes the
// same contract tests.
//
// Semantics every implementation keeps:
// - Reads: Default asks the server and answers from the local cache when the
//   client is offline (a document the cache does not know then fails with
//   "unavailable"); Server never uses the cache and fails "unavailable"
//   offline; Cache never uses the network.
// - Writes are visible in the writing client's cache at once (snapshots say
//   hasPendingWrites) and their task completes when the server has
//   acknowledged them; offline they wait until the client is back online.
//   One client's writes reach the server in the order they were made.
// - A merge write merges nested maps key by key and replaces lists and
//   other values; update replaces the named top-level fields of an existing
//   document ("not-found" otherwise); update keys are field names, a dot in
//   them is not a path.
// - Server timestamps become the commit time; while a write is pending the
//   local view shows null in their place.
// - A batch (at most 500 writes) is applied all or nothing.
// - Transactions read from the server, must do every read before any
//   write, and run their function again when a document they read changed
//   before the commit; they fail "aborted" after the last attempt and
//   "deadline-exceeded" after the time-out, "unavailable" offline.
// - Queries: equality and range filters (range filters only match values
//   of the same kind class: numbers, texts, timestamps, ...), order by
//   fields or by the document id, limit, start after a document. Documents
//   without an ordered field are left out. Ties are broken by document id.
//   Texts order by UTF-8 bytes.
// - Listeners get a first snapshot, then one whenever data or the
//   fromCache / hasPendingWrites flags change, always from the event loop
//   (never inside the call that caused the change).

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/async/listener_registration.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/cloud_value.h"

namespace korvanta::platform {

class CloudDatabase;
class CloudCollectionRef;

enum class CloudGetSource { Default, Server, Cache };

struct CloudSetOptions {
    bool merge = false;
};
inline constexpr CloudSetOptions kCloudMerge{true};

enum class CloudFilterOp { Equal, Less, LessOrEqual, Greater, GreaterOrEqual };
inline constexpr std::pair<CloudFilterOp, const char*> kCloudFilterOpNames[] = {
    {CloudFilterOp::Equal, "=="},          {CloudFilterOp::Less, "<"},
    {CloudFilterOp::LessOrEqual, "<="},    {CloudFilterOp::Greater, ">"},
    {CloudFilterOp::GreaterOrEqual, ">="},
};

enum class CloudDirection { Ascending, Descending };

// Field name that stands for the document id in filters and orders.
inline constexpr char kCloudDocumentIdField[] = "__name__";

struct CloudWrite {
    enum class Kind { Set, Merge, Update, Delete };
    Kind kind = Kind::Set;
    QString path;
    CloudMap data;
};

struct CloudDocumentSnapshot {
    QString path;
    QString id;
    bool exists = false;
    CloudMap data;  // empty when the document does not exist
    bool fromCache = false;
    bool hasPendingWrites = false;

    // A field by dotted path ("a.b"), or nullptr.
    const CloudValue* field(const QString& dottedPath) const { return data.findPath(dottedPath); }
    // The data as JSON, or nothing when the document does not exist.
    std::optional<Json> json() const;
    bool operator==(const CloudDocumentSnapshot&) const = default;
};

struct CloudQuerySnapshot {
    std::vector<CloudDocumentSnapshot> docs;
    bool fromCache = false;
    bool hasPendingWrites = false;

    qsizetype size() const { return qsizetype(docs.size()); }
    bool empty() const { return docs.empty(); }
    bool operator==(const CloudQuerySnapshot&) const = default;
};

struct CloudFilter {
    QString field;
    CloudFilterOp op = CloudFilterOp::Equal;
    CloudValue value;
};

struct CloudOrder {
    QString field;
    CloudDirection direction = CloudDirection::Ascending;
};

// What a query asks: its collection, filters, order, limit and cursor.
struct CloudQueryShape {
    QString collectionPath;
    std::vector<CloudFilter> filters;
    std::vector<CloudOrder> orders;
    std::optional<int> limit;
    std::optional<CloudDocumentSnapshot> startAfter;
};

// A collection's documents written after a commit, page by page in the order
// they were last written (their version, then their id): how a reader that
// keeps what it read learns what changed since. A deleted document is not
// named.
struct CloudChangedQuery {
    QString collectionPath;
    quint64 afterVersion = 0;
    // The last (version, id) of the previous page; none for the first page.
    std::optional<std::pair<quint64, QString>> startAfter;
    int limit = 500;  // 0 asks for the head version alone
};

struct CloudChangedDocument {
    CloudDocumentSnapshot doc;
    quint64 version = 0;
};

struct CloudChangedPage {
    std::vector<CloudChangedDocument> docs;
    // The latest commit as the page was read: every commit up to it shows
    // in this page or an earlier one, or was overwritten by a later one.
    quint64 headVersion = 0;
};

using CloudDocumentListener = std::function<void(const CloudDocumentSnapshot&)>;
using CloudQueryListener = std::function<void(const CloudQuerySnapshot&)>;
using CloudErrorListener = std::function<void(const CloudError&)>;

using CloudListenerRegistration = ListenerRegistration;

class CloudDocumentRef {
public:
    CloudDocumentRef() = default;
    const QString& path() const { return path_; }
    QString id() const;
    CloudCollectionRef parent() const;
    // One segment: an id holding "/" is refused (invalid-argument).
    CloudCollectionRef collection(const QString& id) const;

    QCoro::Task<CloudDocumentSnapshot> get(CloudGetSource source = CloudGetSource::Default) const;
    QCoro::Task<void> set(CloudMap data, CloudSetOptions options = {}) const;
    QCoro::Task<void> set(const Json& data, CloudSetOptions options = {}) const;
    QCoro::Task<void> update(CloudMap fields) const;
    QCoro::Task<void> remove() const;
    CloudListenerRegistration listen(CloudDocumentListener onSnapshot,
                                     CloudErrorListener onError = {}) const;

    bool operator==(const CloudDocumentRef& o) const { return path_ == o.path_; }

private:
    friend class CloudDatabase;
    friend class CloudCollectionRef;
    CloudDocumentRef(CloudDatabase* db, QString path) : db_(db), path_(std::move(path)) {}
    CloudDatabase* db_ = nullptr;
    QString path_;
};

// A query is a value: every step answers a new query.
class CloudQuery {
public:
    CloudQuery() = default;
    CloudQuery where(const QString& field, CloudFilterOp op, CloudValue value) const;
    CloudQuery orderBy(const QString& field,
                       CloudDirection direction = CloudDirection::Ascending) const;
    CloudQuery limit(int count) const;
    CloudQuery startAfter(const CloudDocumentSnapshot& document) const;

    QCoro::Task<CloudQuerySnapshot> get(CloudGetSource source = CloudGetSource::Default) const;
    CloudListenerRegistration listen(CloudQueryListener onSnapshot,
                                     CloudErrorListener onError = {}) const;
    const CloudQueryShape& queryShape() const { return query_; }

protected:
    friend class CloudDatabase;
    CloudQuery(CloudDatabase* db, QString collectionPath);
    CloudDatabase* db_ = nullptr;
    CloudQueryShape query_;
};

class CloudCollectionRef : public CloudQuery {
public:
    CloudCollectionRef() = default;
    const QString& path() const { return query_.collectionPath; }
    QString id() const;
    // One segment: an id holding "/" is refused (invalid-argument).
    CloudDocumentRef doc(const QString& id) const;

private:
    friend class CloudDatabase;
    friend class CloudDocumentRef;
    CloudCollectionRef(CloudDatabase* db, QString path) : CloudQuery(db, std::move(path)) {}
};

// Collects writes and applies them together, all or nothing.
class CloudWriteBatch {
public:
    static constexpr int kMaxWrites = 500;
    CloudWriteBatch& set(const CloudDocumentRef& doc, CloudMap data, CloudSetOptions options = {});
    CloudWriteBatch& set(const CloudDocumentRef& doc, const Json& data,
                         CloudSetOptions options = {});
    CloudWriteBatch& update(const CloudDocumentRef& doc, CloudMap fields);
    CloudWriteBatch& remove(const CloudDocumentRef& doc);
    int size() const { return int(writes_.size()); }
    const std::vector<CloudWrite>& writes() const { return writes_; }
    // Can be committed once.
    QCoro::Task<void> commit();

private:
    friend class CloudDatabase;
    explicit CloudWriteBatch(CloudDatabase* db) : db_(db) {}
    CloudDatabase* db_ = nullptr;
    std::vector<CloudWrite> writes_;
};

class CloudTransaction {
public:
    virtual ~CloudTransaction() = default;
    // Reads the server state. Every read comes before the first write.
    virtual QCoro::Task<CloudDocumentSnapshot> get(const CloudDocumentRef& doc) = 0;
    virtual void set(const CloudDocumentRef& doc, CloudMap data, CloudSetOptions options = {}) = 0;
    virtual void update(const CloudDocumentRef& doc, CloudMap fields) = 0;
    virtual void remove(const CloudDocumentRef& doc) = 0;
    void set(const CloudDocumentRef& doc, const Json& data, CloudSetOptions options = {}) {
        set(doc, CloudMap::fromJson(data), options);
    }
};

struct CloudTransactionOptions {
    int maxAttempts = 5;
    qint64 timeoutMs = 30000;  // for all attempts together
};

using CloudTransactionBody = std::function<QCoro::Task<void>(CloudTransaction&)>;

namespace detail {
template <typename>
struct CloudTaskValue;
template <typename T>
struct CloudTaskValue<QCoro::Task<T>> {
    using type = T;
};
template <typename F>
using CloudTransactionResult =
    typename CloudTaskValue<std::invoke_result_t<F&, CloudTransaction&>>::type;
}  // namespace detail

class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    // Paths are checked at once: a document path has an even number of
    // segments, a collection path an odd one; no empty, "." or ".." segment.
    // A bad path throws CloudError invalid-argument.
    CloudDocumentRef doc(const QString& path);
    CloudCollectionRef collection(const QString& path);
    CloudWriteBatch batch() { return CloudWriteBatch(this); }

    // fn(CloudTransaction&) -> QCoro::Task<T>; may run several times. Its
    // result is the result of the attempt that committed.
    template <typename F>
    QCoro::Task<detail::CloudTransactionResult<F>> runTransaction(
        F fn, CloudTransactionOptions options = {});

    // The operations behind the references.
    virtual QCoro::Task<CloudDocumentSnapshot> getDocument(const QString& path,
                                                           CloudGetSource source) = 0;
    virtual QCoro::Task<CloudQuerySnapshot> getQuery(const CloudQueryShape& query,
                                                     CloudGetSource source) = 0;
    virtual QCoro::Task<void> write(CloudWrite write) = 0;
    virtual QCoro::Task<void> commitBatch(std::vector<CloudWrite> writes) = 0;
    virtual QCoro::Task<void> runTransactionBody(CloudTransactionBody body,
                                                 CloudTransactionOptions options) = 0;
    virtual CloudListenerRegistration listenDocument(const QString& path,
                                                     CloudDocumentListener onSnapshot,
                                                     CloudErrorListener onError) = 0;
    virtual CloudListenerRegistration listenQuery(const CloudQueryShape& query,
                                                  CloudQueryListener onSnapshot,
                                                  CloudErrorListener onError) = 0;
    // From the server only; fails "unavailable" offline. A database without
    // it fails "unimplemented".
    virtual QCoro::Task<CloudChangedPage> getChanged(CloudChangedQuery query);
    // Called from the event loop each time the client is online again after
    // being offline; a client that is never offline never calls it.
    virtual CloudListenerRegistration listenOnline(std::function<void()> onOnline) {
        (void)onOnline;
        return {};
    }

private:
    template <typename F, typename T>
    static QCoro::Task<void> keepResult(F& fn, CloudTransaction& tx,
                                        std::shared_ptr<std::optional<T>> out) {
        out->emplace(co_await fn(tx));
    }
};

template <typename F>
QCoro::Task<detail::CloudTransactionResult<F>> CloudDatabase::runTransaction(
    F fn, CloudTransactionOptions options) {
    using T = detail::CloudTransactionResult<F>;
    if constexpr (std::is_void_v<T>) {
        co_await runTransactionBody(CloudTransactionBody(std::move(fn)), options);
    } else {
        auto out = std::make_shared<std::optional<T>>();
        // fn lives in the body's closure, which outlives every attempt.
        CloudTransactionBody body = [fn = std::move(fn), out](CloudTransaction& tx) mutable {
            out->reset();
            return keepResult<F, T>(fn, tx, out);
        };
        co_await runTransactionBody(std::move(body), options);
        co_return std::move(**out);
    }
}

// Path helpers shared by the implementations.
namespace cloud_path {
// Throws CloudError invalid-argument for an id holding "/".
void requireSegment(const QString& id);
// Throws CloudError invalid-argument unless the path names a document.
void requireDocument(const QString& path);
void requireCollection(const QString& path);
QString parentOf(const QString& path);  // "" for a top-level collection
QString lastSegment(const QString& path);
}  // namespace cloud_path

}  // namespace korvanta::platform
