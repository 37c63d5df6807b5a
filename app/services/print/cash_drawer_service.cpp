/*
 * Opens the cash drawer through the slip printer and checks whether a configured printer can be
 * used. Both go through the cases that need no connection first, such as a disabled device or an
 * unsupported link, and reach a transport when none of them applies. Opening sends a pulse over
 * LAN alone, while a check goes to the LAN or the USB service, each fetched from the engine
 * context. Refusals come back as a result with a message to show.
 */
#include "app/services/print/cash_drawer_service.h"

#include "app/core/shop_scope/device_settings_scope.h"
#include "app/services/print/escpos_ticket.h"
#include "app/services/print/escpos_transport.h"
#include "app/services/print/printer_host.h"
#include "app/services/print/usb_escpos_service.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {
QString disabledText() { return QStringLiteral("เครื่องพิมพ์ถูกปิดใช้งาน"); }
}  // namespace

CashDrawerService& CashDrawerService::instance(platform::EngineContext& ctx) {
    return ctx.get<CashDrawerService>();
}

QCoro::Task<CashDrawerResult> CashDrawerService::open(PrinterDeviceConfig device) const {
    platform::EngineContext* ctx = ctx_;
    // The demo answer comes before the look at the device, so a demo shop with a real printer
    // configured still sends no pulse.
    if (ctx->get<DeviceSettingsScope>().isDemo())
        co_return CashDrawerResult{true, QStringLiteral("เดโม่ · จำลองเปิดลิ้นชักเงินแล้ว")};
    // A disabled printer counts as success although no pulse is sent; a caller cannot tell from
    // the flag that the drawer moved.
    if (!device.enabled)
        co_return CashDrawerResult{true, QStringLiteral("เปิดลิ้นชักแล้ว (ยังไม่ได้ตั้งเครื่องพิมพ์สลิป)")};
    switch (device.linkType) {
        case PrinterLinkType::bluetooth:
            co_return CashDrawerResult{false, QStringLiteral("ยังไม่รองรับลิ้นชักผ่านบลูทูธ")};
        case PrinterLinkType::usb:
            co_return CashDrawerResult{false, QStringLiteral("เปิดลิ้นชัก USB ได้เฉพาะบน Android")};
        case PrinterLinkType::lan:
            break;
    }
    // Empty means the send worked, so each handler has to leave some text; an error without a
    // message is reported by its type name.
    QString failure;
    try {
        co_await EscPosTransport::instance(*ctx).printBytes(EscPosTicket::drawerPulse(), device);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
        if (failure.isEmpty()) failure = platform::errorTypeName(e);
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    if (!failure.isEmpty())
        co_return CashDrawerResult{false, QStringLiteral("เปิดลิ้นชักไม่สำเร็จ: ") + failure};
    // The port is worked out for the message alone: 0 or less is shown as 9100.
    const int port = device.port > 0 ? device.port : 9100;
    co_return CashDrawerResult{true, QStringLiteral("เปิดลิ้นชักแล้ว · LAN ") +
                                         quotedPrinterHost(device.host) + u':' +
                                         QString::number(port)};
}

PrinterProbe& PrinterProbe::instance(platform::EngineContext& ctx) {
    return ctx.get<PrinterProbe>();
}

std::optional<QString> PrinterProbe::fieldError(const PrinterDeviceConfig& device) {
    switch (device.linkType) {
        case PrinterLinkType::lan:
            // A blank host is told apart from a malformed one, and the port is looked at last, so
            // one message is given at a time.
            if (device.host.trimmed().isEmpty()) return QStringLiteral("กรุณาระบุ IP หรือชื่อโฮสต์");
            if (std::optional<QString> e = printerHostError(device.host)) return e;
            return printerPortError(device.port);
        case PrinterLinkType::bluetooth:
            // Either the name or the MAC address is enough.
            if (device.deviceName.trimmed().isEmpty() && device.macAddress.trimmed().isEmpty())
                return QStringLiteral("กรุณาระบุชื่อเครื่องหรือที่อยู่ MAC");
            return std::nullopt;
        case PrinterLinkType::usb:
            return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<PrinterProbeResult> PrinterProbe::check(PrinterDeviceConfig device,
                                                    bool interactive) const {
    platform::EngineContext* ctx = ctx_;
    if (!device.enabled) co_return PrinterProbeResult{PrinterLinkStatus::offline, disabledText()};
    // Field errors come before the link switch, so a Bluetooth printer without name and address
    // gets the field message, not the one about missing support.
    if (const std::optional<QString> error = fieldError(device))
        co_return PrinterProbeResult{PrinterLinkStatus::offline, *error};
    switch (device.linkType) {
        case PrinterLinkType::lan:
            co_return co_await LanEscPosService::instance(*ctx).probe(std::move(device));
        case PrinterLinkType::bluetooth:
            co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                         QStringLiteral("ยังไม่รองรับบลูทูธ จริงในแอปนี้ (กำลังพัฒนา)")};
        case PrinterLinkType::usb:
            break;
    }
    co_return co_await UsbEscPosService::instance(*ctx).probe(std::move(device), interactive);
}

}  // namespace korvanta
