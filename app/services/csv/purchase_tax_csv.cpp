/*
 * Writes purchase-tax entries as CSV text: a header, then one record per entry, each after a line
 * feed, with no line feed at the end. Cells pass through the shared escaping, and amounts through
 * the shared number form.
 */
#include "app/services/csv/purchase_tax_csv.h"

#include <QDate>

#include "app/core/report_period.h"
#include "app/domain/models/shop_books.h"
#include "app/services/csv/csv_cells.h"

namespace korvanta {

// The order must match the cell list in exportEntries, as nothing but position links a title to
// its value.
const QStringList& PurchaseTaxCsv::headers() {
    static const QStringList h{QStringLiteral("วันที่"),         QStringLiteral("เลขที่ใบกำกับ"),
                               QStringLiteral("ชื่อผู้ขาย"),      QStringLiteral("เลขประจำตัวผู้เสียภาษี"),
                               QStringLiteral("สาขา"),        QStringLiteral("รายละเอียด"),
                               QStringLiteral("มูลค่าก่อน VAT"), QStringLiteral("ภาษีซื้อ VAT"),
                               QStringLiteral("มูลค่าไม่มี VAT"), QStringLiteral("รวมทั้งสิ้น"),
                               QStringLiteral("ใบลดหนี้"),      QStringLiteral("หมายเหตุ")};
    return h;
}

QString PurchaseTaxCsv::_escape(const QString& field) { return csv_cells::escapeField(field); }

QString PurchaseTaxCsv::encodeRow(const QStringList& fields) {
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += _escape(fields[i]);
    }
    return out;
}

QString PurchaseTaxCsv::exportEntries(const QList<PurchaseTaxEntry>& entries) {
    QString out = encodeRow(headers());
    for (const PurchaseTaxEntry& e : entries) {
        const auto f = e.invoiceDate.fields();
        out += QLatin1Char('\n');
        // The total is added up from the unrounded amounts and rounded once. Three amounts of
        // 1.004 each print as 1.00 but total 3.012, printed as 3.01. Amounts of a credit note keep
        // their stored sign; the column before the note marks them.
        out += encodeRow({ReportPeriod::dateLabel(QDate(f.year, f.month, f.day)), e.invoiceNo,
                          e.supplierName, e.supplierTaxId, e.branchCode, e.description,
                          csv_cells::amountText(e.amountExVat), csv_cells::amountText(e.vatAmount),
                          csv_cells::amountText(e.amountNonVat),
                          csv_cells::amountText(e.amountExVat + e.vatAmount + e.amountNonVat),
                          e.isCreditNote ? QStringLiteral("ใช่") : QStringLiteral("ไม่"), e.note});
    }
    return out;
}

}  // namespace korvanta
