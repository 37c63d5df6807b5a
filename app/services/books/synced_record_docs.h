#pragma once
// The synced-collection engine in its document-per-record form (beside the
// list form of synced_records.h and the entries form of synced_entries.h):
// a shop's rows on the device as one stored list per shop
// (<keyPrefix><storeId>, newest first, the newest `limit` kept), and in the
// cloud as one document per row under <collection>/<row key>, uploaded in
// the background after each change. A read of one row or of the newest
// rows merges the cloud's copy with the device's by the store's rule and
// stores the result on the device. Every cloud call runs under cloudRetry;
// no cloud failure reaches a caller (it is logged and the device copy
// answers). The demo shop and a missing client keep rows on the device.
// A store keeps its record type (storeId, toJson, fromJson) and its rule,
// in a shape of static storage (background uploads hold it by reference).
// Included by the stores' sources only.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/date_time.h"

namespace korvanta::books {

template <typename T>
struct RecordDocsShape {
    const char* keyPrefix;         // the device list of a shop
    const char* collection;        // "<collection>/<storeId>/<docs>": prefix and suffix
    const char* docs;              // of the shop's documents
    QString T::*key;               // a row's id, also its document's id
    platform::DateTime T::*order;  // newest first
    const char* orderField;        // the same field in the cloud
    int limit;                     // rows kept on the device and read from the cloud
    const char* label;             // "<label>.upsert" etc. in retries and logs
    // The merge rule: whether the cloud copy replaces the device copy (none
    // on the device), and whether a device copy that stood goes up again.
    bool (*cloudWins)(const std::optional<T>& device, const T& cloud);
    bool (*pushBack)(const T& device, const T& cloud);
};

template <typename T>
class SyncedRecordDocs {
public:
    using Rows = QList<T>;
    using Shape = RecordDocsShape<T>;

    static bool cloudUsable(platform::EngineContext& ctx, const QString& store) {
        return !store.isEmpty() && !DemoShop::isDemo(store) && cloudClient(ctx) != nullptr;
    }

    static std::optional<T> first(const Rows& rows, const Shape& s, const QString& key) {
        for (const T& r : rows)
            if (r.*(s.key) == key) return r;
        return std::nullopt;
    }

    // The shop's stored rows; an unreadable list reads as none (logged).
    static Rows localRows(platform::EngineContext& ctx, const Shape& s, const QString& store) {
        Rows out;
        if (store.isEmpty()) return out;
        try {
            const QString text = prefs(ctx).getString(deviceKey(s, store)).value_or(QString());
            if (text.isEmpty()) return out;
            const Json parsed = platform::jsonParse(text);
            if (!parsed.is_array()) return out;
            for (const Json& item : parsed)
                if (item.is_object()) out.append(T::fromJson(item));
            return out;
        } catch (...) {
            platform::debugLog(QLatin1String(s.label) +
                               QStringLiteral(" rows read failed (%1)")
                                   .arg(platform::errorTypeName(std::current_exception())));
            return Rows{};
        }
    }

    static void sortNewestFirst(Rows& rows, const Shape& s) {
        const auto field = s.order;
        std::stable_sort(rows.begin(), rows.end(),
                         [field](const T& a, const T& b) { return (a.*field).isAfter(b.*field); });
    }

    static QCoro::Task<void> writeLocal(platform::EngineContext& ctx, const Shape& s, QString store,
                                        Rows rows) {
        Json list = Json::array();
        for (const T& r : rows) list.push_back(r.toJson());
        co_await writeDevice(ctx, s.label, deviceKey(s, store), platform::jsonDump(list));
    }

    // The deletion-guarded device write; one the store refused is a failure
    // of the operation.
    static QCoro::Task<void> writeDevice(platform::EngineContext& ctx, const char* label,
                                         QString key, QString text) {
        const bool written = co_await deletionGuardedSetString(ctx, prefs(ctx), key, text);
        if (!written)
            throw platform::StateError(QLatin1String(label) +
                                       QStringLiteral(" device write refused"));
    }

    // One cloud document merged with body.
    static QCoro::Task<void> setMerged(std::shared_ptr<platform::CloudDatabase> db, QString path,
                                       Json body) {
        co_await db->doc(path).set(body, platform::kCloudMerge);
    }

    // The row replaces the one of its key in its shop (or joins), newest
    // first, cut to the limit, written.
    static QCoro::Task<void> putLocal(platform::EngineContext& ctx, const Shape& s, T row) {
        const QString store = row.storeId;
        Rows rows = localRows(ctx, s, store);
        rows.removeIf([&](const T& r) { return r.*(s.key) == row.*(s.key); });
        rows.append(row);
        sortNewestFirst(rows, s);
        if (rows.size() > s.limit) rows.resize(s.limit);
        co_await writeLocal(ctx, s, store, std::move(rows));
    }

    // Uploads the row in the background when the shop has a cloud.
    static void startPush(platform::EngineContext& ctx, const Shape& s, const QString& store,
                          const T& row) {
        if (!cloudUsable(ctx, store)) return;
        platform::detach(
            platform::awaitLogged(pushOnce(ctx, s, store, row),
                                  QLatin1String(s.label) + QStringLiteral(" upsert cloud"),
                                  cloudLogError),
            QLatin1String(s.label) + QStringLiteral(" upsert"));
    }

    // The row of that key as the cloud and the device settle it, stored on
    // the device; none when the cloud has no such row. Fails with the
    // cloud's error.
    static QCoro::Task<std::optional<T>> pullOne(platform::EngineContext& ctx, const Shape& s,
                                                 QString store, QString key) {
        auto db = cloudClient(ctx)->database;
        const QString path = collectionPath(s, store) + QLatin1Char('/') + key;
        std::function<QCoro::Task<platform::CloudDocumentSnapshot>()> task = [db, path]() {
            return db->doc(path).get();
        };
        const platform::CloudDocumentSnapshot snap =
            co_await cloudRetry<platform::CloudDocumentSnapshot>(
                ctx, std::move(task), retryOptions(ctx, s, ".lookup", store));
        if (!snap.exists || snap.data.isEmpty()) co_return std::nullopt;
        const T cloud = T::fromJson(snap.data.toJson());
        const std::optional<T> device = first(localRows(ctx, s, store), s, key);
        if (s.cloudWins(device, cloud)) {
            co_await putLocal(ctx, s, cloud);
            co_return cloud;
        }
        if (s.pushBack(*device, cloud)) startPush(ctx, s, store, *device);
        co_return device;
    }

    // The stored rows merged with the cloud's newest up to the limit, newest
    // first, stored on the device. Fails with the cloud's error.
    static QCoro::Task<Rows> pullNewest(platform::EngineContext& ctx, const Shape& s, QString store,
                                        Rows stored) {
        auto db = cloudClient(ctx)->database;
        const QString collection = collectionPath(s, store);
        const QString orderField = QLatin1String(s.orderField);
        const int limit = s.limit;
        std::function<QCoro::Task<platform::CloudQuerySnapshot>()> task = [db, collection,
                                                                           orderField, limit]() {
            return db->collection(collection)
                .orderBy(orderField, platform::CloudDirection::Descending)
                .limit(limit)
                .get();
        };
        const platform::CloudQuerySnapshot snap = co_await cloudRetry<platform::CloudQuerySnapshot>(
            ctx, std::move(task), retryOptions(ctx, s, ".list", store));
        QHash<QString, T> byKey;
        QStringList order;
        auto put = [&](const T& r) {
            const QString k = r.*(s.key);
            if (!byKey.contains(k)) order.append(k);
            byKey.insert(k, r);
        };
        for (const T& r : stored) put(r);
        for (const platform::CloudDocumentSnapshot& doc : snap.docs) {
            if (!doc.exists || doc.data.isEmpty())
                throw platform::FormatError(QLatin1String(s.label) +
                                            QStringLiteral(" document without data: ") + doc.id);
            const T cloud = T::fromJson(doc.data.toJson());
            const auto it = byKey.constFind(cloud.*(s.key));
            if (s.cloudWins(it == byKey.cend() ? std::nullopt : std::optional<T>(*it), cloud))
                put(cloud);
        }
        Rows merged;
        for (const QString& k : order) merged.append(byKey.value(k));
        sortNewestFirst(merged, s);
        if (merged.size() > s.limit) merged.resize(s.limit);
        co_await writeLocal(ctx, s, store, merged);
        co_return merged;
    }

private:
    static platform::PreferenceStore& prefs(platform::EngineContext& ctx) {
        return installedService<platform::PreferenceStore>(ctx);
    }
    static QString deviceKey(const Shape& s, const QString& store) {
        return QLatin1String(s.keyPrefix) + store;
    }
    static QString collectionPath(const Shape& s, const QString& store) {
        return QLatin1String(s.collection) + QLatin1Char('/') + store + QLatin1Char('/') +
               QLatin1String(s.docs);
    }
    static CloudRetryOptions retryOptions(platform::EngineContext& ctx, const Shape& s,
                                          const char* step, const QString& store) {
        CloudRetryOptions o;
        o.label = QLatin1String(s.label) + QLatin1String(step);
        o.storeId = store;
        o.refreshAccess = cloudAccessRefresh(ctx);
        return o;
    }
    static QCoro::Task<void> pushOnce(platform::EngineContext& ctx, const Shape& s, QString store,
                                      T row) {
        auto db = cloudClient(ctx)->database;
        const QString path = collectionPath(s, store) + QLatin1Char('/') + row.*(s.key);
        const Json body = row.toJson();
        std::function<QCoro::Task<void>()> task = [db, path, body]() {
            return setMerged(db, path, body);
        };
        co_await cloudRetry<void>(ctx, std::move(task), retryOptions(ctx, s, ".upsert", store));
    }
};

}  // namespace korvanta::books
