/*
 * Decides whether a till may finish joining a shop server, by comparing the server's shop with the
 * shops held only on this device. With no such shop the join passes; with a matching one the
 * records are handed over first. Any other shop undoes the join and throws.
 */
#include "app/core/seams/shop_server_join.h"

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/cloud/pg/pg_till_credentials.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/secure/secure_credential_store.h"

namespace korvanta {

using namespace platform;

QString shopServerOtherShopMessage() {
    return QStringLiteral("รหัสจับคู่นี้เป็นของร้านอื่น ไม่ใช่ร้านที่ลงทะเบียนบนเครื่องนี้ กรุณาขอรหัสของร้านนี้");
}

QCoro::Task<QString> finishShopServerJoin(EngineContext& ctx, QString shop) {
    LocalShopCloudScope& scope = ctx.get<LocalShopCloudScope>();
    const QStringList deviceShops = co_await scope.deviceOnlyShops();
    const QString id = StoreId::normalized(shop);
    if (deviceShops.isEmpty()) co_return shop;
    // Ids are compared in normalized form, and one that normalizes to nothing is refused too.
    if (id.isEmpty() || !deviceShops.contains(id)) {
        debugLog(
            QStringLiteral("shop server join refused: the server's shop is not this "
                           "device's shop"));
        // Without a cloud client the sign-out is skipped, but address and login are still
        // forgotten.
        if (CloudClient* client = cloudClient(ctx))
            co_await awaitLogged(client->auth->signOut(), QStringLiteral("shop server sign-out"));
        const QString dataDir = dataDirectory();
        PgShopServerAddress::forget(dataDir);
        PgTillCredentials credentials(ctx.find<SecureCredentialStore>(), dataDir);
        co_await credentials.forget();
        throw StateError(shopServerOtherShopMessage());
    }
    // An installed hand-over must leave device-only itself: scope.leaveDeviceOnly runs only when
    // there is none.
    if (const ShopServerHandOver* handOver = ctx.find<ShopServerHandOver>();
        handOver && handOver->run)
        co_await handOver->run(ctx, id);
    else
        co_await scope.leaveDeviceOnly(id);
    co_return shop;
}

}  // namespace korvanta
