#pragma once
// The shop's inventory alerts as the till and the stock screens see them:
// after stock moved, the moved products are checked against the low-stock
// threshold and a notice is logged. The notification feed provides the
// real check; until then the cell answers one that checks nothing.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/state/provider_container.h"

namespace korvanta {

class LowStockAlerts {
public:
    virtual ~LowStockAlerts() = default;
    // Products of storeId (the session's shop when none); never fails.
    virtual QCoro::Task<void> checkAndLogLowStock(QStringList productIds,
                                                  std::optional<QString> storeId) = 0;
    // Checks the whole shop's stock and expiry alerts; never fails.
    virtual QCoro::Task<void> scanInventoryAlerts(QString storeId) = 0;
};

class UnavailableLowStockAlerts : public LowStockAlerts {
public:
    QCoro::Task<void> checkAndLogLowStock(QStringList productIds,
                                          std::optional<QString> storeId) override;
    QCoro::Task<void> scanInventoryAlerts(QString storeId) override;

private:
    bool logged_ = false;  // every sale asks
    bool scanLogged_ = false;
};

inline const platform::Provider<LowStockAlerts> lowStockAlertsProvider{
    "lowStockAlerts", [](platform::Ref&) -> std::unique_ptr<LowStockAlerts> {
        return std::make_unique<UnavailableLowStockAlerts>();
    }};

// The cell's shop-wide scan.
QCoro::Task<void> scanInventoryAlerts(platform::ProviderContainer& cells, QString storeId);

// The cell's check, started without waiting; its failure is logged.
void checkAndLogLowStock(const platform::Ref& ref, QStringList productIds,
                         std::optional<QString> storeId = std::nullopt);

}  // namespace korvanta
