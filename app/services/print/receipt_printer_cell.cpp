#include "app/services/print/receipt_printer_cell.h"

#include "app/core/providers/app_cells.h"
#include "app/services/print/receipt_printer_factory.h"

namespace korvanta {

std::unique_ptr<ReceiptPrinter> createSharedReceiptPrinter(platform::Ref& ref) {
    // The container outlives the cells it holds, the printer among them.
    platform::ProviderContainer* providers = &ref.container();
    return createReceiptPrinter(ref.engine(),
                                [providers] { return providers->read(shopSettingsProvider); });
}

}  // namespace korvanta
