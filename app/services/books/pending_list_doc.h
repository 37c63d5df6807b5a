#pragma once
// The cloud side of a synced collection with a pending state (the device
// side is pending_rows.h): one document per shop, "<collection>/<storeId>"
// = {storeId, updatedAt, <listKey>: rows, <tombstonesKey>: ids, schema},
// written in a transaction that merges only the rows changed here into the
// rows the cloud holds, so another till's changes are never overwritten
// unseen. A tombstone names a row deleted anywhere; the list of them keeps
// its order and only grows at its end. Included by the stores' sources
// only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/books/shop_row_keys.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta::books {

struct PendingListDoc {
    const char* collection;
    const char* listKey;
    const char* tombstonesKey;
    const char* schema;
    QString (*badListMessage)();  // Thai text of a list that cannot be merged
};

QString pendingListPath(const PendingListDoc& shape, const QString& store);

// The document's tombstones in their order; absent or null gives none.
QStringList tombstonesOf(const PendingListDoc& shape, const platform::Json& doc);

// A row's id, empty when it has none.
QString rowIdOf(const platform::Json& row);

// The rows to write: the cloud rows except tombstoned ids, with the rows
// changed here (every local row when there is no cloud document, dirtyIds
// none) replacing them or following them. Both lists must be the shop's.
std::vector<platform::Json> mergePendingList(const PendingListDoc& shape,
                                             const std::optional<QSet<QString>>& dirtyIds,
                                             const std::vector<platform::Json>& cloudRows,
                                             const QSet<QString>& deletedIds,
                                             const platform::Json& localRows,
                                             const QString& storeId);

struct PendingListPush {
    std::vector<platform::Json> merged;
    QStringList deletedIds;  // every tombstone written
};

// One attempt of the push transaction: reads the document, merges, checks
// the shop may still write to the cloud, and sets the whole document.
QCoro::Task<PendingListPush> pushPendingListTransaction(
    platform::CloudTransaction& tx, platform::EngineContext* ctx,
    std::shared_ptr<platform::CloudDatabase> db, const PendingListDoc* shape, QString store,
    platform::Json localRows, QSet<QString> dirtyIds, QStringList deleted);

// The memory of a collection with a pending state: the rows of every shop
// and the keys still owed to the cloud.
template <typename T>
struct PendingMemory {
    ShopRowMap<T>& rows;
    ShopKeySet& dirty;
    ShopKeySet& deleted;
};

struct PulledRows {
    bool changed = false;
    int count = 0;         // the cloud's live rows of the shop
    bool waiting = false;  // the shop still owes the cloud a change
};

// The pull rule: a tombstone wins over an edit made here; a row changed
// here (now, or when the read began: dirtyAtRead) or deleted here stays as
// it is; every other row follows the cloud, and a clean row the cloud no
// longer has was deleted on another device. cloudRows are the shop's.
template <typename T>
PulledRows applyPendingPull(PendingMemory<T> m, const QString& store,
                            const std::vector<platform::Json>& cloudRows,
                            const QSet<QString>& tombstones, const QList<ShopRowKey>& dirtyAtRead,
                            const platform::DateTime& now) {
    PulledRows out;
    const auto pendingSinceRead = [&](const ShopRowKey& k) {
        return m.dirty.contains(k) || dirtyAtRead.contains(k);
    };
    if (!tombstones.isEmpty()) out.changed = true;
    for (const QString& id : tombstones) {
        m.rows.remove({store, id});
        m.dirty.remove({store, id});
    }
    QSet<QString> seen;
    for (const platform::Json& r : cloudRows) {
        T row;
        try {
            row = T::fromJson(r, now);
        } catch (const std::exception&) {
            continue;
        }
        if (row.id.isEmpty() || tombstones.contains(row.id)) continue;
        row.storeId = store;
        seen.insert(row.id);
        const ShopRowKey key{store, row.id};
        if (m.deleted.contains(key) || pendingSinceRead(key)) continue;
        const T* local = m.rows.find(key);
        if (!local || !(*local == row)) {
            m.rows.put(key, row);
            out.changed = true;
        }
    }
    for (const ShopRowKey& k : QList<ShopRowKey>(m.rows.keys()))
        if (k.first == store && !seen.contains(k.second) && !pendingSinceRead(k)) {
            m.rows.remove(k);
            out.changed = true;
        }
    out.count = int(seen.size());
    out.waiting = !m.deleted.keysOf(store).isEmpty();
    for (const ShopRowKey& k : m.dirty.keysOf(store))
        if (m.rows.contains(k)) out.waiting = true;
    return out;
}

// After a push of sent: what was sent and is unchanged since, and every
// tombstone written, is no longer owed; the shop's rows follow what was
// written, except those changed or deleted here while the push ran (the
// next push carries them).
template <typename T>
void applyPendingPush(PendingMemory<T> m, const QString& store, const QList<T>& sent,
                      const PendingListPush& pushed, const platform::DateTime& now) {
    for (const T& r : sent) {
        const ShopRowKey key{store, r.id};
        const T* current = m.rows.find(key);
        if (current && *current == r) m.dirty.remove(key);
    }
    for (const QString& id : pushed.deletedIds) m.deleted.remove({store, id});
    QSet<QString> mergedIds;
    for (const platform::Json& r : pushed.merged) mergedIds.insert(rowIdOf(r));
    for (const ShopRowKey& k : QList<ShopRowKey>(m.rows.keys()))
        if (k.first == store && !mergedIds.contains(k.second) && !m.dirty.contains(k))
            m.rows.remove(k);
    for (const platform::Json& r : pushed.merged) {
        T row;
        try {
            row = T::fromJson(r, now);
        } catch (const std::exception&) {
            continue;
        }
        row.storeId = store;
        const ShopRowKey key{store, row.id};
        if (m.dirty.contains(key) || m.deleted.contains(key)) continue;
        m.rows.put(key, row);
    }
}

}  // namespace korvanta::books
