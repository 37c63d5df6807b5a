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
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"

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

}  // namespace korvanta::books
