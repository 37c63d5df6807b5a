#include "app/core/shop_scope/account_deletion_purge.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/durable_text.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

QCoro::Task<void> purgeDeletedShops(platform::EngineContext& ctx, QString scope,
                                    QStringList storeIds, AccountDeletionPurgeCallbacks callbacks) {
    const QSet<QString> ids(storeIds.begin(), storeIds.end());
    if (scope.isEmpty())
        throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));
    for (const QString& id : ids)
        if (!AccountDeletionLocalCleanup::isValidStoreId(id))
            throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));

    co_await ctx.get<AccountDeletionLocalFence>().install(ids);
    if (callbacks.beforePurge) co_await callbacks.beforePurge(ids);

    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    co_await prefs.reload();
    PreferenceEntries entries;
    const auto all = prefs.entries();
    for (auto it = all.begin(); it != all.end(); ++it) entries.append({it.key(), it.value()});
    const CleanupPlan plan = AccountDeletionLocalCleanup::plan(entries, ids, scope);

    QStringList ordered = ids.values();
    ordered.sort();
    for (const QString& id : ordered) {
        for (const char* prefix : {"korvanta_product_patches_v1_", "korvanta_purchaseTaxes_v1_",
                                   "tavrino_product_patches_v1_", "tavrino_purchaseTaxes_v1_"})
            co_await removeDurableText(ctx, QLatin1String(prefix) + id);
    }
    for (const auto& [key, value] : plan) {
        bool ok = false;
        if (value)
            ok = co_await prefs.setString(key, *value);
        else
            ok = co_await prefs.remove(key);
        if (!ok) throw AccountDeletionException(QStringLiteral("local_cleanup_not_complete"));
    }
    if (callbacks.afterPurge) co_await callbacks.afterPurge(ids);
}

}  // namespace korvanta
