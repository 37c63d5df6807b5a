#pragma once
// The till's receipt printer: prints a stored sale on this device's slip
// printer as one or more document copies. The post-payment pipeline, the
// boot page and the sales-history screens all print through the one shared
// printer of receiptPrinterProvider (receipt_printer_cell.h).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/domain/models/sale.h"

namespace korvanta {

struct ReceiptPrintOptions {
    // One document per label; none or empty prints one copy without a label.
    std::optional<QStringList> documentCopies;
    // None: the sale's own choice, then the shop's.
    std::optional<bool> printPromptPayQr;
    // None: the sale's own choice.
    std::optional<bool> printTransferQr;
    QString shopName;
};

class ReceiptPrinter {
public:
    virtual ~ReceiptPrinter() = default;
    // Completes once every copy was handed to the printer; fails with the
    // first error of a layout step or of the transport (Thai message).
    virtual QCoro::Task<void> printSale(Sale sale, ReceiptPrintOptions options = {}) = 0;
    // Completes at once.
    virtual QCoro::Task<void> warmUp() = 0;
};

}  // namespace korvanta
