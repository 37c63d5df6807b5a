/*
 * Writes sales as CSV in two layouts, one record per sold line or one per receipt, either as a
 * whole text or as UTF-8 pieces handed to a callback. Both ways share the same two append
 * functions, so the records are the same however they are delivered. These functions first turn a
 * sale into its forTaxFiling form and take the cells from that. The output starts with a
 * byte-order mark followed by the header, and a record brings its own leading line feed, so the
 * header has to be in the text first.
 */
#include "app/services/csv/sales_csv.h"

#include <QByteArray>
#include <QDate>
#include <QStringEncoder>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/services/csv/csv_cells.h"

namespace korvanta {

namespace {

struct Stamp {
    QString date;
    QString time;
};

// Shop time, whatever zone the record was stored in or the device runs in:
// the tax file's dates are the report table's.
Stamp stampOf(const platform::DateTime& at) {
    const auto f = reportShopTime(at).fields();
    return {ReportPeriod::dateLabel(QDate(f.year, f.month, f.day)),
            QStringLiteral("%1:%2")
                .arg(f.hour, 2, 10, QLatin1Char('0'))
                .arg(f.minute, 2, 10, QLatin1Char('0'))};
}

// Card and custom payments show their own label unless it is blank; cash, PromptPay and split
// payments have a fixed text, even if a label is stored.
QString paymentLabel(const PaymentSplit& p) {
    const QString own = p.label.value_or(QString());
    switch (p.method) {
        case PaymentMethod::cash:
            return QStringLiteral("เงินสด");
        case PaymentMethod::promptPay:
            return QStringLiteral("พร้อมเพย์");
        case PaymentMethod::card:
            return own.trimmed().isEmpty() ? QStringLiteral("บัตร / EDC") : own;
        case PaymentMethod::custom:
            return own.trimmed().isEmpty() ? QStringLiteral("อื่น ๆ") : own;
        case PaymentMethod::split:
            return QStringLiteral("ผสม");
    }
    // Reached only for a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new method is not handled.
    return own;
}

void appendRecord(QString& out, const QStringList& fields) {
    out += QLatin1Char('\n');
    out += SalesCsv::encodeRow(fields);
}

}  // namespace

// The order must match the cells in appendLineRecords; receiptHeaders is tied to
// appendReceiptRecord in the same way.
const QStringList& SalesCsv::lineHeaders() {
    static const QStringList h{QStringLiteral("วันที่"),          QStringLiteral("เวลา"),
                               QStringLiteral("เลขที่ใบเสร็จ"),   QStringLiteral("สินค้า"),
                               QStringLiteral("จำนวน"),        QStringLiteral("หน่วย"),
                               QStringLiteral("ราคาต่อหน่วย"),   QStringLiteral("ส่วนลดรายการ"),
                               QStringLiteral("ยอดรายการ"),    QStringLiteral("มีVAT"),
                               QStringLiteral("ยอดสุทธิใบเสร็จ"), QStringLiteral("ภาษีขายVATใบเสร็จ"),
                               QStringLiteral("พนักงาน"),       QStringLiteral("สถานะ")};
    return h;
}

const QStringList& SalesCsv::receiptHeaders() {
    static const QStringList h{
        QStringLiteral("วันที่"),       QStringLiteral("เวลา"),        QStringLiteral("เลขที่ใบเสร็จ"),
        QStringLiteral("พนักงาน"),    QStringLiteral("จำนวนรายการ"), QStringLiteral("ยอดก่อนส่วนลด"),
        QStringLiteral("ส่วนลด"),     QStringLiteral("ภาษีขาย VAT"),  QStringLiteral("ยอดสุทธิ"),
        QStringLiteral("ชำระเงิน"),   QStringLiteral("สมาชิก"),       QStringLiteral("เบอร์สมาชิก"),
        QStringLiteral("ผู้ขอใบกำกับ"), QStringLiteral("เลขผู้เสียภาษี"),  QStringLiteral("สถานะ")};
    return h;
}

QString SalesCsv::_escape(const QString& field) { return csv_cells::escapeField(field); }

QString SalesCsv::encodeRow(const QStringList& fields) {
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += _escape(fields[i]);
    }
    return out;
}

QString SalesCsv::_num(double value) { return csv_cells::amountText(value); }

// All payments share one cell: 100 in cash and 50.5 by PromptPay give "เงินสด 100 | พร้อมเพย์
// 50.50".
QString SalesCsv::_payments(const Sale& sale) {
    QStringList parts;
    for (const PaymentSplit& p : sale.payments)
        parts << paymentLabel(p) + QLatin1Char(' ') + _num(p.amount);
    return parts.join(QStringLiteral(" | "));
}

// Voided is tested first, so a voided sale that also has return data shows as cancelled.
QString SalesCsv::_status(const Sale& sale) {
    if (sale.status == SaleStatus::voided) return QStringLiteral("ยกเลิก");
    if (!sale.returnInfo) return QStringLiteral("ปกติ");
    return QStringLiteral("ใบลดหนี้ / คืนเงิน");
}

QString SalesCsv::_withBom(const QString& text) { return QChar(0xFEFF) + text; }

namespace {

// Returns the number of records added. Receipt total and VAT are repeated on each line, so summing
// those columns counts a receipt once per line: two lines of a 107 receipt add up to 214.
qsizetype appendLineRecords(QString& out, const Sale& original) {
    const Sale sale = original.forTaxFiling();
    if (sale.lines.isEmpty()) return 0;
    const Stamp at = stampOf(sale.createdAt);
    const QString total = SalesCsv::_num(sale.total);
    const QString vat = SalesCsv::_num(sale.vatAmount);
    const QString status = SalesCsv::_status(sale);
    for (const CartLine& l : sale.lines)
        appendRecord(out, {at.date, at.time, sale.receiptNo, l.name, SalesCsv::_num(l.qty), l.unit,
                           SalesCsv::_num(l.unitPrice), SalesCsv::_num(l.discount),
                           SalesCsv::_num(l.netAmount()),
                           l.vatExempt ? QStringLiteral("ไม่มี") : QStringLiteral("มี"), total, vat,
                           sale.soldBy, status});
    return sale.lines.size();
}

qsizetype appendReceiptRecord(QString& out, const Sale& original) {
    const Sale sale = original.forTaxFiling();
    // A receipt without lines is still written when its total is above zero, though the line
    // layout has no record for it.
    if (sale.lines.isEmpty() && sale.total <= 0) return 0;
    const Stamp at = stampOf(sale.createdAt);
    using C = SalesCsv;
    appendRecord(out,
                 {at.date, at.time, sale.receiptNo, sale.soldBy, QString::number(sale.lines.size()),
                  C::_num(sale.subtotal), C::_num(sale.discount), C::_num(sale.vatAmount),
                  C::_num(sale.total), C::_payments(sale), sale.memberName.value_or(QString()),
                  sale.memberPhone.value_or(QString()), sale.buyerName().value_or(QString()),
                  sale.buyerTaxId().value_or(QString()), C::_status(sale)});
    return 1;
}

// The mark, the header and then the records of every sale, encoded to UTF-8
// each time about pieceRows records are made; one text and one byte room,
// both reused.
bool writePieces(const QList<Sale>& sales, const QStringList& header,
                 qsizetype (*append)(QString&, const Sale&), const SalesCsv::PutPiece& put,
                 qsizetype pieceRows) {
    QStringEncoder utf8(QStringConverter::Utf8);
    QString text = SalesCsv::encodeRow(header);
    // The mark is put into the buffer once, ahead of the first encoded text; flush empties the
    // buffer afterwards, so later pieces do not carry it.
    QByteArray bytes("\xEF\xBB\xBF");
    const auto flush = [&] {
        const qsizetype at = bytes.size();
        // requiredSpace gives an upper bound. The buffer is enlarged to that, and then cut back to
        // where the encoder really stopped.
        bytes.resize(at + utf8.requiredSpace(text.size()));
        char* end = utf8.appendToBuffer(bytes.data() + at, text);
        bytes.truncate(end - bytes.constData());
        text.truncate(0);
        // The buffer is emptied and filled again after this call, so a callback that needs the
        // bytes later must keep its own copy, not the reference.
        const bool more = put(bytes);
        bytes.truncate(0);
        return more;
    };
    qsizetype records = 0;
    for (const Sale& sale : sales) {
        // A sale's lines stay in one piece.
        records += append(text, sale);
        // Tested after a whole sale, so a piece can exceed the limit: at 256, a count of 250 plus
        // a sale of 10 lines gives a piece of 260 records.
        if (records >= pieceRows) {
            records = 0;
            // A false from the callback ends the export at once, and the remaining sales are not
            // converted.
            if (!flush()) return false;
        }
    }
    // Runs even without sales, so an empty list still delivers the mark and the header. If the
    // last sale has just filled a piece, the callback gets one more, empty piece.
    return flush();
}

}  // namespace

QString SalesCsv::exportLines(const QList<Sale>& sales) {
    // The mark goes first, so the text is never copied to put it there.
    QString out(QChar(0xFEFF));
    out.reserve(qsizetype(sales.size()) * 1200 + 256);
    out += encodeRow(lineHeaders());
    for (const Sale& sale : sales) appendLineRecords(out, sale);
    return out;
}

QByteArray SalesCsv::exportLinesUtf8(const QList<Sale>& sales) {
    // Encoded in slices so the whole text never exists twice (once in UTF-16
    // and once in UTF-8).
    QByteArray bytes;
    // The result can be ignored because this callback always returns true.
    writeLinesUtf8(
        sales,
        [&bytes](const QByteArray& piece) {
            bytes += piece;
            return true;
        },
        256);
    // Gives back the spare room left from growing piece by piece.
    bytes.squeeze();
    return bytes;
}

bool SalesCsv::writeLinesUtf8(const QList<Sale>& sales, const PutPiece& put, qsizetype pieceRows) {
    return writePieces(sales, lineHeaders(), appendLineRecords, put, pieceRows);
}

bool SalesCsv::writeReceiptsUtf8(const QList<Sale>& sales, const PutPiece& put,
                                 qsizetype pieceRows) {
    return writePieces(sales, receiptHeaders(), appendReceiptRecord, put, pieceRows);
}

QString SalesCsv::exportReceipts(const QList<Sale>& sales) {
    QString out = encodeRow(receiptHeaders());
    for (const Sale& sale : sales) appendReceiptRecord(out, sale);
    return _withBom(out);
}

}  // namespace korvanta
