/*
 * Turns a voided sale into a PDF of two parts, an original and a copy with the same body under
 * differently labelled headers and footers. build refuses the wrong kind of sale first, then loads
 * the fonts, adds both parts to one document and returns its bytes. The figures are taken from the
 * sale; printing changes neither stock nor money. Amounts and dates go through the credit note's
 * formatters, so both papers write them alike.
 */
#include "app/services/print/cancellation_pdf.h"

#include <cmath>

#include "app/domain/models/sale.h"
#include "app/services/print/credit_note_pdf.h"
#include "app/services/print/pdf/pdf_layout.h"
#include "platform/errors/errors.h"

namespace korvanta {

using namespace pdf;

namespace {

// Baht are rounded to whole satang before formatting: 0.29 * 100 is 28.999999999999996 in a
// double, and cutting it off would print 0.28.
QString satangText(double baht) { return CreditNotePdf::amount(qint64(std::llround(baht * 100))); }

// The plain decimal text of a number: 2 → "2.0", 1.5 → "1.5".
QString plainNumber(double v) {
    QString t = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // Text with an exponent, and nan or inf, is left alone, since ".0" after it would not read as
    // a number.
    if (!t.contains(u'.') && !t.contains(u'e') && !t.contains(u'n') && !t.contains(u'i'))
        t += QStringLiteral(".0");
    return t;
}

QList<BlockPtr> body(const Sale& sale, const QString& shopName) {
    QList<BlockPtr> out{
        text(shopName, Style{16, true}),
        text(QStringLiteral("วันที่ขาย ") + CreditNotePdf::date(sale.createdAt)),
        text(QStringLiteral("วันที่ยกเลิก ") +
             (sale.cancelledAt() ? CreditNotePdf::date(*sale.cancelledAt()) : QStringLiteral("-"))),
        text(QStringLiteral("เหตุผล: ") + sale.cancelReason().value_or(QStringLiteral("-"))),
    };
    // A missing and an empty member name both drop the row, so the dereference below runs on a
    // present value alone.
    if (!sale.memberName.value_or(QString()).isEmpty())
        out.append(text(QStringLiteral("ลูกค้า: ") + *sale.memberName));
    out.append(space(14));
    QList<QList<BlockPtr>> rows;
    for (const CartLine& l : sale.lines)
        rows.append({text(l.name), text(plainNumber(l.qty) + u' ' + l.unit),
                     text(satangText(l.netAmount()))});
    const Style head{10, true};
    out.append(table(TableSpec{{{0, 5}, {0, 2}, {0, 2}}, 1, 5, Qt::transparent},
                     {text(QStringLiteral("สินค้าที่ถูกยกเลิก"), head, Qt::AlignHCenter),
                      text(QStringLiteral("จำนวน"), head, Qt::AlignHCenter),
                      text(QStringLiteral("มูลค่าเดิม"), head, Qt::AlignHCenter)},
                     rows));
    out.append(space(16));
    out.append(
        text(QStringLiteral("ส่วนลดเดิม ") + satangText(sale.discount) + QStringLiteral(" บาท")));
    out.append(
        text(QStringLiteral("VAT เดิม ") + satangText(sale.vatAmount) + QStringLiteral(" บาท")));
    out.append(text(QStringLiteral("ยอดยกเลิก ") + satangText(sale.total) + QStringLiteral(" บาท"),
                    Style{18, true}));
    out.append(space(16));
    out.append(text(QStringLiteral("เอกสารอ้างอิงการยกเลิก ไม่ใช่ใบเสร็จรับเงินหรือใบลดหนี้ภาษี")));
    out.append(text(QStringLiteral("การพิมพ์เอกสารนี้ไม่ทำรายการคืนเงินหรือปรับสต็อกซ้ำ")));
    out.append(space(28));
    out.append(
        text(QStringLiteral("ผู้อนุมัติ ................................       ผู้รับเอกสาร "
                            "................................")));
    return out;
}

}  // namespace

FontFiles CancellationPdf::defaultFonts() {
    FontFiles f;
    f.latinBold.clear();
    return f;
}

QCoro::Task<QByteArray> CancellationPdf::build(Sale sale, QString shopName, FontFiles fontFiles) {
    // Both conditions must hold, so a voided sale with return data is refused too. The throw
    // happens inside the coroutine, so the caller meets it when awaiting the task.
    if (sale.status != SaleStatus::voided || sale.returnInfo)
        throw platform::StateError(QStringLiteral("รายการนี้ไม่ใช่บิลที่ยกเลิก"));
    const Fonts fonts = Fonts::load(fontFiles);
    Document doc(fonts);
    for (const QString& copy : {QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")}) {
        // copy is held by value because the list it comes from ends with the loop, before finish()
        // runs; sale is a coroutine parameter and lives until the task is done.
        const PageBlock header = [&sale, copy](const PageInfo&) {
            return column(
                {text(QStringLiteral("ใบยกเลิกบิล"), Style{22, true, QColor(0xC6, 0x28, 0x28)}),
                 text(copy + QStringLiteral(" · อ้างอิงบิล ") + sale.receiptNo), space(4),
                 divider(0.8), space(8)});
        };
        // Numbered across the whole note.
        const PageBlock footer = [&sale, copy](const PageInfo& p) {
            return text(sale.receiptNo + QStringLiteral(" · ") + copy + QStringLiteral(" · หน้า ") +
                            QString::number(p.pageInDocument),
                        Style{9});
        };
        doc.addPart(header, body(sale, shopName), footer);
    }
    co_return doc.finish();
}

}  // namespace korvanta
