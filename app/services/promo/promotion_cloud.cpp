#include "app/services/promo/promotion_cloud.h"

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/promo/promotion_entries.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::EngineContext;
using platform::Json;

namespace {

QString documentPath(const QString& storeId) {
    return QLatin1String(PromotionCloud::kCollection) + QLatin1Char('/') + storeId;
}

// The document's "entries" as stored; an empty map when the document or the
// field is missing.
Json entriesField(const CloudDocumentSnapshot& snap) {
    if (!snap.exists) return Json::object();
    const platform::CloudValue* field = snap.data.find(QStringLiteral("entries"));
    if (!field) return Json::object();
    Json value = field->toJson();
    return value.is_null() ? Json::object() : value;
}

CloudClient& requireClient(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database)
        throw platform::StateError(PromotionCloud::cloudNotReadyMessage());
    return *client;
}

// One attempt: read, merge, check and write the whole document.
QCoro::Task<Json> pushTransaction(platform::CloudTransaction& tx, EngineContext* ctx,
                                  std::shared_ptr<platform::CloudDatabase> db, QString storeId,
                                  std::shared_ptr<const Json> pending) {
    const platform::CloudDocumentRef ref = db->doc(documentPath(storeId));
    const CloudDocumentSnapshot snap = co_await tx.get(ref);
    Json merged = mergePromotionEntries(storeId, entriesField(snap), *pending);
    Json doc = Json::object();
    doc["storeId"] = platform::jsonText(storeId);
    doc["schema"] = PromotionCloud::kSchema;
    doc["entries"] = merged;
    doc["updatedAt"] = platform::jsonText(ctx->clock().nowUtc().toIso());
    ensureCloudPayloadFits(doc);
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(storeId);
    tx.set(ref, doc);
    co_return merged;
}

// What the scope's gate holds between a watch's opening and its listener.
struct ListenSlot {
    bool cancelled = false;
    platform::CloudListenerRegistration registration;
};

// Attestation first, then the document's listener; server snapshots without
// pending local writes only.
QCoro::Task<void> listenAfterAttestation(
    EngineContext* ctx, std::shared_ptr<platform::CloudDatabase> db, QString path,
    std::shared_ptr<ListenSlot> slot, std::function<void(const CloudDocumentSnapshot&)> onSnapshot,
    platform::CloudErrorListener onCloudError, std::function<void(std::exception_ptr)> onFailure) {
    std::exception_ptr failure;
    try {
        co_await ensureAttestationReady(*ctx);
    } catch (...) {
        failure = std::current_exception();
    }
    if (slot->cancelled) co_return;
    if (failure) {
        onFailure(failure);
        co_return;
    }
    try {
        slot->registration = db->doc(path).listen(
            [onSnapshot](const CloudDocumentSnapshot& snap) {
                if (snap.fromCache || snap.hasPendingWrites) return;
                onSnapshot(snap);
            },
            onCloudError);
    } catch (...) {
        onFailure(std::current_exception());
    }
}

}  // namespace

QString PromotionCloud::cloudNotReadyMessage() { return QStringLiteral("คลาวด์ยังไม่พร้อม"); }

platform::CloudDocumentRef PromotionCloud::_doc(const QString& storeId) const {
    return requireClient(*ctx_).database->doc(documentPath(storeId));
}

QCoro::Task<Json> PromotionCloud::push(QString storeId, Json pending) {
    EngineContext* ctx = ctx_;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    std::shared_ptr<platform::CloudDatabase> db = requireClient(*ctx).database;
    co_await ensureAttestationReady(*ctx);
    auto shared = std::make_shared<const Json>(std::move(pending));
    std::function<QCoro::Task<Json>()> attempt = [ctx, db, storeId, shared]() {
        return db->runTransaction([ctx, db, storeId, shared](platform::CloudTransaction& tx) {
            return pushTransaction(tx, ctx, db, storeId, shared);
        });
    };
    CloudRetryOptions options;
    options.label = QStringLiteral("promotions.push");
    options.maxAttempts = kPromotionPushAttempts;
    options.timeoutMs = kPromotionPushTimeoutMs;
    Json merged = co_await cloudRetry<Json>(*ctx, std::move(attempt), std::move(options));
    co_return merged;
}

QCoro::Task<Json> PromotionCloud::pull(QString storeId) {
    EngineContext* ctx = ctx_;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    std::shared_ptr<platform::CloudDatabase> db = requireClient(*ctx).database;
    co_await ensureAttestationReady(*ctx);
    const QString path = documentPath(storeId);
    PendingCloudRead<CloudDocumentSnapshot> read(
        [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
    CloudRetryOptions options;
    options.maxAttempts = kPromotionPullAttempts;
    options.timeoutMs = kPromotionPullTimeoutMs;
    options.storeId = storeId;
    const CloudDocumentSnapshot snap =
        co_await cloudRetry<CloudDocumentSnapshot>(*ctx, read.task(), std::move(options));
    Json entries = entriesField(snap);
    if (!entries.is_object())
        throw platform::FormatError(QStringLiteral("promotion entries: expected map, got %1")
                                        .arg(QLatin1String(platform::jsonTypeName(entries))));
    co_return entries;
}

void PromotionCloud::Watch::cancel() {
    cancelled_ = true;
    inner_.reset();
}

std::shared_ptr<PromotionCloud::Watch> PromotionCloud::watch(QString storeId,
                                                             EntriesHandler onEntries,
                                                             ErrorHandler onError) {
    auto handle = std::make_shared<Watch>();
    std::weak_ptr<Watch> weak = handle;
    EngineContext* ctx = ctx_;
    // Errors reach the caller from the event loop (the scope's refusal may
    // come inside this call), unless the watch was cancelled meanwhile.
    auto failLater = [ctx, weak, onError](std::exception_ptr error) {
        ctx->timers().singleShot(0, [weak, onError, error] {
            auto w = weak.lock();
            if (w && !w->cancelled() && onError) onError(error);
        });
    };
    CloudClient* client = cloudClient(*ctx);
    if (!client || !client->database) {
        failLater(std::make_exception_ptr(platform::StateError(cloudNotReadyMessage())));
        return handle;
    }
    std::shared_ptr<platform::CloudDatabase> db = client->database;
    const QString path = documentPath(storeId);
    LocalShopCloudScope::Opener<CloudDocumentSnapshot> open =
        [ctx, db, path, failLater](std::function<void(const CloudDocumentSnapshot&)> onSnapshot,
                                   platform::CloudErrorListener onCloudError) {
            auto slot = std::make_shared<ListenSlot>();
            platform::detach(listenAfterAttestation(ctx, db, path, slot, std::move(onSnapshot),
                                                    std::move(onCloudError), failLater),
                             QStringLiteral("promotions watch open"));
            return platform::CloudListenerRegistration([slot] {
                slot->cancelled = true;
                slot->registration.remove();
            });
        };
    auto deliver = [weak, onEntries](const CloudDocumentSnapshot& snap) {
        auto w = weak.lock();
        if (w && !w->cancelled() && onEntries) onEntries(entriesField(snap));
    };
    handle->inner_ = ctx->get<LocalShopCloudScope>().watchCloud<CloudDocumentSnapshot>(
        storeId, std::move(open), std::move(deliver), failLater);
    return handle;
}

}  // namespace korvanta
