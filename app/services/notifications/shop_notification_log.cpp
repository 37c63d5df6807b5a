/*
 * Turns shop events into rows of the activity feed. The attendance and new-product helpers only
 * fill a ShopNotificationEntry, and logShopNotification completes its shop and actor from the
 * session before handing it to the NotificationStore of the same container. The store's task is
 * detached, so the caller goes on without knowing whether the row was kept.
 */
#include "app/services/notifications/shop_notification_log.h"

#include <cmath>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/services/notifications/notification_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/provider_container.h"

namespace korvanta {

void logShopNotification(platform::ProviderContainer& cells, ShopNotificationEntry entry) {
    try {
        const SessionPtr session = cells.read(sessionProvider);
        QString storeId = entry.storeId.trimmed();
        // A given shop id wins even when the session belongs to another shop; "  " trims to "" and
        // counts as not given.
        if (storeId.isEmpty() && session) storeId = session->storeId;
        QString actor = entry.actor.value_or(QString()).trimmed();
        // A missing actor and a blank one end alike here. "ระบบ" stands only for having no
        // session: a session's staff name is taken as it is, even when empty.
        if (actor.isEmpty()) actor = session ? session->staffName : QStringLiteral("ระบบ");
        // QCoro keeps an error raised inside add's body in the task, so the catch below covers the
        // reads and the start, not the later write.
        platform::detach(cells.read(notificationStoreProvider)
                             .add(storeId, entry.type, entry.title, entry.body, entry.amount, actor,
                                  entry.receiptNo),
                         QStringLiteral("logShopNotification"));
    } catch (const std::exception& e) {
        // The caller's own work is already done; the feed loses this line.
        platform::debugLog(QStringLiteral("logShopNotification failed: ") +
                           platform::errorTypeName(e));
    }
}

void logStaffClockIn(platform::ProviderContainer& cells, bool isAdmin, const QString& name,
                     const QString& storeId) {
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::attendance;
    entry.title = QStringLiteral("เข้างาน");
    entry.body = name + QStringLiteral(" · ") +
                 (isAdmin ? QStringLiteral("ผู้ดูแล") : QStringLiteral("พนักงาน")) +
                 QStringLiteral(" · เข้าสู่ระบบด้วย PIN");
    entry.actor = name;
    entry.storeId = storeId;
    logShopNotification(cells, std::move(entry));
}

void logStaffClockOut(platform::ProviderContainer& cells, const QString& name,
                      const QString& storeId) {
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::attendance;
    entry.title = QStringLiteral("ออกงาน");
    entry.body = name + QStringLiteral(" · ออกจากระบบ");
    entry.actor = name;
    entry.storeId = storeId;
    logShopNotification(cells, std::move(entry));
}

ShopNotificationEntry newProductNotification(const Product& product) {
    const double price = product.price;
    // A whole price drops its decimals, so 120.0 reads "120", while 99.5 goes through
    // formatSlipMoney. The finite test is needed because infinity equals its own trunc and would
    // pass as whole.
    const QString priceText = std::isfinite(price) && price == std::trunc(price)
                                  ? QString::number(price, 'f', 0)
                                  : formatSlipMoney(price);
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::newProduct;
    entry.title = QStringLiteral("เพิ่มสินค้าใหม่");
    entry.body = product.name + QStringLiteral(" · ราคา ") + priceText + QStringLiteral(" บาท");
    entry.amount = price;
    entry.storeId = product.storeId;
    return entry;
}

void logNewProductNotification(platform::ProviderContainer& cells, const Product& product) {
    logShopNotification(cells, newProductNotification(product));
}

}  // namespace korvanta
