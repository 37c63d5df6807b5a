#pragma once
// The device side of a synced collection that tracks what the cloud still
// owes: every shop's rows in one stored list (<rowsKey>), and beside it the
// pending state (<pendingKey>): the keys changed here and deleted here,
// per shop, and the shops whose roster is known. A shop's write re-reads
// both, replaces only that shop's rows and pending keys, and writes the
// pending state first (a row it names but that is missing reads as
// nothing owed). The pending state keeps its older forms readable and is
// still written in them: "dirty" (ids) and "deleted" (id -> store) beside
// "dirtyByStore", "deletedByStore" and "knownStores". Included by the
// stores' sources only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/engine_services.h"
#include "app/domain/store_id.h"
#include "app/services/books/shop_row_keys.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/date_time.h"

namespace korvanta::books {

struct PendingScopes {
    ShopKeySet dirty;
    ShopKeySet deleted;
    QStringList knownStores;
};

// Throws when the text is present but not a JSON object.
std::optional<platform::Json> decodePending(const std::optional<QString>& text);
// storedKeys: the stored rows, which the oldest form's ids are read against.
PendingScopes readPendingScopes(const platform::Json& pending, const QList<ShopRowKey>& storedKeys);
platform::Json pendingScopesJson(const ShopKeySet& dirty, const ShopKeySet& deleted,
                                 const QStringList& known);

// The stored rows under their keys (shop ids normalised); a later element
// with the same key wins. Absent, empty or non-array text gives none; text
// that is not JSON throws; an unreadable or id-less element is skipped.
template <typename T>
ShopRowMap<T> decodeShopRows(const std::optional<QString>& text, const platform::DateTime& now) {
    ShopRowMap<T> out;
    if (!text || text->trimmed().isEmpty()) return out;
    const platform::Json v = platform::jsonParse(*text);
    if (!v.is_array()) return out;
    for (const platform::Json& e : v) {
        if (!e.is_object()) continue;
        try {
            T row = T::fromJson(e, now);
            if (row.id.isEmpty()) continue;
            row.storeId = StoreId::normalized(row.storeId);
            const ShopRowKey key{row.storeId, row.id};
            out.put(key, std::move(row));
        } catch (const std::exception&) {
            // One unreadable row never costs the others.
        }
    }
    return out;
}

template <typename T>
platform::Json encodeShopRows(const ShopRowMap<T>& rows) {
    platform::Json list = platform::Json::array();
    for (const T& r : rows.values()) list.push_back(r.toJson());
    return list;
}

struct PendingRowsKeys {
    const char* rowsKey;
    const char* pendingKey;
};

// The deletion-guarded write of one stored text; fails with
// localSaveMessage() when the store refuses it.
QCoro::Task<void> writeGuardedText(platform::EngineContext& ctx, QString key, QString text);

// Re-reads the preference store, replaces the shop (normalised) in both
// stored texts with rows (that shop's, in order) and its pending keys, and
// writes them, pending first. Other shops' rows are re-encoded through
// the record. The caller serialises the writes of one file.
template <typename T>
QCoro::Task<void> writePendingShop(platform::EngineContext& ctx, PendingRowsKeys keys,
                                   QString store, QList<T> rows, QList<ShopRowKey> dirty,
                                   QList<ShopRowKey> deleted, bool known) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    co_await prefs.reload();
    const platform::DateTime now = ctx.clock().now();
    ShopRowMap<T> stored = decodeShopRows<T>(prefs.getString(QLatin1String(keys.rowsKey)), now);
    const std::optional<platform::Json> pending =
        decodePending(prefs.getString(QLatin1String(keys.pendingKey)));
    PendingScopes scopes = pending ? readPendingScopes(*pending, stored.keys()) : PendingScopes{};

    for (const ShopRowKey& k : QList<ShopRowKey>(stored.keys()))
        if (k.first == store) stored.remove(k);
    for (const T& r : rows) stored.put({store, r.id}, r);
    scopes.dirty.removeStore(store);
    scopes.deleted.removeStore(store);
    for (const auto& k : dirty) scopes.dirty.insert(k);
    for (const auto& k : deleted) scopes.deleted.insert(k);
    if (known && !scopes.knownStores.contains(store)) scopes.knownStores.append(store);

    co_await writeGuardedText(
        ctx, QLatin1String(keys.pendingKey),
        platform::jsonDump(pendingScopesJson(scopes.dirty, scopes.deleted, scopes.knownStores)));
    co_await writeGuardedText(ctx, QLatin1String(keys.rowsKey),
                              platform::jsonDump(encodeShopRows(stored)));
}

}  // namespace korvanta::books
