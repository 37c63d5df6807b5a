/*
 * Settings sit under three preference keys: the shop's own copy, a device-wide copy, and the
 * owner, which names the shop the device-wide copy belongs to. A load reads the device first and
 * then, for a real shop with a cloud client, lays the cloud's four prices over the result and
 * stores it again. A save writes the shop's copy, the device-wide copy and the owner in that
 * order, then merges the prices into the shop's profile document. The authorization is asked again
 * between these steps, since its answer can change while a write is awaited.
 */
#include "app/services/delivery/delivery_settings_store.h"

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::EngineContext;
using Authorize = DeliverySettingsStore::Authorize;

namespace {

// An empty function counts as permission. pullRates relies on this when it stores the cloud's
// prices, because a load is open to callers who may not edit.
void requireAuthorized(const Authorize& authorize) {
    if (authorize && !authorize())
        throw platform::StateError(DeliverySettingsStore::ownerOnlyMessage());
}

QString profilePath(const QString& storeId) {
    return QLatin1String(DeliverySettingsStore::kProfileCollection) + QLatin1Char('/') + storeId;
}

QString shopKey(const QString& store) {
    return QLatin1String(DeliverySettingsStore::kShopKeyPrefix) + store;
}

CloudRetryOptions retryOptions(EngineContext& ctx, const char* label, const QString& storeId) {
    CloudRetryOptions o;
    o.label = QLatin1String(label);
    o.storeId = storeId;
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

// Falls back from the shop's key to the device-wide copy and ends in defaults. For example, with a
// copy owned by shop A, loading A without its own key gives the copy and stores it under A's key,
// while loading B gives defaults. An absent owner matches no shop, and a demo shop does not use
// the device-wide copy.
QCoro::Task<DeliveryMapSettings> loadLocal(EngineContext& ctx, QString store) {
    try {
        auto& prefs = installedService<platform::PreferenceStore>(ctx);
        // Unset means that the key does not exist, which differs from an empty text: a shop key
        // holding an empty text stops the fallback and gives the defaults.
        std::optional<QString> text;
        if (!store.isEmpty()) text = prefs.getString(shopKey(store));
        // A shop without its own key inherits the device-wide copy only
        // while the copy is that shop's.
        if (!DemoShop::isDemo(store) && !text &&
            (store.isEmpty() ||
             prefs.getString(QLatin1String(DeliverySettingsStore::kOwnerKey)) == store))
            text = prefs.getString(QLatin1String(DeliverySettingsStore::kDeviceKey));
        if (!text || text->isEmpty()) co_return DeliveryMapSettings{};
        const Json parsed = platform::jsonParse(*text);
        if (!parsed.is_object()) co_return DeliveryMapSettings{};
        // Read before the copy is made below, so a text that cannot be read throws here and is not
        // carried over to the shop's key.
        const DeliveryMapSettings settings = DeliveryMapSettings::fromJson(parsed);
        // The device-wide copy becomes the shop's own.
        if (!store.isEmpty() && !prefs.containsKey(shopKey(store)))
            co_await deletionGuardedSetString(ctx, prefs, shopKey(store), *text);
        co_return settings;
    } catch (...) {
        platform::debugLog(QStringLiteral("delivery rates load failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
    }
    co_return DeliveryMapSettings{};
}

// An empty store skips the first write and leaves an empty owner, which matches no named shop in
// loadLocal.
QCoro::Task<void> saveLocal(EngineContext& ctx, QString store, DeliveryMapSettings settings,
                            Authorize authorize) {
    requireAuthorized(authorize);
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    requireAuthorized(authorize);
    const QString text = platform::jsonDump(settings.toJson());
    if (!store.isEmpty()) co_await deletionGuardedSetString(ctx, prefs, shopKey(store), text);
    // A demo shop keeps only its own key, so trying out settings there leaves the device-wide copy
    // and its owner with the last real shop.
    if (DemoShop::isDemo(store)) co_return;
    requireAuthorized(authorize);
    co_await deletionGuardedSetString(ctx, prefs, QLatin1String(DeliverySettingsStore::kDeviceKey),
                                      text);
    requireAuthorized(authorize);
    co_await deletionGuardedSetString(ctx, prefs, QLatin1String(DeliverySettingsStore::kOwnerKey),
                                      store);
}

// Runs once per attempt of cloudRetry, so permission is asked again before each try. The merge
// option leaves the other fields of the profile document as they are.
QCoro::Task<void> mergeRates(std::shared_ptr<platform::CloudDatabase> db, QString store,
                             QString now, Json rates, Authorize authorize) {
    requireAuthorized(authorize);
    Json body = Json::object();
    body["storeId"] = platform::jsonText(store);
    body["updatedAt"] = platform::jsonText(now);
    body["deliveryRates"] = std::move(rates);
    co_await db->doc(profilePath(store)).set(body, platform::kCloudMerge);
}

QCoro::Task<void> pushCloud(EngineContext& ctx, QString store, DeliveryMapSettings settings,
                            Authorize authorize) {
    requireAuthorized(authorize);
    std::exception_ptr failure;
    try {
        auto db = cloudClient(ctx)->database;
        // The time and the prices are fixed before the first attempt, so a retry sends the same
        // values instead of a later timestamp.
        const QString now = ctx.clock().now().toIso();
        const Json rates = DeliverySettingsStore::ratesJson(settings);
        std::function<QCoro::Task<void>()> task = [db, store, now, rates, authorize]() {
            return mergeRates(db, store, now, rates, authorize);
        };
        co_await cloudRetry<void>(ctx, std::move(task), retryOptions(ctx, "delivery.push", store));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a failed push gets here. If the permission went away in the meantime, the caller gets
    // the owner-only error; for other failures the log line is all that remains.
    requireAuthorized(authorize);
    platform::debugLog(
        QStringLiteral("delivery rates push failed (%1): %2").arg(store, cloudLogError(failure)));
}

// The cloud's rates over the local settings, stored on the device.
QCoro::Task<DeliveryMapSettings> pullRates(EngineContext& ctx, QString store,
                                           DeliveryMapSettings local) {
    auto db = cloudClient(ctx)->database;
    const QString path = profilePath(store);
    std::function<QCoro::Task<CloudDocumentSnapshot>()> task = [db, path]() {
        return db->doc(path).get();
    };
    const CloudDocumentSnapshot snap = co_await cloudRetry<CloudDocumentSnapshot>(
        ctx, std::move(task), retryOptions(ctx, "delivery.pull", store));
    const platform::CloudValue* rates =
        snap.exists ? snap.data.find(QStringLiteral("deliveryRates")) : nullptr;
    // No document, no such field, or a field that is not a map: the local settings stand and
    // nothing is written.
    if (!rates || !rates->isMap()) co_return local;
    const DeliveryMapSettings cloud = DeliveryMapSettings::fromJson(rates->toJson());
    // Starts from the local settings so that whatever is not one of the four prices, such as the
    // shop's pin, survives the pull.
    DeliveryMapSettings merged = local;
    merged.baseFee = cloud.baseFee;
    merged.perKm = cloud.perKm;
    merged.freeKm = cloud.freeKm;
    merged.minFee = cloud.minFee;
    // This also writes the device-wide copy and the owner, so loading a shop that has cloud prices
    // makes it the owner of that copy.
    co_await saveLocal(ctx, store, merged, {});
    co_return merged;
}

}  // namespace

QString DeliverySettingsStore::ownerOnlyMessage() {
    return QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าตำแหน่งร้านและเรทค่าส่งได้");
}

bool DeliverySettingsStore::cloudAvailable(EngineContext& ctx) {
    return cloudClient(ctx) != nullptr;
}

// pullRates hands this map to DeliveryMapSettings::fromJson, so the keys must stay the ones it
// reads.
Json DeliverySettingsStore::ratesJson(const DeliveryMapSettings& s) {
    Json r = Json::object();
    r["baseFee"] = platform::jsonDouble(s.baseFee);
    r["perKm"] = platform::jsonDouble(s.perKm);
    r["freeKm"] = platform::jsonDouble(s.freeKm);
    r["minFee"] = platform::jsonDouble(s.minFee);
    return r;
}

QCoro::Task<DeliveryMapSettings> DeliverySettingsStore::load(EngineContext& ctx,
                                                             std::optional<QString> storeId) {
    const QString store = StoreId::normalized(storeId.value_or(QString()));
    const DeliveryMapSettings local = co_await loadLocal(ctx, store);
    // Without a shop id the device-wide copy is the answer, as there is no profile document to
    // ask.
    if (store.isEmpty() || DemoShop::isDemo(store) || !cloudClient(ctx)) co_return local;
    // A failed pull comes back as an empty optional, and the local settings read above are
    // answered instead.
    const std::optional<DeliveryMapSettings> pulled = co_await platform::awaitLogged(
        pullRates(ctx, store, local), QStringLiteral("delivery rates pull"), cloudLogError);
    co_return pulled.value_or(local);
}

QCoro::Task<void> DeliverySettingsStore::save(EngineContext& ctx, DeliveryMapSettings settings,
                                              Authorize authorize, QString storeId) {
    requireAuthorized(authorize);
    const QString store = StoreId::normalized(storeId);
    co_await saveLocal(ctx, store, settings, authorize);
    // Needed here as well as in pushCloud: for a demo shop, or without a cloud client, no later
    // step would notice that permission was lost during the last device write.
    requireAuthorized(authorize);
    if (!store.isEmpty() && !DemoShop::isDemo(store) && cloudClient(ctx))
        co_await pushCloud(ctx, store, settings, authorize);
}

}  // namespace korvanta
