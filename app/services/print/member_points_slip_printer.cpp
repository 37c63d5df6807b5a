/*
 * Prints one change of a member's points as a slip of text lines. A print checks the printer, has
 * the ticket bytes built and hands them to the sender, with one limit for building and one for
 * sending. Building opens the job, adds the lines and closes with the cut; the lines are written
 * against the ticket sink interface, so they do not depend on ESC/POS. An event that belongs to
 * another member is refused before anything is drawn.
 */
#include "app/services/print/member_points_slip_printer.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "app/domain/build_settings.h"
#include "app/services/print/escpos_ticket.h"
#include "app/services/print/member_card_print_wait.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const QString kPrinterOff = QStringLiteral("กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ");
const QString kSlipLinkOnly = QStringLiteral("พิมพ์สลิปผ่าน USB หรือ LAN เท่านั้น");
const QString kWrongMember = QStringLiteral("รายการแต้มไม่ตรงกับสมาชิก");
const QString kSendTimedOut = QStringLiteral("เครื่องพิมพ์ไม่ตอบกลับ กรุณาตรวจสลิปก่อนกดพิมพ์ซ้ำ");

// A missing text and one of blanks both come out empty, so callers have a single case to test.
QString trimmed(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

// Base sizes for 58 / 80 mm paper.
double sized(const TicketSink& t, double narrow, double wide) {
    // The choice goes by dots, not by the paper setting: a sink 384 dots wide takes the narrow
    // size, one of 576 the wide size, and the sink then scales it.
    return t.scaled(t.paperDots() > 400 ? wide : narrow);
}

// Plain digits without grouping: 12500 gives "12500 แต้ม". A negative value brings its own minus
// sign.
QString points(qint64 value) { return QString::number(value) + QStringLiteral(" แต้ม"); }

QCoro::Task<bool> printPoints(platform::EngineContext* ctx, SlipSender sender,
                              MemberPointsPrintLimits limits, MemberPointsEvent event,
                              Member member, ShopSettings settings) {
    // Copied first, as settings is moved into the build before the device is used for sending.
    const PrinterDeviceConfig device = settings.slipPrinter.device;
    if (!device.enabled) throw platform::StateError(kPrinterOff);
    if (device.linkType == PrinterLinkType::bluetooth) throw platform::StateError(kSlipLinkOnly);
    platform::Timers& timers = ctx->timers();
    const QByteArray bytes = co_await platform::withTimeout(
        timers,
        MemberPointsSlipPrinter::build(std::move(event), std::move(member), std::move(settings)),
        limits.buildMs);
    // The send goes on after its limit, so the slip may still come out; the time-out text
    // therefore asks to check for it before printing again.
    co_await limitedWait(timers, sender(device, bytes), limits.sendMs, kSendTimedOut);
    co_return true;
}

}  // namespace

MemberPointsSlipPrinter::MemberPointsSlipPrinter(platform::EngineContext& ctx, SlipSender sender,
                                                 MemberPointsPrintLimits limits)
    : ctx_(&ctx), sender_(std::move(sender)), limits_(limits) {}

QCoro::Task<bool> MemberPointsSlipPrinter::print(MemberPointsEvent event, Member member,
                                                 ShopSettings settings) const {
    return printPoints(ctx_, sender_, limits_, std::move(event), std::move(member),
                       std::move(settings));
}

QString MemberPointsSlipPrinter::sourceLabel(const QString& source) {
    if (source == QLatin1String("sale")) return QStringLiteral("จากการขาย");
    if (source == QLatin1String("import")) return QStringLiteral("นำเข้าไฟล์");
    if (source == QLatin1String("adjust")) return QStringLiteral("ปรับแต้ม");
    // Any other source, an empty one included, is labelled as an edit by the shop.
    return QStringLiteral("แก้ไขโดยร้าน");
}

QString MemberPointsSlipPrinter::recordedTime(const platform::DateTime& time) {
    // As recorded: a local value's own fields; one read with a zone in local time.
    const platform::DateTime::Fields f = time.toLocal().fields();
    // UTC has no clock changes, so the wall time prints unchanged; in a local zone, an hour
    // skipped by a clock change would not exist.
    const QDateTime at(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second),
                       QTimeZone::utc());
    // The C locale keeps Latin digits and the Gregorian year whatever the system locale: 5 March
    // 2025, 9:07 gives "05/03/2025 09:07".
    return QLocale::c().toString(at, QStringLiteral("dd/MM/yyyy HH:mm"));
}

QCoro::Task<QByteArray> MemberPointsSlipPrinter::build(MemberPointsEvent event, Member member,
                                                       ShopSettings settings) {
    if (event.memberId != member.id) throw platform::StateError(kWrongMember);
    const SlipPrinterConfig& slip = settings.slipPrinter;
    EscPosTicket ticket(EscPosTicket::paperDotsOf(slip.paperSize),
                        EscPosTicket::scaleOf(slip.fontScale));
    ticket.beginJob();
    // The callee takes references; they stay valid because this frame owns the event, member and
    // settings until the wait ends.
    co_await write(ticket, event, member, settings);
    ticket.cut(slip.cutAfterPrint);
    co_return ticket.toBytes();
}

QCoro::Task<void> MemberPointsSlipPrinter::write(TicketSink& t, const MemberPointsEvent& event,
                                                 const Member& member,
                                                 const ShopSettings& settings) {
    // Checked again because this method is public and can be given a sink directly, without build.
    if (event.memberId != member.id) throw platform::StateError(kWrongMember);
    const QByteArray logo = settings.logoBytes.value_or(QByteArray());
    if (settings.printLogoOnSlip && !logo.isEmpty()) co_await t.logoImage(logo);

    const double small = sized(t, 16, 19);
    const QString shopName = settings.shopName.trimmed();
    co_await t.textLine(shopName.isEmpty() ? QLatin1String(settings::kAppName) : shopName,
                        t.titleFont(), {TicketAlign::center, 8, 800});
    co_await t.textLine(QStringLiteral("ใบรายการแต้มสมาชิก"), t.bodyFont(),
                        {TicketAlign::center, 8, 700});
    t.separator();
    co_await t.textLine(QStringLiteral("เลขรายการ ") + event.id, small);
    co_await t.textLine(QStringLiteral("วันที่ ") + recordedTime(event.createdAt), small);
    const QString name = trimmed(member.name);
    // A member without a name is shown by phone number, which then also stands on the next line.
    co_await t.textLine(QStringLiteral("สมาชิก ") + (name.isEmpty() ? member.phone : name),
                        t.bodyFont());
    co_await t.textLine(QStringLiteral("เบอร์สมาชิก ") + member.phone, small);
    const QString staff = trimmed(event.staffName);
    if (!staff.isEmpty()) co_await t.textLine(QStringLiteral("พนักงาน ") + staff, small);
    co_await t.textLine(QStringLiteral("ประเภทรายการ ") + sourceLabel(event.source), small);
    t.separator();

    // From 120 to 150 prints "เพิ่มแต้ม" with "+30 แต้ม"; from 120 to 100 prints "ตัดแต้ม" with
    // "-20 แต้ม"; no change prints "ปรับแต้ม" with "0 แต้ม". Only the plus is added by hand, since
    // the number carries its own minus.
    const qint64 d = event.after - event.before;
    const QString change = d >= 1  ? QStringLiteral("เพิ่มแต้ม")
                           : d < 0 ? QStringLiteral("ตัดแต้ม")
                                   : QStringLiteral("ปรับแต้ม");
    co_await t.pairLine(QStringLiteral("แต้มก่อนรายการ"), points(event.before), t.bodyFont(),
                        {500, 700});
    co_await t.pairLine(change, (d >= 1 ? QStringLiteral("+") : QString()) + points(d),
                        t.bodyFont(), {700, 700});
    co_await t.pairLine(QStringLiteral("แต้มคงเหลือ"), points(event.after), t.totalFont(),
                        {800, 700});
    const QString reason = trimmed(event.reason);
    if (!reason.isEmpty()) co_await t.textLine(QStringLiteral("เหตุผล ") + reason, small);
    t.separator();
    co_await t.textLine(QStringLiteral("เก็บสลิปไว้ตรวจสอบรายการแต้ม"), small,
                        {TicketAlign::center, 8, 500});
}

}  // namespace korvanta
