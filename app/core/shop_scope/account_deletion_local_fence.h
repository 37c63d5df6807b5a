#pragma once
// The permanent fence of shops deleted from this device: the guarded local
// write every store uses, the cloud-write check and the read-side filters.
// One per engine (its known set, write chain and storage live here).

#include <QSet>
#include <QString>
#include <optional>

#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
class PreferenceStore;
}  // namespace korvanta::platform

namespace korvanta {

class AccountDeletionLocalFence {
public:
    explicit AccountDeletionLocalFence(platform::EngineContext& ctx);

    static constexpr const char* kMarkerPrefix = "korvanta_deleted_store_fence_v2_";
    static constexpr const char* kMarkerValue = "permanent_v2";

    // Runs write with the value (or its cleaned form) on the write chain, or
    // fails with "store_deleted" when the value belongs wholly to a fenced
    // shop. A caller that encoded the value itself may pass the shops its
    // rows belong to, which spares decoding a large value again.
    template <typename F>
    auto guardedText(const QString& key, const QString& value, F write,
                     std::optional<QSet<QString>> scopes = std::nullopt)
        -> std::invoke_result_t<F, QString> {
        using TaskT = std::invoke_result_t<F, QString>;
        return serialized(
            [this, key, value, write = std::move(write), scopes = std::move(scopes)]() -> TaskT {
                const QString text = co_await resolve(key, value, scopes);
                co_return co_await write(text);
            });
    }

    // Runs write on the write chain with the fenced ones among shops (the
    // shops of the rows it is about to write, known per row), so that it
    // leaves their rows out and no row of a shop fenced meanwhile is written.
    template <typename F>
    auto guardedRows(QSet<QString> shops, F write) -> std::invoke_result_t<F, QSet<QString>> {
        using TaskT = std::invoke_result_t<F, QSet<QString>>;
        return serialized([this, shops = std::move(shops), write = std::move(write)]() -> TaskT {
            QCoro::Task<QSet<QString>> checking = fencedAmong(shops);
            const QSet<QString> fenced = co_await std::move(checking);
            TaskT writing = write(fenced);
            co_return co_await std::move(writing);
        });
    }

    // Appends an action to the write chain.
    template <typename F>
    auto serialized(F action) -> std::invoke_result_t<F> {
        return chain_.run(std::move(action));
    }

    QCoro::Task<void> install(const QSet<QString>& storeIds);
    QCoro::Task<void> assertLocalWritable(const QString& storeId);
    QCoro::Task<void> assertCloudWritable(const QString& storeId);
    bool isKnownFenced(const QString& storeId) const { return known_.contains(storeId); }
    QCoro::Task<QSet<QString>> fencedStores();
    AccountDeletionFenceStorage& storage();

private:
    QCoro::Task<bool> isFenced(QString storeId);
    QCoro::Task<bool> anyMarkers();
    QCoro::Task<QSet<QString>> fencedAmong(QSet<QString> shops);
    // The text to write for key, or "store_deleted".
    QCoro::Task<QString> resolve(QString key, QString value, std::optional<QSet<QString>> scopes);

    platform::EngineContext& ctx_;
    std::shared_ptr<AccountDeletionFenceStorage> storage_;
    QSet<QString> known_;
    platform::SerialChain chain_;
};

// The guarded write of a preference text; answers the store's own result.
QCoro::Task<bool> deletionGuardedSetString(platform::EngineContext& ctx,
                                           platform::PreferenceStore& prefs, const QString& key,
                                           const QString& value,
                                           std::optional<QSet<QString>> scopes = std::nullopt);

}  // namespace korvanta
