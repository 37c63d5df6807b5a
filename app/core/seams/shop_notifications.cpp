/*
 * Builds feed entries and starts their logging without waiting. A product becomes an entry, which
 * goes to the cell's log as a detached task, so the caller gets no result back.
 */
#include "app/core/seams/shop_notifications.h"

#include "app/core/money_format.h"
#include "platform/async/async.h"
#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableShopNotifications::logShopNotification(ShopNotificationEntry) {
    // One log line per instance; later entries are dropped in silence.
    if (!logged_) {
        logged_ = true;
        platform::debugLog(QStringLiteral("logShopNotification not available yet"));
    }
    co_return;
}

void logShopNotification(platform::ProviderContainer& cells, ShopNotificationEntry entry) {
    try {
        // The catch covers reading the cell and making the task. An exception inside a running
        // coroutine is held by its task, which detach takes over.
        platform::detach(
            cells.read(shopNotificationsProvider).logShopNotification(std::move(entry)),
            QStringLiteral("logShopNotification"));
    } catch (const std::exception& e) {
        // The feed swallows its failures; the sale is already stored.
        platform::debugLog(QStringLiteral("logShopNotification failed: ") +
                           platform::errorTypeName(e));
    }
}

ShopNotificationEntry newProductNotification(const Product& product) {
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::newProduct;
    // A product "Tea" at 20.0 gives the body "Tea · ราคา 20 บาท" and the amount 20.0. storeId
    // stays empty, meaning the session's shop.
    entry.title = QStringLiteral("เพิ่มสินค้าใหม่");
    // formatSlipMoney drops the decimals of a whole price.
    entry.body = product.name + QStringLiteral(" · ราคา ") + formatSlipMoney(product.price) +
                 QStringLiteral(" บาท");
    entry.amount = product.price;
    return entry;
}

void logNewProductNotification(platform::ProviderContainer& cells, const Product& product) {
    logShopNotification(cells, newProductNotification(product));
}

}  // namespace korvanta
