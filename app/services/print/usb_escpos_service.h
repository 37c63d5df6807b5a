#pragma once
// The USB side of the slip printer. This platform has no USB slip path:
// sending bytes is refused by the transport, and a check answers offline
// with a fixed text.

#include <QCoro/QCoroTask>

#include "app/domain/models/printer_config.h"
#include "app/services/print/printer_probe_result.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class UsbEscPosService {
public:
    // The engine's one service.
    static UsbEscPosService& instance(platform::EngineContext& ctx);

    // interactive: a person asked (printer settings) rather than the till's
    // status header; the answer is the same here.
    QCoro::Task<PrinterProbeResult> probe(PrinterDeviceConfig device, bool interactive) const;
};

}  // namespace korvanta
