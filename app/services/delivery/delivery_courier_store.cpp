/*
 * Each shop's couriers live as one JSON array under one preference key, mirrored to a cloud list
 * document. An edit loads the whole list, changes it in memory and hands it to save, which writes
 * the device copy before it pushes the rows. A pull offers the local rows to the sync and gets the
 * merged rows back through applyPulled, which stores them on the device without going through
 * save, so storing them starts no push here. Rows from either side pass through readRows, where
 * invalid ones drop out and the rest are sorted.
 */
#include "app/services/delivery/delivery_courier_store.h"

#include <algorithm>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/domain/store_id.h"
#include "platform/async/async.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// The id is what upsert and remove match on, so a row without one could not be edited. The test
// runs when rows are read, not when they are written: a courier saved with an empty name is gone
// from the next load, so callers must supply one.
bool isValid(const DeliveryCourier& c) { return !c.id.isEmpty() && !c.name.isEmpty(); }

void sortByName(QList<DeliveryCourier>& list) {
    // The sort is stable because lower-casing makes ties: "Ann" and "ann" compare equal and keep
    // the order they were stored in.
    std::stable_sort(list.begin(), list.end(),
                     [](const DeliveryCourier& a, const DeliveryCourier& b) {
                         return a.name.toLower() < b.name.toLower();
                     });
}

// Valid couriers of the rows; rows that fail to read are skipped.
QList<DeliveryCourier> readRows(const std::vector<Json>& rows,
                                const std::optional<QString>& storeId) {
    QList<DeliveryCourier> out;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        // The try is inside the loop, so a row that throws costs only itself and the rows after it
        // are still read.
        try {
            DeliveryCourier c = DeliveryCourier::fromJson(row);
            if (!isValid(c)) continue;
            // Pulled rows take the shop they were pulled for, whatever they carry themselves; load
            // passes no id and keeps the stored one.
            if (storeId) c.storeId = *storeId;
            out.append(c);
        } catch (const std::exception&) {
        }
    }
    sortByName(out);
    return out;
}

// The given id overwrites the one in each row, so the rows of a shop's document agree with the
// document's own shop.
ShopCloudSync::Rows cloudRows(const QList<DeliveryCourier>& couriers, const QString& storeId) {
    ShopCloudSync::Rows rows;
    for (const DeliveryCourier& c : couriers) {
        Json row = c.toJson();
        row["storeId"] = platform::jsonText(storeId);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Replaces the shop's whole array. A write that the guard answers with false becomes an exception,
// which gives awaitLogged in saveLocal a failure to report.
QCoro::Task<void> writeLocal(EngineContext& ctx, QString storeId, QList<DeliveryCourier> couriers) {
    Json list = Json::array();
    for (const DeliveryCourier& c : couriers) list.push_back(c.toJson());
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const bool written = co_await deletionGuardedSetString(
        ctx, prefs, QLatin1String(DeliveryCourierStore::kKeyPrefix) + storeId,
        platform::jsonDump(list));
    if (!written) throw platform::StateError(QStringLiteral("not written"));
}

QCoro::Task<void> saveLocal(EngineContext& ctx, QString storeId, QList<DeliveryCourier> couriers) {
    co_await platform::awaitLogged(writeLocal(ctx, std::move(storeId), std::move(couriers)),
                                   QStringLiteral("delivery couriers save"));
}

// Merged rows go through the same validity check and sort as a load before they replace the
// device's list.
QCoro::Task<void> applyPulled(EngineContext& ctx, QString storeId, ShopCloudSync::Rows rows) {
    co_await saveLocal(ctx, storeId, readRows(rows, storeId));
}

}  // namespace

// Push and pull both take the document from here, so a change to these names moves both together.
ShopListDoc DeliveryCourierStore::cloudDoc(const QString& storeId) {
    return ShopListDoc{QStringLiteral("shopCouriers"), QStringLiteral("couriers"),
                       QStringLiteral("couriers"), QStringLiteral("couriers_v1"), storeId};
}

QCoro::Task<QList<DeliveryCourier>> DeliveryCourierStore::load(EngineContext& ctx,
                                                               QString storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return QList<DeliveryCourier>{};
    try {
        const QString text = installedService<platform::PreferenceStore>(ctx)
                                 .getString(QLatin1String(kKeyPrefix) + id)
                                 .value_or(QString());
        // A key that was never written and an empty text both mean no couriers, and neither is
        // logged as a failure.
        if (text.isEmpty()) co_return QList<DeliveryCourier>{};
        const Json parsed = platform::jsonParse(text);
        if (!parsed.is_array()) co_return QList<DeliveryCourier>{};
        co_return readRows(std::vector<Json>(parsed.begin(), parsed.end()), std::nullopt);
    } catch (const std::exception& e) {
        // Only the type of the error is logged, not the stored text, which holds names and phone
        // numbers.
        platform::debugLog(
            QStringLiteral("delivery couriers load failed (%1)").arg(platform::errorTypeName(e)));
    }
    co_return QList<DeliveryCourier>{};
}

// The fresh id matches no stored courier, so passing the result to upsert appends it. Names and
// phones are trimmed but not checked for being empty.
DeliveryCourier DeliveryCourierStore::create(EngineContext& ctx, const QString& storeId,
                                             const QString& name, const QString& phone,
                                             CourierCommissionKind commissionKind,
                                             double commissionValue) {
    DeliveryCourier c;
    c.id = platform::uuidV4();
    c.storeId = StoreId::normalized(storeId);
    c.name = name.trimmed();
    c.phone = phone.trimmed();
    c.commissionKind = commissionKind;
    c.commissionValue = commissionValue;
    c.active = true;
    c.createdAt = ctx.clock().now();
    return c;
}

QCoro::Task<QList<DeliveryCourier>> DeliveryCourierStore::upsert(EngineContext& ctx,
                                                                 QString storeId,
                                                                 DeliveryCourier courier) {
    QList<DeliveryCourier> list = co_await load(ctx, storeId);
    courier.storeId = StoreId::normalized(storeId);
    // The whole record is replaced, not merged field by field. The answered list is not sorted
    // again: a renamed courier keeps its place and a new one stands last until the next load.
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const DeliveryCourier& c) { return c.id == courier.id; });
    if (it != list.end())
        *it = courier;
    else
        list.append(courier);
    co_await save(ctx, storeId, list);
    co_return list;
}

QCoro::Task<QList<DeliveryCourier>> DeliveryCourierStore::remove(EngineContext& ctx,
                                                                 QString storeId,
                                                                 QString courierId) {
    QList<DeliveryCourier> list = co_await load(ctx, storeId);
    // An unknown id leaves the list as it was, and the list is still saved and pushed.
    list.removeIf([&](const DeliveryCourier& c) { return c.id == courierId; });
    co_await save(ctx, storeId, list);
    co_return list;
}

QCoro::Task<void> DeliveryCourierStore::save(EngineContext& ctx, QString storeId,
                                             QList<DeliveryCourier> couriers) {
    const QString id = StoreId::normalized(storeId);
    // Without a shop there is neither a key nor a document to write to, so the call ends without
    // an error and stores nothing.
    if (id.isEmpty()) co_return;
    co_await saveLocal(ctx, id, couriers);
    co_await ShopCloudSync::pushListDoc(ctx, cloudDoc(id), cloudRows(couriers, id));
}

QCoro::Task<ShopCloudSyncResult> DeliveryCourierStore::pullFromCloud(EngineContext& ctx,
                                                                     QString storeId) {
    const QString id = StoreId::normalized(storeId);
    const QList<DeliveryCourier> local = co_await load(ctx, id);
    // The callback keeps a pointer to the context, which must therefore live until the pull has
    // finished. It is a plain lambda returning applyPulled's task, so the id and the rows are held
    // as that coroutine's own parameters while it waits.
    EngineContext* engine = &ctx;
    const ShopCloudSyncResult result = co_await ShopCloudSync::pullListDoc(
        ctx, cloudDoc(id), [local, id] { return cloudRows(local, id); },
        [engine, id](ShopCloudSync::Rows merged) {
            return applyPulled(*engine, id, std::move(merged));
        });
    co_return result;
}

}  // namespace korvanta
