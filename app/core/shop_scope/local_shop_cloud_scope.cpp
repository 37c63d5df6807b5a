/*
 * Records in device storage which shops have no cloud authority, and refuses cloud calls for them.
 * installForNewAccount writes a marker per shop, isDeviceOnly reads it, and leaveDeviceOnly
 * replaces it with the joined value, after which the shop passes the gate. known_ caches positive
 * answers only, so a shop with a mobile-number id that is not in it is looked up in storage again
 * on each isDeviceOnly call.
 */
#include "app/core/shop_scope/local_shop_cloud_scope.h"

#include <QRegularExpression>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/demo_shop.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QCoro::Task<QStringList> AsyncAccountDeletionFenceStorage::keys() {
    co_return co_await store_.keys();
}
QCoro::Task<std::optional<QString>> AsyncAccountDeletionFenceStorage::read(const QString& key) {
    co_return co_await store_.read(key);
}
QCoro::Task<void> AsyncAccountDeletionFenceStorage::write(const QString& key,
                                                          const QString& value) {
    const bool written = co_await store_.write(key, value);
    // Turns the store's false into an exception, so code using the storage contract needs no
    // result check of its own.
    if (!written)
        throw platform::PlatformError(QStringLiteral("write-failed"),
                                      QStringLiteral("async store write failed"));
}

std::shared_ptr<AccountDeletionFenceStorage> createLocalShopCloudScopeStorage(
    platform::EngineContext& ctx) {
    return std::make_shared<AsyncAccountDeletionFenceStorage>(
        installedService<platform::AsyncKeyValueStore>(ctx));
}

LocalShopCloudScope::LocalShopCloudScope(platform::EngineContext& ctx) : ctx_(ctx) {}

QString LocalShopCloudScope::deviceOnlyMessage() {
    return QStringLiteral("ร้านนี้ยังใช้บนเครื่องนี้ กรุณายืนยันเจ้าของร้านก่อนใช้บริการคลาวด์");
}

AccountDeletionFenceStorage& LocalShopCloudScope::storage() {
    if (!storage_) storage_ = createLocalShopCloudScopeStorage(ctx_);
    return *storage_;
}

StoreId LocalShopCloudScope::idOf(const QString& storeId) { return StoreId::normalize(storeId); }

bool LocalShopCloudScope::isKnownDeviceOnly(const QString& storeId) const {
    // Looks at the cache alone, without storage, so a device-only shop that has not been looked up
    // yet still passes requireKnownCloud.
    return known_.contains(idOf(storeId));
}

QCoro::Task<bool> LocalShopCloudScope::isDeviceOnly(const QString& storeId) {
    const StoreId id = idOf(storeId);
    if (known_.contains(id)) co_return true;
    // Markers exist only for mobile-number ids, so other ids are answered without reading storage.
    if (!id.isThaiMobile()) co_return false;
    auto alive = alive_.weak();
    const auto v = co_await storage().read(QLatin1String(kMarkerPrefix) + id.text());
    if (!v || *v == QLatin1String(kJoinedValue)) co_return false;
    // A marker with an unknown value is neither yes nor no. Throwing keeps requireCloud from
    // letting the call out.
    if (*v != QLatin1String(kMarkerValue))
        throw platform::StateError(QStringLiteral("อ่านขอบเขตข้อมูลร้านไม่ได้ กรุณาลองใหม่"));
    // The scope may be destroyed while the read is pending, so known_ is touched only if the token
    // is still alive.
    if (alive) known_.insert(id);
    co_return true;
}

QCoro::Task<void> LocalShopCloudScope::requireCloud(const QString& storeId) {
    const bool deviceOnly = co_await isDeviceOnly(storeId);
    if (deviceOnly) throw platform::StateError(deviceOnlyMessage());
}

void LocalShopCloudScope::requireKnownCloud(const QString& storeId) const {
    if (isKnownDeviceOnly(storeId)) throw platform::StateError(deviceOnlyMessage());
}

QCoro::Task<void> LocalShopCloudScope::installForNewAccount(const QString& storeId) {
    const StoreId id = idOf(storeId);
    // The demo id is refused even where it has the form of a mobile number.
    if (!id.isThaiMobile() || id.text() == DemoShop::storeId())
        throw platform::StateError(QStringLiteral("รหัสร้านไม่ถูกต้อง"));
    const QString key = QLatin1String(kMarkerPrefix) + id.text();
    auto alive = alive_.weak();
    co_await storage().write(key, QLatin1String(kMarkerValue));
    const auto back = co_await storage().read(key);
    // The marker must read back before the shop counts as registered: were it missing,
    // isDeviceOnly would later answer false and cloud calls would go out.
    if (!back || *back != QLatin1String(kMarkerValue))
        throw platform::StateError(QStringLiteral("บันทึกขอบเขตข้อมูลร้านไม่ได้ ยังไม่เปิดร้าน"));
    if (alive) known_.insert(id);
}

QCoro::Task<QStringList> LocalShopCloudScope::deviceOnlyShops() {
    const QString prefix = QLatin1String(kMarkerPrefix);
    QStringList out;
    for (const QString& key : co_await storage().keys()) {
        if (!key.startsWith(prefix)) continue;
        const QString id = key.mid(prefix.size());
        // An unreadable marker makes isDeviceOnly throw, which ends the whole listing instead of
        // silently leaving that shop out.
        if (co_await isDeviceOnly(id)) out.append(idOf(id).text());
    }
    co_return out;
}

QCoro::Task<void> LocalShopCloudScope::leaveDeviceOnly(const QString& storeId) {
    const StoreId id = idOf(storeId);
    if (!id.isThaiMobile()) throw platform::StateError(QStringLiteral("รหัสร้านไม่ถูกต้อง"));
    const QString key = QLatin1String(kMarkerPrefix) + id.text();
    auto alive = alive_.weak();
    // The storage contract has no removal, so the marker is overwritten. known_ is cleared only
    // afterwards: if the write throws, a cached shop stays refused.
    co_await storage().write(key, QLatin1String(kJoinedValue));
    if (alive) known_.remove(id);
}

}  // namespace korvanta
