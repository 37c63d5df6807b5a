#pragma once
// Low-stock and near-expiry warnings in the shop feed, each at most once a
// day per product and kind on this device. The day's claims are kept under
// "korvanta_inv_alert_dedupe_v1_" + the store id; a pass claims what it
// found, writes the record once and then logs. None of the tasks fails: a
// record that cannot be used lets the alerts through.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/domain/models/product.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class ProviderContainer;
class Ref;
}  // namespace korvanta::platform

namespace korvanta {

inline constexpr double kLowStockThreshold = 5;
inline constexpr int kNearExpiryDays = 30;
inline constexpr const char* kInventoryAlertDedupePrefix = "korvanta_inv_alert_dedupe_v1_";

// Tracked, with its alert on, and at most the threshold (stock 0 and below too).
bool isLowStock(const Product& product, double stock);
// Whole when whole, else two decimals; then the trimmed unit or "ชิ้น".
QString inventoryQuantityText(const Product& product, double quantity);

// Calendar days from now's local date to the expiry's date; none without one.
std::optional<int> productDaysUntilExpiry(const Product& product,
                                          std::optional<platform::DateTime> now = std::nullopt);
bool productIsNearExpiry(const Product& product,
                         std::optional<platform::DateTime> now = std::nullopt);

// The shop's (given, else the session's) low stock, then its expiry scan.
QCoro::Task<void> scanInventoryAlerts(platform::ProviderContainer& cells, QString storeId);
QCoro::Task<void> checkAndLogLowStock(platform::ProviderContainer& cells, QStringList productIds,
                                      std::optional<QString> storeId = std::nullopt);
QCoro::Task<void> scanAndLogNearExpiry(platform::ProviderContainer& cells,
                                       std::optional<QString> storeId = std::nullopt);

// The check started without waiting, for callers that cannot wait.
void checkAndLogLowStock(const platform::Ref& ref, QStringList productIds,
                         std::optional<QString> storeId = std::nullopt);

}  // namespace korvanta
