#pragma once
// Thin RAII layer over the SQLite connections of a preference backing: the
// writer's, used only on its thread, and readers beside it, each used by one
// thread at a time.

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace korvanta::platform {

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binding keeps a reference to the bytes until reset(); text is bound as UTF-8.
    void bindText(int index, const QString& text);
    void bindUtf8(int index, const QByteArray& utf8);  // the array must outlive the step
    void bindInt(int index, qint64 value);
    void bindDouble(int index, double value);
    // true while a row is there; throws PlatformError on failure.
    bool step();
    // Runs to completion (a statement without rows).
    void run();
    void reset();

    int columnType(int index) const;
    QString columnText(int index) const;
    // The stored bytes of a text column, unconverted.
    QByteArray columnUtf8(int index) const;
    // The column's bytes as SQLite holds them, until the next step.
    std::string_view columnBytes(int index) const;
    qint64 columnInt(int index) const;
    double columnDouble(int index) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    QByteArray scratch_[4];  // UTF-8 of bound texts
};

// A cached statement on loan: reset (and its bound texts released) when the
// lease ends.
class StatementLease {
public:
    explicit StatementLease(SqliteStatement& s) : s_(&s) {}
    ~StatementLease() { s_->reset(); }
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    SqliteStatement* operator->() const { return s_; }
    SqliteStatement& operator*() const { return *s_; }

private:
    SqliteStatement* s_;
};

class SqliteConnection {
public:
    // Opens (creating) the file in WAL mode with synchronous=FULL and the
    // store's tables. Throws PlatformError("unavailable", ...) on failure.
    explicit SqliteConnection(const QString& filePath);
    // Opens the file a writer's connection made already, to read only: in
    // WAL mode it reads what is durable while the writer writes.
    struct ReadOnly {};
    SqliteConnection(const QString& filePath, ReadOnly);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void exec(const char* sql);
    // Prepared once per connection.
    StatementLease statement(const char* sql);
    // Revision stamped on each written preference and collection row, from
    // one counter. Monotonic for the life of the file within one process.
    quint64 nextRevision() { return ++revision_; }
    QString lastError() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>> statements_;
    quint64 revision_ = 0;
};

// Commits on commit(), rolls back otherwise.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& c) : c_(c) { c_.exec("BEGIN"); }
    ~SqliteTransaction();
    void commit() {
        c_.exec("COMMIT");
        done_ = true;
    }

private:
    SqliteConnection& c_;
    bool done_ = false;
};

}  // namespace korvanta::platform
