#include "app/core/shop_scope/durable_text.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

QCoro::Task<std::optional<QString>> readDurableText(platform::EngineContext& ctx, QString key) {
    co_return installedService<platform::PreferenceStore>(ctx).getString(key);
}

QCoro::Task<std::optional<QString>> peekDurableText(platform::EngineContext& ctx, QString key) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    co_await prefs.reload();
    co_return prefs.getString(key);
}

QCoro::Task<void> writeDurableText(platform::EngineContext& ctx, QString key, QString value) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const bool written = co_await deletionGuardedSetString(ctx, prefs, key, value);
    if (!written) throw platform::StateError(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
}

QCoro::Task<void> removeDurableText(platform::EngineContext& ctx, QString key) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const bool removed = co_await prefs.remove(key);
    if (!removed) throw platform::StateError(QStringLiteral("ลบข้อมูลในเครื่องไม่สำเร็จ"));
}

}  // namespace korvanta
