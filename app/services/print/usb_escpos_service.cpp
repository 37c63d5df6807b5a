/*
 * Answers a check of a USB slip printer without contacting any device: the status is offline
 * either way, and the enabled flag only chooses between the Android-only text and the switched-off
 * text.
 */
#include "app/services/print/usb_escpos_service.h"

#include "platform/state/engine_context.h"

namespace korvanta {

UsbEscPosService& UsbEscPosService::instance(platform::EngineContext& ctx) {
    return ctx.get<UsbEscPosService>();
}

QCoro::Task<PrinterProbeResult> UsbEscPosService::probe(PrinterDeviceConfig device, bool) const {
    if (device.enabled)
        co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                     QStringLiteral("USB พิมพ์รองรับเฉพาะแอป Android (OTG)")};
    co_return PrinterProbeResult{PrinterLinkStatus::offline, QStringLiteral("เครื่องพิมพ์ถูกปิดใช้งาน")};
}

}  // namespace korvanta
