#include "app/services/members/member_cloud_sync.h"

#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/members/member_cloud_payload.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::EngineContext;

namespace {

std::shared_ptr<platform::CloudDatabase> databaseOf(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database)
        throw platform::StateError(MemberCloudSync::cloudNotReadyMessage());
    return client->database;
}

QString documentPath(const QString& id) {
    return QLatin1String(MemberCloudSync::kCollection) + QLatin1Char('/') + id;
}

QString normalizedOrFail(const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) throw platform::StateError(QStringLiteral("ไม่พบร้านค้า"));
    return id;
}

Json dataOf(const CloudDocumentSnapshot& snap) {
    if (!snap.exists) return Json::object();
    return snap.data.toJson();
}

// Members and events below this count are merged on the event loop: a
// worker's round trip costs more.
constexpr size_t kLoopRows = 1000;

size_t rowCount(const Json& payload) {
    size_t n = 0;
    if (!payload.is_object()) return n;
    for (const auto& [key, value] : payload.items())
        if (value.is_array() || value.is_object()) n += value.size();
    return n;
}

QCoro::Task<Json> pushTransaction(platform::CloudTransaction& tx, EngineContext* ctx,
                                  std::shared_ptr<platform::CloudDatabase> db, QString id,
                                  std::shared_ptr<const Json> payload) {
    const platform::CloudDocumentRef ref = db->doc(documentPath(id));
    const CloudDocumentSnapshot snap = co_await tx.get(ref);
    auto cloud = std::make_shared<const Json>(dataOf(snap));
    std::function<Json()> merge = [id, cloud, payload]() {
        Json merged = mergeMemberCloudPayload(id, *cloud, *payload);
        ensureCloudPayloadFits(merged);
        return merged;
    };
    // A shop's whole member list is merged and measured off the event loop.
    Json merged = rowCount(*payload) + rowCount(*cloud) < kLoopRows
                      ? merge()
                      : co_await platform::onWorker<Json>(std::move(merge));
    platform::freeOnWorker(std::const_pointer_cast<Json>(std::move(cloud)));
    Json doc = merged;
    doc["storeId"] = platform::jsonText(id);
    doc["schema"] = MemberCloudSync::kSchema;
    doc["updatedAt"] = platform::jsonText(ctx->clock().now().toIso());
    tx.set(ref, doc, platform::kCloudMerge);
    co_return merged;
}

}  // namespace

QString MemberCloudSync::cloudNotReadyMessage() { return QStringLiteral("คลาวด์ยังไม่พร้อม"); }

QCoro::Task<Json> MemberCloudSync::push(EngineContext& ctx, QString storeId, Json payload) {
    if (DemoShop::isDemo(storeId)) co_return payload;
    std::shared_ptr<platform::CloudDatabase> db = databaseOf(ctx);
    co_await ensureAttestationReady(ctx);
    co_await ctx.get<LocalShopCloudScope>().requireCloud(storeId);
    const QString id = normalizedOrFail(storeId);
    EngineContext* context = &ctx;
    auto shared = std::make_shared<const Json>(std::move(payload));
    std::function<QCoro::Task<Json>()> attempt = [context, db, id, shared]() {
        platform::CloudTransactionOptions txOptions;
        txOptions.maxAttempts = kTransactionAttempts;
        txOptions.timeoutMs = kTransactionTimeoutMs;
        return db->runTransaction(
            [context, db, id, shared](platform::CloudTransaction& tx) {
                return pushTransaction(tx, context, db, id, shared);
            },
            txOptions);
    };
    CloudRetryOptions options;
    options.label = QStringLiteral("members.transaction");
    options.maxAttempts = 1;
    options.timeoutMs = kPushTimeoutMs;
    options.storeId = id;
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

QCoro::Task<Json> MemberCloudSync::pull(EngineContext& ctx, QString storeId) {
    if (DemoShop::isDemo(storeId)) co_return Json::object();
    std::shared_ptr<platform::CloudDatabase> db = databaseOf(ctx);
    co_await ensureAttestationReady(ctx);
    co_await ctx.get<LocalShopCloudScope>().requireCloud(storeId);
    const QString path = documentPath(normalizedOrFail(storeId));
    PendingCloudRead<CloudDocumentSnapshot> read(
        [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
    CloudRetryOptions options;
    options.label = QStringLiteral("members.pull");
    options.maxAttempts = kPullAttempts;
    options.timeoutMs = kPullTimeoutMs;
    options.storeId = StoreId::normalized(storeId);
    const CloudDocumentSnapshot snap =
        co_await cloudRetry<CloudDocumentSnapshot>(ctx, read.task(), std::move(options));
    co_return dataOf(snap);
}

}  // namespace korvanta
