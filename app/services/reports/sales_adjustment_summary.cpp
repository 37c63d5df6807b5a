/*
 * Splits a shop's sales into voided bills, credit notes and ordinary sales for one period and
 * search, then derives document lists, product totals, money sums and CSV texts from those groups.
 * fromSales() removes duplicates, filters and sorts into groups once; the figures only read its
 * result. Amounts are rounded to hundredths of a baht per sale and then summed as integers.
 * Ordinary sales are held as pointers, kept valid through keep_, while voids and credits are
 * copies.
 */
#include "app/services/reports/sales_adjustment_summary.h"

#include <QHash>
#include <QPair>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/domain/models/money.h"
#include "app/services/csv/csv_cells.h"
#include "app/services/reports/line_cost.h"

namespace korvanta {

namespace {

const QString kVoidKind = QStringLiteral("ยกเลิกทั้งบิล");
const QString kCreditKind = QStringLiteral("ใบลดหนี้ / คืนสินค้า");

// A voided credit note passes this test too, so fromSales() asks for the void first.
bool isCredit(const Sale& s) { return s.returnInfo != nullptr; }

// Expects q trimmed and lower-cased already, since only the sale's texts are lowered here. A
// credit note is found by its own number or by that of the bill it returns.
bool matches(const Sale& s, const QString& q) {
    auto has = [&q](const QString& text) { return text.toLower().contains(q); };
    auto hasOpt = [&has](const std::optional<QString>& text) { return text && has(*text); };
    if (has(s.receiptNo)) return true;
    if (s.returnInfo && has(s.returnInfo->sourceReceiptNo)) return true;
    if (has(SalesAdjustmentSummary::reasonOf(s))) return true;
    if (hasOpt(s.memberName) || hasOpt(s.memberPhone) || hasOpt(s.buyerName()) ||
        hasOpt(s.buyerTaxId()))
        return true;
    return std::any_of(s.lines.begin(), s.lines.end(),
                       [&has](const CartLine& l) { return has(l.name); });
}

// The tax-filing total and VAT without copying a sale that has no counter
// services (nearly every bill).
struct TaxFigures {
    double total;
    double vat;
};
// Figures are in baht and not yet rounded; callers pass them through cents(). Only a sale with a
// shop service pays for the forTaxFiling() copy.
TaxFigures taxFigures(const Sale& s) {
    if (!s.hasShopService()) return {s.total, s.vatAmount};
    const Sale tax = s.forTaxFiling();
    return {tax.total, tax.vatAmount};
}

// Two overloads, as voids and credits are held by value and ordinary sales by pointer. perSale
// gives whole cents, so the sum gathers no floating-point error.
template <typename F>
qint64 sumOver(const QList<Sale>& list, F perSale) {
    qint64 sum = 0;
    for (const Sale& s : list) sum += perSale(s);
    return sum;
}

template <typename F>
qint64 sumOver(const QList<const Sale*>& list, F perSale) {
    qint64 sum = 0;
    for (const Sale* s : list) sum += perSale(*s);
    return sum;
}

QString eventText(const Sale& s) {
    return reportShopTime(SalesAdjustmentSummary::eventAt(s))
        .toQDateTime()
        .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

}  // namespace

// Halves go away from zero: 0.125 baht is 12.5 and gives 13, -0.125 gives -13. The finite test
// follows the multiplication, so a product that overflows to infinity also counts as 0.
qint64 SalesAdjustmentSummary::cents(double baht) {
    const double v = baht * 100.0;
    if (!std::isfinite(v)) return 0;
    return qint64(std::round(v));  // std::round takes halves away from zero
}

QString SalesAdjustmentSummary::amount(qint64 c) {
    // Negated as unsigned, because the smallest qint64 has no positive counterpart. For c = -5 the
    // magnitude is 5, printed as "-0.05": the sign is written apart since 5 / 100 is 0 and would
    // lose it.
    const quint64 mag = c < 0 ? quint64(0) - quint64(c) : quint64(c);
    return QStringLiteral("%1%2.%3")
        .arg(c < 0 ? QStringLiteral("-") : QString())
        .arg(mag / 100)
        .arg(int(mag % 100), 2, 10, QLatin1Char('0'));
}

// Drops the sign, so a negative quantity on a credit line reads as a plain count. Trailing zeros
// go first and then a bare point: 1.5 passes through "1.500000" to "1.5", and 10 through "10." to
// "10", its own zero shielded by the point.
QString SalesAdjustmentSummary::quantityText(double qty) {
    if (!std::isfinite(qty)) return QStringLiteral("0");
    QString text = QString::number(std::fabs(qty), 'f', 6);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return groupThousands(text);
}

// Starts with U+FEFF, by which spreadsheet programs recognise UTF-8. Every cell is quoted, so
// commas and line breaks stay inside it, and an inner quote is doubled: 2" pipe becomes "2""
// pipe". Formula guarding is left to the caller.
QString SalesAdjustmentSummary::csv(const QList<QStringList>& rows) {
    QString out(QChar(0xFEFF));
    const QString quote = QStringLiteral("\"");
    const QString doubled = QStringLiteral("\"\"");
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0) out += QLatin1Char(',');
            out += quote + QString(row[i]).replace(quote, doubled) + quote;
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

// Dates a void by its cancellation: a March bill voided in April belongs to April's documents. A
// void without that time falls back to its creation.
platform::DateTime SalesAdjustmentSummary::eventAt(const Sale& sale) {
    if (isVoided(sale) && sale.cancelledAt()) return *sale.cancelledAt();
    return sale.createdAt;
}

// The return's reason wins; an empty one falls through to the cancel reason, and with neither the
// text is empty.
QString SalesAdjustmentSummary::reasonOf(const Sale& sale) {
    if (sale.returnInfo && !sale.returnInfo->reason.isEmpty()) return sale.returnInfo->reason;
    return sale.cancelReason().value_or(QString());
}

// A document without a source number, such as a plain voided bill, refers to itself.
QString SalesAdjustmentSummary::sourceReceiptOf(const Sale& sale) {
    if (sale.returnInfo && !sale.returnInfo->sourceReceiptNo.isEmpty())
        return sale.returnInfo->sourceReceiptNo;
    return sale.receiptNo;
}

QStringList SalesAdjustmentSummary::lineTexts(const Sale& sale) {
    QStringList out;
    out.reserve(sale.lines.size());
    for (const CartLine& l : sale.lines)
        out.append(l.name + QStringLiteral(" × ") + quantityText(l.qty) + QLatin1Char(' ') +
                   l.unit);
    return out;
}

SalesAdjustmentSummary SalesAdjustmentSummary::fromSales(const SaleList& sales,
                                                         const ReportPeriod& period,
                                                         const QString& query,
                                                         const QString& storeId) {
    // Shared, not copied: the summary points into it.
    auto held = std::make_shared<const SaleList>(sales);
    QList<const Sale*> refs;
    refs.reserve(held->size());
    for (const Sale& s : *held) refs.append(&s);
    // Passing `held` on as `keep` ties the list to the summary; the pointers in refs would dangle
    // without it.
    return fromSales(refs, period, query, storeId, std::move(held));
}

// `keep` must own what the pointers refer to, or the caller must see that the sales outlive the
// summary.
SalesAdjustmentSummary SalesAdjustmentSummary::fromSales(const QList<const Sale*>& sales,
                                                         const ReportPeriod& period,
                                                         const QString& query,
                                                         const QString& storeId,
                                                         std::shared_ptr<const void> keep) {
    QList<const Sale*> kept;
    QHash<QString, qsizetype> at;
    kept.reserve(sales.size());
    at.reserve(sales.size());
    for (const Sale* sp : sales) {
        const Sale& s = *sp;
        // Tested before the id lookup, so another shop's sale cannot replace one of this shop with
        // the same id.
        if (s.storeId != storeId) continue;
        auto it = at.constFind(s.id);
        if (it == at.constEnd()) {
            at.insert(s.id, kept.size());
            kept.append(&s);
            continue;
        }
        // A later copy takes the earlier one's place in the list, except an active copy after a
        // void. The copies active, void, active thus end as the void.
        const Sale*& slot = kept[*it];
        // A void is final: an older active copy never takes it back.
        if (isVoided(*slot) && !isVoided(s)) continue;
        slot = &s;
    }
    const QString q = query.trimmed().toLower();
    // The period's shop days as instants: the same test as contains(), without
    // reading calendar fields for each of a year's sales.
    const ReportPeriod::InstantRange range = period.instantRange();
    auto inPeriod = [&range](const platform::DateTime& t) { return range.holds(t); };
    SalesAdjustmentSummary out;
    out.keep_ = std::move(keep);
    // Nearly every kept sale is an ordinary one: one allocation, not a regrowth.
    out.sales_.reserve(kept.size());
    // Filters run only after duplicates are settled. Otherwise an old active copy dated inside the
    // period could count as a sale although its void is dated outside it.
    for (const Sale* s : kept) {
        if (!q.isEmpty() && !matches(*s, q)) continue;
        if (!inPeriod(eventAt(*s))) continue;
        if (isVoided(*s))
            out.cancelled_.append(*s);
        else if (isCredit(*s))
            out.credits_.append(*s);
        else
            out.sales_.append(s);
    }
    return out;
}

// Newest event first. The sort is stable, so at equal times voids stay ahead of credits.
QList<Sale> SalesAdjustmentSummary::documents() const {
    QList<Sale> docs = cancelled_ + credits_;
    std::stable_sort(docs.begin(), docs.end(), [](const Sale& a, const Sale& b) {
        return eventAt(a).micros() > eventAt(b).micros();
    });
    return docs;
}

// One row per product and unit, so a product sold by the piece and by the box gets two. Rows
// follow first appearance in documents(), which makes the name the one on the newest document.
QList<AdjustmentProductTotal> SalesAdjustmentSummary::products() const {
    QList<AdjustmentProductTotal> rows;
    QHash<QPair<QString, QString>, qsizetype> at;
    const QLatin1StringView service(kShopServicePrefix);
    for (const Sale& s : documents()) {
        const bool voided = isVoided(s);
        for (const CartLine& l : s.lines) {
            if (l.productId.startsWith(service)) continue;
            const QPair<QString, QString> key(l.productId, l.unit);
            auto it = at.constFind(key);
            // An index rather than a pointer, since appending a row may move the others; the
            // reference below is taken after the append.
            qsizetype i;
            if (it == at.constEnd()) {
                i = rows.size();
                at.insert(key, i);
                AdjustmentProductTotal row;
                row.productId = l.productId;
                row.name = l.name;
                row.unit = l.unit;
                rows.append(row);
            } else {
                i = *it;
            }
            AdjustmentProductTotal& row = rows[i];
            // A void adds quantity only, a credit quantity and money. With absolute values a
            // credit line of -1 adds 1 to returnedQty.
            if (voided) {
                row.cancelledQty += std::fabs(l.qty);
            } else {
                row.returnedQty += std::fabs(l.qty);
                row.returnedCents += std::abs(l.netSatang());
            }
        }
    }
    return rows;
}

qint64 SalesAdjustmentSummary::grossTaxTotalCents() const {
    return sumOver(sales_, [](const Sale& s) { return cents(taxFigures(s).total); });
}
qint64 SalesAdjustmentSummary::grossVatCents() const {
    return sumOver(sales_, [](const Sale& s) { return cents(taxFigures(s).vat); });
}
qint64 SalesAdjustmentSummary::cancelledCents() const {
    return sumOver(cancelled_, [](const Sale& s) { return cents(s.total); });
}
// Differs from cancelledCents() only through bills with shop services, whose tax-filing total is
// used here.
qint64 SalesAdjustmentSummary::cancelledTaxCents() const {
    return sumOver(cancelled_, [](const Sale& s) { return cents(taxFigures(s).total); });
}
qint64 SalesAdjustmentSummary::cancelledVatCents() const {
    return sumOver(cancelled_, [](const Sale& s) { return cents(taxFigures(s).vat); });
}
// Made positive per credit, so taxSummaryCsv() subtracts it whatever sign the credit is stored
// with.
qint64 SalesAdjustmentSummary::creditVatCents() const {
    return sumOver(credits_, [](const Sale& s) { return cents(std::fabs(taxFigures(s).vat)); });
}
// Total and VAT are rounded apart and then subtracted, so adding creditVatCents() gives back the
// rounded totals exactly. A credit of -107.00 with -7.00 VAT gives 10700 - 700 = 10000.
qint64 SalesAdjustmentSummary::creditNetCents() const {
    return sumOver(credits_, [](const Sale& s) {
        const TaxFigures tax = taxFigures(s);
        return cents(std::fabs(tax.total)) - cents(std::fabs(tax.vat));
    });
}
qint64 SalesAdjustmentSummary::refundedCents() const {
    return sumOver(credits_, [](const Sale& s) { return cents(std::fabs(s.total)); });
}
// Counts lines, not pieces: one line of three pieces adds 1.
qint64 SalesAdjustmentSummary::returnedLineCount() const {
    return sumOver(credits_, [](const Sale& s) { return qint64(s.lines.size()); });
}

// Meant for voids and credits, as whatever is not voided is labelled a credit. Uses the bill's own
// total and VAT, not the tax-filing ones, and shows them without sign. Texts from the sale go
// through guardFormula() here because csv() only quotes.
QString SalesAdjustmentSummary::documentsCsv(const QList<Sale>& documents) {
    using csv_cells::guardFormula;
    QList<QStringList> rows;
    rows.reserve(documents.size() + 1);
    rows.append({QStringLiteral("ประเภท"), QStringLiteral("วันที่ทำรายการ"),
                 QStringLiteral("เลขเอกสาร"), QStringLiteral("บิลอ้างอิง"), QStringLiteral("เหตุผล"),
                 QStringLiteral("มูลค่าก่อน VAT"), QStringLiteral("VAT"), QStringLiteral("ยอดรวม"),
                 QStringLiteral("จำนวนรายการ"), QStringLiteral("รายการสินค้า / บริการ")});
    for (const Sale& s : documents) {
        const qint64 total = cents(std::fabs(s.total));
        const qint64 vat = cents(std::fabs(s.vatAmount));
        rows.append({isVoided(s) ? kVoidKind : kCreditKind, eventText(s), guardFormula(s.receiptNo),
                     guardFormula(sourceReceiptOf(s)), guardFormula(reasonOf(s)),
                     amount(total - vat), amount(vat), amount(total),
                     QString::number(s.lines.size()),
                     guardFormula(lineTexts(s).join(QStringLiteral(" · ")))});
    }
    return csv(rows);
}

// With sales of 1070.00 including 70.00 VAT and one credit of 107.00 including 7.00, netTotal is
// 107000 - 10000 - 700 = 96300 and netVat 7000 - 700 = 6300, leaving 900.00 before VAT. Voided
// bills are not in gross, so their two rows are shown but not subtracted.
QString SalesAdjustmentSummary::taxSummaryCsv() const {
    const qint64 gross = grossTaxTotalCents();
    const qint64 grossVat = grossVatCents();
    const qint64 creditNet = creditNetCents();
    const qint64 creditVat = creditVatCents();
    const qint64 netTotal = gross - creditNet - creditVat;
    const qint64 netVat = grossVat - creditVat;
    const QList<QPair<QString, qint64>> figures = {
        {QStringLiteral("ยอดขายก่อนลดหนี้ (ไม่รวมบิลยกเลิก)"), gross},
        {QStringLiteral("VAT จากยอดขายก่อนลดหนี้"), grossVat},
        {QStringLiteral("มูลค่าลดหนี้ก่อน VAT"), creditNet},
        {QStringLiteral("VAT ที่ลดจากใบลดหนี้"), creditVat},
        {QStringLiteral("ยอดลดหนี้รวม VAT"), creditNet + creditVat},
        {QStringLiteral("ยอดขายสุทธิหลังลดหนี้"), netTotal},
        {QStringLiteral("มูลค่าสุทธิก่อน VAT"), netTotal - netVat},
        {QStringLiteral("VAT สุทธิหลังลดหนี้"), netVat},
        {QStringLiteral("บิลยกเลิก (อ้างอิง ไม่หักซ้ำ)"), cancelledTaxCents()},
        {QStringLiteral("VAT บิลยกเลิก (อ้างอิง ไม่หักซ้ำ)"), cancelledVatCents()},
    };
    QList<QStringList> rows;
    rows.append({QStringLiteral("รายการสรุป"), QStringLiteral("จำนวนเงิน"), QStringLiteral("หน่วย")});
    for (const auto& [label, value] : figures)
        rows.append({label, amount(value), QStringLiteral("บาท")});
    return csv(rows);
}

}  // namespace korvanta
