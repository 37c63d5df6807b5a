#pragma once
// The one way every part of the program adds to the shop feed: the shop
// and the actor come from the session when not given, the row is added in
// the background, and logging never fails towards the caller.

#include <QString>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/shop_books.h"

namespace korvanta::platform {
class ProviderContainer;
}

namespace korvanta {

// The named arguments of logShopNotification.
struct ShopNotificationEntry {
    ShopNotificationType type = ShopNotificationType::voidReceipt;
    QString title;
    QString body;
    std::optional<double> amount;
    std::optional<QString> actor;  // the session's staff name when blank
    QString receiptNo;
    QString storeId;  // the session's shop when blank
};

// Started without waiting; never throws. Without a session the actor is
// "ระบบ" and a missing shop id stays "".
void logShopNotification(platform::ProviderContainer& cells, ShopNotificationEntry entry);

// "เข้างาน" / "ออกงาน" of the attendance family.
void logStaffClockIn(platform::ProviderContainer& cells, bool isAdmin, const QString& name,
                     const QString& storeId);
void logStaffClockOut(platform::ProviderContainer& cells, const QString& name,
                      const QString& storeId);

// "เพิ่มสินค้าใหม่": the product's name and price, the price as amount.
ShopNotificationEntry newProductNotification(const Product& product);
void logNewProductNotification(platform::ProviderContainer& cells, const Product& product);

}  // namespace korvanta
