/*
 * Deletes what the preference store holds of a set of shops. The arguments are checked first, then
 * the fence is installed, and only then is the store reloaded and its entries turned into a
 * cleaning plan. Durable texts go first, plan entries next, and the rows and damaged histories
 * last, in a single batch. A failed plan write or batch commit throws
 * "local_cleanup_not_complete", so afterPurge runs only when the steps before it got through.
 */
#include "app/core/shop_scope/account_deletion_purge.h"

#include <functional>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/core/shop_scope/shop_key_families.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

namespace {

// The sale history's rows (app/services/sync/sale_history_rows.h) are keyed
// by the JSON pair ["store:<shop>", sale id], or ["unreadable:store:<shop>",
// digest] for old elements that were never sales; a damaged old history is
// kept whole under its own key.
constexpr const char* kSaleRows = "korvanta_sale_rows_v1";
constexpr const char* kDamagedHistoryPrefix = "korvanta_sale_queue_v1_damaged_";

// Reads the shop from fixed positions, since a valid shop id has exactly ten characters. For the
// key ["store:0812345678","s1"] the opening takes 8 characters, the id is the next 10, and the
// three after it must be the quote, comma and quote that end the first element. That last check
// keeps a longer id that merely begins with a fenced one from matching.
bool isSaleRowOf(const QString& key, const QSet<QString>& ids) {
    for (const char* scope : {"[\"store:", "[\"unreadable:store:"}) {
        const QLatin1String start(scope);
        if (key.startsWith(start) && ids.contains(key.mid(start.size(), 10)) &&
            key.mid(start.size() + 10, 3) == QLatin1String("\",\""))
            return true;
    }
    return false;
}

// Adds the removal of the rows of collection that belong to a fenced shop.
QCoro::Task<void> collectRowsOf(platform::PreferenceStore& prefs, QString collection,
                                std::function<bool(const QString&)> belongs,
                                platform::PreferenceBatch* batch) {
    platform::PreferenceCollection rows(prefs, collection);
    QCoro::Task<platform::PreferenceRows> reading = rows.readAll();
    auto stored = std::make_shared<platform::PreferenceRows>(co_await std::move(reading));
    for (const auto& row : std::as_const(stored->rows))
        if (belongs(row.key)) batch->removeRow(collection, row.key);
    // Texts of a large history are freed on the writer thread.
    prefs.backing()->dispose(std::move(stored));
}

// Removes the fenced shops' sale and member rows, and every damaged old
// history that names one of them, in one transaction.
QCoro::Task<bool> purgeSaleHistory(platform::PreferenceStore& prefs, QSet<QString> ids) {
    platform::PreferenceBatch batch;
    co_await collectRowsOf(
        prefs, QString::fromLatin1(kSaleRows),
        [ids](const QString& key) { return isSaleRowOf(key, ids); }, &batch);
    for (const char* collection : memberRowCollections())
        co_await collectRowsOf(
            prefs, QString::fromLatin1(collection),
            [ids](const QString& key) {
                const auto shop = memberRowShopOf(key);
                return shop && ids.contains(*shop);
            },
            &batch);
    // A damaged history cannot be split by shop, so it is removed whole as soon as its text
    // contains a fenced id anywhere. The break queues the key once even when several fenced ids
    // occur in it.
    for (const QString& key : prefs.keys()) {
        if (!key.startsWith(QLatin1String(kDamagedHistoryPrefix))) continue;
        const auto text = prefs.getString(key);
        for (const QString& id : ids)
            if (text && text->contains(id)) {
                batch.removeValue(key);
                break;
            }
    }
    // Families whose shop data lives in a row collection named by the key.
    for (const ShopKeyFamily& family : shopKeyFamilies()) {
        if (!family.rows) continue;
        for (const QString& id : ids) {
            platform::PreferenceCollection shopRows(prefs, QLatin1String(family.key) + id);
            QCoro::Task<platform::PreferenceRows> readingRows = shopRows.readAll();
            const platform::PreferenceRows found = co_await std::move(readingRows);
            for (const auto& row : found.rows) batch.removeRow(shopRows.name(), row.key);
        }
    }
    // Nothing to delete counts as success, which is the usual case when the purge is run again.
    if (batch.isEmpty()) co_return true;
    QCoro::Task<bool> writing = prefs.commit(std::move(batch));
    co_return co_await std::move(writing);
}

}  // namespace

QCoro::Task<void> purgeDeletedShops(platform::EngineContext& ctx, QString scope,
                                    QStringList storeIds, AccountDeletionPurgeCallbacks callbacks) {
    const QSet<QString> ids(storeIds.begin(), storeIds.end());
    // Both checks come before the fence is installed, because its markers are permanent: a
    // malformed id must be refused before it can leave one.
    if (scope.isEmpty())
        throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));
    for (const QString& id : ids)
        if (!AccountDeletionLocalCleanup::isValidStoreId(id))
            throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));

    // From here on a guarded write that belongs wholly to one of these shops fails with
    // "store_deleted", so it cannot put back what the steps below remove.
    co_await ctx.get<AccountDeletionLocalFence>().install(ids);
    if (callbacks.beforePurge) co_await callbacks.beforePurge(ids);

    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    co_await prefs.reload();
    PreferenceEntries entries;
    const auto all = prefs.entries();
    for (auto it = all.begin(); it != all.end(); ++it) entries.append({it.key(), it.value()});
    // The plan is complete before the first entry changes. A structured value that cannot be read
    // therefore throws here, with the stored entries still as they were.
    const CleanupPlan plan = AccountDeletionLocalCleanup::plan(entries, ids, scope);

    QStringList ordered = ids.values();
    ordered.sort();
    for (const QString& id : ordered) {
        for (const char* prefix : {"korvanta_product_patches_v1_", "korvanta_purchaseTaxes_v1_",
                                   "tavrino_product_patches_v1_", "tavrino_purchaseTaxes_v1_"})
            co_await removeDurableText(ctx, QLatin1String(prefix) + id);
    }
    // An entry without a value removes its key, one with a value rewrites it. Each change is
    // written separately, so a failure leaves the earlier ones in place and a new run plans only
    // what remains.
    for (const auto& [key, value] : plan) {
        bool ok = false;
        if (value)
            ok = co_await prefs.setString(key, *value);
        else
            ok = co_await prefs.remove(key);
        if (!ok) throw AccountDeletionException(QStringLiteral("local_cleanup_not_complete"));
    }
    if (!co_await purgeSaleHistory(prefs, ids))
        throw AccountDeletionException(QStringLiteral("local_cleanup_not_complete"));
    if (callbacks.afterPurge) co_await callbacks.afterPurge(ids);
}

}  // namespace korvanta
