#pragma once
// Member cards and points slips on this till's slip printer, as ESC/POS
// raster tickets. Both printers hold no state between prints; each print
// reads the settings it is given and builds a new ticket.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <functional>

#include "app/domain/models/member.h"
#include "app/domain/models/printer_config.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/member_card_image.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Prepares the member's portal link (which may write the member's card token).
using MemberLinkPreparer = std::function<QCoro::Task<QString>(Member)>;
// Hands finished bytes to a printer device.
using SlipSender = std::function<QCoro::Task<void>(PrinterDeviceConfig, QByteArray)>;

// The engine's transport for the device.
SlipSender transportSlipSender(platform::EngineContext& ctx);

struct MemberCardPrintLimits {
    static constexpr qint64 kPrepareMs = 20000;
    static constexpr qint64 kTicketMs = 30000;
    static constexpr qint64 kSendMs = 60000;
    qint64 prepareMs = kPrepareMs;
    qint64 ticketMs = kTicketMs;
    qint64 sendMs = kSendMs;
};

class MemberCardSlipPrinter {
public:
    MemberCardSlipPrinter(platform::EngineContext& ctx, SlipSender sender,
                          MemberLinkPreparer preparer, MemberCardPrintLimits limits = {});

    // Completes once the bytes were handed to the printer. The checks run in
    // order: printer off, Bluetooth, phone, then the three limited waits.
    QCoro::Task<void> print(Member member, ShopSettings settings) const;
    // The ticket: prologue, the slip-layout card dot for dot, the cut.
    static QCoro::Task<QByteArray> build(Member member, MemberLinkSource linkSource,
                                         ShopSettings settings);

private:
    platform::EngineContext* ctx_;
    SlipSender sender_;
    MemberLinkPreparer preparer_;
    MemberCardPrintLimits limits_;
};

}  // namespace korvanta
