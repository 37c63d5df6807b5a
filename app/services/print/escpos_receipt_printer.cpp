/*
 * Builds receipt slips and sends them to the configured slip printer. printSale reads the shop
 * settings once and starts printCopies, which fills a fresh ticket for each requested copy, sends
 * it and pauses before the next. writeSaleBody chooses the layout from the sale's state
 * (cancellation, full tax invoice, credit note or short receipt); the tax invoice and the short
 * receipt share helpers for lines, totals and member data. These writers draw on a TicketSink and
 * know nothing of the transport. Sale and settings are passed by reference through the chain, so
 * the frame of printCopies has to own them.
 */
#include "app/services/print/escpos_receipt_printer.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/models/money.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/print/code128_image.h"
#include "app/services/print/credit_note_pdf.h"
#include "app/services/print/escpos_ticket.h"
#include "app/services/print/escpos_transport.h"
#include "app/services/print/receipt_printer_factory.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const QString kFallbackShopName = QStringLiteral("KORVANTA");
const QString kOriginal = QStringLiteral("ต้นฉบับ");
const QString kTaxIdPrefix = QStringLiteral("เลขประจำตัวผู้เสียภาษี ");
const QString kSignatureDots = QStringLiteral("................");

// Whitespace counts as nothing, so a field holding a few spaces is treated as unset; the overload
// for optionals adds a missing value to that.
bool blank(const QString& text) { return text.trimmed().isEmpty(); }
bool blank(const std::optional<QString>& text) { return !text || blank(*text); }

// The tolerance takes in sums that miss a whole number by rounding noise: 99.9999999999 is whole,
// 99.999 is not. NaN compares false and is not whole.
bool isWhole(double v) { return std::fabs(v - std::round(v)) < 1e-9; }

// Receipt quantities: no decimals when whole, else exactly two.
QString receiptQuantity(double qty) {
    return qty == std::floor(qty) ? QString::number(qty, 'f', 0) : QString::number(qty, 'f', 2);
}

// "#,##0.###"
QString groupedQuantity(double qty) {
    // Three decimals are written first, so the point stops the loop from eating zeros of the whole
    // part: 100 becomes "100.000", then "100." and in the next step "100".
    QString text = QString::number(qty, 'f', 3);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
    // A tiny negative such as -0.0001 rounds to -0.000 and is trimmed to -0, which would print as
    // a negative zero.
    if (text == QStringLiteral("-0")) text = QStringLiteral("0");
    return groupThousands(text);
}

// The shortest text that reads back as the same number, with at least one
// fractional digit (1 → "1.0", 2.5 → "2.5").
QString plainDecimal(double v) {
    QString text = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') &&
        !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

// Coupon amounts: a whole amount without grouping (1000), else as money.
QString couponAmount(double v) {
    return isWhole(v) ? QString::number(std::llround(v)) : formatSlipMoney(v);
}

// Lines of a multi-line text: split at runs of CR and LF, trimmed, empty
// ones dropped.
QStringList addressLines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QStringList out;
    for (const QString& piece : text.split(breaks)) {
        const QString line = piece.trimmed();
        if (!line.isEmpty()) out.append(line);
    }
    return out;
}

QString formatFields(const platform::DateTime::Fields& f, const QString& pattern) {
    // The fields are already in the wanted zone. Tagging them as UTC keeps Qt from shifting them
    // or rejecting an hour skipped by a clock change; the C locale keeps digits and names
    // independent of the device.
    const QDateTime at(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second),
                       QTimeZone::utc());
    return QLocale::c().toString(at, pattern);
}

// A label stored with the payment wins over the method, whatever the method is; a blank one is
// ignored.
QString paymentLabel(const PaymentSplit& p) {
    if (p.label && !blank(*p.label)) return p.label->trimmed();
    switch (p.method) {
        case PaymentMethod::cash:
            return QStringLiteral("เงินสด");
        case PaymentMethod::promptPay:
            return QStringLiteral("พร้อมเพย์");
        case PaymentMethod::card:
            return QStringLiteral("บัตร / EDC");
        case PaymentMethod::custom:
            return QStringLiteral("ชำระอื่น");
        case PaymentMethod::split:
            return QStringLiteral("แบ่งชำระ");
    }
    return QString();
}

QString joinLines(const QStringList& lines) { return lines.join(u'\n'); }

// The middle value is the line limit, the place where the credit note passes kNoLineLimit; centred
// text is therefore limited to 8 lines.
TicketTextOptions centred(int weight = 500) { return {TicketAlign::center, 8, weight}; }

// Settings, sale and options are parameters by value, so they live in this frame across each await
// while the writers hold references to them. Copies go out one after another; a send that throws
// ends the task and leaves the later copies unprinted.
QCoro::Task<void> printCopies(EscPosReceiptPrinter self, platform::EngineContext* ctx,
                              ShopSettings settings, Sale sale, ReceiptPrintOptions options) {
    const PrinterDeviceConfig device = settings.slipPrinter.device;
    QStringList copies = options.documentCopies.value_or(QStringList());
    // One empty label stands for a plain print, so the loop below runs at least once. The label
    // also steers the layout: a non-blank one makes writeSaleBody print an ordinary sale as a full
    // tax invoice.
    if (copies.isEmpty()) copies.append(QString());
    // Voided sales, returns and demo shops do not open the drawer. Both store IDs are tested, as
    // sale and settings are separate values that may name different shops.
    const bool drawerSale =
        sale.status != SaleStatus::voided && !sale.returnInfo && !DemoShop::isDemo(sale.storeId) &&
        !DemoShop::isDemo(settings.storeId) && settings.slipPrinter.openDrawerOnPrint;
    for (qsizetype i = 0; i < copies.size(); ++i) {
        const bool last = i == copies.size() - 1;
        // Each copy is a complete job with its own start, body and cut, built anew because the
        // label can change the layout.
        EscPosTicket ticket(EscPosTicket::paperDotsOf(settings.slipPrinter.paperSize),
                            EscPosTicket::scaleOf(settings.slipPrinter.fontScale));
        ticket.beginJob();
        co_await self.writeSaleBody(ticket, copies[i], options.printPromptPayQr,
                                    options.printTransferQr, sale, settings, options.shopName);
        // Put in the last copy alone, so a print of several copies opens the drawer once, and
        // ahead of the cut so it belongs to the same job.
        if (drawerSale && last) ticket.appendDrawerPulse();
        ticket.cut(settings.slipPrinter.cutAfterPrint);
        co_await EscPosTransport::instance(*ctx).printBytes(ticket.toBytes(), device);
        if (!last) co_await platform::delay(ctx->timers(), EscPosReceiptPrinter::kCopyPauseMs);
    }
}

}  // namespace

// Small print size by paper width: a 576-dot sink starts from 19, a 384-dot one from 16, and
// exactly 400 counts as narrow. The result then goes through the sink's own scaling.
double slipDetailFont(const TicketSink& t) { return t.scaled(t.paperDots() > 400 ? 19 : 16); }

// Separates a branch or head-office line from a free-text buyer address. Only the first non-empty
// line is looked at, and brackets are dropped for the test: "(สาขา 2)" followed by a street line
// gives the branch "สาขา 2" and one address line. The branch comes back without brackets, as the
// callers add their own.
BuyerAddressSplit splitBuyerAddressAndBranch(const QString& address) {
    QStringList lines = addressLines(address);
    if (lines.isEmpty()) return {};
    QString first = lines.first();
    first.remove(u'(');
    first.remove(u')');
    first = first.trimmed();
    if (first == QStringLiteral("สำนักงานใหญ่") || first.startsWith(QStringLiteral("สาขา")) ||
        first.startsWith(QStringLiteral("สำนักงาน"))) {
        lines.removeFirst();
        return {lines, first};
    }
    return {lines, QString()};
}

EscPosReceiptPrinter::EscPosReceiptPrinter(platform::EngineContext& ctx,
                                           ShopSettingsReader readSettings, QString dateFormat)
    : ctx_(&ctx), readSettings_(std::move(readSettings)), dateFormat_(std::move(dateFormat)) {}

std::unique_ptr<EscPosReceiptPrinter> createReceiptPrinter(platform::EngineContext& ctx,
                                                           ShopSettingsReader readSettings) {
    // The reader is stored, not called, so each print sees the settings of that moment.
    return std::make_unique<EscPosReceiptPrinter>(ctx, std::move(readSettings), kReceiptDateFormat);
}

QCoro::Task<void> EscPosReceiptPrinter::warmUp() { co_return; }

QCoro::Task<void> EscPosReceiptPrinter::printSale(Sale sale, ReceiptPrintOptions options) {
    // printSale is not a coroutine itself: the settings are read before it returns, so a change
    // made while the copies print does not reach them, and an error from the reader leaves the
    // call and not the task.
    ShopSettings settings = readSettings_();
    // No slip printer set up is not a failure: the sale simply has no slip.
    // Every other link goes to the transport, which refuses what this
    // platform cannot serve, so the sale stays unprinted and reprintable.
    if (!settings.slipPrinter.device.enabled) return []() -> QCoro::Task<void> { co_return; }();
    // The frame keeps its own copy of the printer: the cell may go meanwhile.
    return printCopies(*this, ctx_, std::move(settings), std::move(sale), std::move(options));
}

QString EscPosReceiptPrinter::recordedTime(const platform::DateTime& time) const {
    // As recorded: a local value's own fields; one read with a zone in local time.
    return formatFields(time.toLocal().fields(), dateFormat_);
}

// Picks the layout; the order of the tests matters. A voided sale prints as a cancellation even
// with return data, and a return with buyer data still reaches the credit note because the
// tax-invoice test excludes it. What remains is the short receipt written below. sale and settings
// are references and must outlive the task.
QCoro::Task<void> EscPosReceiptPrinter::writeSaleBody(TicketSink& t, QString copyLabel,
                                                      std::optional<bool> printPromptPayQr,
                                                      std::optional<bool> printTransferQr,
                                                      const Sale& sale,
                                                      const ShopSettings& settings,
                                                      QString shopName) const {
    if (sale.status == SaleStatus::voided) {
        co_await writeCancellationBody(t, copyLabel, sale, settings, shopName);
        co_return;
    }
    // Any one of buyer tax ID, buyer name or copy label is enough for the full tax invoice; a
    // buyer address alone is not.
    if (!sale.returnInfo &&
        (!blank(sale.buyerTaxId()) || !blank(sale.buyerName()) || !blank(copyLabel))) {
        co_await writeFullTaxInvoiceBody(t, copyLabel, sale, settings, shopName);
        co_return;
    }
    if (sale.returnInfo) {
        co_await writeCreditNoteBody(t, copyLabel, sale, settings);
        co_return;
    }

    const double detail = slipDetailFont(t);
    if (settings.printLogoOnSlip && settings.logoBytes && !settings.logoBytes->isEmpty())
        co_await t.logoImage(*settings.logoBytes);
    // The name given for this print comes first, then the one in the settings, then the constant,
    // so the heading is not blank.
    QString name = shopName.trimmed();
    if (name.isEmpty()) name = settings.shopName.trimmed();
    if (name.isEmpty()) name = kFallbackShopName;
    co_await t.textLine(name, t.titleFont(), centred(800));
    co_await t.textLine(QStringLiteral("ใบเสร็จรับเงิน/ใบกำกับภาษีอย่างย่อ"), detail, centred(700));
    // Phone and tax ID are tested because their prefix would otherwise stand alone; address and
    // header text have none and are passed on even when empty.
    co_await t.textLine(settings.address.trimmed(), detail, centred());
    if (!blank(settings.phone))
        co_await t.textLine(QStringLiteral("โทร ") + settings.phone.trimmed(), detail, centred());
    if (settings.printTaxOnSlip && !blank(settings.taxId))
        co_await t.textLine(QStringLiteral("เลขผู้เสียภาษี ") + settings.taxId.trimmed(), detail,
                            centred());
    co_await t.textLine(settings.receiptHeader.trimmed(), detail, centred());
    t.separator();
    co_await t.textLine(QStringLiteral("เลขที่ ") + sale.receiptNo, detail);
    co_await t.textLine(QStringLiteral("วันที่ ") + recordedTime(sale.createdAt), detail);
    co_await t.textLine(QStringLiteral("พนักงาน ") + sale.soldBy, detail);
    co_await writeMemberDetails(t, sale);
    t.separator();
    co_await writeSaleLines(t, sale);
    t.separator();
    co_await writeSaleTotals(t, sale, settings, false);
    co_await writeMemberPoints(t, sale);
    t.separator();
    const QString footer = settings.receiptFooter.trimmed();
    co_await t.textLine(footer.isEmpty() ? QStringLiteral("ขอบคุณที่อุดหนุน") : footer, detail,
                        centred());
    co_await writeIssuedCoupon(t, sale);

    // The most specific answer wins: this print's option, then the sale, then the shop setting.
    // With no option, false on the sale and true in the settings, no code is printed.
    const bool promptPay =
        printPromptPayQr.value_or(sale.printPromptPayQr.value_or(settings.printPromptPayOnSlip));
    // The ID comes from the settings and the amount from the sale, so the store IDs must match;
    // otherwise the customer could be asked to pay another shop.
    if (promptPay && settings.storeId == sale.storeId && !blank(settings.promptPayId))
        co_await appendPromptPayQr(t, settings, sale.total);

    // Unset prints these codes as well; an explicit false is what turns them off.
    if (printTransferQr != std::optional<bool>(false)) {
        for (const QString& payload : sale.merchantReceiptQrs) {
            t.feed();
            co_await t.textLine(QStringLiteral("QR รับชำระเงิน"), detail, centred());
            co_await t.paymentQrPayload(payload);
        }
    }

    // Here the default is the other way round: without an option or a value on the sale, no
    // transfer picture is printed.
    if (printTransferQr.value_or(sale.printTransferQr.value_or(false))) {
        if (!sale.receiptImageQrChannelIds.isEmpty()) {
            // Repeated channel IDs print once, in the order of their first appearance.
            QSet<QString> seen;
            for (const QString& channel : sale.receiptImageQrChannelIds) {
                if (seen.contains(channel)) continue;
                seen.insert(channel);
                co_await appendTransferQr(t, sale.storeId, sale.total, channel);
            }
        } else if (sale.merchantReceiptQrs.isEmpty() || sale.printTransferQr == true) {
            // Without named channels the default one stands in. If merchant codes are stored on
            // the sale, the print option alone is not enough and the sale itself must ask for the
            // picture.
            co_await appendTransferQr(t, sale.storeId, sale.total);
        }
    }
}

QCoro::Task<void> EscPosReceiptPrinter::writeFullTaxInvoiceBody(TicketSink& t, QString copyLabel,
                                                                const Sale& sale,
                                                                const ShopSettings& settings,
                                                                QString shopName) const {
    const double detail = slipDetailFont(t);
    if (settings.printLogoOnSlip && settings.logoBytes && !settings.logoBytes->isEmpty())
        co_await t.logoImage(*settings.logoBytes);
    co_await t.textLine(QStringLiteral("ใบกำกับภาษี/ใบเสร็จรับเงิน/ใบส่งสินค้า"), t.bodyFont(),
                        centred(900));
    const QString label = copyLabel.trimmed();
    co_await t.textLine(label.isEmpty() ? kOriginal : label, detail, centred(800));
    t.separator();
    co_await t.pairLine(QStringLiteral("เลขที่เอกสาร"), sale.receiptNo, detail);
    co_await t.pairLine(
        QStringLiteral("วันที่"),
        formatFields(sale.createdAt.toLocal().fields(), QStringLiteral("dd/MM/yyyy")), detail);
    t.separator();

    QStringList seller;
    // The tax name is preferred to the shop name; the constant is the last resort, so the seller
    // column has a first line in each case.
    QString sellerName = settings.taxDisplayName().trimmed();
    if (sellerName.isEmpty()) sellerName = shopName.trimmed();
    seller.append(sellerName.isEmpty() ? kFallbackShopName : sellerName);
    seller.append(addressLines(settings.address));
    if (!blank(settings.taxId)) {
        seller.append(kTaxIdPrefix + settings.taxId.trimmed());
        // The branch goes with the tax ID: a blank one is printed as head office, but a seller
        // without a tax ID gets no branch line.
        const QString branch = settings.branchName.trimmed();
        seller.append(u'(' + (branch.isEmpty() ? QStringLiteral("สำนักงานใหญ่") : branch) + u')');
    }
    if (!blank(settings.phone)) seller.append(QStringLiteral("โทร. ") + settings.phone.trimmed());

    QStringList buyer;
    // A buyer name that is present but blank does not fall back to the member name; the fallback
    // is for a missing value. The phone below follows the same rule.
    const QString buyerName =
        sale.buyerName() ? *sale.buyerName() : sale.memberName.value_or(QString());
    if (!blank(buyerName)) buyer.append(buyerName.trimmed());
    const BuyerAddressSplit split =
        splitBuyerAddressAndBranch(sale.buyerAddress().value_or(QString()));
    buyer.append(split.lines);
    if (!blank(sale.buyerTaxId())) buyer.append(kTaxIdPrefix + sale.buyerTaxId()->trimmed());
    if (!split.branch.isEmpty()) buyer.append(u'(' + split.branch + u')');
    const QString buyerPhone =
        sale.buyerPhone() ? *sale.buyerPhone() : sale.memberPhone.value_or(QString());
    if (!blank(buyerPhone)) buyer.append(QStringLiteral("โทร. ") + buyerPhone.trimmed());

    co_await t.twoColumnText(QStringLiteral("ข้อมูลผู้ขาย"), QStringLiteral("ข้อมูลผู้ซื้อ"), 900, 900,
                             detail);
    // The address columns are limited to 14 lines, where the credit note lifts the limit.
    co_await t.twoColumnText(joinLines(seller), joinLines(buyer), 600, 600, detail, {14});
    t.separator();
    co_await t.textLine(QStringLiteral("ออกแทนใบกำกับภาษีอย่างย่อ"), detail,
                        {TicketAlign::left, 8, 700});
    co_await t.textLine(QStringLiteral("วันที่ ") + recordedTime(sale.createdAt), detail);
    co_await t.pairLine(QStringLiteral("เลขที่ใบเสร็จ"), sale.receiptNo, detail);
    const QString cashier = sale.soldBy.trimmed();
    co_await t.pairLine(QStringLiteral("แคชเชียร์"),
                        cashier.isEmpty() ? QStringLiteral("—") : cashier, detail);
    co_await writeMemberDetails(t, sale);
    t.separator();
    co_await t.pairLine(QStringLiteral("รายการ"), QStringLiteral("สุทธิ"), detail, {800, 800});
    t.separator();
    co_await writeSaleLines(t, sale, true);
    t.separator();
    co_await writeSaleTotals(t, sale, settings, true);
    co_await writeMemberPoints(t, sale);
    t.separator();
    t.feed();
    co_await t.twoColumnText(kSignatureDots + QStringLiteral("\nผู้รับเงิน"),
                             kSignatureDots + QStringLiteral("\nผู้รับสินค้า"), 600, 600, detail);
}

// The issuer printed here comes from the return data on the sale, so later changes to the shop's
// name or address do not alter it; the logo is still taken from the settings. Needs
// sale.returnInfo, which writeSaleBody checks before the call.
QCoro::Task<void> EscPosReceiptPrinter::writeCreditNoteBody(TicketSink& t, QString copyLabel,
                                                            const Sale& sale,
                                                            const ShopSettings& settings) const {
    const SaleReturnInfo& info = *sale.returnInfo;
    const double detail = slipDetailFont(t);
    if (settings.printLogoOnSlip && settings.logoBytes && !settings.logoBytes->isEmpty())
        co_await t.logoImage(*settings.logoBytes);
    co_await t.textLine(
        info.taxDocument ? QStringLiteral("ใบลดหนี้") : QStringLiteral("ใบลดหนี้ / ใบคืนเงิน"),
        t.bodyFont(), centred(900));
    const QString label = copyLabel.trimmed();
    co_await t.textLine(label.isEmpty() ? kOriginal : label, detail, centred(800));
    if (!info.taxDocument) co_await t.textLine(QStringLiteral("ไม่ใช่เอกสารภาษี"), detail, centred());
    t.separator();
    co_await t.pairLine(QStringLiteral("เลขที่เอกสาร"), sale.receiptNo, detail);
    co_await t.pairLine(QStringLiteral("วันที่"), CreditNotePdf::date(sale.createdAt), detail);
    t.separator();

    QStringList issuer{info.issuerName};
    if (!info.issuerAddress.isEmpty()) issuer.append(info.issuerAddress);
    if (!info.issuerTaxId.isEmpty()) issuer.append(kTaxIdPrefix + info.issuerTaxId);
    // A tax credit note names the head office when no branch is kept, as its PDF does.
    const bool headOffice = info.taxDocument && info.issuerBranch.trimmed().isEmpty();
    const QString branch = headOffice ? QStringLiteral("สำนักงานใหญ่") : info.issuerBranch;
    if (!branch.isEmpty()) issuer.append(u'(' + branch + u')');

    QStringList buyer;
    // A blank name becomes the general-customer text; the member's name is not used, although the
    // phone below may come from the member.
    buyer.append(blank(sale.buyerName()) ? QStringLiteral("ลูกค้าทั่วไป") : *sale.buyerName());
    const BuyerAddressSplit split =
        splitBuyerAddressAndBranch(sale.buyerAddress().value_or(QString()));
    buyer.append(split.lines);
    if (sale.buyerTaxId() && !sale.buyerTaxId()->isEmpty())
        buyer.append(kTaxIdPrefix + *sale.buyerTaxId());
    if (!split.branch.isEmpty()) buyer.append(u'(' + split.branch + u')');
    const QString buyerPhone =
        sale.buyerPhone() ? *sale.buyerPhone() : sale.memberPhone.value_or(QString());
    if (!blank(buyerPhone)) buyer.append(QStringLiteral("โทร. ") + buyerPhone.trimmed());

    co_await t.twoColumnText(QStringLiteral("ข้อมูลผู้ขาย"), QStringLiteral("ข้อมูลผู้ซื้อ"), 900, 900,
                             detail);
    co_await t.twoColumnText(joinLines(issuer), joinLines(buyer), 600, 600, detail, {kNoLineLimit});
    t.separator();
    co_await t.textLine(QStringLiteral("อ้างอิงบิล ") + info.sourceReceiptNo, detail);
    co_await t.textLine(QStringLiteral("วันที่บิลเดิม ") + CreditNotePdf::date(info.sourceDate), detail);
    const TicketTextOptions unlimited{TicketAlign::left, kNoLineLimit, 500};
    co_await t.textLine(QStringLiteral("เหตุผล ") + info.reason, detail, unlimited);
    co_await t.textLine(QStringLiteral("ผู้ทำรายการ ") + sale.soldBy, detail, unlimited);
    t.separator();
    co_await t.pairLine(QStringLiteral("รายการ / จำนวนคืน"), QStringLiteral("ยอดคืนรวม VAT"), detail,
                        {800, 800});
    t.separator();
    // Returned quantities and amounts lose their sign here, so a return stored with negative
    // figures reads as positive amounts given back.
    for (const CartLine& line : sale.lines) {
        co_await t.textLine(line.name + QStringLiteral(" × ") +
                                groupedQuantity(std::fabs(line.qty)) + u' ' + line.unit,
                            t.bodyFont(), unlimited);
        const bool restocked = info.restockLineIds.contains(line.lineId);
        co_await t.pairLine(restocked ? QStringLiteral("คืนเข้าสต็อก") : QStringLiteral("ไม่คืนสต็อก"),
                            CreditNotePdf::amount(money::toSatang(std::fabs(line.netAmount()))),
                            detail);
    }
    t.separator();
    // Same sum as in the PDF: 50000 originally less 10000 credited before is 40000, and a credit
    // of 2500 leaves 37500, printed as 375.00.
    const qint64 before = info.originalNetCents - info.previousCreditNetCents;
    const std::pair<QString, qint64> amounts[] = {
        {QStringLiteral("มูลค่าเดิมก่อน VAT"), info.originalNetCents},
        {QStringLiteral("ลดหนี้ก่อนหน้านี้"), info.previousCreditNetCents},
        {QStringLiteral("มูลค่าก่อนลดครั้งนี้"), before},
        {QStringLiteral("ผลต่างลดหนี้ครั้งนี้"), info.creditNetCents},
        {QStringLiteral("มูลค่าที่ถูกต้องก่อน VAT"), before - info.creditNetCents},
        {QStringLiteral("VAT ที่ลด"), money::toSatang(std::fabs(sale.vatAmount))},
    };
    for (const auto& [label, cents] : amounts)
        co_await t.pairLine(label, CreditNotePdf::amount(cents), detail);
    co_await t.pairLine(QStringLiteral("รวมเงินคืน"),
                        CreditNotePdf::amount(money::toSatang(std::fabs(sale.total))),
                        t.totalFont(), {800, 900});
    // Same mapping as refundChannel for the PDF, so a change to one needs the other. The first
    // payment decides; anything but cash and card reads as a transfer.
    QString way = QStringLiteral("-");
    if (!sale.payments.isEmpty()) {
        switch (sale.payments.first().method) {
            case PaymentMethod::cash:
                way = QStringLiteral("เงินสด");
                break;
            case PaymentMethod::card:
                way = QStringLiteral("บัตร / ผู้ให้บริการ");
                break;
            default:
                way = QStringLiteral("เงินโอน");
        }
    }
    co_await t.textLine(QStringLiteral("คืนผ่าน ") + way, detail);
    if (!info.paymentReference.isEmpty())
        co_await t.textLine(QStringLiteral("อ้างอิงเงินคืน ") + info.paymentReference, detail,
                            unlimited);
    t.separator();
    t.feed();
    co_await t.twoColumnText(kSignatureDots + QStringLiteral("\nผู้รับเงินคืน / ลูกค้า"),
                             kSignatureDots + QStringLiteral("\nผู้อนุมัติ / ผู้ขาย"), 600, 600, detail);
}

// Reached for any voided sale, so it has to cope with a missing cancel time or reason, shown as a
// dash. Figures keep their stored sign, unlike on the credit note, because they repeat the sale as
// it was.
QCoro::Task<void> EscPosReceiptPrinter::writeCancellationBody(TicketSink& t, QString copyLabel,
                                                              const Sale& sale,
                                                              const ShopSettings& settings,
                                                              QString shopName) const {
    const double detail = slipDetailFont(t);
    co_await t.textLine(QStringLiteral("ใบยกเลิกบิล"), t.titleFont(), centred(800));
    co_await t.textLine(copyLabel.isEmpty() ? kOriginal : copyLabel, detail);
    co_await t.textLine(shopName.isEmpty() ? settings.shopName : shopName, t.bodyFont());
    co_await t.textLine(QStringLiteral("อ้างอิงบิล ") + sale.receiptNo, detail);
    co_await t.textLine(QStringLiteral("วันที่ขาย ") + CreditNotePdf::date(sale.createdAt), detail);
    co_await t.textLine(
        QStringLiteral("วันที่ยกเลิก ") +
            (sale.cancelledAt() ? CreditNotePdf::date(*sale.cancelledAt()) : QStringLiteral("-")),
        detail);
    co_await t.textLine(
        QStringLiteral("เหตุผล ") + sale.cancelReason().value_or(QStringLiteral("-")), detail);
    t.separator();
    for (const CartLine& line : sale.lines) {
        co_await t.textLine(
            line.name + QStringLiteral(" × ") + plainDecimal(line.qty) + u' ' + line.unit,
            t.bodyFont());
        co_await t.pairLine(QStringLiteral("มูลค่าเดิม"),
                            CreditNotePdf::amount(money::toSatang(line.netAmount())), detail);
    }
    t.separator();
    co_await t.pairLine(QStringLiteral("ส่วนลดเดิม"),
                        CreditNotePdf::amount(money::toSatang(sale.discount)), detail);
    co_await t.pairLine(QStringLiteral("VAT เดิม"),
                        CreditNotePdf::amount(money::toSatang(sale.vatAmount)), detail);
    co_await t.pairLine(QStringLiteral("ยอดยกเลิก"),
                        CreditNotePdf::amount(money::toSatang(sale.total)), t.bodyFont());
    co_await t.textLine(QStringLiteral("ไม่ใช่ใบรับเงิน / ใบลดหนี้ภาษี"), detail);
    co_await t.textLine(QStringLiteral("พิมพ์อ้างอิง ไม่คืนเงินหรือปรับสต็อกซ้ำ"), detail);
}

QCoro::Task<void> EscPosReceiptPrinter::writeSaleLines(TicketSink& t, const Sale& sale,
                                                       bool fullTax) {
    // Takes the number before the kilometre sign from the line name: "ค่าส่ง 3.5 กม." gives 3.5.
    // Static, so the pattern is built once.
    static const QRegularExpression distance(QStringLiteral("([\\d.]+)\\s*กม"));
    // The full tax invoice sets its product rows in the small font; the delivery fee keeps the
    // body font in both layouts.
    const double size = fullTax ? slipDetailFont(t) : t.bodyFont();
    for (const CartLine& line : sale.lines) {
        // The delivery fee is stored as a cart line with a reserved product ID and is split into
        // its own rows instead of quantity and price.
        if (line.productId == QStringLiteral("_delivery")) {
            const QRegularExpressionMatch m = distance.match(line.name);
            if (m.hasMatch())
                co_await t.pairLine(QStringLiteral("ระยะทาง"),
                                    m.captured(1) + QStringLiteral(" กม."), t.bodyFont());
            co_await t.pairLine(QStringLiteral("ค่าส่ง"), formatSlipMoney(line.netAmount()),
                                t.bodyFont());
            const QString courier = sale.courierName().value_or(QString()).trimmed();
            if (!courier.isEmpty()) {
                co_await t.pairLine(QStringLiteral("คนส่ง"), courier, t.bodyFont());
                // The commission sits inside the courier test, so it is printed with a name or not
                // at all, and zero is left out.
                if (sale.deliveryCommission() && *sale.deliveryCommission() > 0)
                    co_await t.pairLine(QStringLiteral("คอมฯ คนส่ง"),
                                        formatSlipMoney(*sale.deliveryCommission()),
                                        slipDetailFont(t));
            }
            continue;
        }
        co_await t.pairLine(line.name + u' ' + receiptQuantity(line.qty) + QStringLiteral(" x ") +
                                formatSlipMoney(line.unitPrice),
                            formatSlipMoney(line.netAmount()), size);
    }
}

QCoro::Task<void> EscPosReceiptPrinter::writeSaleTotals(TicketSink& t, const Sale& sale,
                                                        const ShopSettings& settings,
                                                        bool fullTax) {
    const double detail = slipDetailFont(t);
    co_await t.pairLine(QStringLiteral("รวม"), formatSlipMoney(sale.subtotal), t.bodyFont());
    const QString coupon = sale.redeemedCouponCode().value_or(QString()).trimmed();
    co_await t.pairLine(
        coupon.isEmpty() ? QStringLiteral("ส่วนลด") : QStringLiteral("ส่วนลด (คูปอง ") + coupon + u')',
        formatSlipMoney(sale.discount), t.bodyFont());
    co_await t.pairLine(fullTax ? QStringLiteral("รวมทั้งสิ้น") : QStringLiteral("สุทธิ"),
                        formatSlipMoney(sale.total), t.totalFont(), {800, 900});
    // A shop that has VAT switched off now still shows the VAT of a sale that carries it; the tax
    // invoice shows the rows even at zero.
    if (fullTax || sale.vatAmount > 0 || settings.vatEnabled) {
        // The rate feeds the label alone; the amounts are the sale's own, so a total of 107 with
        // VAT of 7 shows 100 before VAT. A rate of 0 or less falls back to 0.07, and llround turns
        // 0.07 * 100 into 7.
        const double rate = settings.vatRate > 0 ? settings.vatRate : 0.07;
        co_await t.pairLine(QStringLiteral("ก่อน VAT"), formatSlipMoney(sale.total - sale.vatAmount),
                            detail);
        co_await t.pairLine(
            QStringLiteral("VAT ") + QString::number(std::llround(rate * 100)) + u'%',
            formatSlipMoney(sale.vatAmount), detail);
    }
    for (const PaymentSplit& p : sale.payments)
        co_await t.pairLine(paymentLabel(p), formatSlipMoney(p.amount), t.bodyFont());
    if (sale.change > 0)
        co_await t.pairLine(QStringLiteral("เงินทอน"), formatSlipMoney(sale.change), t.bodyFont());
}

QCoro::Task<void> EscPosReceiptPrinter::writeMemberDetails(TicketSink& t, const Sale& sale) {
    const QString name = sale.memberName.value_or(QString()).trimmed();
    const QString phone = sale.memberPhone.value_or(QString()).trimmed();
    if (name.isEmpty() && phone.isEmpty() && blank(sale.memberId)) co_return;
    const double detail = slipDetailFont(t);
    co_await t.textLine(name.isEmpty() ? QStringLiteral("สมาชิก") : QStringLiteral("สมาชิก ") + name,
                        detail);
    if (!phone.isEmpty()) co_await t.textLine(QStringLiteral("เบอร์สมาชิก ") + phone, detail);
}

QCoro::Task<void> EscPosReceiptPrinter::writeMemberPoints(TicketSink& t, const Sale& sale) {
    // Tested for presence, not value: a member who earned 0 points still gets the row. The
    // separator comes after this test, so a sale without points leaves no stray line.
    if (!sale.memberPointsEarned && !sale.memberPointsBalance) co_return;
    const double detail = slipDetailFont(t);
    t.separator();
    if (sale.memberPointsEarned)
        co_await t.pairLine(QStringLiteral("แต้มที่ได้"),
                            QString::number(*sale.memberPointsEarned) + QStringLiteral(" แต้ม"),
                            detail);
    if (sale.memberPointsBalance)
        co_await t.pairLine(QStringLiteral("แต้มรวม"),
                            QString::number(*sale.memberPointsBalance) + QStringLiteral(" แต้ม"),
                            detail);
}

QCoro::Task<void> EscPosReceiptPrinter::writeIssuedCoupon(TicketSink& t, const Sale& sale) {
    // Code and discount are dereferenced below without a test of their own and rely on this check.
    if (!sale.hasIssuedCoupon()) co_return;
    const double detail = slipDetailFont(t);
    const QString code = sale.issuedCouponCode()->trimmed();
    t.separator();
    co_await t.textLine(QStringLiteral("คูปองส่วนลดครั้งหน้า"), t.bodyFont(), centred(900));
    co_await t.textLine(
        QStringLiteral("ลด ") + couponAmount(*sale.issuedCouponDiscount()) + QStringLiteral(" บาท"),
        t.totalFont(), centred(900));
    if (sale.issuedCouponRedeemMin() && *sale.issuedCouponRedeemMin() > 0)
        co_await t.textLine(QStringLiteral("ซื้อครบ ") + couponAmount(*sale.issuedCouponRedeemMin()) +
                                QStringLiteral(" บาท ใช้ได้"),
                            detail, centred());
    if (sale.issuedCouponExpiresAt()) {
        const platform::DateTime::Fields f = sale.issuedCouponExpiresAt()->fields();
        const QChar zero(u'0');
        // The year is given in the Buddhist era, 543 ahead: 2025 prints as 2568. Slip dates from
        // CreditNotePdf::date stay Gregorian.
        co_await t.textLine(QStringLiteral("หมดอายุ %1/%2/%3")
                                .arg(f.day, 2, 10, zero)
                                .arg(f.month, 2, 10, zero)
                                .arg(f.year + 543),
                            detail, centred());
    }
    // 82 percent of the paper: 384 dots give 315, 576 give 472.
    const int width = int(std::lround(t.paperDots() * 0.82));
    // A barcode that cannot be made leaves the code in text for the cashier.
    std::exception_ptr failed;
    // The error is kept and logged after the handler, and the rest of the coupon still prints. One
    // cause is a code with characters Code 128 cannot hold.
    try {
        // The upper bound is raised to at least 220 because std::clamp is undefined when it lies
        // below the lower one, as it would on 200-dot paper.
        const QByteArray png =
            code128ToPng(code, 52, 18, std::clamp(width, 220, std::max(220, t.paperDots())));
        co_await t.logoImage(png, {width, 52, true});
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed)
        platform::debugLog(QStringLiteral("receipt coupon barcode: ") +
                           platform::errorTypeName(failed));
    co_await t.textLine(QStringLiteral("รหัส ") + code, t.bodyFont(), centred(900));
    co_await t.textLine(QStringLiteral("ยิงบาร์โค้ดหรือแจ้งรหัสตอนชำระครั้งหน้า"), detail, centred());
}

// Called with a non-blank promptPayId. The amount goes into the payload, so it must be the same
// value that is printed above the code.
QCoro::Task<void> EscPosReceiptPrinter::appendPromptPayQr(TicketSink& t,
                                                          const ShopSettings& settings,
                                                          double amount) {
    const QString id = settings.promptPayId.trimmed();
    const QString payload = PromptPayQr::buildPayload(id, amount);
    const double detail = slipDetailFont(t);
    t.feed();
    co_await t.textLine(QStringLiteral("สแกนพร้อมเพย์"), detail, centred(800));
    const QString name = settings.promptPayName.trimmed();
    co_await t.textLine(name.isEmpty() ? id : name + QStringLiteral(" · ") + id, detail, centred());
    co_await t.textLine(formatSlipMoney(amount), t.totalFont(), centred(900));
    co_await t.paymentQrPayload(payload);
}

QCoro::Task<void> EscPosReceiptPrinter::appendTransferQr(TicketSink& t, QString storeId,
                                                         double amount, QString channelId) const {
    // Loaded before anything is written, so a channel without a saved picture leaves no heading or
    // blank line on the slip.
    const std::optional<QByteArray> picture =
        co_await DevicePaymentQrStore::load(*ctx_, channelId, storeId);
    if (!picture || picture->isEmpty()) co_return;
    t.feed();
    co_await t.textLine(channelId == QStringLiteral("transfer") ? QStringLiteral("สแกนเงินโอน")
                                                                : QStringLiteral("สแกน QR ร้านค้า"),
                        slipDetailFont(t), centred(800));
    // The picture is printed as stored and is not built from this sale, so the amount stands in
    // text above it.
    co_await t.textLine(formatSlipMoney(amount), t.totalFont(), centred(900));
    co_await t.paymentQrImage(*picture);
}

}  // namespace korvanta
