#pragma once
// The cash drawer on the slip printer's drawer port, and the check of a
// configured printer device. Both answer with a value and never raise.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/printer_probe_result.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct CashDrawerResult {
    bool success = false;  // the drawer counts as opened
    QString message;       // Thai, for the cashier

    bool operator==(const CashDrawerResult&) const = default;
};

class CashDrawerService {
public:
    explicit CashDrawerService(platform::EngineContext& ctx) : ctx_(&ctx) {}
    static CashDrawerService& instance(platform::EngineContext& ctx);

    // The pulse goes through the printer's queue, so it follows a receipt
    // that is being sent.
    QCoro::Task<CashDrawerResult> open(PrinterDeviceConfig device) const;

private:
    platform::EngineContext* ctx_;
};

class PrinterProbe {
public:
    explicit PrinterProbe(platform::EngineContext& ctx) : ctx_(&ctx) {}
    static PrinterProbe& instance(platform::EngineContext& ctx);

    // interactive: started by a person in the printer settings.
    QCoro::Task<PrinterProbeResult> check(PrinterDeviceConfig device, bool interactive) const;
    // The Thai text of the first missing or invalid field, or none.
    static std::optional<QString> fieldError(const PrinterDeviceConfig& device);

private:
    platform::EngineContext* ctx_;
};

}  // namespace korvanta
