/*
 * Keeps a shop's category id list in local preferences as a JSON record of order, revision and
 * pending mark, and reconciles it with a cloud document. A save writes the record as pending under
 * a new revision, then runs a synchronisation that uploads, downloads, merges and writes back.
 * Local writes and synchronisations use separate chains per shop, so a save can land while a
 * network call is in progress. After such a call the record is loaded again and its revision
 * compared before it is changed, so a newer save is not overwritten.
 */
#include "app/services/catalog/shop_category_order_store.h"

#include <memory>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/domain/store_id.h"
#include "app/services/catalog/shop_order_jobs.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

using OrderJobs = ShopOrderJobs<ShopCategoryOrderStore>;

QString localFormatMessage() { return QStringLiteral("ลำดับหมวดหมู่ในเครื่องไม่ถูกต้อง"); }
QString cloudFormatMessage() { return QStringLiteral("ลำดับหมวดหมู่บนคลาวด์ไม่ถูกต้อง"); }

ShopMapDoc mapDoc(const QString& storeId) {
    return ShopMapDoc{QLatin1String(ShopCategoryOrderStore::kCollection),
                      QLatin1String(ShopCategoryOrderStore::kLabel),
                      QLatin1String(ShopCategoryOrderStore::kSchema), storeId};
}

}  // namespace

QString ShopCategoryOrderStore::pendingMessage() {
    return QStringLiteral("มีลำดับใหม่รอส่ง กรุณาซิงค์อีกครั้ง");
}

QString ShopCategoryOrderStore::_key(const QString& storeId) {
    return QLatin1String(kKeyPrefix) + storeId;
}

QStringList ShopCategoryOrderStore::_clean(const platform::Json& list) {
    return cleanOrderIds(list);
}

ShopCategoryOrderStore::OrderState ShopCategoryOrderStore::_load(EngineContext& ctx,
                                                                 const QString& storeId) {
    const QString text = installedService<platform::PreferenceStore>(ctx)
                             .getString(_key(storeId))
                             .value_or(QString());
    // No stored text means nothing was saved yet: an empty order without revision or pending mark,
    // not an error.
    if (text.isEmpty()) return {};
    const platform::Json parsed = platform::jsonParse(text);
    // A bare array is accepted as an order with an empty revision and no pending mark, so a
    // synchronisation downloads before it uploads anything.
    if (parsed.is_array()) return {_clean(parsed), {}, false};
    if (parsed.is_object()) {
        const auto order = parsed.find("order");
        if (order != parsed.end() && order->is_array()) {
            OrderState state;
            state.order = _clean(*order);
            const auto revision = parsed.find("revision");
            if (revision != parsed.end() && !revision->is_null())
                state.revision = platform::jsonTextForm(*revision);
            const auto pending = parsed.find("pending");
            state.pending =
                pending != parsed.end() && pending->is_boolean() && pending->get<bool>();
            return state;
        }
    }
    // Reached by JSON that is neither an array nor an object holding an order array; throwing
    // keeps a damaged record from passing for an empty order.
    throw platform::FormatError(localFormatMessage());
}

QCoro::Task<void> ShopCategoryOrderStore::_write(EngineContext& ctx, QString storeId,
                                                 OrderState state) {
    platform::Json record = platform::Json::object();
    record["order"] = platform::jsonTextList(state.order);
    record["revision"] = platform::jsonText(state.revision);
    record["pending"] = state.pending;
    const bool written =
        co_await deletionGuardedSetString(ctx, installedService<platform::PreferenceStore>(ctx),
                                          _key(storeId), platform::jsonDump(record));
    // A false result becomes an exception, so a save does not go on to synchronise an order that
    // was not stored.
    if (!written) throw platform::StateError(QStringLiteral("บันทึกลำดับหมวดหมู่ในเครื่องไม่สำเร็จ"));
}

// Queues the job on the shop's sync or local chain. A sync job awaits local jobs from within
// itself, so the two need separate chains: on a single one the inner job would wait behind the
// outer job that awaits it. For the same reason a local job must not await a sync job.
template <typename F>
auto ShopCategoryOrderStore::_serial(EngineContext& ctx, Jobs jobs, const QString& storeId, F job) {
    auto& all = ctx.get<OrderJobs>();
    platform::SerialChain& chain =
        jobs == Jobs::sync ? all.syncJobs(storeId) : all.localJobs(storeId);
    return chain.run(std::move(job));
}

QCoro::Task<void> ShopCategoryOrderStore::_upload(EngineContext& ctx, QString storeId,
                                                  QStringList ids) {
    platform::Json map = platform::Json::object();
    map["order"] = platform::jsonTextList(ids);
    // The document is replaced rather than merged, and a failed push throws, which keeps
    // synchronize from going on to clear the pending mark.
    co_await ShopCloudSync::pushMapDoc(ctx, mapDoc(storeId), std::move(map), /*merge=*/false,
                                       /*throwOnFailure=*/true);
}

QCoro::Task<std::optional<QStringList>> ShopCategoryOrderStore::_download(EngineContext& ctx,
                                                                          QString storeId) {
    auto found = std::make_shared<std::optional<platform::Json>>();
    const ShopCloudSyncResult result = co_await ShopCloudSync::pullMapDoc(
        ctx, mapDoc(storeId), [] { return platform::Json::object(); },
        [found](platform::Json data) -> QCoro::Task<void> {
            *found = std::move(data);
            co_return;
        },
        []() -> QCoro::Task<void> { co_return; });
    if (!result.ok) throw CloudPullFailure(result.message);
    if (!*found) co_return std::nullopt;
    const platform::Json& data = **found;
    const auto order = data.find("order");
    // A missing or null order counts as no cloud order, whereas a value of another type is an
    // error that ends the synchronisation.
    if (order == data.end() || order->is_null()) co_return std::nullopt;
    if (!order->is_array()) throw platform::FormatError(cloudFormatMessage());
    co_return _clean(*order);
}

QStringList ShopCategoryOrderStore::loadOrderedIds(EngineContext& ctx, const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) return {};
    return _load(ctx, id).order;
}

QCoro::Task<void> ShopCategoryOrderStore::saveOrderedIds(EngineContext& ctx, QString storeId,
                                                         QStringList ids) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return;
    EngineContext* c = &ctx;
    const QStringList cleaned = cleanOrderIds(ids);
    co_await _serial(ctx, Jobs::local, id, [c, id, cleaned]() -> QCoro::Task<void> {
        // The revision is drawn inside the local job, so revisions are handed out in the same
        // sequence as the writes.
        const QString revision = c->get<OrderJobs>().nextRevision(c->clock());
        co_await _write(*c, id, OrderState{cleaned, revision, true});
    });
    const ShopCloudSyncResult result = co_await pullFromCloud(ctx, id);
    if (!result.ok) platform::debugLog(QStringLiteral("category order pending: ") + result.message);
}

QCoro::Task<ShopCloudSyncResult> ShopCategoryOrderStore::pullFromCloud(EngineContext& ctx,
                                                                       QString storeId) {
    EngineContext* c = &ctx;
    co_return co_await synchronize(
        ctx, storeId, [c, storeId] { return _download(*c, storeId); },
        [c, storeId](QStringList ids) { return _upload(*c, storeId, std::move(ids)); });
}

QCoro::Task<ShopCloudSyncResult> ShopCategoryOrderStore::synchronize(EngineContext& ctx,
                                                                     QString storeId,
                                                                     Download download,
                                                                     Upload upload) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage());
    EngineContext* c = &ctx;
    co_return co_await _serial(
        ctx, Jobs::sync, id, [c, id, download, upload]() -> QCoro::Task<ShopCloudSyncResult> {
            std::exception_ptr failure;
            try {
                const OrderState a = _load(*c, id);
                if (a.pending) {
                    // Runs outside the local chain, so a save may replace the record meanwhile;
                    // the snapshot's revision is what reveals that afterwards.
                    co_await upload(a.order);
                    co_await _serial(*c, Jobs::local, id, [c, id, a]() -> QCoro::Task<void> {
                        OrderState now = _load(*c, id);
                        // A save made during the upload keeps its pending mark.
                        if (now.revision != a.revision) co_return;
                        now.pending = false;
                        co_await _write(*c, id, now);
                    });
                }
                const OrderState b = _load(*c, id);
                // Still pending here means a newer save arrived in the meantime. Stopping leaves
                // that order for the next synchronisation and avoids laying the cloud's list over
                // it.
                if (b.pending) throw platform::StateError(pendingMessage());
                const std::optional<QStringList> cloud = co_await download();
                // The cloud's order wins for the ids it lists; ids only this
                // device knows follow in their local order.
                const QStringList merged =
                    !cloud || cloud->isEmpty() ? b.order : cleanOrderIds(*cloud + b.order);
                // Uploads only when the cloud lacks something. With cloud A, B and local B, C the
                // merged order is A, B, C, which differs and is sent; with local B, A it is A, B,
                // equal to the cloud's, and nothing is sent.
                if (!merged.isEmpty() && (!cloud || *cloud != merged)) co_await upload(merged);
                const bool stored = co_await _serial(
                    *c, Jobs::local, id, [c, id, b, merged]() -> QCoro::Task<bool> {
                        OrderState now = _load(*c, id);
                        // The download and the upload of the merged order also ran off the local
                        // chain. If a save replaced the record since it was loaded, the merged
                        // list is stale: it is dropped and the result reports a pending order.
                        // Otherwise the write keeps the revision, as no new save took place.
                        if (now.pending || now.revision != b.revision) co_return false;
                        co_await _write(*c, id, OrderState{merged, now.revision, false});
                        co_return true;
                    });
                if (stored) co_return ShopCloudSyncResult::success(0);
                co_return ShopCloudSyncResult::failure(pendingMessage());
            } catch (...) {
                failure = std::current_exception();
            }
            co_return ShopCloudSyncResult::failure(orderSyncFailureMessage(failure));
        });
}

}  // namespace korvanta
