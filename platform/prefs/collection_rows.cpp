#include "platform/prefs/collection_rows.h"

#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <algorithm>
#include <string>

#include "platform/memory/mapped_bytes.h"
#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform::rows {

namespace {

// The gathering buffer of a page read is kept up to this size.
constexpr size_t kKeptGatherBytes = size_t(16) << 20;

// Drops all but the latest kKeptRemovals removals of the collection and
// notes up to which revision removals are forgotten.
void prune(SqliteConnection& c, const QString& collection) {
    qint64 through = 0;
    {
        auto q = c.statement(
            "SELECT rev FROM pref_rows WHERE collection = ?1 AND value IS NULL ORDER BY rev DESC "
            "LIMIT 1 OFFSET ?2");
        q->bindText(1, collection);
        q->bindInt(2, kKeptRemovals);
        if (!q->step()) return;
        through = q->columnInt(0);
    }
    auto drop =
        c.statement("DELETE FROM pref_rows WHERE collection = ?1 AND value IS NULL AND rev <= ?2");
    drop->bindText(1, collection);
    drop->bindInt(2, through);
    drop->run();
    auto mark = c.statement("UPDATE pref_collections SET pruned = ?2 WHERE name = ?1");
    mark->bindText(1, collection);
    mark->bindInt(2, through);
    mark->run();
}

PreferenceRow rowAt(const SqliteStatement& q, int key, int rev, int value) {
    return PreferenceRow{q.columnText(key), q.columnText(value), quint64(q.columnInt(rev))};
}

struct CollectionState {
    quint64 revision = 0;
    quint64 pruned = 0;
};

CollectionState stateOf(SqliteConnection& c, const QString& collection) {
    auto q = c.statement("SELECT rev, pruned FROM pref_collections WHERE name = ?1");
    q->bindText(1, collection);
    if (!q->step()) return {};
    return {quint64(q->columnInt(0)), quint64(q->columnInt(1))};
}

// The next limit stored rows of a collection after seq, in seq order.
constexpr const char* kPageRowsSql =
    "SELECT key, rev, value, seq FROM pref_rows WHERE collection = ?1 AND seq > ?2 AND "
    "value IS NOT NULL ORDER BY seq LIMIT ?3";

void bindPage(SqliteStatement& q, const QString& collection, qint64 after, int limit) {
    q.bindText(1, collection);
    q.bindInt(2, after);
    q.bindInt(3, limit);
}

}  // namespace

void write(SqliteConnection& c, const QList<PreferenceBatch::RowChange>& changes) {
    QHash<QString, quint64> latest;  // collection -> its newest revision in this batch
    QSet<QString> removedFrom;
    for (const auto& change : changes) {
        const quint64 rev = c.nextRevision();
        if (change.text) {
            // A row keeps its place in insertion order while it lives; one
            // written over its removal starts a new place.
            auto q = c.statement(
                "INSERT INTO pref_rows (collection, key, rev, seq, value) VALUES (?1, ?2, ?3, ?3, "
                "?4) ON CONFLICT (collection, key) DO UPDATE SET rev = excluded.rev, value = "
                "excluded.value, seq = CASE WHEN value IS NULL THEN excluded.seq ELSE seq END");
            q->bindText(1, change.collection);
            q->bindText(2, change.key);
            q->bindInt(3, qint64(rev));
            q->bindText(4, *change.text);
            q->run();
        } else {
            auto q = c.statement(
                "UPDATE pref_rows SET rev = ?3, value = NULL WHERE collection = ?1 AND key = ?2 "
                "AND "
                "value IS NOT NULL");
            q->bindText(1, change.collection);
            q->bindText(2, change.key);
            q->bindInt(3, qint64(rev));
            q->run();
            if (sqlite3_changes(c.handle()) == 0) continue;
            removedFrom.insert(change.collection);
        }
        latest.insert(change.collection, rev);
    }
    for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
        auto q = c.statement(
            "INSERT INTO pref_collections (name, rev, pruned) VALUES (?1, ?2, 0) ON CONFLICT "
            "(name) DO UPDATE SET rev = excluded.rev");
        q->bindText(1, it.key());
        q->bindInt(2, qint64(it.value()));
        q->run();
    }
    for (const auto& collection : removedFrom) prune(c, collection);
}

std::optional<PreferenceRow> read(SqliteConnection& c, const QString& collection,
                                  const QString& key) {
    auto q = c.statement(
        "SELECT key, rev, value FROM pref_rows WHERE collection = ?1 AND key = ?2 AND value IS "
        "NOT NULL");
    q->bindText(1, collection);
    q->bindText(2, key);
    if (!q->step()) return std::nullopt;
    return rowAt(*q, 0, 1, 2);
}

bool hasKeyWithPrefix(SqliteConnection& c, const QString& collection, const QString& prefix) {
    // Keys with the prefix sort together right from it, so the first stored
    // key at or after it tells.
    auto q = c.statement(
        "SELECT key FROM pref_rows WHERE collection = ?1 AND key >= ?2 AND value IS NOT NULL "
        "ORDER BY key LIMIT 1");
    q->bindText(1, collection);
    q->bindText(2, prefix);
    return q->step() && q->columnText(0).startsWith(prefix);
}

qsizetype count(SqliteConnection& c, const QString& collection) {
    auto q =
        c.statement("SELECT COUNT(*) FROM pref_rows WHERE collection = ?1 AND value IS NOT NULL");
    q->bindText(1, collection);
    return q->step() ? qsizetype(q->columnInt(0)) : 0;
}

PreferenceRows readAll(SqliteConnection& c, const QString& collection, RowOrder order) {
    SqliteTransaction tx(c);
    PreferenceRows out;
    out.revision = stateOf(c, collection).revision;
    auto q = c.statement(order == RowOrder::Key
                             ? "SELECT key, rev, value FROM pref_rows WHERE collection = ?1 AND "
                               "value IS NOT NULL ORDER BY key"
                             : "SELECT key, rev, value FROM pref_rows WHERE collection = ?1 AND "
                               "value IS NOT NULL ORDER BY seq");
    q->bindText(1, collection);
    while (q->step()) out.rows.append(rowAt(*q, 0, 1, 2));
    tx.commit();
    return out;
}

PreferenceRowPage readPage(SqliteConnection& c, const QString& collection, qint64 after,
                           int limit) {
    SqliteTransaction tx(c);
    PreferenceRowPage out;
    out.revision = stateOf(c, collection).revision;
    auto q = c.statement(kPageRowsSql);
    bindPage(*q, collection, after, limit);
    out.rows.reserve(limit);
    // The texts are gathered in a buffer the writer thread keeps warm, then
    // copied once into the page's block: fresh pages cost far more to touch
    // than to fill, and this thread has time while the reader scans.
    thread_local std::string gathered;
    gathered.clear();
    qint64 last = after;
    while (q->step()) {
        const std::string_view text = q->columnBytes(2);
        out.rows.append(PreferenceRawRow{q->columnText(0), QByteArray(), quint64(q->columnInt(1)),
                                         qsizetype(gathered.size()), qsizetype(text.size())});
        gathered.append(text);
        last = q->columnInt(3);
    }
    if (out.rows.size() == limit) out.next = last;
    tx.commit();
    // The pages of a long read share the writer's arena, on pages present
    // in advance: filling fresh pages one fault at a time cost more than
    // all the rest of the read.
    thread_local BytesArena arena;
    out.texts = arena.take(gathered.size());
    std::copy(gathered.begin(), gathered.end(), out.texts->data());
    // A page of unusually long rows does not stay held by the thread.
    if (gathered.capacity() > kKeptGatherBytes) std::string().swap(gathered);
    return out;
}

std::optional<qint64> visitPage(SqliteConnection& c, const QString& collection, qint64 after,
                                int limit, const RowVisit& visit) {
    auto q = c.statement(kPageRowsSql);
    bindPage(*q, collection, after, limit);
    int rows = 0;
    qint64 last = after;
    while (q->step()) {
        const std::string_view text = q->columnBytes(2);
        visit(q->columnText(0), quint64(q->columnInt(1)),
              QByteArrayView(text.data(), qsizetype(text.size())));
        last = q->columnInt(3);
        ++rows;
    }
    if (rows == limit) return last;
    return std::nullopt;
}

QStringList names(SqliteConnection& c, const QString& prefix) {
    auto q = c.statement(
        "SELECT DISTINCT collection FROM pref_rows WHERE value IS NOT NULL AND "
        "substr(collection, 1, length(?1)) = ?1 ORDER BY collection");
    q->bindText(1, prefix);
    QStringList out;
    while (q->step()) out.append(q->columnText(0));
    return out;
}

PreferenceRowChanges changesSince(SqliteConnection& c, const QString& collection,
                                  quint64 revision) {
    SqliteTransaction tx(c);
    const CollectionState state = stateOf(c, collection);
    PreferenceRowChanges out;
    out.revision = state.revision;
    out.complete = state.pruned <= revision && revision <= state.revision;
    if (state.revision > revision) {
        auto q = c.statement(
            "SELECT key, rev, value FROM pref_rows WHERE collection = ?1 AND rev > ?2 ORDER BY "
            "rev");
        q->bindText(1, collection);
        q->bindInt(2, qint64(revision));
        while (q->step()) {
            if (q->columnType(2) == SQLITE_NULL)
                out.removed.append(q->columnText(0));
            else
                out.upserted.append(rowAt(*q, 0, 1, 2));
        }
    }
    tx.commit();
    return out;
}

}  // namespace korvanta::platform::rows
