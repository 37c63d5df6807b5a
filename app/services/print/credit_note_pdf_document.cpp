// The credit note document; its formatters are in credit_note_pdf.cpp.

#include <cmath>

#include "app/domain/models/money.h"
#include "app/domain/models/sale.h"
#include "app/services/print/credit_note_pdf.h"
#include "app/services/print/pdf/document_parts.h"
#include "app/services/print/pdf/pdf_layout.h"
#include "platform/errors/errors.h"

namespace korvanta {

using namespace pdf;

namespace {

// bold also raises the amount from size 10 to 11, while the label stays at 10. satang is an
// integer, so callers holding baht convert first.
BlockPtr moneyRow(const QString& label, qint64 satang, bool bold = false) {
    return column({space(2),
                   row({weighted(1, text(label, Style{10, bold})), fixed(8),
                        natural(text(CreditNotePdf::amount(satang) + QStringLiteral(" บาท"),
                                     Style{bold ? 11.0 : 10.0, bold}, Qt::AlignRight))}),
                   space(2)});
}

// Names the channel of the first payment alone; further ones are not mentioned. Everything but
// cash and card falls to the transfer text, including PromptPay and custom methods, and a sale
// without payments gives a dash.
QString refundChannel(const Sale& sale) {
    if (sale.payments.isEmpty()) return QStringLiteral("-");
    switch (sale.payments.first().method) {
        case PaymentMethod::cash:
            return QStringLiteral("เงินสด");
        case PaymentMethod::card:
            return QStringLiteral("บัตร / ผู้ให้บริการ");
        default:
            return QStringLiteral("เงินโอน");
    }
}

BlockPtr cell(const QString& t, Qt::Alignment align = Qt::AlignLeft, bool bold = false) {
    return text(t, Style{9, bold}, align);
}

// Needs sale.returnInfo, which is dereferenced unchecked here and in body; build refuses a sale
// without it before either runs.
BlockPtr header(const Sale& sale, const QByteArray& logo, const QString& copy) {
    const SaleReturnInfo& r = *sale.returnInfo;
    QList<BlockPtr> issuer{text(r.issuerName, Style{16, true})};
    // The name row is there even when the name is empty; address and tax ID rows appear only with
    // text.
    if (!r.issuerAddress.isEmpty()) issuer.append(text(r.issuerAddress, Style{10}));
    if (!r.issuerTaxId.isEmpty())
        issuer.append(text(QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร ") + r.issuerTaxId, Style{10}));
    QString branch = r.issuerBranch;
    // A tax credit note names the issuer's head office when no branch is kept.
    if (branch.trimmed().isEmpty() && r.taxDocument) branch = QStringLiteral("สำนักงานใหญ่");
    if (!branch.isEmpty()) issuer.append(text(branch, Style{10}));

    QList<BlockPtr> title;
    // taxDocument decides the wording: without it the title also says refund slip, and a second
    // line states that this is no tax document.
    if (r.taxDocument) {
        title.append(text(QStringLiteral("ใบลดหนี้"), Style{16, true}, Qt::AlignRight));
    } else {
        title.append(text(QStringLiteral("ใบลดหนี้ / ใบคืนเงิน"), Style{16, true}, Qt::AlignRight));
        title.append(text(QStringLiteral("(ไม่ใช่เอกสารภาษี)"), Style{10}, Qt::AlignRight));
    }
    title.append(space(4));
    title.append(box(text(copy, Style{12, true}), BoxSpec{0.8, 4, 10, 4}));
    title.append(space(4));
    title.append(text(QStringLiteral("เลขที่ ") + sale.receiptNo, Style{9}, Qt::AlignRight));

    QList<RowPart> parts;
    // Without a logo its 64-wide slot and the gap after it are left out, so no empty space stays
    // beside the issuer.
    if (!logo.isEmpty()) {
        parts.append(fixed(64, image(logo, 64, 64)));
        parts.append(fixed(12));
    }
    parts.append(weighted(1, column(issuer)));
    parts.append(fixed(12));
    parts.append(fixed(180, column(title, Cross::end)));
    return column({row(parts), space(12)});
}

QList<BlockPtr> body(const Sale& sale) {
    const SaleReturnInfo& r = *sale.returnInfo;
    // Trimmed, so a name of spaces alone also becomes the general-customer text. The tax ID row
    // below is kept without an ID and shows a dash.
    const QString buyerName = sale.buyerName().value_or(QString()).trimmed();
    const QString buyerAddress = sale.buyerAddress().value_or(QString());
    const QString buyerTaxId = sale.buyerTaxId().value_or(QString());
    QList<BlockPtr> buyer{
        text(QStringLiteral("ลูกค้า / ผู้ซื้อ"), Style{10, true}),
        text(buyerName.isEmpty() ? QStringLiteral("ลูกค้าทั่วไป") : buyerName, Style{11})};
    if (!buyerAddress.isEmpty()) buyer.append(text(buyerAddress, Style{10}));
    buyer.append(text(QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร ") +
                          (buyerTaxId.isEmpty() ? QStringLiteral("-") : buyerTaxId),
                      Style{10}));
    const BlockPtr details =
        column({labelValue(QStringLiteral("เลขที่"), sale.receiptNo),
                labelValue(QStringLiteral("วันที่"), CreditNotePdf::date(sale.createdAt)),
                labelValue(QStringLiteral("ผู้ทำรายการ"), sale.soldBy)});
    const BlockPtr buyerBox = box(row({weighted(1, column(buyer)), fixed(16), fixed(190, details)}),
                                  BoxSpec{0.8, 4, 10, 10});

    // The wording follows taxDocument, as a tax credit note refers to a tax invoice and the other
    // kind to a receipt. Number and date are those of the source sale, not of this one.
    const QString reference = (r.taxDocument ? QStringLiteral("อ้างอิงใบกำกับภาษี / ใบเสร็จ")
                                             : QStringLiteral("อ้างอิงใบเสร็จ")) +
                              u' ' + r.sourceReceiptNo + QStringLiteral(" วันที่ ") +
                              CreditNotePdf::date(r.sourceDate);

    QList<QList<BlockPtr>> rows;
    int n = 0;
    // Quantities and amounts print as magnitudes, whatever sign the return sale stores. Restocking
    // is looked up by line ID, so two lines of one product can show different stock results.
    for (const CartLine& l : sale.lines)
        rows.append({cell(QString::number(++n), Qt::AlignHCenter), cell(l.name),
                     cell(grouped(std::abs(l.qty), 3, false) + u' ' + l.unit, Qt::AlignRight),
                     cell(r.restockLineIds.contains(l.lineId) ? QStringLiteral("คืนเข้าสต็อก")
                                                              : QStringLiteral("ไม่คืนสต็อก")),
                     cell(grouped(std::abs(l.netAmount()), 2, true), Qt::AlignRight)});
    const BlockPtr items = table(TableSpec{{{30, 0}, {0, 4}, {0, 1.5}, {0, 1.8}, {0, 1.9}}},
                                 {cell(QStringLiteral("ลำดับ"), Qt::AlignHCenter, true),
                                  cell(QStringLiteral("รายการสินค้า"), Qt::AlignLeft, true),
                                  cell(QStringLiteral("จำนวนคืน"), Qt::AlignLeft, true),
                                  cell(QStringLiteral("สต็อก"), Qt::AlignLeft, true),
                                  cell(QStringLiteral("ยอดคืนรวมภาษี"), Qt::AlignLeft, true)},
                                 rows);

    QList<BlockPtr> refund{labelValue(QStringLiteral("คืนผ่าน"), refundChannel(sale))};
    if (!r.paymentReference.isEmpty())
        refund.append(labelValue(QStringLiteral("เลขอ้างอิงคืนเงิน"), r.paymentReference));
    // The value still standing before this credit. With 100000 originally and 20000 credited
    // earlier, before is 80000; a credit of 5000 then leaves 75000, printed as 750.00.
    const qint64 before = r.originalNetCents - r.previousCreditNetCents;
    // The rows from the return data are already integer cents. VAT and total come from the sale in
    // baht, so they lose their sign and pass through toSatang first.
    const BlockPtr sums = column({
        moneyRow(QStringLiteral("มูลค่าบิลเดิมก่อนภาษี"), r.originalNetCents),
        moneyRow(QStringLiteral("ลดหนี้ก่อนหน้านี้ (ก่อนภาษี)"), r.previousCreditNetCents),
        moneyRow(QStringLiteral("มูลค่าก่อนการลดหนี้ครั้งนี้"), before),
        moneyRow(QStringLiteral("ผลต่าง / มูลค่าลดหนี้ครั้งนี้"), r.creditNetCents),
        moneyRow(QStringLiteral("มูลค่าที่ถูกต้องหลังลดหนี้ (ก่อนภาษี)"), before - r.creditNetCents),
        moneyRow(QStringLiteral("ภาษีมูลค่าเพิ่มที่ลด"), money::toSatang(std::abs(sale.vatAmount))),
        divider(0.8),
        moneyRow(QStringLiteral("รวมเงินคืน"), money::toSatang(std::abs(sale.total)), true),
    });

    return {buyerBox,
            space(10),
            text(reference, Style{10}),
            labelValue(QStringLiteral("เหตุผลในการลดหนี้"), r.reason),
            space(12),
            items,
            space(12),
            row({weighted(1, column(refund)), fixed(12), fixed(300, sums)}),
            flexGap(),
            space(16),
            signatureRow(QStringLiteral("ผู้รับเงินคืน / ลูกค้า"), QStringLiteral("ผู้อนุมัติ / ผู้มีอำนาจลงนาม"),
                         0.8),
            space(12)};
}

}  // namespace

QCoro::Task<QByteArray> CreditNotePdf::build(Sale sale, std::optional<QByteArray> logo,
                                             FontFiles fontFiles) {
    // This check has to stay ahead of header and body, which read returnInfo. Being in a
    // coroutine, it fails the task and not the call.
    if (!sale.returnInfo) throw platform::StateError(QStringLiteral("รายการนี้ไม่ใช่ใบลดหนี้"));
    const Fonts fonts = Fonts::load(fontFiles);
    // A missing logo and empty logo bytes become the same case, which header tests with isEmpty.
    const QByteArray logoBytes = logo.value_or(QByteArray());
    Document doc(fonts);
    for (const QString& copy : {QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")}) {
        doc.addPart([&](const PageInfo&) { return header(sale, logoBytes, copy); }, body(sale),
                    [&](const PageInfo& p) {
                        // The page number counts within the part, so the copy starts again instead
                        // of running on from the original.
                        return text(sale.receiptNo + QStringLiteral(" · ") + copy +
                                        QStringLiteral(" · หน้า ") + QString::number(p.pageInPart),
                                    Style{9});
                    });
    }
    co_return doc.finish();
}

}  // namespace korvanta
