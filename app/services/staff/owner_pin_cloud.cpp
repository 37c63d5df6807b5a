#include "app/services/staff/owner_pin_cloud.h"

#include "app/domain/store_id.h"
#include "app/services/auth/shop_auth_store.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QCoro::Task<bool> UnavailableOwnerPinCloud::updateBeforeStaffSave(platform::EngineContext& ctx,
                                                                  StoreSession session,
                                                                  QPointer<QWidget>, QString,
                                                                  ShopStaff) {
    ShopAuthStore& accounts = ctx.providers().read(shopAuthStoreProvider);
    co_await accounts.hydrate();
    const ShopAuthAccountPtr account = accounts.byStoreId(StoreId::normalized(session.storeId));
    if (!account || !account->cloudPasswordEnabled) co_return true;
    platform::debugLog(QStringLiteral("OwnerPinCloud not available yet"));
    co_return false;
}

QCoro::Task<bool> updateCloudOwnerPinBeforeStaffSave(platform::EngineContext& ctx,
                                                     StoreSession session, QPointer<QWidget> page,
                                                     QString newPin, ShopStaff owner) {
    OwnerPinCloud& cloud = ctx.providers().read(ownerPinCloudProvider);
    const bool allowed = co_await cloud.updateBeforeStaffSave(
        ctx, std::move(session), std::move(page), std::move(newPin), std::move(owner));
    co_return allowed;
}

}  // namespace korvanta
