/*
 * Writes a shop's terminal settings, first to the device and then to the shop's cloud profile.
 * Both copies use the same JSON form, keyed by provider name, which the load side reads back. The
 * two writes fail differently: a device write that does not succeed throws to the caller, while a
 * cloud failure ends in the log. The order matters, since a failed device write stops the save
 * before the cloud is touched.
 */
#include "app/services/payments/edc/edc_settings_store.h"

#include <functional>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/cloud/cloud_database.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// The arguments are taken by value so that they live in the coroutine's own frame while the write
// is pending.
QCoro::Task<void> mergeSettings(std::shared_ptr<platform::CloudDatabase> db, QString store,
                                QString now, Json raw) {
    Json body = Json::object();
    body["storeId"] = platform::jsonText(store);
    body["updatedAt"] = platform::jsonText(now);
    body[EdcSettingsStore::kCloudField] = std::move(raw);
    // A merge write leaves the profile fields not named in the body as they were; a plain set
    // would replace the whole document.
    co_await db->doc(QLatin1String(EdcSettingsStore::kProfileCollection) + QLatin1Char('/') + store)
        .set(body, platform::kCloudMerge);
}

}  // namespace

QString EdcSettingsStore::localSaveFailedMessage() {
    return QStringLiteral("บันทึกการตั้งค่า EDC ในเครื่องไม่สำเร็จ");
}

// The ID must already be normalized, or a save and a later load of the same shop would use
// different keys.
QString EdcSettingsStore::key(const QString& normalizedId) {
    return QLatin1String(kKeyPrefix) + normalizedId;
}

Json EdcSettingsStore::toRaw(const EdcSettings& settings) {
    Json raw = Json::object();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        raw[EdcProviderX::name(it.key()).toStdString()] = it.value().toJson();
    return raw;
}

QCoro::Task<void> EdcSettingsStore::saveLocal(EngineContext& ctx, QString id,
                                              EdcSettings settings) {
    // Stays false both when the store throws and when it reports that nothing was written, so the
    // single check at the end covers both.
    bool written = false;
    if (id.isEmpty()) {
        // Nothing can be kept without a shop to key it by.
        platform::debugLog(QStringLiteral("edc settings save local failed: no store id"));
        throw platform::StateError(localSaveFailedMessage());
    }
    try {
        auto& prefs = installedService<platform::PreferenceStore>(ctx);
        const QString text = platform::jsonDump(toRaw(settings));
        written = co_await deletionGuardedSetString(ctx, prefs, key(id), text);
        if (!written)
            platform::debugLog(QStringLiteral("edc settings save local failed: not written"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("edc settings save local failed: ") +
                           platform::errorTypeName(e));
    }
    // Reported, not swallowed: a save that kept nothing must not read as saved.
    if (!written) throw platform::StateError(localSaveFailedMessage());
}

QCoro::Task<void> EdcSettingsStore::pushCloud(EngineContext& ctx, QString id,
                                              EdcSettings settings) {
    std::exception_ptr failure;
    try {
        CloudClient* client = cloudClient(ctx);
        if (!client) throw platform::StateError(ShopProfileStore::cloudNotReadyMessage());
        auto db = client->database;
        // The time and the JSON are fixed before the first attempt, so each retry writes the same
        // body with the same stamp.
        const QString now = ctx.clock().now().toIso();
        const Json raw = toRaw(settings);
        // The task may be called several times. It captures copies and copies them again into each
        // mergeSettings call, so no attempt uses up what the next one needs.
        std::function<QCoro::Task<void>()> task = [db, id, now, raw]() {
            return mergeSettings(db, id, now, raw);
        };
        CloudRetryOptions options;
        options.label = QStringLiteral("edc.push");
        options.storeId = id;
        options.refreshAccess = cloudAccessRefresh(ctx);
        co_await cloudRetry<void>(ctx, std::move(task), std::move(options));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    platform::debugLog(
        QStringLiteral("edc settings push failed (%1): %2").arg(id, cloudLogError(failure)));
}

QCoro::Task<void> EdcSettingsStore::saveAll(EngineContext& ctx, EdcSettings settings,
                                            QString storeId) {
    // Comes first because it throws for the demo shop, before either copy can change.
    DemoShop::requireMutableAccount(storeId);
    const QString id = StoreId::normalized(storeId);
    // The settings are copied here because the cloud push below still needs them.
    co_await saveLocal(ctx, id, settings);
    if (!id.isEmpty() && ShopProfileStore::cloudAvailable(ctx))
        co_await pushCloud(ctx, id, std::move(settings));
}

}  // namespace korvanta
