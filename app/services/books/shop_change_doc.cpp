/*
 * Pushes, pulls and watches a pair of cloud documents per shop, with names, limits and merge rule
 * taken from a ShopChangeDoc. A push runs one transaction under cloudRetry that reads both
 * documents, merges, and writes the result together with its numbered change, so the number and
 * the data it stands for land as one. Push and pull pass the same gates in the same order: the
 * demo shop, the database, attestation, then requireCloud. The number of rows decides whether
 * merging and JSON work stay on the event loop or go to a worker, where the large objects are then
 * freed too.
 */
#include "app/services/books/shop_change_doc.h"

#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

using platform::CloudDocumentSnapshot;
using platform::EngineContext;
using platform::Json;

namespace {

std::shared_ptr<platform::CloudDatabase> databaseOf(EngineContext& ctx,
                                                    const ShopChangeDoc& shape) {
    // Hands back a shared_ptr, so the database outlives the waits of the coroutine that holds it
    // even if the client lets go of it meanwhile.
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database) throw platform::StateError(shape.cloudNotReadyMessage());
    return client->database;
}

QString documentPath(const ShopChangeDoc& shape, const QString& id) {
    return QLatin1String(shape.collection) + QLatin1Char('/') + id;
}

QString changesPath(const ShopChangeDoc& shape, const QString& id) {
    return QLatin1String(shape.changesCollection) + QLatin1Char('/') + id;
}

QString normalizedOrFail(const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    // An empty id would give the path "<collection>/", which names no document, so it stops here.
    if (id.isEmpty()) throw platform::StateError(QStringLiteral("ไม่พบร้านค้า"));
    return id;
}

Json dataOf(const CloudDocumentSnapshot& snap) {
    // A missing document reads as an empty map: the merge then sees no cloud rows and the sequence
    // number falls back to 0.
    if (!snap.exists) return Json::object();
    return snap.data.toJson();
}

// Rows below this count are merged on the event loop: a worker's round
// trip costs more.
constexpr size_t kLoopRows = 1000;

// The document's rows, read without making its JSON.
size_t rowCount(const ShopChangeDoc& shape, const CloudDocumentSnapshot& snap) {
    // Only the lists named in rowLists count; a field that is missing or not a list adds nothing.
    size_t n = 0;
    for (const char* field : shape.rowLists)
        if (const platform::CloudValue* v = snap.field(QLatin1String(field)); v && v->isList())
            n += v->toList().size();
    return n;
}

// Counts the direct members of each top-level list or map, whatever its name: {"a": [1, 2, 3],
// "b": {"x": 1}, "c": "t"} gives 3 + 1 = 4.
size_t rowCount(const Json& payload) {
    size_t n = 0;
    if (!payload.is_object()) return n;
    for (const auto& [key, value] : payload.items())
        if (value.is_array() || value.is_object()) n += value.size();
    return n;
}

// The transaction may run this more than once, so both documents are read afresh each time and the
// shared payload is const. ctx and shape are plain pointers and must outlive the push.
QCoro::Task<Json> pushTransaction(platform::CloudTransaction& tx, EngineContext* ctx,
                                  std::shared_ptr<platform::CloudDatabase> db,
                                  const ShopChangeDoc* shape, QString id,
                                  std::shared_ptr<const Json> payload) {
    const platform::CloudDocumentRef ref = db->doc(documentPath(*shape, id));
    const platform::CloudDocumentRef changesRef = db->doc(changesPath(*shape, id));
    auto snap = std::make_shared<const CloudDocumentSnapshot>(co_await tx.get(ref));
    const CloudDocumentSnapshot last = co_await tx.get(changesRef);
    // With 7 stored this write is 8; with no change document it is 0 + 1 = 1, which follows the 0
    // that a watcher is told while there is none.
    const qint64 seq = platform::json::intFromNumberOr(dataOf(last), "seq", 0) + 1;
    const QString now = ctx->clock().now().toIso();
    struct Merged {
        Json merged;
        platform::CloudMap doc;
        std::optional<platform::CloudMap> change;
    };
    // The document is read, merged, measured and made again as one piece of
    // work: off the event loop for a shop's whole list.
    std::function<Merged()> merge = [shape, id, snap, payload, seq, now]() {
        const Json cloud = dataOf(*snap);
        Merged out;
        out.merged = shape->merge(id, cloud, *payload);
        // Checked before either tx.set, so a throw here ends the attempt with nothing written. The
        // fields added below are not part of what is measured.
        ensureCloudPayloadFits(out.merged);
        // A copy, so that the payload answered to the caller does not carry the fields stamped for
        // the cloud.
        Json doc = out.merged;
        doc["storeId"] = platform::jsonText(id);
        doc["schema"] = shape->schema;
        doc["updatedAt"] = platform::jsonText(now);
        out.doc = platform::CloudMap::fromJson(doc);
        // Compares the cloud's state before the merge with the merged one. An empty answer leaves
        // the change document alone and uses up no number: with 7 stored, the next real change is
        // still 8.
        Json change = shape->change(id, cloud, out.merged);
        if (!change.empty()) {
            change["seq"] = seq;
            change["full"] = change.value("full", false);
            change["storeId"] = platform::jsonText(id);
            change["updatedAt"] = platform::jsonText(now);
            out.change = platform::CloudMap::fromJson(change);
        }
        return out;
    };
    // Both sides count, as the merge reads both: 400 payload rows and 599 cloud rows make 999 and
    // stay on the loop, one more goes to a worker.
    const bool small = rowCount(*payload) + rowCount(*shape, *snap) < kLoopRows;
    Merged result = small ? merge() : co_await platform::onWorker<Merged>(std::move(merge));
    // Drops the closure's hold on the snapshot and the payload, so that it does not keep them
    // alive here when they are handed over to be freed.
    merge = nullptr;
    if (!small)
        platform::freeOnWorker(std::const_pointer_cast<CloudDocumentSnapshot>(std::move(snap)));
    tx.set(ref, std::move(result.doc), platform::kCloudMerge);
    // The whole change document is replaced: fields of the last change must
    // not stay.
    if (result.change) tx.set(changesRef, std::move(*result.change));
    co_return std::move(result.merged);
}

}  // namespace

platform::ListenerRegistration watchShopChanges(EngineContext& ctx, const ShopChangeDoc& shape,
                                                const QString& storeId,
                                                std::function<void(Json)> onChange,
                                                std::function<void(std::exception_ptr)> onError) {
    const QString id = StoreId::normalized(storeId);
    CloudClient* client = cloudClient(ctx);
    // Push and pull throw when there is no database; a watch answers an empty registration
    // instead.
    if (id.isEmpty() || DemoShop::isDemo(id) || !client || !client->database) return {};
    std::shared_ptr<platform::CloudDatabase> db = client->database;
    const QString path = changesPath(shape, id);
    // Handed over as a function, so listening starts when watchCloud calls it. It holds db, not
    // ctx.
    LocalShopCloudScope::Opener<CloudDocumentSnapshot> open =
        [db, path](std::function<void(const CloudDocumentSnapshot&)> onSnapshot,
                   platform::CloudErrorListener onCloudError) {
            return db->doc(path).listen(std::move(onSnapshot), std::move(onCloudError));
        };
    // The cache's copy is what this till last saw: only the server's news.
    // No document yet is the change before the first: {"seq": 0}.
    auto deliver = [onChange](const CloudDocumentSnapshot& snap) {
        if (snap.fromCache || !onChange) return;
        // A ShopChangeSeqs given this 0 first skips it but remembers it, so that number 1 then
        // counts as Follows and needs no pull.
        onChange(snap.exists ? snap.data.toJson() : Json{{"seq", 0}});
    };
    std::shared_ptr<LocalShopCloudScope::Watch> watch =
        ctx.get<LocalShopCloudScope>().watchCloud<CloudDocumentSnapshot>(
            id, std::move(open), std::move(deliver), std::move(onError));
    // The flag is set before the listener is removed, so it already holds during the removal; the
    // reset then lets go of this closure's share of the watch.
    return platform::ListenerRegistration([watch]() mutable {
        watch->cancelled = true;
        watch->registration.remove();
        watch.reset();
    });
}

QCoro::Task<Json> pushShopChangeDoc(EngineContext& ctx, const ShopChangeDoc& shape, QString storeId,
                                    Json payload) {
    if (DemoShop::isDemo(storeId)) co_return payload;
    // Looked up before the first wait, so a cloud that is not ready fails at once with the shop
    // document's own text.
    std::shared_ptr<platform::CloudDatabase> db = databaseOf(ctx, shape);
    co_await ensureAttestationReady(ctx);
    co_await ctx.get<LocalShopCloudScope>().requireCloud(storeId);
    const QString id = normalizedOrFail(storeId);
    EngineContext* context = &ctx;
    auto shared = std::make_shared<const Json>(std::move(payload));
    const ShopChangeDoc* form = &shape;
    // The inner lambda is no coroutine itself: it passes its captures to pushTransaction as
    // arguments, which live in that coroutine's frame even after the lambda is gone.
    std::function<QCoro::Task<Json>()> attempt = [context, db, form, id, shared]() {
        platform::CloudTransactionOptions txOptions;
        txOptions.maxAttempts = form->transactionAttempts;
        txOptions.timeoutMs = form->transactionTimeoutMs;
        return db->runTransaction(
            [context, db, form, id, shared](platform::CloudTransaction& tx) {
                return pushTransaction(tx, context, db, form, id, shared);
            },
            txOptions);
    };
    CloudRetryOptions options;
    options.label = QLatin1String(shape.pushLabel);
    // One run only at this level: repeats are left to the transaction's own maxAttempts, and
    // pushTimeoutMs bounds the call around them.
    options.maxAttempts = 1;
    options.timeoutMs = shape.pushTimeoutMs;
    options.storeId = id;
    // The error is held back so that the payload is let go on the failing path as well, and
    // rethrown after that.
    std::exception_ptr failure;
    Json merged;
    try {
        merged = co_await cloudRetry<Json>(ctx, std::move(attempt), std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    // A whole shop's payload is freed off the event loop.
    platform::freeOnWorker(std::const_pointer_cast<Json>(std::move(shared)));
    if (failure) std::rethrow_exception(failure);
    co_return merged;
}

QCoro::Task<Json> pullShopChangeDoc(EngineContext& ctx, const ShopChangeDoc& shape,
                                    QString storeId) {
    if (DemoShop::isDemo(storeId)) co_return Json::object();
    std::shared_ptr<platform::CloudDatabase> db = databaseOf(ctx, shape);
    co_await ensureAttestationReady(ctx);
    co_await ctx.get<LocalShopCloudScope>().requireCloud(storeId);
    const QString path = documentPath(shape, normalizedOrFail(storeId));
    PendingCloudRead<CloudDocumentSnapshot> read(
        [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
    CloudRetryOptions options;
    options.label = QLatin1String(shape.pullLabel);
    // Unlike the push, a read changes nothing in the cloud, so cloudRetry itself may repeat it.
    options.maxAttempts = shape.pullAttempts;
    options.timeoutMs = shape.pullTimeoutMs;
    options.storeId = StoreId::normalized(storeId);
    auto snap = std::make_shared<const CloudDocumentSnapshot>(
        co_await cloudRetry<CloudDocumentSnapshot>(ctx, read.task(), std::move(options)));
    // Measured on the snapshot, before any JSON exists: 999 rows are converted right here, 1,000
    // go to a worker.
    if (rowCount(shape, *snap) < kLoopRows) co_return dataOf(*snap);
    // A shop's whole list is made into JSON and let go off the loop.
    std::function<Json()> make = [snap] { return dataOf(*snap); };
    Json data = co_await platform::onWorker<Json>(std::move(make));
    make = nullptr;
    platform::freeOnWorker(std::const_pointer_cast<CloudDocumentSnapshot>(std::move(snap)));
    co_return data;
}

}  // namespace korvanta::books
