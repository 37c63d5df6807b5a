#pragma once
// This till's receipt printer, one per engine; it reads the shop settings
// cell at every print.

#include "app/services/print/receipt_printer.h"
#include "platform/state/provider_container.h"

namespace korvanta {

std::unique_ptr<ReceiptPrinter> createSharedReceiptPrinter(platform::Ref& ref);

inline const platform::Provider<ReceiptPrinter> receiptPrinterProvider{"receiptPrinter",
                                                                       createSharedReceiptPrinter};

}  // namespace korvanta
