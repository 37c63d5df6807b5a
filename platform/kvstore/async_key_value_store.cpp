/*
 * Keeps texts by key in the SQLite table kv by handing each operation to the backing as a job.
 * Each method makes a Completer, submits a lambda that works on the backing's connection, and
 * returns a task that awaits the result. The methods are not coroutines themselves, so the job is
 * submitted during the call, before the caller awaits. Read errors leave the job as exceptions,
 * while write and remove errors become false.
 */
#include "platform/kvstore/async_key_value_store.h"

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/backing_jobs.h"
#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform {

namespace {

// Writes answer false on a storage failure, as the preference store does.
// Keys carry shop ids and SQLite's message may quote the text: the log gets
// the error's type only.
bool guarded(const std::function<void()>& fn) {
    // Covers preparing and binding as well as running the statement; only exceptions derived from
    // std::exception become false.
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("key-value write failed: ") + errorTypeName(e));
        return false;
    }
}

}  // namespace

AsyncKeyValueStore::AsyncKeyValueStore(std::shared_ptr<PreferenceBacking> backing)
    : backing_(std::move(backing)) {}

// An empty prefix matches every key.
bool AsyncKeyValueStore::refused(const QString& key) const {
    for (const auto& p : refuseWrites_)
        if (key.startsWith(p)) return true;
    return false;
}

QCoro::Task<QStringList> AsyncKeyValueStore::keys() {
    Completer<QStringList> done;
    backing_->submit(
        [](SqliteConnection& c) {
            QStringList out;
            auto q = c.statement("SELECT key FROM kv");
            while (q->step()) out.append(q->columnText(0));
            // The SELECT has no ORDER BY, so this sort is what fixes the order.
            out.sort();
            return out;
        },
        completeWith(done));
    return awaitResult(done);
}

QCoro::Task<std::optional<QString>> AsyncKeyValueStore::read(const QString& key) {
    Completer<std::optional<QString>> done;
    backing_->submit(
        [key](SqliteConnection& c) -> std::optional<QString> {
            auto q = c.statement("SELECT value FROM kv WHERE key = ?1");
            q->bindText(1, key);
            // nullopt tells a missing key from a stored empty text.
            if (!q->step()) return std::nullopt;
            return q->columnText(0);
        },
        completeWith(done));
    return awaitResult(done);
}

QCoro::Task<bool> AsyncKeyValueStore::write(const QString& key, const QString& value) {
    Completer<bool> done;
    // refused() is evaluated on the calling thread, so the job never touches refuseWrites_, and a
    // later clearFaults() leaves a write already submitted refused.
    backing_->submit(
        [key, value, refuse = refused(key)](SqliteConnection& c) {
            if (refuse) return false;
            return guarded([&] {
                auto q = c.statement(
                    "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                    "value = excluded.value");
                q->bindText(1, key);
                q->bindText(2, value);
                q->run();
            });
        },
        completeWith(done));
    return awaitResult(done);
}

QCoro::Task<bool> AsyncKeyValueStore::remove(const QString& key) {
    Completer<bool> done;
    backing_->submit(
        [key](SqliteConnection& c) {
            return guarded([&] {
                auto q = c.statement("DELETE FROM kv WHERE key = ?1");
                q->bindText(1, key);
                q->run();
            });
        },
        completeWith(done));
    return awaitResult(done);
}

}  // namespace korvanta::platform
