/*
 * Stores the device's printer and card reader configurations as one JSON text and reads them back.
 * Loading takes the text under the scope's key first and otherwise looks for a copy under an older
 * prefix, which it also writes to the device key. The file-local coroutines signal failure by
 * throwing, and the public load and save turn that into a logged none or false.
 */
#include "app/services/settings/shop_printer_settings_store.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// A missing or wrongly typed section becomes an empty object, so each configuration's fromJson
// gets an object and one bad section does not discard the other two.
Json objectOr(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

Json ShopPrinterSettings::toJson() const {
    Json m = Json::object();
    m["slip"] = slip.toJson();
    m["sticker"] = sticker.toJson();
    m["idCardReader"] = idCardReader.toJson();
    return m;
}

ShopPrinterSettings ShopPrinterSettings::fromJson(const Json& map) {
    ShopPrinterSettings s;
    s.slip = SlipPrinterConfig::fromJson(objectOr(map, "slip"));
    s.sticker = StickerPrinterConfig::fromJson(objectOr(map, "sticker"));
    s.idCardReader = ThaiIdCardReaderConfig::fromJson(objectOr(map, "idCardReader"));
    return s;
}

std::optional<ShopPrinterSettings> ShopPrinterSettingsStore::decode(const QString& text) {
    // Covers both the parse and the fromJson calls, so text of any content gives none rather than
    // an exception.
    try {
        const Json parsed = platform::jsonParse(text);
        if (!parsed.is_object()) return std::nullopt;
        return ShopPrinterSettings::fromJson(parsed);
    } catch (...) {
        platform::debugLog(QStringLiteral("printer settings decode failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        return std::nullopt;
    }
}

namespace {

// The device's settings, else the newest legacy copy moved to the device key.
QCoro::Task<std::optional<ShopPrinterSettings>> loadStored(EngineContext& ctx,
                                                           std::optional<QString> storeId) {
    auto& scope = ctx.get<DeviceSettingsScope>();
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const QString key = scope.key(storeId);
    const QString stored = prefs.getString(key).value_or(QString());
    // Any text under the key settles the search: if it does not decode, the answer is none and the
    // older keys are not tried.
    if (!stored.isEmpty()) co_return ShopPrinterSettingsStore::decode(stored);
    // A demo shop does not take over a real shop's older settings. Without a storeId the current
    // shop decides.
    if (DemoShop::isDemo(storeId.value_or(scope.currentStoreId()))) co_return std::nullopt;

    QString candidate;
    // The loop does not stop at a match, so the last non-empty value in the order of keys() is
    // taken.
    for (const QString& k : prefs.keys()) {
        if (!k.startsWith(QLatin1String(ShopPrinterSettingsStore::kOlderLegacyPrefix)) &&
            !k.startsWith(QLatin1String(ShopPrinterSettingsStore::kLegacyPrefix)))
            continue;
        const QString value = prefs.getString(k).value_or(QString());
        if (!value.isEmpty()) candidate = value;
    }
    if (candidate.isEmpty()) co_return std::nullopt;
    // A false answer does not stop the load, because the settings returned come from candidate
    // itself. The older entry is left in place.
    co_await deletionGuardedSetString(ctx, prefs, QLatin1String(DeviceSettingsScope::kPrinterKey),
                                      candidate);
    platform::debugLog(QStringLiteral("printer settings: migrated legacy store key → device key"));
    co_return ShopPrinterSettingsStore::decode(candidate);
}

QCoro::Task<void> writeStored(EngineContext& ctx, SlipPrinterConfig slip,
                              StickerPrinterConfig sticker, ThaiIdCardReaderConfig idCardReader,
                              std::optional<QString> storeId) {
    auto& scope = ctx.get<DeviceSettingsScope>();
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    // slip is this coroutine's own copy, so the caller's configuration keeps its drawer setting.
    if (DemoShop::isDemo(storeId.value_or(scope.currentStoreId()))) slip.openDrawerOnPrint = false;
    // Aggregate initialisation follows the order of the struct's fields, which differs from the
    // order of the parameters here.
    const ShopPrinterSettings settings{idCardReader, slip, sticker};
    const bool written = co_await deletionGuardedSetString(ctx, prefs, scope.key(storeId),
                                                           platform::jsonDump(settings.toJson()));
    // A refused write becomes an exception so that awaitLogged logs it and save answers false.
    if (!written) throw platform::StateError(QStringLiteral("not written"));
}

}  // namespace

QCoro::Task<std::optional<ShopPrinterSettings>> ShopPrinterSettingsStore::load(
    EngineContext& ctx, std::optional<QString> storeId) {
    // The outer none means the load threw, the inner none that nothing usable was stored; callers
    // see no difference.
    const std::optional<std::optional<ShopPrinterSettings>> loaded = co_await platform::awaitLogged(
        loadStored(ctx, std::move(storeId)), QStringLiteral("printer settings load"));
    co_return loaded.value_or(std::nullopt);
}

QCoro::Task<bool> ShopPrinterSettingsStore::save(EngineContext& ctx, SlipPrinterConfig slip,
                                                 StickerPrinterConfig sticker,
                                                 ThaiIdCardReaderConfig idCardReader,
                                                 std::optional<QString> storeId) {
    co_return co_await platform::awaitLogged(
        writeStored(ctx, std::move(slip), std::move(sticker), std::move(idCardReader),
                    std::move(storeId)),
        QStringLiteral("printer settings save"));
}

}  // namespace korvanta
