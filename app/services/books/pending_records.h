#pragma once
// The synced-collection engine in its pending form, running: every shop's
// rows in memory with the keys still owed to the cloud (stored under the two
// keys of pending_rows.h), and the shop's list document of
// pending_list_doc.h. It loads both keys once, stores a shop after a write
// (re-reading what the other engine stored) and hands it to a background
// push; a pull merges the cloud's rows under the pending rule and ends in a
// push when the shop still owes the cloud a change. The cloud calls pass
// ShopCloudSync's checks. A store derives its memory from PendingRecords,
// keeps its record type and merge rule, and gives its texts, retry figures
// and hooks (after a shop is stored, after a pull) in its shape.
// Included by the stores' sources only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/domain/store_id.h"
#include "app/services/books/book_storage.h"
#include "app/services/books/pending_list_doc.h"
#include "app/services/books/pending_rows.h"
#include "app/services/books/shop_row_keys.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_checks.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/change_notifier.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

template <typename T>
class PendingRecords;

template <typename T>
struct PendingRecordsShape {
    using Engine = std::shared_ptr<PendingRecords<T>>;

    PendingRowsKeys keys;
    const PendingListDoc* doc;
    const char* label;  // logs ("<label> persist failed") and retries ("<label>.push")
    int pullAttempts;
    qint64 pullTimeoutMs;
    int pushAttempts;
    qint64 pushTimeoutMs;
    // The Thai texts of a pull: a failure, a cloud without the document while
    // the device has no rows, a document whose list is not a list.
    QString (*pullFailureText)(std::exception_ptr error);
    QString (*noCloudListText)();
    QString (*badListText)();
    void (*sort)(QList<T>& shopRows);
    // After hydrate has read the stored rows (may lay fixed rows).
    void (*afterLoad)(PendingRecords<T>& memory);
    // After a shop's rows were stored on the device.
    QCoro::Task<void> (*afterStore)(Engine d, QString store);
    // After a pull applied the cloud's rows: true when it changed rows the
    // cloud must hear of.
    QCoro::Task<bool> (*afterPull)(Engine d, QString store);
};

template <typename T>
class PendingRecords {
public:
    using Engine = std::shared_ptr<PendingRecords>;
    using Shape = PendingRecordsShape<T>;

    PendingRecords(platform::EngineContext& ctx, const Shape& shape) : ctx(&ctx), shape(&shape) {}
    virtual ~PendingRecords() = default;

    platform::EngineContext* ctx;
    const Shape* shape;
    // Null once the store is destroyed: resumed work stops.
    platform::ChangeNotifier* owner = nullptr;
    ShopRowMap<T> rows;
    ShopKeySet dirtyKeys;
    ShopKeySet deletedKeys;
    QStringList knownStores;
    bool loaded = false;
    std::optional<platform::SharedTask<void>> hydrateTask;
    int revision = 0;
    ShopCloudSyncResult lastPull{true, {}, 0};
    // The device write chain of the rows (one per preference file).
    std::shared_ptr<platform::SerialChain> writes;

    bool alive() const { return owner != nullptr; }
    // Throws once the store is gone, so resumed work touches nothing.
    void requireAlive() const {
        if (!owner) throw platform::StateError(label(" store closed"));
    }
    void notify() const {
        if (owner) owner->notifyListeners();
    }
    QString label(const char* what) const {
        return QLatin1String(shape->label) + QLatin1String(what);
    }
    platform::DateTime now() const { return ctx->clock().now(); }

    void addKnown(const QString& store) {
        if (!store.isEmpty() && !knownStores.contains(store)) knownStores.append(store);
    }
    bool isKnown(const QString& store) const { return knownStores.contains(store); }

    // The row (of the normalised store) as changed here: in memory, owed to
    // the cloud, listeners told.
    void putChanged(const QString& store, const T& row) {
        const ShopRowKey key{store, row.id};
        rows.put(key, row);
        addKnown(store);
        dirtyKeys.insert(key);
        deletedKeys.remove(key);
        ++revision;
        notify();
    }

    QList<T> forStore(const QString& normalizedStore) const {
        QList<T> out;
        if (normalizedStore.isEmpty()) return out;
        for (const ShopRowKey& k : rows.keys())
            if (k.first == normalizedStore) out.append(*rows.find(k));
        shape->sort(out);
        return out;
    }

    // The stored rows, those of the other engine included (re-read first).
    QCoro::Task<ShopRowMap<T>> reloadDiskRows() const {
        auto& prefs = installedService<platform::PreferenceStore>(*ctx);
        co_await prefs.reload();
        requireAlive();
        co_return decodeShopRows<T>(prefs.getString(QLatin1String(shape->keys.rowsKey)), now());
    }

    // ---- running ------------------------------------------------------------

    // Runs once; never fails (errors are logged).
    static QCoro::Task<void> hydrate(Engine d) {
        if (!d->hydrateTask) d->hydrateTask.emplace(doHydrate(d));
        platform::SharedTask<void> task = *d->hydrateTask;
        co_await task;
    }

    // The stored rows are the truth: rows of the other engine appear.
    static QCoro::Task<void> takeDiskRows(Engine d) {
        const ShopRowMap<T> stored = co_await d->reloadDiskRows();
        for (const ShopRowKey& k : stored.keys())
            if (!d->deletedKeys.contains(k)) d->rows.put(k, *stored.find(k));
    }

    // The shop's rows and pending keys as they are now, stored on the device.
    static QCoro::Task<void> storeShop(Engine d, QString storeId) {
        const QString store = StoreId::normalized(storeId);
        if (store.isEmpty()) throw platform::StateError(ShopCloudSync::missingStoreMessage());
        d->requireAlive();
        // The state of this moment, even when the write waits behind another.
        QList<T> rows = d->forStore(store);
        QList<ShopRowKey> dirty = d->dirtyKeys.keysOf(store);
        QList<ShopRowKey> deleted = d->deletedKeys.keysOf(store);
        const bool known = d->isKnown(store);
        platform::EngineContext* ctx = d->ctx;
        const PendingRowsKeys keys = d->shape->keys;
        // Shared with every engine on the same preference file: each write
        // re-reads what the other stored, so two must never interleave.
        if (!d->writes) d->writes = bookWriteChain(*ctx, QLatin1String(keys.rowsKey));
        co_await d->writes->run(
            [=]() { return writePendingShop<T>(*ctx, keys, store, rows, dirty, deleted, known); });
    }

    // A change of the shop made here (deletedIds: rows deleted by it): the
    // rows the other engine stored meanwhile kept, the shop stored, the
    // store's hook run, and the shop handed to the push without waiting.
    static QCoro::Task<void> persist(Engine d, QString storeId, QSet<QString> deletedIds = {}) {
        const QString store = StoreId::normalized(storeId);
        try {
            for (const QString& id : deletedIds) {
                d->deletedKeys.insert({store, id});
                d->dirtyKeys.remove({store, id});
            }
            const ShopRowMap<T> stored = co_await d->reloadDiskRows();
            for (const ShopRowKey& k : stored.keys())
                if (!d->rows.contains(k) && !d->deletedKeys.contains(k))
                    d->rows.put(k, *stored.find(k));
            for (const QString& id : deletedIds) d->rows.remove({store, id});
            co_await storeShop(d, store);
            co_await d->shape->afterStore(d, store);
        } catch (const std::exception& e) {
            // The stored rows it re-reads may hold secrets: the type only.
            platform::debugLog(d->label(" persist failed (%1)").arg(platform::errorTypeName(e)));
            throw;
        }
        platform::detach(push(d, store, std::move(deletedIds), false), d->label(" push"));
    }

    // One transaction merging this device's changes into the cloud's list.
    // Fails only with throwOnFailure; marks stay for the next push on failure.
    static QCoro::Task<void> push(Engine d, QString storeId, QSet<QString> deletedIds,
                                  bool throwOnFailure) {
        const QString store = StoreId::normalized(storeId);
        if (!d->alive()) co_return;
        platform::EngineContext* ctx = d->ctx;
        std::exception_ptr failure;
        try {
            CloudClient* client = co_await ShopCloudChecks::pushGate(*ctx, store, throwOnFailure);
            if (!client) co_return;
            d->requireAlive();
            const QList<T> local = d->forStore(store);
            QSet<QString> dirtyIds;
            for (const T& r : local)
                if (d->dirtyKeys.contains({store, r.id})) dirtyIds.insert(r.id);
            QStringList deleted;
            for (const QString& id : deletedIds)
                if (!id.isEmpty() && !deleted.contains(id)) deleted.append(id);
            for (const ShopRowKey& k : d->deletedKeys.keysOf(store))
                if (!deleted.contains(k.second)) deleted.append(k.second);
            if (local.isEmpty() && deleted.isEmpty()) {
                platform::debugLog(d->label(" push skipped: empty list (%1)").arg(store));
                co_return;
            }
            co_await ensureAttestationReady(*ctx);
            d->requireAlive();

            std::shared_ptr<platform::CloudDatabase> db = client->database;
            const PendingListDoc* doc = d->shape->doc;
            const platform::Json localRows = rowsJson(local);
            std::function<QCoro::Task<PendingListPush>()> attempt = [ctx, db, doc, store, localRows,
                                                                     dirtyIds, deleted]() {
                return db->runTransaction([ctx, db, doc, store, localRows, dirtyIds,
                                           deleted](platform::CloudTransaction& tx) {
                    return pushPendingListTransaction(tx, ctx, db, doc, store, localRows, dirtyIds,
                                                      deleted);
                });
            };
            CloudRetryOptions options;
            options.label = d->label(".push");
            options.maxAttempts = d->shape->pushAttempts;
            options.timeoutMs = d->shape->pushTimeoutMs;
            const PendingListPush outcome =
                co_await cloudRetry<PendingListPush>(*ctx, attempt, options);
            d->requireAlive();

            d->addKnown(store);
            // A row edited again while the push ran stays dirty for its own push.
            applyPendingPush<T>({d->rows, d->dirtyKeys, d->deletedKeys}, store, local, outcome,
                                d->now());
            ++d->revision;
            d->notify();
            co_await storeShop(d, store);
            co_await d->shape->afterStore(d, store);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        platform::debugLog(
            d->label(" pushToCloud failed (%1): %2").arg(store, cloudLogError(failure)));
        if (throwOnFailure) std::rethrow_exception(failure);
    }

    // Merges the shop's cloud list into memory; never throws. The answer is
    // kept as lastPull (and listeners told, but for a device-only shop).
    static QCoro::Task<ShopCloudSyncResult> pull(Engine d, QString storeId) {
        const QString store = StoreId::normalized(storeId);
        auto keep = [d](ShopCloudSyncResult r, bool notify) {
            d->lastPull = r;
            if (notify) d->notify();
            return r;
        };
        platform::EngineContext* ctx = d->ctx;
        std::exception_ptr failure;
        ShopCloudSyncResult result;
        try {
            const ShopCloudChecks::Gate gate = co_await ShopCloudChecks::gate(*ctx, store);
            if (!d->alive()) co_return ShopCloudSyncResult{false, {}, 0};
            if (gate == ShopCloudChecks::Gate::deviceOnly) {
                co_await hydrate(d);
                const int count = int(d->forStore(store).size());
                co_return keep({true, ShopCloudSync::deviceOnlyMessage(), count}, false);
            }
            if (const auto fixed = ShopCloudChecks::gateAnswer(gate)) co_return keep(*fixed, true);

            const bool ready = co_await ensureAttestationReady(*ctx);
            if (!ready) platform::debugLog(d->label(" pull: app check not ready, reading anyway"));
            d->requireAlive();
            // A row still waiting for its push when the read starts may be
            // pushed (and marked clean) before the read answers: the answer
            // is older than that row, so it must neither replace nor drop it.
            const QList<ShopRowKey> dirtyAtRead = d->dirtyKeys.keysOf(store);
            CloudRetryOptions options = ShopCloudChecks::pullOptions(*ctx, d->label(""), store);
            options.maxAttempts = d->shape->pullAttempts;
            options.timeoutMs = d->shape->pullTimeoutMs;
            const std::optional<platform::Json> doc = co_await ShopCloudChecks::readDocument(
                *ctx, pendingListPath(*d->shape->doc, store), std::move(options));
            d->requireAlive();

            if (!doc) {
                if (!d->forStore(store).isEmpty()) {
                    co_await push(d, store, {}, true);
                    result = {true, {}, 0};
                } else {
                    result = {true, d->shape->noCloudListText(), 0};
                }
                co_return keep(result, true);
            }
            const ShopPayloadScope scope(store, &StoreId::normalized);
            scope.validate(*doc);
            auto list = doc->find(d->shape->doc->listKey);
            if (list == doc->end() || !list->is_array())
                co_return keep({false, d->shape->badListText(), 0}, true);
            const std::vector<platform::Json> cloudRows =
                scope.rows(std::vector<platform::Json>(list->begin(), list->end()));
            const QStringList deletedList = tombstonesOf(*d->shape->doc, *doc);
            const QSet<QString> deleted(deletedList.begin(), deletedList.end());

            bool changed = !d->isKnown(store);
            d->addKnown(store);
            const PulledRows pulled =
                applyPendingPull<T>({d->rows, d->dirtyKeys, d->deletedKeys}, store, cloudRows,
                                    deleted, dirtyAtRead, d->now());
            if (pulled.changed) changed = true;
            if (changed) {
                ++d->revision;
                d->notify();
                co_await storeShop(d, store);
                co_await d->shape->afterStore(d, store);
            }
            const bool settled = co_await d->shape->afterPull(d, store);
            if (pulled.waiting || settled) co_await push(d, store, {}, true);
            result = {true, {}, pulled.count};
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            platform::debugLog(
                d->label(" pullFromCloud failed (%1)").arg(platform::errorTypeName(failure)));
            result = {false, d->shape->pullFailureText(failure), 0};
        }
        co_return keep(result, true);
    }

    static platform::Json rowsJson(const QList<T>& rows) {
        platform::Json list = platform::Json::array();
        for (const T& r : rows) list.push_back(r.toJson());
        return list;
    }

private:
    // The stored rows and pending state, merged under what memory holds.
    static QCoro::Task<void> readStored(Engine d) {
        auto& prefs = installedService<platform::PreferenceStore>(*d->ctx);
        co_await prefs.reload();
        d->requireAlive();
        const std::optional<platform::Json> pending =
            decodePending(prefs.getString(QLatin1String(d->shape->keys.pendingKey)));
        const ShopRowMap<T> stored =
            decodeShopRows<T>(prefs.getString(QLatin1String(d->shape->keys.rowsKey)), d->now());
        if (pending) {
            const PendingScopes scopes = readPendingScopes(*pending, stored.keys());
            for (const QString& s : scopes.knownStores) d->addKnown(s);
            for (const auto& k : scopes.dirty.keys()) d->dirtyKeys.insert(k);
            for (const auto& k : scopes.deleted.keys()) d->deletedKeys.insert(k);
        }
        for (const ShopRowKey& k : stored.keys())
            if (!d->deletedKeys.contains(k) && !d->rows.contains(k))
                d->rows.put(k, *stored.find(k));
    }

    static QCoro::Task<void> doHydrate(Engine d) {
        co_await platform::awaitLogged(readStored(d), d->label(" hydrate"));
        if (!d->alive()) co_return;
        for (const ShopRowKey& k : d->rows.keys()) d->addKnown(k.first);
        d->shape->afterLoad(*d);
        d->loaded = true;
        ++d->revision;
        d->notify();
    }
};

}  // namespace korvanta::books
