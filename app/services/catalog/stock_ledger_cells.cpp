#include "app/services/catalog/stock_ledger_cells.h"

#include <optional>

#include "app/services/catalog/catalog_index.h"

namespace korvanta {

std::unique_ptr<StockLedger> createStockLedger(platform::Ref& ref) {
    // Read at each look-up: the catalog cell may be made anew meanwhile.
    platform::Ref r = ref;
    return std::make_unique<StockLedger>([r](const QString& id) -> std::optional<Product> {
        if (!r.mounted()) return std::nullopt;
        return r.read(catalogIndexProvider).byId(id);
    });
}

}  // namespace korvanta
