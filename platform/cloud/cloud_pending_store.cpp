/*
 * Keeps pending writes, cached documents and the client's counters in one SQLite connection. The
 * constructor creates the tables and reads the client id and counters back. add() and
 * takeSequence() both go through store(), which advances the sequence and inserts any row in one
 * transaction; load() reads the pending rows back and remove() drops one by its sequence. Bodies
 * pass through cloud_stored on the way in and out.
 */
#include "platform/cloud/cloud_pending_store.h"

#include <sqlite3.h>

#include <QFile>
#include <QUuid>
#include <algorithm>

#include "platform/cloud/cloud_stored_form.h"

namespace korvanta::platform {

namespace {

CloudError storeError(sqlite3* db, CloudErrorCode code = CloudErrorCode::Unavailable) {
    return CloudError(
        code, QStringLiteral("Pending cloud writes: %1")
                  .arg(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open")));
}

// Owns one prepared statement for a scope. It must end before the connection is closed, since
// sqlite3_close() refuses while statements are open.
struct Statement {
    sqlite3_stmt* s = nullptr;
    sqlite3* db;
    Statement(sqlite3* d, const char* sql) : db(d) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw storeError(db);
    }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void done() {
        if (sqlite3_step(s) != SQLITE_DONE) throw storeError(db);
    }
};

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw storeError(db);
}

// The kind is stored as its number, so renumbering CloudWrite::Kind would change the meaning of
// rows already on disk. decodeWrites() reads the same short keys.
QByteArray encodeWrites(const std::vector<CloudWrite>& writes) {
    CloudList list;
    list.reserve(writes.size());
    for (const auto& w : writes)
        list.push_back(CloudMap{{"k", int(w.kind)}, {"p", w.path}, {"d", w.data}});
    return cloud_stored::encodeMap(CloudMap{{"w", std::move(list)}});
}

std::vector<CloudWrite> decodeWrites(const QByteArray& bytes) {
    const CloudMap m = cloud_stored::decodeMap(bytes);
    std::vector<CloudWrite> out;
    for (const auto& v : m.value("w").toList()) {
        const CloudMap& w = v.toMap();
        const qint64 kind = w.value("k").toInteger();
        // Checked before the cast, so a number outside the range never becomes a Kind. Delete is
        // taken as the highest; a kind added after it is refused until this bound moves.
        if (kind < 0 || kind > int(CloudWrite::Kind::Delete))
            throw CloudError(CloudErrorCode::DataLoss,
                             QStringLiteral("Pending cloud writes: unknown write kind"));
        out.push_back(
            CloudWrite{CloudWrite::Kind(kind), w.value("p").toText(), w.value("d").toMap()});
    }
    return out;
}

}  // namespace

CloudPendingStore::CloudPendingStore(const QString& file) {
    const bool fresh = !QFile::exists(file);
    if (sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // The message is copied before the close frees the handle it comes from. A failed open
        // usually still hands back a handle, which must be closed.
        const CloudError e = storeError(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw e;
    }
    // The destructor does not run when a constructor throws, so the catch closes the connection
    // itself. Unwinding has finalized the statements by then.
    try {
        // Comes before the tables are made and any row is written. A file that already existed
        // keeps the permissions it has.
        if (fresh) QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        exec(db_,
             "PRAGMA journal_mode=WAL;"
             // Survives the program's end without an fsync per write on
             // the event loop; a power cut may lose the last writes.
             "PRAGMA synchronous=NORMAL;"
             "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS pending ("
             " sequence INTEGER PRIMARY KEY NOT NULL,"
             " op INTEGER NOT NULL,"
             " body BLOB NOT NULL);"
             "CREATE TABLE IF NOT EXISTS cache ("
             " path TEXT PRIMARY KEY NOT NULL,"
             " present INTEGER NOT NULL,"
             " version INTEGER NOT NULL,"
             " touched INTEGER NOT NULL,"
             " body BLOB NOT NULL);"
             "CREATE INDEX IF NOT EXISTS cache_touched ON cache(touched);");
        {
            Statement st(db_, "SELECT COALESCE(MAX(touched), 0) FROM cache");
            // Continues above the highest stored value, so newer documents still sort last after a
            // restart: 41 gives 42, and an empty cache gives 1.
            if (sqlite3_step(st.s) == SQLITE_ROW) nextTouch_ = sqlite3_column_int64(st.s, 0) + 1;
        }
        {
            Statement st(db_, "SELECT key, value FROM meta");
            while (sqlite3_step(st.s) == SQLITE_ROW) {
                const QString key =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
                const QString value =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)));
                if (key == QLatin1String("client")) clientId_ = value;
                if (key == QLatin1String("next")) nextSequence_ = value.toULongLong();
            }
        }
        if (nextSequence_ < 1) nextSequence_ = 1;
        if (clientId_.isEmpty()) {
            clientId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
            Statement put(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('client', ?)");
            const QByteArray id = clientId_.toUtf8();
            sqlite3_bind_text(put.s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            put.done();
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

CloudPendingStore::~CloudPendingStore() {
    if (db_) sqlite3_close(db_);
}

std::vector<CloudPendingStore::Entry> CloudPendingStore::load() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    Statement st(db_, "SELECT sequence, op, body FROM pending ORDER BY sequence");
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        Entry e;
        e.sequence = quint64(sqlite3_column_int64(st.s, 0));
        e.op = sqlite3_column_int(st.s, 1);
        e.writes = decodeWrites(QByteArray(static_cast<const char*>(sqlite3_column_blob(st.s, 2)),
                                           sqlite3_column_bytes(st.s, 2)));
        out.push_back(std::move(e));
    }
    // The loop also ends on an error, so only SQLITE_DONE means that every row was read.
    if (rc != SQLITE_DONE) throw storeError(db_, CloudErrorCode::DataLoss);
    return out;
}

// With null writes the counter moves but no row is added, and op is unused. The larger of the
// numbers in memory and on disk wins: with 5 in memory and 8 in the file, it returns 8 and leaves
// 9 in both.
quint64 CloudPendingStore::store(int op, const std::vector<CloudWrite>* writes) {
    const QByteArray body = writes ? encodeWrites(*writes) : QByteArray();
    std::lock_guard lock(mutex_);
    quint64 sequence = nextSequence_;
    try {
        // IMMEDIATE takes SQLite's write lock at once, so no other connection can change the
        // stored number between the read and the update below.
        exec(db_, "BEGIN IMMEDIATE");
        // Read again inside the lock: another opener of the file may have
        // taken sequences since.
        {
            Statement st(db_, "SELECT value FROM meta WHERE key = 'next'");
            if (sqlite3_step(st.s) == SQLITE_ROW)
                sequence = std::max(
                    sequence,
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)))
                        .toULongLong());
        }
        Statement next(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('next', ?)");
        const QByteArray n = QByteArray::number(sequence + 1);
        sqlite3_bind_text(next.s, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
        next.done();
        if (writes) {
            Statement put(db_, "INSERT INTO pending(sequence, op, body) VALUES(?,?,?)");
            sqlite3_bind_int64(put.s, 1, sqlite3_int64(sequence));
            sqlite3_bind_int(put.s, 2, op);
            sqlite3_bind_blob(put.s, 3, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            put.done();
        }
        exec(db_, "COMMIT");
    } catch (...) {
        // Called directly with its result ignored: exec() could throw here, for example when BEGIN
        // itself failed, and hide the first error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Moved only after COMMIT, so a failed call leaves the number in memory as it was.
    nextSequence_ = sequence + 1;
    return sequence;
}

quint64 CloudPendingStore::add(int op, const std::vector<CloudWrite>& writes) {
    return store(op, &writes);
}

quint64 CloudPendingStore::takeSequence() { return store(0, nullptr); }

std::vector<CloudPendingStore::CachedDocument> CloudPendingStore::loadCache() const {
    std::lock_guard lock(mutex_);
    std::vector<CachedDocument> out;
    Statement st(db_, "SELECT path, present, version, body FROM cache ORDER BY touched");
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        CachedDocument d;
        d.path = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
        d.exists = sqlite3_column_int(st.s, 1) != 0;
        d.version = quint64(sqlite3_column_int64(st.s, 2));
        if (d.exists)
            d.data = cloud_stored::decodeMap(
                QByteArray(static_cast<const char*>(sqlite3_column_blob(st.s, 3)),
                           sqlite3_column_bytes(st.s, 3)));
        out.push_back(std::move(d));
    }
    if (rc != SQLITE_DONE) throw storeError(db_, CloudErrorCode::DataLoss);
    return out;
}

// When docs holds a path twice, the later copy replaces the earlier one. An empty list returns at
// once, so eviction does not run either.
void CloudPendingStore::storeCache(const std::vector<CachedDocument>& docs, qint64 maxBytes) {
    if (docs.empty()) return;
    std::vector<std::pair<QByteArray, QByteArray>> rows;
    rows.reserve(docs.size());
    for (const auto& d : docs)
        rows.emplace_back(d.path.toUtf8(),
                          d.exists ? cloud_stored::encodeMap(d.data) : QByteArray());
    std::lock_guard lock(mutex_);
    try {
        exec(db_, "BEGIN IMMEDIATE");
        Statement put(db_,
                      "INSERT OR REPLACE INTO cache(path, present, version, touched, body) "
                      "VALUES(?,?,?,?,?)");
        for (size_t i = 0; i < docs.size(); ++i) {
            const CachedDocument& d = docs[i];
            const auto& [path, body] = rows[i];
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            // Before the first row the reset does nothing.
            sqlite3_reset(put.s);
            sqlite3_bind_text(put.s, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(put.s, 2, d.exists ? 1 : 0);
            sqlite3_bind_int64(put.s, 3, sqlite3_int64(d.version));
            sqlite3_bind_int64(put.s, 4, nextTouch_++);
            sqlite3_bind_blob(put.s, 5, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            put.done();
        }
        // The running size kept counts from the newest document back. With sizes 40, 30 and 50
        // from newest to oldest and maxBytes 80, it runs 40, 70, 120, so only the oldest goes. A
        // newest document that exceeds the bound by itself empties the cache. When all fit, MAX is
        // null and becomes 0, which matches no row because touched starts at 1.
        if (maxBytes >= 0) {
            // The least recently stored go first, until the rest fits.
            Statement evict(db_,
                            "DELETE FROM cache WHERE touched <= (SELECT COALESCE(MAX(touched), 0) "
                            "FROM (SELECT touched, SUM(LENGTH(path) + LENGTH(body)) OVER "
                            "(ORDER BY touched DESC) AS kept FROM cache) WHERE kept > ?)");
            sqlite3_bind_int64(evict.s, 1, sqlite3_int64(maxBytes));
            evict.done();
        }
        exec(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void CloudPendingStore::clearCache() {
    std::lock_guard lock(mutex_);
    exec(db_, "DELETE FROM cache");
}

// A sequence with no row is not an error. The counter in meta is left alone, so the number is not
// handed out again.
void CloudPendingStore::remove(quint64 sequence) {
    std::lock_guard lock(mutex_);
    Statement del(db_, "DELETE FROM pending WHERE sequence = ?");
    sqlite3_bind_int64(del.s, 1, sqlite3_int64(sequence));
    del.done();
}

}  // namespace korvanta::platform
