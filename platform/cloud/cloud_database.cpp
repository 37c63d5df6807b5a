/*
 * Turns references, queries and batches into calls on the database that made them. A path is
 * checked when a reference is made, and each step down adds one checked segment; reads, writes and
 * listeners then pass the stored path or query shape to the virtual operations. Query steps work
 * on a copy, so a base query can be reused. A batch only gathers writes until it is committed.
 * References, queries and batches hold a plain pointer to the database, which must outlive their
 * use.
 */
#include "platform/cloud/cloud_database.h"

#include "platform/json/json.h"

namespace korvanta::platform {

namespace cloud_path {

namespace {

// Returns the number of segments, at least 1, or throws if one of them is not allowed. Callers
// tell documents from collections by whether the count is even or odd.
int checkedSegments(const QString& path) {
    if (path.isEmpty())
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A cloud path must not be empty"));
    // One pass over the characters: every write's path is checked.
    const QChar* d = path.constData();
    const qsizetype n = path.size();
    // Takes the half-open range [from, to). The empty case, which comes from a leading, trailing
    // or double slash, must be tested first, because the later tests read d[from] and d[to - 1].
    const auto bad = [&](qsizetype from, qsizetype to) {
        const qsizetype len = to - from;
        if (len == 0) return true;
        // For a length of 1 both tests look at the same character, so one line covers both names.
        if (len <= 2 && d[from] == u'.' && d[to - 1] == u'.') return true;  // "." and ".."
        // Refuses names wrapped in double underscores with something between them: "__a__" has
        // length 5 and is refused, while "____" has length 4 and passes.
        return len > 4 && d[from] == u'_' && d[from + 1] == u'_' && d[to - 2] == u'_' &&
               d[to - 1] == u'_';
    };
    int count = 0;
    qsizetype from = 0;
    // Runs to n inclusive so that the end of the path closes the last segment as a slash would.
    // For "a/b", n is 3: i = 1 checks [0, 1), i = 3 checks [2, 3), and the count is 2.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && d[i] != u'/') continue;
        if (bad(from, i))
            throw CloudError(CloudErrorCode::InvalidArgument,
                             QStringLiteral("Invalid cloud path \"%1\"").arg(path));
        ++count;
        from = i + 1;
    }
    return count;
}

}  // namespace

// Counting segments alone would miss such an id: "b/c/d" under the collection "a" gives "a/b/c/d",
// whose four segments still look like a document path.
void requireSegment(const QString& id) {
    // An id from outside input must not reach into another collection.
    if (id.contains(QLatin1Char('/')))
        throw CloudError(
            CloudErrorCode::InvalidArgument,
            QStringLiteral("A document or collection id must not contain \"/\": \"%1\"").arg(id));
}

void requireDocument(const QString& path) {
    // "shops/1" has two segments and passes; "shops" has one and is refused.
    if (checkedSegments(path) % 2 != 0)
        throw CloudError(
            CloudErrorCode::InvalidArgument,
            QStringLiteral("\"%1\" is not a document path (it needs an even number of segments)")
                .arg(path));
}

void requireCollection(const QString& path) {
    if (checkedSegments(path) % 2 != 1)
        throw CloudError(
            CloudErrorCode::InvalidArgument,
            QStringLiteral("\"%1\" is not a collection path (it needs an odd number of segments)")
                .arg(path));
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "a/b/c" gives "a/b".
    return slash < 0 ? QString() : path.left(slash);
}

QString lastSegment(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace cloud_path

std::optional<Json> CloudDocumentSnapshot::json() const {
    // Keeps a missing document apart from an existing one without fields, which still gives a JSON
    // value.
    if (!exists) return std::nullopt;
    return data.toJson();
}

// ---- references -----------------------------------------------------------------

CloudDocumentRef CloudDatabase::doc(const QString& path) {
    // This is a plain function, so a bad path throws at the call and not at a later await.
    cloud_path::requireDocument(path);
    return CloudDocumentRef(this, path);
}

CloudCollectionRef CloudDatabase::collection(const QString& path) {
    cloud_path::requireCollection(path);
    return CloudCollectionRef(this, path);
}

QCoro::Task<CloudChangedPage> CloudDatabase::getChanged(CloudChangedQuery query) {
    (void)query;
    throw CloudError(CloudErrorCode::Unimplemented,
                     QStringLiteral("This database does not list changed documents"));
    // Never reached; it makes this a coroutine, so the error appears when the caller awaits the
    // task.
    co_return CloudChangedPage{};
}

QString CloudDocumentRef::id() const { return cloud_path::lastSegment(path_); }

CloudCollectionRef CloudDocumentRef::parent() const {
    // No check is needed for a reference made from a checked path: an even number of segments less
    // one is odd.
    return CloudCollectionRef(db_, cloud_path::parentOf(path_));
}

CloudCollectionRef CloudDocumentRef::collection(const QString& id) const {
    cloud_path::requireSegment(id);
    const QString p = path_ + QLatin1Char('/') + id;
    // The count is right already, as an even path plus one segment is odd. This call catches what
    // requireSegment lets through, such as an empty id, ".." or "__a__".
    cloud_path::requireCollection(p);
    return CloudCollectionRef(db_, p);
}

QCoro::Task<CloudDocumentSnapshot> CloudDocumentRef::get(CloudGetSource source) const {
    return db_->getDocument(path_, source);
}

QCoro::Task<void> CloudDocumentRef::set(CloudMap data, CloudSetOptions options) const {
    // Merge and Set differ only in the kind sent along; the database does the merging.
    return db_->write(CloudWrite{options.merge ? CloudWrite::Kind::Merge : CloudWrite::Kind::Set,
                                 path_, std::move(data)});
}

QCoro::Task<void> CloudDocumentRef::set(const Json& data, CloudSetOptions options) const {
    return set(CloudMap::fromJson(data), options);
}

QCoro::Task<void> CloudDocumentRef::update(CloudMap fields) const {
    return db_->write(CloudWrite{CloudWrite::Kind::Update, path_, std::move(fields)});
}

QCoro::Task<void> CloudDocumentRef::remove() const {
    return db_->write(CloudWrite{CloudWrite::Kind::Delete, path_, {}});
}

CloudListenerRegistration CloudDocumentRef::listen(CloudDocumentListener onSnapshot,
                                                   CloudErrorListener onError) const {
    return db_->listenDocument(path_, std::move(onSnapshot), std::move(onError));
}

CloudQuery::CloudQuery(CloudDatabase* db, QString collectionPath) : db_(db) {
    query_.collectionPath = std::move(collectionPath);
}

CloudQuery CloudQuery::where(const QString& field, CloudFilterOp op, CloudValue value) const {
    if (field.isEmpty())
        throw CloudError(CloudErrorCode::InvalidArgument, QStringLiteral("A filter needs a field"));
    // Its value is settled only at commit, so a filter would have nothing to compare with.
    if (value.isServerTimestamp())
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A server timestamp cannot be used in a filter"));
    CloudQuery q = *this;
    // Filters add up over repeated calls, as orders do in orderBy, and both keep the order of the
    // calls.
    q.query_.filters.push_back(CloudFilter{field, op, std::move(value)});
    return q;
}

CloudQuery CloudQuery::orderBy(const QString& field, CloudDirection direction) const {
    if (field.isEmpty())
        throw CloudError(CloudErrorCode::InvalidArgument, QStringLiteral("An order needs a field"));
    CloudQuery q = *this;
    q.query_.orders.push_back(CloudOrder{field, direction});
    return q;
}

CloudQuery CloudQuery::limit(int count) const {
    if (count < 1)
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A query limit must be positive, not %1").arg(count));
    CloudQuery q = *this;
    // Replaces an earlier limit, unlike filters and orders, which are appended.
    q.query_.limit = count;
    return q;
}

CloudQuery CloudQuery::startAfter(const CloudDocumentSnapshot& document) const {
    if (!document.exists)
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A query cannot start after a missing document"));
    CloudQuery q = *this;
    // Stores a copy of the whole snapshot, so later changes to the document do not move the
    // cursor.
    q.query_.startAfter = document;
    return q;
}

QCoro::Task<CloudQuerySnapshot> CloudQuery::get(CloudGetSource source) const {
    return db_->getQuery(query_, source);
}

CloudListenerRegistration CloudQuery::listen(CloudQueryListener onSnapshot,
                                             CloudErrorListener onError) const {
    return db_->listenQuery(query_, std::move(onSnapshot), std::move(onError));
}

QString CloudCollectionRef::id() const { return cloud_path::lastSegment(query_.collectionPath); }

CloudDocumentRef CloudCollectionRef::doc(const QString& id) const {
    cloud_path::requireSegment(id);
    const QString p = query_.collectionPath + QLatin1Char('/') + id;
    // An odd path plus one segment is even, so this is here for ids that are empty, "." or "..",
    // or wrapped in double underscores.
    cloud_path::requireDocument(p);
    return CloudDocumentRef(db_, p);
}

// ---- batch ---------------------------------------------------------------------

CloudWriteBatch& CloudWriteBatch::set(const CloudDocumentRef& doc, CloudMap data,
                                      CloudSetOptions options) {
    // Only the path is taken from the reference; commit sends the write to the batch's own
    // database.
    writes_.push_back(CloudWrite{options.merge ? CloudWrite::Kind::Merge : CloudWrite::Kind::Set,
                                 doc.path(), std::move(data)});
    return *this;
}

CloudWriteBatch& CloudWriteBatch::set(const CloudDocumentRef& doc, const Json& data,
                                      CloudSetOptions options) {
    return set(doc, CloudMap::fromJson(data), options);
}

CloudWriteBatch& CloudWriteBatch::update(const CloudDocumentRef& doc, CloudMap fields) {
    writes_.push_back(CloudWrite{CloudWrite::Kind::Update, doc.path(), std::move(fields)});
    return *this;
}

CloudWriteBatch& CloudWriteBatch::remove(const CloudDocumentRef& doc) {
    writes_.push_back(CloudWrite{CloudWrite::Kind::Delete, doc.path(), {}});
    return *this;
}

static QString batchCommittedMessage() {
    return QStringLiteral("This batch was already committed");
}

QCoro::Task<void> CloudWriteBatch::commit() {
    // The error is thrown inside the coroutine, so a second commit fails when it is awaited.
    if (!db_) throw CloudError(CloudErrorCode::FailedPrecondition, batchCommittedMessage());
    // db_ is cleared before the await, so a second commit fails even while the first is still
    // running. A failed commit uses the batch up too: its writes have been moved out, and trying
    // again takes a new batch.
    CloudDatabase* db = std::exchange(db_, nullptr);
    std::vector<CloudWrite> writes = std::move(writes_);
    // Works on locals only, so the batch object itself is not needed once the commit is under way.
    co_await db->commitBatch(std::move(writes));
}

}  // namespace korvanta::platform
