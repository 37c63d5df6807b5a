/*
 * Prints a member card on the slip printer by drawing it as one picture and sending that as an
 * ESC/POS ticket. A print first checks the printer and the phone, then runs three waits, each with
 * its own limit and message: prepare the link, build the ticket, send the bytes. The link from the
 * first wait goes to the later steps as a fixed value, so drawing the card needs no second
 * preparation. The work runs in free coroutines with their own copies; the engine is kept as a
 * pointer and must outlive them.
 */
#include "app/services/print/member_card_slip_printer.h"

#include "app/services/print/escpos_ticket.h"
#include "app/services/print/escpos_transport.h"
#include "app/services/print/member_card_print_wait.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const QString kPrinterOff = QStringLiteral("กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ");
const QString kCardLinkOnly = QStringLiteral("พิมพ์บัตรสมาชิกผ่าน USB หรือ LAN เท่านั้น");
const QString kBadPhone = QStringLiteral("กรุณาแก้ไขเบอร์โทรสมาชิกให้ถูกต้องก่อนพิมพ์บัตร");
const QString kPrepareTimedOut =
    QStringLiteral("สร้าง QR บัตรสมาชิกไม่สำเร็จ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
const QString kTicketTimedOut = QStringLiteral("สร้างภาพบัตรสมาชิกไม่สำเร็จ กรุณาลองใหม่");
const QString kSendTimedOut = QStringLiteral("เครื่องพิมพ์ไม่ตอบกลับ กรุณาตรวจว่าบัตรออกแล้วหรือไม่ก่อนกดพิมพ์ซ้ำ");

QCoro::Task<void> sendThroughTransport(platform::EngineContext* ctx, PrinterDeviceConfig device,
                                       QByteArray bytes) {
    co_await EscPosTransport::instance(*ctx).printBytes(std::move(bytes), std::move(device));
}

// The link is a parameter, so the coroutine frame owns it; a coroutine lambda would read its
// capture from a closure that may be gone by then.
QCoro::Task<QString> givenLink(QString link, Member) { co_return link; }

QCoro::Task<void> printCard(platform::EngineContext* ctx, SlipSender sender,
                            MemberLinkPreparer preparer, MemberCardPrintLimits limits,
                            Member member, ShopSettings settings) {
    // Copied out because settings is moved into the ticket build below, while the device is still
    // needed for the send.
    const PrinterDeviceConfig device = settings.slipPrinter.device;
    if (!device.enabled) throw platform::StateError(kPrinterOff);
    if (device.linkType == PrinterLinkType::bluetooth) throw platform::StateError(kCardLinkOnly);
    // Checked before the link is prepared, since preparing may write the member's card token.
    if (MemberBarcode::phoneCode(member.phone).isEmpty()) throw platform::StateError(kBadPhone);
    if (!preparer) throw platform::StateError(kPrepareTimedOut);

    platform::Timers& timers = ctx->timers();
    const QString link =
        co_await limitedWait(timers, preparer(member), limits.prepareMs, kPrepareTimedOut);
    MemberLinkSource source = [link](Member m) { return givenLink(link, std::move(m)); };
    const QByteArray bytes = co_await limitedWait(
        timers, MemberCardSlipPrinter::build(member, std::move(source), std::move(settings)),
        limits.ticketMs, kTicketTimedOut);
    // The limit does not stop the send, so a card may still come out after the error; hence the
    // text asks to look before printing again.
    co_await limitedWait(timers, sender(device, bytes), limits.sendMs, kSendTimedOut);
}

}  // namespace

SlipSender transportSlipSender(platform::EngineContext& ctx) {
    platform::EngineContext* engine = &ctx;
    return [engine](PrinterDeviceConfig device, QByteArray bytes) {
        return sendThroughTransport(engine, std::move(device), std::move(bytes));
    };
}

MemberCardSlipPrinter::MemberCardSlipPrinter(platform::EngineContext& ctx, SlipSender sender,
                                             MemberLinkPreparer preparer,
                                             MemberCardPrintLimits limits)
    : ctx_(&ctx), sender_(std::move(sender)), preparer_(std::move(preparer)), limits_(limits) {}

QCoro::Task<void> MemberCardSlipPrinter::print(Member member, ShopSettings settings) const {
    // The frame holds its own copies: the cell may go while the print runs.
    return printCard(ctx_, sender_, preparer_, limits_, std::move(member), std::move(settings));
}

QCoro::Task<QByteArray> MemberCardSlipPrinter::build(Member member, MemberLinkSource linkSource,
                                                     ShopSettings settings) {
    // Repeated here because build can be called without print.
    if (MemberBarcode::phoneCode(member.phone).isEmpty()) throw platform::StateError(kBadPhone);
    const QString link = co_await linkSource(member);
    const SlipPrinterConfig& slip = settings.slipPrinter;
    const int paper = EscPosTicket::paperDotsOf(slip.paperSize);
    const double scale = EscPosTicket::scaleOf(slip.fontScale);
    EscPosTicket ticket(paper, scale);
    ticket.beginJob();
    MemberCardImageOptions options;
    options.fontScale = scale;
    // The card is drawn at the paper's width and placed with the same maximum, so it needs no
    // narrowing, which could spoil the codes on it.
    options.widthDots = paper;
    if (settings.printLogoOnSlip) options.logoBytes = settings.logoBytes.value_or(QByteArray());
    MemberLinkSource given = [link](Member m) { return givenLink(link, std::move(m)); };
    const QByteArray picture =
        co_await MemberCardImage::build(member, std::move(given), settings.shopName, options);
    TicketPictureOptions placed;
    placed.maxWidthDots = paper;
    placed.maxHeightDots = 4096;
    placed.sharp = true;
    co_await ticket.logoImage(picture, placed);
    ticket.cut(slip.cutAfterPrint);
    co_return ticket.toBytes();
}

}  // namespace korvanta
