/*
 * Builds the cloud list document of one shop out of what the cloud holds and what the device has
 * changed. The push reads the document inside a transaction, takes its rows and tombstones, joins
 * in the ids deleted here, and lets the merge choose which version of a row is written back.
 * Nothing is kept between calls: all input comes through the arguments, so a repeated attempt
 * starts from a fresh read.
 */
#include "app/services/books/pending_list_doc.h"

#include <QHash>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/domain/store_id.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

using platform::FormatError;
using platform::Json;

QString pendingListPath(const PendingListDoc& shape, const QString& store) {
    return QLatin1String(shape.collection) + QLatin1Char('/') + store;
}

// Text ids keep their first position, and blanks and repeats are dropped: ["a", "", "b", "a"]
// gives a, b. A malformed list throws instead of counting as empty, because the push writes this
// result back and deleted rows could return.
QStringList tombstonesOf(const PendingListDoc& shape, const Json& doc) {
    QStringList out;
    auto it = doc.find(shape.tombstonesKey);
    if (it == doc.end() || it->is_null()) return out;
    const QString key = QLatin1String(shape.tombstonesKey);
    if (!it->is_array()) throw FormatError(key + QStringLiteral(" is not a list"));
    for (const Json& id : *it) {
        if (!id.is_string()) throw FormatError(key + QStringLiteral(" holds a non-text id"));
        const QString text = platform::qstr(id.get<std::string>());
        if (!text.isEmpty() && !out.contains(text)) out.append(text);
    }
    return out;
}

QString rowIdOf(const Json& row) {
    auto it = row.find("id");
    if (it == row.end() || !it->is_string()) return {};
    return platform::qstr(it->get<std::string>());
}

// Cloud rows go in first and local rows are laid over them. With cloud rows a, b, c, deleted b,
// dirty c and d, and local rows a, c, d, the result is the cloud's a, then the local c and d.
std::vector<Json> mergePendingList(const PendingListDoc& shape,
                                   const std::optional<QSet<QString>>& dirtyIds,
                                   const std::vector<Json>& cloudRows,
                                   const QSet<QString>& deletedIds, const Json& localRows,
                                   const QString& storeId) {
    const ShopPayloadScope scope(storeId, &StoreId::normalized);
    Json cloudList = Json::array();
    for (const Json& r : cloudRows) cloudList.push_back(r);
    scope.validate(cloudList);
    scope.validate(localRows);

    QStringList order;
    QHash<QString, Json> byId;
    auto put = [&order, &byId](const QString& id, Json row) {
        // QHash has no order of its own, so the first sight of an id fixes its place and a later
        // row with that id only replaces the content.
        if (!byId.contains(id)) order.append(id);
        byId.insert(id, std::move(row));
    };
    for (const Json& r : cloudRows) {
        if (!r.is_object()) throw FormatError(shape.badListMessage());
        auto id = r.find("id");
        // One row without a usable id stops the whole merge; skipping it would drop it from the
        // list that is written back.
        if (id == r.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
            throw FormatError(shape.badListMessage());
        const QString rid = platform::qstr(id->get<std::string>());
        if (deletedIds.contains(rid)) continue;
        Json copy = r;
        if (!copy.contains("storeId")) copy["storeId"] = platform::jsonText(scope.storeId);
        put(rid, std::move(copy));
    }
    for (const Json& r : localRows) {
        const QString id = rowIdOf(r);
        if (deletedIds.contains(id)) continue;
        // No set lets every local row through, while an empty set lets none through. A clean local
        // row that the cloud lacks is therefore not added again.
        if (dirtyIds && !dirtyIds->contains(id)) continue;
        put(id, r);
    }
    std::vector<Json> out;
    out.reserve(size_t(order.size()));
    for (const QString& id : order) out.push_back(byId.value(id));
    return out;
}

QCoro::Task<PendingListPush> pushPendingListTransaction(platform::CloudTransaction& tx,
                                                        platform::EngineContext* ctx,
                                                        std::shared_ptr<platform::CloudDatabase> db,
                                                        const PendingListDoc* shape, QString store,
                                                        Json localRows, QSet<QString> dirtyIds,
                                                        QStringList deleted) {
    const platform::CloudDocumentRef ref = db->doc(pendingListPath(*shape, store));
    const platform::CloudDocumentSnapshot snap = co_await tx.get(ref);
    const std::optional<Json> doc = snap.exists ? snap.json() : std::nullopt;
    std::vector<Json> cloudRows;
    QStringList allDeleted;
    if (doc) {
        if (!doc->empty()) ShopPayloadScope(store, &StoreId::normalized).validate(*doc);
        auto list = doc->find(shape->listKey);
        if (list == doc->end() || !list->is_array()) throw FormatError(shape->badListMessage());
        cloudRows.assign(list->begin(), list->end());
        allDeleted = tombstonesOf(*shape, *doc);
    }
    // New deletions go behind the cloud's own: x, y there and y, z here give x, y, z.
    for (const QString& id : deleted)
        if (!allDeleted.contains(id)) allDeleted.append(id);
    deleted = allDeleted;
    const QSet<QString> deletedSet(deleted.begin(), deleted.end());
    std::vector<Json> merged =
        mergePendingList(*shape, doc ? std::optional<QSet<QString>>(dirtyIds) : std::nullopt,
                         cloudRows, deletedSet, localRows, store);
    // Awaited before tx.set, so an exception here leaves this attempt without a write.
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(store);
    Json body = Json::object();
    body["storeId"] = platform::jsonText(store);
    body["updatedAt"] = platform::jsonText(ctx->clock().now().toIso());
    Json list = Json::array();
    for (const Json& r : merged) list.push_back(r);
    body[shape->listKey] = std::move(list);
    body[shape->tombstonesKey] = platform::jsonTextList(deleted);
    body["schema"] = shape->schema;
    tx.set(ref, body, platform::kCloudMerge);
    co_return PendingListPush{std::move(merged), deleted};
}

}  // namespace korvanta::books
