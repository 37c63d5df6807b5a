/*
 * Printing drops the sale, logs a line and completes as a success.
 */
#include "app/core/seams/receipt_printer.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableReceiptPrinter::printSale(Sale) {
    platform::debugLog(QStringLiteral("ReceiptPrinter not available yet"));
    co_return;
}

}  // namespace korvanta
