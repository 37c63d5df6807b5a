#pragma once
// The till runtime's app-wide cells: one till priority, one till scheduler
// and one receipt-number issuer per engine (the stock ledger's cell is the
// catalog's: catalog/stock_ledger_cells.h).

#include <QString>
#include <memory>

#include "app/services/sync/receipt_numbers.h"
#include "app/services/sync/till_priority.h"
#include "app/services/sync/till_scheduler.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// The till's flash message when background cloud work keeps failing.
QString tillCloudSyncFailedMessage();
// The till's flash message when a receipt could not be printed.
QString tillReceiptPrintFailedMessage(const QString& receiptNo);

std::unique_ptr<TillPriorityController> createTillPriority(platform::Ref& ref);
std::unique_ptr<TillSchedulerImpl> createTillScheduler(platform::Ref& ref);
std::unique_ptr<ReceiptNumberIssuer> createReceiptNumberIssuer(platform::Ref& ref);

inline const platform::Provider<TillPriorityController> tillPriorityProvider{"tillPriority",
                                                                             createTillPriority};

// Disposed with the cell. Reports of failing cloud jobs ("postpay.cloud…",
// "wake.…") become the till's flash message; others only reach the log.
inline const platform::Provider<TillSchedulerImpl> tillSchedulerProvider{"tillScheduler",
                                                                         createTillScheduler};

// Needs the engine's PreferenceStore service.
inline const platform::Provider<ReceiptNumberIssuer> receiptNumberIssuerProvider{
    "receiptNumberIssuer", createReceiptNumberIssuer};

}  // namespace korvanta
