#include "platform/prefs/sqlite_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/errors/errors.h"

namespace korvanta::platform {

namespace {

[[noreturn]] void fail(sqlite3* db, const QString& what) {
    const QString detail =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    throw PlatformError(QStringLiteral("storage-failed"), what + QStringLiteral(": ") + detail);
}

// SQLite gives its journal and WAL files the mode of the database file, so
// a database file made 0600 keeps all of them private whatever the umask.
void createPrivately(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        fail(db, QStringLiteral("prepare"));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::bindText(int index, const QString& text) {
    QByteArray& slot = scratch_[index - 1];
    slot = text.toUtf8();
    bindUtf8(index, slot);
}

void SqliteStatement::bindUtf8(int index, const QByteArray& utf8) {
    // constData() of an empty array is "" (never null), so an empty text
    // stays a text and does not turn into NULL.
    if (sqlite3_bind_text64(stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                            SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        fail(db_, QStringLiteral("bind"));
}

void SqliteStatement::bindInt(int index, qint64 value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, QStringLiteral("bind"));
}

void SqliteStatement::bindDouble(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, QStringLiteral("bind"));
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, QStringLiteral("step"));
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    for (auto& s : scratch_) s = QByteArray();
}

int SqliteStatement::columnType(int index) const { return sqlite3_column_type(stmt_, index); }

QString SqliteStatement::columnText(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return p ? QString::fromUtf8(p, n) : QString();
}

QByteArray SqliteStatement::columnUtf8(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return p ? QByteArray(p, n) : QByteArray();
}

std::string_view SqliteStatement::columnBytes(int index) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string_view(p, size_t(n)) : std::string_view();
}

qint64 SqliteStatement::columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

double SqliteStatement::columnDouble(int index) const {
    return sqlite3_column_double(stmt_, index);
}

SqliteConnection::SqliteConnection(const QString& filePath) {
    const QFileInfo info(filePath);
    QDir().mkpath(info.absolutePath());
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    createPrivately(path);
    const int rc =
        sqlite3_open_v2(path.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString detail =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw PlatformError(
            QStringLiteral("unavailable"),
            QStringLiteral("cannot open %1: %2").arg(info.absoluteFilePath(), detail));
    }
    try {
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        // A 50 MB value leaves a WAL of that size behind; cut it back after
        // each checkpoint.
        exec("PRAGMA journal_size_limit=8388608");
        exec(
            "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT "
            "NULL, "
            "value, rev INTEGER NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
        // The value comes before rev in a preference row, so reading rev
        // from the table walks every overflow page of a large value. This
        // index answers key, rev, type and size without touching the value.
        // Building it on an older file reads every value once.
        exec(
            "CREATE INDEX IF NOT EXISTS prefs_key_rev ON prefs (key, rev, type, "
            "length(value))");
        // Collection rows. A removed row stays as a NULL value until it is
        // pruned, so that a catch-up sees the removal.
        exec(
            "CREATE TABLE IF NOT EXISTS pref_rows (collection TEXT NOT NULL, key TEXT NOT NULL, "
            "rev INTEGER NOT NULL, seq INTEGER NOT NULL, value TEXT, PRIMARY KEY (collection, "
            "key))");
        exec("CREATE INDEX IF NOT EXISTS pref_rows_rev ON pref_rows (collection, rev)");
        exec("CREATE INDEX IF NOT EXISTS pref_rows_seq ON pref_rows (collection, seq)");
        exec(
            "CREATE INDEX IF NOT EXISTS pref_rows_removed ON pref_rows (collection, rev) WHERE "
            "value IS NULL");
        // Per collection: its latest revision and the revision up to which
        // removals were pruned.
        exec(
            "CREATE TABLE IF NOT EXISTS pref_collections (name TEXT PRIMARY KEY NOT NULL, rev "
            "INTEGER NOT NULL, pruned INTEGER NOT NULL)");
        auto max = statement(
            "SELECT max((SELECT coalesce(max(rev), 0) FROM prefs INDEXED BY prefs_key_rev), "
            "(SELECT coalesce(max(rev), 0) FROM pref_collections))");
        if (max->step()) revision_ = quint64(max->columnInt(0));
    } catch (...) {
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SqliteConnection::SqliteConnection(const QString& filePath, ReadOnly) {
    const QByteArray path = QFile::encodeName(QFileInfo(filePath).absoluteFilePath());
    if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString detail =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw PlatformError(QStringLiteral("unavailable"),
                            QStringLiteral("cannot read %1: %2").arg(filePath, detail));
    }
    sqlite3_busy_timeout(db_, 5000);
}

SqliteConnection::~SqliteConnection() {
    statements_.clear();
    if (db_) sqlite3_close(db_);
}

void SqliteConnection::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString detail = message ? QString::fromUtf8(message) : lastError();
        sqlite3_free(message);
        throw PlatformError(QStringLiteral("storage-failed"),
                            QString::fromUtf8(sql) + QStringLiteral(": ") + detail);
    }
}

StatementLease SqliteConnection::statement(const char* sql) {
    auto& slot = statements_[sql];
    if (!slot) slot = std::make_unique<SqliteStatement>(db_, sql);
    return StatementLease(*slot);
}

QString SqliteConnection::lastError() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

SqliteTransaction::~SqliteTransaction() {
    if (!done_) sqlite3_exec(c_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace korvanta::platform
