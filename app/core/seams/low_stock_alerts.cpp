/*
 * Passes stock checks on to the alerts cell. The shop-wide scan is awaited by its caller, while
 * the product check is detached so that the caller need not wait for it. The fallback checks
 * nothing and logs one line for each kind of call.
 */
#include "app/core/seams/low_stock_alerts.h"

#include "platform/async/async.h"
#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableLowStockAlerts::checkAndLogLowStock(QStringList,
                                                                 std::optional<QString>) {
    if (!logged_) {
        logged_ = true;
        platform::debugLog(QStringLiteral("LowStockAlerts not available yet"));
    }
    co_return;
}

QCoro::Task<void> UnavailableLowStockAlerts::scanInventoryAlerts(QString) {
    // Has its own flag, so an earlier product check does not silence this line.
    if (!scanLogged_) {
        scanLogged_ = true;
        platform::debugLog(QStringLiteral("scanInventoryAlerts not available yet"));
    }
    co_return;
}

QCoro::Task<void> scanInventoryAlerts(platform::ProviderContainer& cells, QString storeId) {
    co_await cells.read(lowStockAlertsProvider).scanInventoryAlerts(std::move(storeId));
}

void checkAndLogLowStock(const platform::Ref& ref, QStringList productIds,
                         std::optional<QString> storeId) {
    if (productIds.isEmpty()) return;
    // Covers only what is thrown while reading the cell and starting the task; an exception inside
    // a coroutine is kept in its task and goes to detach.
    try {
        platform::detach(ref.read(lowStockAlertsProvider)
                             .checkAndLogLowStock(std::move(productIds), std::move(storeId)),
                         QStringLiteral("checkAndLogLowStock"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("checkAndLogLowStock failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace korvanta
