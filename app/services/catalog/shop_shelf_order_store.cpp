/*
 * Keeps a store's shelf orders as one JSON record in the preference store and reconciles them with
 * a cloud map document. A save runs _load and _write on the store's local job chain, giving the
 * shelf a new revision and a pending mark, then starts a synchronisation. synchronize runs on a
 * second chain: it uploads pending shelves, clears their marks, downloads, lets the cloud's
 * shelves replace the device's, uploads shelves the cloud lacks and stores the result. No orders
 * stay in memory between calls, so its steps reload the record and compare revisions to notice
 * saves made while they awaited the network.
 */
#include "app/services/catalog/shop_shelf_order_store.h"

#include <algorithm>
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
using platform::Json;

namespace {

using OrderJobs = ShopOrderJobs<ShopShelfOrderStore>;

ShopMapDoc mapDoc(const QString& storeId) {
    return ShopMapDoc{QLatin1String(ShopShelfOrderStore::kCollection),
                      QLatin1String(ShopShelfOrderStore::kLabel),
                      QLatin1String(ShopShelfOrderStore::kSchema), storeId};
}

// Being noreturn, it lets the parsing helpers check a value and then use it on the next line
// without an else branch.
[[noreturn]] void malformed() { throw platform::FormatError(ShopShelfOrderStore::formatMessage()); }

// The stored revisions: an object of texts.
QMap<QString, QString> revisionsOf(const Json& record) {
    const auto it = record.find("revisions");
    // A missing field is malformed, not empty: _write puts both revisions and pending in each
    // record, even when they hold nothing.
    if (it == record.end() || !it->is_object()) malformed();
    QMap<QString, QString> out;
    for (const auto& [shelf, revision] : it->items()) {
        if (!revision.is_string()) malformed();
        out.insert(platform::qstr(shelf), platform::jsonTextForm(revision));
    }
    return out;
}

// The stored pending shelves: a list of texts.
QSet<QString> pendingOf(const Json& record) {
    const auto it = record.find("pending");
    if (it == record.end() || !it->is_array()) malformed();
    QSet<QString> out;
    for (const Json& shelf : *it) {
        if (!shelf.is_string()) malformed();
        out.insert(platform::jsonTextForm(shelf));
    }
    return out;
}

// Shared by the local record and the upload, so both hold the same shape that _clean reads back.
Json shelvesJson(const ShopShelfOrderStore::ShelfOrders& shelves) {
    Json out = Json::object();
    for (auto it = shelves.cbegin(); it != shelves.cend(); ++it)
        out[it.key().toStdString()] = platform::jsonTextList(it.value());
    return out;
}

}  // namespace

QString ShopShelfOrderStore::pendingMessage() {
    return QStringLiteral("มีลำดับใหม่รอส่ง กรุณาซิงค์อีกครั้ง");
}
QString ShopShelfOrderStore::formatMessage() { return QStringLiteral("ลำดับสินค้าไม่ถูกต้อง"); }

QString ShopShelfOrderStore::_key(const QString& storeId) {
    return QLatin1String(kKeyPrefix) + storeId;
}

// Keys are trimmed before they are stored, so " a " and "a" become one shelf and the one read
// later replaces the earlier. One bad key or value rejects the whole map; nothing is skipped.
ShopShelfOrderStore::ShelfOrders ShopShelfOrderStore::_clean(const Json& value) {
    if (!value.is_object()) malformed();
    ShelfOrders out;
    for (const auto& [rawKey, ids] : value.items()) {
        const QString shelf = platform::qstr(rawKey).trimmed();
        if (shelf.isEmpty() || !ids.is_array()) malformed();
        out.insert(shelf, cleanOrderIds(ids));
    }
    return out;
}

ShopShelfOrderStore::ShelfState ShopShelfOrderStore::_load(EngineContext& ctx,
                                                           const QString& storeId) {
    const QString text = installedService<platform::PreferenceStore>(ctx)
                             .getString(_key(storeId))
                             .value_or(QString());
    if (text.isEmpty()) return {};
    const Json parsed = platform::jsonParse(text);
    ShelfState state;
    const auto format = parsed.is_object() ? parsed.find("format") : parsed.end();
    // The is_string test tells the two forms apart even if an older map has a shelf called
    // "format": there its value would be a list of ids, so the text is still read as the older
    // form.
    if (parsed.is_object() && format != parsed.end() && format->is_string() &&
        platform::qstr(format->get<std::string>()) == QLatin1String(kLocalFormat)) {
        const auto orders = parsed.find("orders");
        // A missing "orders" is passed on as a null Json, which is not an object, so _clean throws
        // instead of reporting an empty map.
        state.orders = _clean(orders == parsed.end() ? Json() : *orders);
        state.revisions = revisionsOf(parsed);
        state.pending = pendingOf(parsed);
        return state;
    }
    // The older form: the bare shelf map.
    state.orders = _clean(parsed);
    // Revisions and pending stay empty here, so a synchronisation treats these orders as having
    // nothing waiting: the cloud's shelves replace them, and those the cloud lacks are uploaded.
    return state;
}

// Replaces the whole record, so state must come from a _load made in the same local job; writing
// an older copy would drop a save made in between.
QCoro::Task<void> ShopShelfOrderStore::_write(EngineContext& ctx, QString storeId,
                                              ShelfState state) {
    Json revisions = Json::object();
    for (auto it = state.revisions.cbegin(); it != state.revisions.cend(); ++it)
        revisions[it.key().toStdString()] = platform::jsonText(it.value());
    QStringList pending = state.pending.values();
    // A QSet has no fixed order; sorting makes equal states give equal text.
    std::sort(pending.begin(), pending.end());
    Json record = Json::object();
    record["format"] = kLocalFormat;
    record["orders"] = shelvesJson(state.orders);
    record["revisions"] = std::move(revisions);
    record["pending"] = platform::jsonTextList(pending);
    const bool written =
        co_await deletionGuardedSetString(ctx, installedService<platform::PreferenceStore>(ctx),
                                          _key(storeId), platform::jsonDump(record));
    // Thrown so that a refused write reaches the caller of saveOrderedIds; inside synchronize it
    // is caught and becomes a failure result.
    if (!written) throw platform::StateError(QStringLiteral("บันทึกลำดับสินค้าในเครื่องไม่สำเร็จ"));
}

template <typename F>
auto ShopShelfOrderStore::_serial(EngineContext& ctx, Jobs jobs, const QString& storeId, F job) {
    auto& all = ctx.get<OrderJobs>();
    // Two chains per store are needed because a sync job awaits local jobs while it still occupies
    // its own chain; on a single chain it would wait for itself. It also lets a save reach the
    // device while an upload or download is under way. A local job must therefore never await a
    // sync job.
    platform::SerialChain& chain =
        jobs == Jobs::sync ? all.syncJobs(storeId) : all.localJobs(storeId);
    return chain.run(std::move(job));
}

// A failure has to throw here: synchronize clears the pending marks right after the upload
// returns, and a failure passed over in silence would lose them.
QCoro::Task<void> ShopShelfOrderStore::_upload(EngineContext& ctx, QString storeId,
                                               ShelfOrders shelves) {
    Json map = Json::object();
    map["orders"] = shelvesJson(shelves);
    co_await ShopCloudSync::pushMapDoc(ctx, mapDoc(storeId), std::move(map), /*merge=*/true,
                                       /*throwOnFailure=*/true);
}

QCoro::Task<std::optional<ShopShelfOrderStore::ShelfOrders>> ShopShelfOrderStore::_download(
    EngineContext& ctx, QString storeId) {
    // Shared ownership lets the callback's coroutine fill a value that this coroutine reads after
    // the pull. It stays nullopt when no data was handed over, which is different from a document
    // holding an empty map.
    auto found = std::make_shared<std::optional<Json>>();
    const ShopCloudSyncResult result = co_await ShopCloudSync::pullMapDoc(
        ctx, mapDoc(storeId), [] { return Json::object(); },
        [found](Json data) -> QCoro::Task<void> {
            *found = std::move(data);
            co_return;
        },
        []() -> QCoro::Task<void> { co_return; });
    // A failed pull must not look like a missing document, because synchronize answers nullopt by
    // uploading all of the device's shelves.
    if (!result.ok) throw CloudPullFailure(result.message);
    if (!*found) co_return std::nullopt;
    const Json& data = **found;
    const auto orders = data.find("orders");
    co_return _clean(orders == data.end() ? Json() : *orders);
}

ShopShelfOrderStore::ShelfOrders ShopShelfOrderStore::loadAll(EngineContext& ctx,
                                                              const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) return {};
    return _load(ctx, id).orders;
}

QCoro::Task<void> ShopShelfOrderStore::saveOrderedIds(EngineContext& ctx, QString storeId,
                                                      QString shelfKey, QStringList ids) {
    const QString id = StoreId::normalized(storeId);
    const QString shelf = shelfKey.trimmed();
    if (id.isEmpty() || shelf.isEmpty()) co_return;
    EngineContext* c = &ctx;
    // Cleaned before the job is queued, and captured by value along with the ids, since the job
    // may have to wait for its turn.
    const QStringList cleaned = cleanOrderIds(ids);
    co_await _serial(ctx, Jobs::local, id, [c, id, shelf, cleaned]() -> QCoro::Task<void> {
        ShelfState state = _load(*c, id);
        state.orders.insert(shelf, cleaned);
        // A new revision is drawn for each save, even when the ids are unchanged; it is what tells
        // a running synchronisation that its copy of this shelf is out of date.
        state.revisions.insert(shelf, c->get<OrderJobs>().nextRevision(c->clock()));
        state.pending.insert(shelf);
        co_await _write(*c, id, std::move(state));
    });
    // Runs only after the local job has ended, so the order is already on the device. If this
    // fails, the shelf keeps its pending mark and the next synchronisation sends it again.
    const ShopCloudSyncResult result = co_await pullFromCloud(ctx, id);
    if (!result.ok) platform::debugLog(QStringLiteral("shelf order pending: ") + result.message);
}

QCoro::Task<ShopCloudSyncResult> ShopShelfOrderStore::pullFromCloud(EngineContext& ctx,
                                                                    QString storeId) {
    EngineContext* c = &ctx;
    co_return co_await synchronize(
        ctx, storeId, [c, storeId] { return _download(*c, storeId); },
        [c, storeId](ShelfOrders shelves) { return _upload(*c, storeId, std::move(shelves)); });
}

QCoro::Task<ShopCloudSyncResult> ShopShelfOrderStore::synchronize(EngineContext& ctx,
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
                // A snapshot of what is about to be sent; its revisions are compared later with
                // those stored after the upload.
                const ShelfState a = _load(*c, id);
                if (!a.pending.isEmpty()) {
                    ShelfOrders sent;
                    for (const QString& shelf : a.pending)
                        if (a.orders.contains(shelf)) sent.insert(shelf, a.orders.value(shelf));
                    // A pending shelf without a stored order has nothing to send, so the upload is
                    // skipped if no other shelf is left, and its mark is still cleared below.
                    if (!sent.isEmpty()) co_await upload(sent);
                    co_await _serial(*c, Jobs::local, id, [c, id, a]() -> QCoro::Task<void> {
                        // Reloaded instead of writing the snapshot back, which would undo saves
                        // made during the upload. If shelf A was sent at revision r1 and saved
                        // again as r2, the record keeps the r2 order and A's mark.
                        ShelfState now = _load(*c, id);
                        // A shelf saved again during the upload stays pending.
                        for (const QString& shelf : a.pending)
                            if (now.revisions.value(shelf) == a.revisions.value(shelf))
                                now.pending.remove(shelf);
                        co_await _write(*c, id, std::move(now));
                    });
                }
                const ShelfState b = _load(*c, id);
                // Stops before the download while any shelf is unsent, because the cloud's older
                // order would replace the new one in the merge below.
                if (!b.pending.isEmpty()) throw platform::StateError(pendingMessage());
                const std::optional<ShelfOrders> cloud = co_await download();
                // The cloud wins per shelf. With A:[1,2] and B:[3] here and A:[2,1] and C:[4] in
                // the cloud, merged is A:[2,1], B:[3], C:[4] and onlyHere is just B:[3]. With no
                // cloud document, onlyHere is everything.
                ShelfOrders merged = b.orders;
                ShelfOrders onlyHere;
                if (cloud)
                    for (auto it = cloud->cbegin(); it != cloud->cend(); ++it)
                        merged.insert(it.key(), it.value());
                for (auto it = b.orders.cbegin(); it != b.orders.cend(); ++it)
                    if (!cloud || !cloud->contains(it.key())) onlyHere.insert(it.key(), it.value());
                // Done before the local write, so if this upload throws, the device's record stays
                // as it was.
                if (!onlyHere.isEmpty()) co_await upload(onlyHere);
                const bool stored = co_await _serial(
                    *c, Jobs::local, id, [c, id, b, merged]() -> QCoro::Task<bool> {
                        const ShelfState now = _load(*c, id);
                        // Checked in the same local job as the write, so no save can slip between
                        // them. A save made since b was loaded changes a revision, and storing
                        // merged would then overwrite it; the job leaves the record alone and the
                        // result is the pending message.
                        if (!now.pending.isEmpty() || now.revisions != b.revisions) co_return false;
                        co_await _write(*c, id, ShelfState{merged, now.revisions, {}});
                        co_return true;
                    });
                if (stored) co_return ShopCloudSyncResult::success(0);
                co_return ShopCloudSyncResult::failure(pendingMessage());
            } catch (...) {
                failure = std::current_exception();
            }
            // Malformed records, refused writes, failed uploads and failed pulls all end here as a
            // failure result, so callers test ok instead of catching.
            co_return ShopCloudSyncResult::failure(orderSyncFailureMessage(failure));
        });
}

}  // namespace korvanta
