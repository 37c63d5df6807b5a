#pragma once
// The answer of every printer and card-reader check.

#include <QString>

#include "app/domain/models/printer_config.h"

namespace korvanta {

struct PrinterProbeResult {
    PrinterLinkStatus status = PrinterLinkStatus::unknown;
    QString message;  // Thai, shown next to the device

    bool operator==(const PrinterProbeResult&) const = default;
};

}  // namespace korvanta
