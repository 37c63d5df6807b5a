#pragma once
// The work on a sale after the customer has paid, done in the background so
// the next customer is served at once: apply stock, upload the sale, print
// the receipt. Each stage re-reads the stored sale and is skipped when its
// flag shows the work is done, so a repeated stage does no harm. The wake
// flush sends every sale that is still not uploaded when the till returns.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

#include "app/domain/models/sale.h"
#include "app/services/print/receipt_printer.h"
#include "app/services/sync/sale_queue.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_scheduler.h"

namespace korvanta {

class LocalShopCloudScope;

// Whether a shop lives on this device only (no cloud authority).
using DeviceOnlyCheck = std::function<QCoro::Task<bool>(QString storeId)>;
DeviceOnlyCheck deviceOnlyCheckOf(LocalShopCloudScope& scope);

class PostPayPipeline {
public:
    using StockChanged = std::function<void(const ChangedProductIds& productIds)>;
    // Fails when the upload did not succeed.
    using Upload = std::function<QCoro::Task<void>(Sale sale)>;
    using PrintFailed = std::function<void(const Sale& sale, std::exception_ptr error)>;
    // Uploads sales together; answers the ids written.
    using UploadMany = std::function<QCoro::Task<QStringList>(QList<Sale> sales)>;
    // Settles the stock the stored sale owes now (nothing once voided, the
    // edited lines once edited) against what was applied, durably, and
    // marks it; answers the moved ids.
    using SettleStock = std::function<QCoro::Task<ChangedProductIds>(const Sale& sale)>;

    static constexpr qint64 kStockDelayMs = 50;
    static constexpr qint64 kCloudDelayMs = 200;
    static constexpr qint64 kCloudRetryMs = 1000;
    static constexpr qint64 kTtsDelayMs = 300;
    static constexpr qint64 kPrintRetryMs = 1000;
    static constexpr int kPrintAttempts = 4;

    PostPayPipeline(TillScheduler& scheduler, SaleQueue& saleQueue, StockLedger& stockLedger,
                    ReceiptPrinter& receiptPrinter, StockChanged onStockChanged, Upload upload,
                    PrintFailed onPrintFailed, DeviceOnlyCheck isDeviceOnly);

    // Queues the stages and returns at once. The jobs keep what they need,
    // so the pipeline object itself may go.
    void runStaged(const Sale& sale);
    // Without it the stage moves the ledger by the stored bill itself.
    void setSettleStock(SettleStock settle);
    // With it the cloud stage takes the shop's other sales still waiting
    // along (up to kUploadTogether in all), oldest first, and marks each one
    // written: a busy till's uploads do not queue one transaction a sale.
    void setUploadMany(UploadMany upload);

    static constexpr int kUploadTogether = 50;

    int printAttempts() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class WakeFlushCoordinator {
public:
    // Answers true when the sale was uploaded.
    using Upload = std::function<QCoro::Task<bool>(Sale sale)>;

    static constexpr qint64 kFlushRetryMs = 500;
    static constexpr qint64 kHeavyCatalogDelayMs = 2000;
    static constexpr qint64 kHeavyCatalogRetryMs = 2000;

    WakeFlushCoordinator(TillScheduler& scheduler, SaleQueue& saleQueue, Upload upload,
                         DeviceOnlyCheck isDeviceOnly);

    // Queues the flush and the (empty) catalog job and returns at once.
    void onOnlineOrWake();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace korvanta
