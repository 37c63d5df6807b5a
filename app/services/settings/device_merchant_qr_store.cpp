/*
 * Keeps the merchant QR payloads of a shop in one preference entry, a JSON object from payment
 * kind to payload. Reading goes through loadAll, which drops entries it cannot use; save changes
 * one kind in that map and writes the whole map back, so dropped entries disappear from the device
 * at the next save.
 */
#include "app/services/settings/device_merchant_qr_store.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

// None when the scope has no key for this shop: loadAll then answers an empty map, while save
// refuses.
std::optional<QString> keyOf(const QString& storeId) {
    return DeviceSettingsScope::paymentKey(QLatin1String(DeviceSettingsScope::kMerchantQrBase),
                                           storeId);
}

// Only a format error counts as unusable; other exceptions pass through.
bool parsesAsMerchantQr(const QString& payload) {
    try {
        MerchantQr::parse(payload);
        return true;
    } catch (const platform::FormatError&) {
        return false;
    }
}

}  // namespace

QString DeviceMerchantQrStore::noShopMessage() { return QStringLiteral("เลือกร้านก่อนตั้งค่า QR รับเงิน"); }
QString DeviceMerchantQrStore::transferMessage() {
    return QStringLiteral("เงินโอนใช้รูป QR ที่อัปโหลดเท่านั้น");
}
QString DeviceMerchantQrStore::notWrittenMessage() {
    return QStringLiteral("บันทึกการตั้งค่า QR ในเครื่องไม่สำเร็จ");
}

QCoro::Task<QMap<QString, QString>> DeviceMerchantQrStore::loadAll(EngineContext& ctx,
                                                                   QString storeId) {
    QMap<QString, QString> out;
    const auto key = keyOf(storeId);
    if (!key) co_return out;
    // A missing entry is read as empty text, which is no JSON object and so ends as an empty map,
    // like a damaged one.
    const auto parsed = platform::jsonTryParse(
        installedService<platform::PreferenceStore>(ctx).getString(*key).value_or(QString()));
    if (!parsed || !parsed->is_object()) co_return out;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it.value().is_string()) continue;
        const QString kind = platform::qstr(it.key());
        const QString payload = platform::qstr(it.value().get<std::string>());
        // Skipped one by one, so a single bad payload does not cost the shop its other kinds.
        if (kind == QLatin1String(kTransferKind) || !parsesAsMerchantQr(payload)) continue;
        out.insert(kind, payload);
    }
    co_return out;
}

QCoro::Task<QString> DeviceMerchantQrStore::load(EngineContext& ctx, QString kind,
                                                 QString storeId) {
    const QMap<QString, QString> all = co_await loadAll(ctx, std::move(storeId));
    // Trimmed as in save, so both find the same entry; a kind that is not set gives an empty text.
    co_return all.value(kind.trimmed());
}

QCoro::Task<void> DeviceMerchantQrStore::save(EngineContext& ctx, QString kind, QString payload,
                                              QString storeId) {
    DemoShop::requireExternalConnection(storeId);
    const auto key = keyOf(storeId);
    if (!key) throw platform::StateError(noShopMessage());
    const QString k = kind.trimmed();
    if (k.isEmpty() || k == QLatin1String(kTransferKind))
        throw platform::FormatError(transferMessage());
    // An empty payload means removing the kind. Any other is parsed for its error alone, before
    // the stored map is read or written.
    if (!payload.isEmpty()) MerchantQr::parse(payload);

    QMap<QString, QString> all = co_await loadAll(ctx, storeId);
    if (payload.isEmpty())
        all.remove(k);
    else
        all.insert(k, payload);

    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    bool done = false;
    // With the last kind gone the entry itself is removed instead of storing an empty object.
    if (all.isEmpty()) {
        done = co_await prefs.remove(*key);
    } else {
        Json map = Json::object();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            map[it.key().toStdString()] = it.value().toStdString();
        done = co_await deletionGuardedSetString(ctx, prefs, *key, platform::jsonDump(map));
    }
    if (!done) throw platform::StateError(notWrittenMessage());
    // Reached only after the write succeeded, so a failed save leaves the payment-QR store's entry
    // for this kind in place.
    co_await DevicePaymentQrStore::clear(ctx, QStringLiteral("merchant_") + k, storeId);
}

}  // namespace korvanta
