#pragma once
// The shop's notification feed as the till sees it: a line for the owner
// about money or stock events. Logging never fails towards the caller (a
// failed write is the feed's own business). The notification feed provides
// the real log; until then the cell answers one that logs nothing.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/shop_books.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// The named arguments of logShopNotification.
struct ShopNotificationEntry {
    ShopNotificationType type = ShopNotificationType::voidReceipt;
    QString title;
    QString body;
    std::optional<double> amount;
    QString receiptNo;
    QString storeId;  // the session's shop when empty
};

class ShopNotifications {
public:
    virtual ~ShopNotifications() = default;
    // Never fails.
    virtual QCoro::Task<void> logShopNotification(ShopNotificationEntry entry) = 0;
};

class UnavailableShopNotifications : public ShopNotifications {
public:
    QCoro::Task<void> logShopNotification(ShopNotificationEntry entry) override;

private:
    bool logged_ = false;
};

inline const platform::Provider<ShopNotifications> shopNotificationsProvider{
    "shopNotifications", [](platform::Ref&) -> std::unique_ptr<ShopNotifications> {
        return std::make_unique<UnavailableShopNotifications>();
    }};

// The cell's log, started without waiting.
void logShopNotification(platform::ProviderContainer& cells, ShopNotificationEntry entry);

// "เพิ่มสินค้าใหม่": the product's name and price, the price as amount;
// started without waiting.
ShopNotificationEntry newProductNotification(const Product& product);
void logNewProductNotification(platform::ProviderContainer& cells, const Product& product);

}  // namespace korvanta
