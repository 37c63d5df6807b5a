#include "app/core/seams/shop_notifications.h"

#include "platform/async/async.h"
#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableShopNotifications::logShopNotification(ShopNotificationEntry) {
    if (!logged_) {
        logged_ = true;
        platform::debugLog(QStringLiteral("logShopNotification not available yet"));
    }
    co_return;
}

void logShopNotification(platform::ProviderContainer& cells, ShopNotificationEntry entry) {
    try {
        platform::detach(
            cells.read(shopNotificationsProvider).logShopNotification(std::move(entry)),
            QStringLiteral("logShopNotification"));
    } catch (const std::exception& e) {
        // The feed swallows its failures; the sale is already stored.
        platform::debugLog(QStringLiteral("logShopNotification failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace korvanta
