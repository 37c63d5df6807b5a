#pragma once
// Where receipt printers are made: the shared cell asks here, never builds
// one itself.

#include <memory>

#include "app/services/print/escpos_receipt_printer.h"

namespace korvanta {

inline const QString kReceiptDateFormat = QStringLiteral("dd/MM/yyyy HH:mm");

// An EscPosReceiptPrinter that calls readSettings at the start of every
// print, so a change of paper, scale, drawer, cutter or device applies to
// the next receipt without a new printer.
std::unique_ptr<EscPosReceiptPrinter> createReceiptPrinter(platform::EngineContext& ctx,
                                                           ShopSettingsReader readSettings);

}  // namespace korvanta
