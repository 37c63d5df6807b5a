#include "app/services/reports/sales_tax_report.h"

#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/domain/models/shop_settings.h"

namespace korvanta {

double taxLineAmount(const CartLine& line) { return line.unitPrice * line.qty - line.discount; }

TaxLineSplit taxLineSplit(const QList<CartLine>& lines) {
    TaxLineSplit split;
    for (const CartLine& l : lines) {
        if (l.vatExempt) {
            ++split.exemptCount;
            split.exemptSum += taxLineAmount(l);
        } else {
            ++split.vatCount;
            split.vatSum += taxLineAmount(l);
        }
    }
    return split;
}

namespace {

bool matchesQuery(const Sale& s, const QString& q) {
    auto lower = [&q](const QString& text) { return text.toLower().contains(q); };
    auto lowerOpt = [&lower](const std::optional<QString>& text) { return text && lower(*text); };
    // Tax ids and phone numbers are digits: compared as stored.
    auto stored = [&q](const std::optional<QString>& text) { return text && text->contains(q); };
    if (lower(s.receiptNo)) return true;
    if (s.returnInfo && (lower(s.returnInfo->sourceReceiptNo) || lower(s.returnInfo->reason)))
        return true;
    if (lowerOpt(s.buyerName) || stored(s.buyerTaxId) || lowerOpt(s.memberName) ||
        stored(s.memberPhone))
        return true;
    return std::any_of(s.lines.begin(), s.lines.end(),
                       [&lower](const CartLine& l) { return lower(l.name); });
}

SalesTaxTotals totalsOf(const SalesAdjustmentSummary& s) {
    SalesTaxTotals t;
    t.grossTaxTotalCents = s.grossTaxTotalCents();
    t.grossVatCents = s.grossVatCents();
    t.creditNetCents = s.creditNetCents();
    t.creditVatCents = s.creditVatCents();
    t.creditTotalCents = t.creditNetCents + t.creditVatCents;
    t.netTaxTotalCents = t.grossTaxTotalCents - t.creditNetCents - t.creditVatCents;
    t.netVatCents = t.grossVatCents - t.creditVatCents;
    t.netBeforeVatCents = t.netTaxTotalCents - t.netVatCents;
    t.cancelledTaxCents = s.cancelledTaxCents();
    t.cancelledVatCents = s.cancelledVatCents();
    t.salesCount = s.sales().size();
    t.creditCount = s.credits().size();
    t.cancelledCount = s.cancelled().size();
    return t;
}

}  // namespace

bool taxSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query) {
    if (sale.status == SaleStatus::voided) return false;
    if (!period.contains(sale.createdAt)) return false;
    return query.isEmpty() || matchesQuery(sale, query);
}

SalesTaxFigures salesTaxFigures(QList<Sale> periodSales, const QList<Sale>& allSales,
                                const ReportPeriod& period, const QString& search,
                                const QString& storeId) {
    std::stable_sort(periodSales.begin(), periodSales.end(),
                     [](const Sale& a, const Sale& b) { return a.createdAt > b.createdAt; });
    const QString q = search.trimmed().toLower();
    SalesTaxFigures f;
    f.receipts.reserve(periodSales.size());
    for (const Sale& sale : periodSales) {
        if (!taxSaleMatches(sale, period, q)) continue;
        Sale tax = sale.forTaxFiling();
        f.excluded += sale.total - tax.total;
        if (!(std::fabs(tax.total) > 1e-9)) continue;
        f.lineCount += tax.lines.size();
        const TaxLineSplit split = taxLineSplit(tax.lines);
        f.split.vatCount += split.vatCount;
        f.split.vatSum += split.vatSum;
        f.split.exemptCount += split.exemptCount;
        f.split.exemptSum += split.exemptSum;
        f.receipts.append(std::move(tax));
    }

    // Voided bills of any date first: one sold before the period but
    // cancelled inside it counts as cancelled in the period.
    QList<Sale> basis;
    basis.reserve(periodSales.size() + allSales.size() / 16);
    for (const Sale& s : allSales)
        if (s.status == SaleStatus::voided) basis.append(s);
    basis.append(periodSales);
    f.summary = SalesAdjustmentSummary::fromSales(basis, period, search, storeId);
    f.totals = totalsOf(f.summary);
    f.hasDocuments = !f.summary.cancelled().isEmpty() || !f.summary.credits().isEmpty();
    return f;
}

QString vatModeText(const ShopSettings& settings) {
    if (!settings.vatEnabled) return QStringLiteral("ปิด VAT ในตั้งค่าร้าน");
    // Through the two-decimal text, so 0.075 reads 7.50 and rounds up.
    const double percent = QString::number(settings.vatRate * 100, 'f', 2).toDouble();
    const QString r =
        std::isfinite(percent) ? QString::number(std::llround(percent)) : QStringLiteral("0");
    return (settings.pricesIncludeVat ? QStringLiteral("ราคารวม VAT ")
                                      : QStringLiteral("ราคาแยก VAT ")) +
           r + u'%';
}

QString taxExcludedLine(const QString& modeText, double excluded) {
    QString line = modeText + QStringLiteral(" · ไม่รวมยอดโอน/เติม/บิลและค่าบริการที่ไม่คิด VAT");
    // In whole satang: a float remainder of the subtraction is no amount.
    if (SalesAdjustmentSummary::cents(excluded) > 0)
        line += u' ' + formatAdminMoney(excluded) + QStringLiteral(" บาท");
    return line;
}

QString salesTaxFileName(const QString& kind, const ReportPeriod& period,
                         const QDateTime& localNow) {
    return QStringLiteral("sales-tax-%1-%2-%3.csv")
        .arg(kind, period.fileLabel(), localNow.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

}  // namespace korvanta
