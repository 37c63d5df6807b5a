/*
 * Reads, merges and watches one cloud document per shop that holds its entry map. A push and a
 * pull both pass the shop's cloud scope, then the client check, then attestation, and only then
 * reach the database inside cloudRetry. A push runs a transaction that merges the batch into what
 * the document holds at that moment and answers the map it wrote. A watch returns its handle at
 * once while attestation and the listener's opening go on in a detached task, so the handle and a
 * shared slot carry the cancellation across that gap.
 */
#include "app/services/books/synced_entries_cloud.h"

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/books/ledger_entries.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::EngineContext;
using platform::Json;

namespace {

// Collection "c" and shop "s1" give "c/s1".
QString documentPath(const EntriesDocShape& kind, const QString& storeId) {
    return QLatin1String(kind.collection) + QLatin1Char('/') + storeId;
}

// The document's "entries" as stored; an empty map when the document or the
// field is missing.
Json entriesField(const CloudDocumentSnapshot& snap) {
    // A missing document, a missing field and a stored null all read as an empty map. Any other
    // value comes back as it is, even a list or a text, so callers that need a map must check for
    // one.
    if (!snap.exists) return Json::object();
    const platform::CloudValue* field = snap.data.find(QStringLiteral("entries"));
    if (!field) return Json::object();
    Json value = field->toJson();
    return value.is_null() ? Json::object() : value;
}

// Both the client and its database are checked, so callers may dereference the database without a
// test of their own.
CloudClient& requireClient(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database)
        throw platform::StateError(ShopCloudSync::cloudNotReadyMessage());
    return *client;
}

// One attempt: read, merge, check and write the whole document.
QCoro::Task<Json> pushTransaction(platform::CloudTransaction& tx, EngineContext* ctx,
                                  std::shared_ptr<platform::CloudDatabase> db,
                                  const EntriesDocShape* kind, QString storeId,
                                  std::shared_ptr<const Json> batch) {
    const platform::CloudDocumentRef ref = db->doc(documentPath(*kind, storeId));
    const CloudDocumentSnapshot snap = co_await tx.get(ref);
    // Merges with the entries read in this same transaction, never with a map from an earlier
    // attempt, so each attempt starts from the document as it then stands.
    Json merged = mergeLedgerEntries(*kind->record, storeId, entriesField(snap), *batch);
    // Built afresh rather than from snap: of the stored document only the entries are carried
    // over, through the merge.
    Json doc = Json::object();
    doc["storeId"] = platform::jsonText(storeId);
    doc["schema"] = kind->schema;
    doc["entries"] = merged;
    doc["updatedAt"] = platform::jsonText(ctx->clock().nowUtc().toIso());
    // The size check and the deletion fence both stand before tx.set, so a throw from either
    // leaves this transaction without a write.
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
    // The failure is kept rather than reported in the handler, so that the cancelled check below
    // comes first for both outcomes.
    std::exception_ptr failure;
    try {
        co_await ensureAttestationReady(*ctx);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelled while attestation ran: the slot's remover has already run, so a listener opened
    // now would have nobody to remove it.
    if (slot->cancelled) co_return;
    if (failure) {
        onFailure(failure);
        co_return;
    }
    try {
        slot->registration = db->doc(path).listen(
            [onSnapshot](const CloudDocumentSnapshot& snap) {
                // Both flags must be false. A server snapshot that still carries this device's
                // unconfirmed write is dropped too, and the confirmed state arrives in a later
                // one.
                if (snap.fromCache || snap.hasPendingWrites) return;
                onSnapshot(snap);
            },
            onCloudError);
    } catch (...) {
        onFailure(std::current_exception());
    }
}

}  // namespace

void SyncedEntriesCloud::Watch::cancel() {
    // Set before the subscription is released, so a callback that runs during the release already
    // finds the watch cancelled.
    cancelled_ = true;
    inner_.reset();
}

platform::CloudDocumentRef SyncedEntriesCloudDocument::_doc(const QString& storeId) const {
    return requireClient(*ctx_).database->doc(documentPath(*kind_, storeId));
}

QCoro::Task<Json> SyncedEntriesCloudDocument::push(QString storeId, Json batch) {
    // Members are copied to locals before the first await, and nothing after it reads this object
    // again.
    EngineContext* ctx = ctx_;
    const EntriesDocShape* kind = kind_;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    std::shared_ptr<platform::CloudDatabase> db = requireClient(*ctx).database;
    co_await ensureAttestationReady(*ctx);
    // Shared and const because several attempts may read it; moving the batch into the first would
    // leave a second with nothing to merge.
    auto shared = std::make_shared<const Json>(std::move(batch));
    std::function<QCoro::Task<Json>()> attempt = [ctx, db, kind, storeId, shared]() {
        return db->runTransaction([ctx, db, kind, storeId, shared](platform::CloudTransaction& tx) {
            // The lambdas are not coroutines themselves: they hand their captures as arguments to
            // pushTransaction, whose own frame keeps them across its awaits.
            return pushTransaction(tx, ctx, db, kind, storeId, shared);
        });
    };
    CloudRetryOptions options;
    options.label = QLatin1String(kind->pushLabel);
    options.maxAttempts = kind->pushAttempts;
    options.timeoutMs = kind->pushTimeoutMs;
    Json merged = co_await cloudRetry<Json>(*ctx, std::move(attempt), std::move(options));
    co_return merged;
}

QCoro::Task<Json> SyncedEntriesCloudDocument::pull(QString storeId) {
    EngineContext* ctx = ctx_;
    const EntriesDocShape* kind = kind_;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    std::shared_ptr<platform::CloudDatabase> db = requireClient(*ctx).database;
    co_await ensureAttestationReady(*ctx);
    const QString path = documentPath(*kind, storeId);
    PendingCloudRead<CloudDocumentSnapshot> read(
        [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
    CloudRetryOptions options;
    options.maxAttempts = kind->pullAttempts;
    options.timeoutMs = kind->pullTimeoutMs;
    options.storeId = storeId;
    const CloudDocumentSnapshot snap =
        co_await cloudRetry<CloudDocumentSnapshot>(*ctx, read.task(), std::move(options));
    Json entries = entriesField(snap);
    // A list or a text under "entries" fails here instead of passing as an empty shop; a missing
    // field has already become an empty map.
    if (!entries.is_object())
        throw platform::FormatError(QStringLiteral("%1 entries: expected map, got %2")
                                        .arg(QLatin1String(kind->record->field),
                                             QLatin1String(platform::jsonTypeName(entries))));
    co_return entries;
}

std::shared_ptr<SyncedEntriesCloud::Watch> SyncedEntriesCloudDocument::watch(
    QString storeId, EntriesHandler onEntries, ErrorHandler onError) {
    auto handle = std::make_shared<Watch>();
    // The callbacks hold the handle weakly. A strong hold could keep the watch alive through its
    // own subscription, and dropping the last handle would then not cancel it.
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
        // The caller still gets a handle, one with no subscription behind it, and must keep it to
        // hear the error.
        failLater(
            std::make_exception_ptr(platform::StateError(ShopCloudSync::cloudNotReadyMessage())));
        return handle;
    }
    std::shared_ptr<platform::CloudDatabase> db = client->database;
    const QString path = documentPath(*kind_, storeId);
    const QString openLabel = QLatin1String(kind_->watchLabel);
    LocalShopCloudScope::Opener<CloudDocumentSnapshot> open =
        [ctx, db, path, openLabel, failLater](
            std::function<void(const CloudDocumentSnapshot&)> onSnapshot,
            platform::CloudErrorListener onCloudError) {
            // The opener returns before the listener exists, so the slot joins the two sides: the
            // task stores the registration in it, and the remover below finds it there.
            auto slot = std::make_shared<ListenSlot>();
            platform::detach(listenAfterAttestation(ctx, db, path, slot, std::move(onSnapshot),
                                                    std::move(onCloudError), failLater),
                             openLabel);
            return platform::CloudListenerRegistration([slot] {
                // The flag stops an opening still waiting for attestation; the remove ends a
                // listener already open.
                slot->cancelled = true;
                slot->registration.remove();
            });
        };
    auto deliver = [weak, onEntries](const CloudDocumentSnapshot& snap) {
        // The locked pointer keeps the Watch alive during the handler, even if the handler drops
        // the last outside handle.
        auto w = weak.lock();
        if (w && !w->cancelled() && onEntries) onEntries(entriesField(snap));
    };
    // The handle owns the scope's subscription from here on, so cancel() or the handle's end
    // releases it.
    handle->hold(ctx->get<LocalShopCloudScope>().watchCloud<CloudDocumentSnapshot>(
        storeId, std::move(open), std::move(deliver), failLater));
    return handle;
}

}  // namespace korvanta
