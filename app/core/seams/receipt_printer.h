#pragma once
// Printing a sale's receipt on the till's slip printer. The printing module
// provides the real printer; until then the cell answers one that prints
// nothing.

#include <QCoro/QCoroTask>
#include <memory>

#include "app/domain/models/sale.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ReceiptPrinter {
public:
    virtual ~ReceiptPrinter() = default;
    // Fails when the printer cannot be reached or refuses the job.
    virtual QCoro::Task<void> printSale(Sale sale) = 0;
};

class UnavailableReceiptPrinter : public ReceiptPrinter {
public:
    QCoro::Task<void> printSale(Sale sale) override;
};

inline const platform::Provider<ReceiptPrinter> receiptPrinterProvider{
    "receiptPrinter", [](platform::Ref&) -> std::unique_ptr<ReceiptPrinter> {
        return std::make_unique<UnavailableReceiptPrinter>();
    }};

}  // namespace korvanta
