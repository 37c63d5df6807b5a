#pragma once
// The engine's one stock ledger, the till's stock counts over the catalog.

#include <memory>

#include "app/services/sync/stock_ledger.h"
#include "platform/state/provider_container.h"

namespace korvanta {

std::unique_ptr<StockLedger> createStockLedger(platform::Ref& ref);

// Empty counts; products are looked up in the catalog index at each use.
inline const platform::Provider<StockLedger> stockLedgerProvider{"stockLedger", createStockLedger};

}  // namespace korvanta
