/*
 * Keeps a shop's QR pictures as Base64 text in one JSON map under one preference key per shop. A
 * change reads the whole map, alters one channel's entry and writes the whole map back. The public
 * methods derive the key and trim the channel id, then hand over to file-local coroutines that may
 * throw; a throw there ends as a logged false or none. Saving and clearing ask the demo shop check
 * first, while loading does not.
 */
#include "app/services/settings/device_payment_qr_store.h"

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
using platform::Json;

namespace {

constexpr const char* kMime = "image/jpeg";

std::optional<QString> keyOf(const QString& storeId) {
    return DeviceSettingsScope::paymentKey(QLatin1String(DeviceSettingsScope::kPaymentQrBase),
                                           storeId);
}

// The stored map with its usable entries; a text that is not JSON fails.
Json readImages(const platform::PreferenceStore& prefs, const QString& key) {
    // Usable entries are copied into a new map, so one bad entry does not cost the others. Skipped
    // entries vanish from the device at the next write of this map.
    Json out = Json::object();
    const QString text = prefs.getString(key).value_or(QString());
    // A missing key and an empty value both mean no images; empty text is not valid JSON and would
    // throw below.
    if (text.isEmpty()) return out;
    const Json parsed = platform::jsonParse(text);
    if (!parsed.is_object()) return out;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const Json& entry = it.value();
        if (!entry.is_object()) continue;
        const auto b64 = entry.find("b64");
        // load reads "b64" as a string without testing it again and relies on this check.
        if (b64 == entry.end() || !b64->is_string() || b64->get_ref<const std::string&>().empty())
            continue;
        const auto mime = entry.find("mime");
        Json kept = Json::object();
        kept["mime"] = mime != entry.end() && mime->is_string() ? *mime : Json(kMime);
        kept["b64"] = *b64;
        out[it.key()] = std::move(kept);
    }
    return out;
}

QCoro::Task<bool> writeImages(EngineContext& ctx, platform::PreferenceStore& prefs, QString key,
                              Json images) {
    // Removing the last image removes the key, so no empty "{}" stays behind.
    if (images.empty()) {
        const bool removed = co_await prefs.remove(key);
        co_return removed;
    }
    const bool written =
        co_await deletionGuardedSetString(ctx, prefs, key, platform::jsonDump(images));
    co_return written;
}

QCoro::Task<bool> putImage(EngineContext& ctx, QString key, QString channel, QByteArray bytes) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    Json images = readImages(prefs, key);
    Json entry = Json::object();
    entry["mime"] = kMime;
    // Base64 makes 4 characters of every 3 bytes, so a picture of 300000 bytes adds 400000
    // characters to the map.
    entry["b64"] = bytes.toBase64().toStdString();
    images[channel.toStdString()] = std::move(entry);
    const bool written =
        co_await deletionGuardedSetString(ctx, prefs, key, platform::jsonDump(images));
    co_return written;
}

QCoro::Task<bool> dropImage(EngineContext& ctx, QString key, QString channel) {
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    Json images = readImages(prefs, key);
    // Nothing to remove counts as success and costs no write.
    if (!images.contains(channel.toStdString())) co_return true;
    images.erase(channel.toStdString());
    const bool done = co_await writeImages(ctx, prefs, key, std::move(images));
    co_return done;
}

}  // namespace

QCoro::Task<bool> DevicePaymentQrStore::save(EngineContext& ctx, QString channelId,
                                             QByteArray bytes, QString storeId) {
    // Stands outside awaitLogged, so the demo shop's error reaches the caller instead of turning
    // into false.
    DemoShop::requireExternalConnection(storeId);
    const auto key = keyOf(storeId);
    const QString channel = channelId.trimmed();
    if (!key || channel.isEmpty() || bytes.isEmpty()) co_return false;
    // None here means putImage threw, false means the write was refused; both answer false.
    const std::optional<bool> written = co_await platform::awaitLogged(
        putImage(ctx, *key, channel, std::move(bytes)), QStringLiteral("device payment qr save"));
    co_return written.value_or(false);
}

QCoro::Task<bool> DevicePaymentQrStore::clear(EngineContext& ctx, QString channelId,
                                              QString storeId) {
    DemoShop::requireExternalConnection(storeId);
    const auto key = keyOf(storeId);
    const QString channel = channelId.trimmed();
    if (!key || channel.isEmpty()) co_return false;
    const std::optional<bool> done = co_await platform::awaitLogged(
        dropImage(ctx, *key, channel), QStringLiteral("device payment qr clear"));
    co_return done.value_or(false);
}

QCoro::Task<std::optional<QByteArray>> DevicePaymentQrStore::load(EngineContext& ctx,
                                                                  QString channelId,
                                                                  QString storeId) {
    const auto key = keyOf(storeId);
    const QString channel = channelId.trimmed();
    if (!key || channel.isEmpty()) co_return std::nullopt;
    try {
        const Json images = readImages(installedService<platform::PreferenceStore>(ctx), *key);
        const auto it = images.find(channel.toStdString());
        if (it == images.end()) co_return std::nullopt;
        const QByteArray b64 = QByteArray::fromStdString((*it)["b64"].get<std::string>());
        // Without the abort option Qt skips characters outside the alphabet and would return
        // damaged bytes as if they were a picture.
        const auto decoded =
            QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
        // Caught just below, so the caller gets none and the log shows only the error's type.
        if (!decoded) throw platform::FormatError(QStringLiteral("bad Base64 for ") + channel);
        co_return *decoded;
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("device payment qr load failed (%1)").arg(platform::errorTypeName(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> DevicePaymentQrStore::has(EngineContext& ctx, QString channelId,
                                            QString storeId) {
    const auto bytes = co_await load(ctx, std::move(channelId), std::move(storeId));
    // Runs the full load and decode, so an entry that is stored but unreadable counts as absent.
    co_return bytes && !bytes->isEmpty();
}

}  // namespace korvanta
