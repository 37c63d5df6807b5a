#include "app/services/reports/sales_profit.h"

#include <algorithm>
#include <cmath>

namespace korvanta {

std::optional<double> SalesProfitFigures::marginPercent() const {
    if (!(revenue > 0)) return std::nullopt;
    return profit() / revenue * 100;
}

bool profitSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query) {
    if (sale.status == SaleStatus::voided) return false;
    if (!period.contains(sale.createdAt)) return false;
    if (query.isEmpty()) return true;
    if (sale.receiptNo.toLower().contains(query)) return true;
    if (sale.memberName && sale.memberName->toLower().contains(query)) return true;
    if (sale.memberPhone && sale.memberPhone->contains(query)) return true;
    return std::any_of(sale.lines.begin(), sale.lines.end(),
                       [&](const CartLine& l) { return l.name.toLower().contains(query); });
}

double countedLineCost(const Sale& sale, const CartLine& line, const ProductCosts& costOf,
                       double approxCostPercent) {
    if (line.isShopService() || !sale.reversesCost(line)) return 0;
    return resolveLineCost(costOf, line, approxCostPercent);
}

SalesProfitFigures salesProfitFigures(QList<Sale> sales, const ReportPeriod& period,
                                      const QString& search, const ProductCosts& costOf,
                                      double approxCostPercent) {
    std::stable_sort(sales.begin(), sales.end(),
                     [](const Sale& a, const Sale& b) { return a.createdAt > b.createdAt; });
    const QString q = search.trimmed().toLower();
    SalesProfitFigures f;
    for (Sale& sale : sales) {
        if (!profitSaleMatches(sale, period, q)) continue;
        f.serviceTotal += sale.shopServiceTotal();
        const bool hasService = sale.hasShopService();
        if (std::abs(sale.retailTotal()) > 1e-9) {
            SalePnL pnl;
            for (const CartLine& line : sale.lines) {
                pnl.cost += countedLineCost(sale, line, costOf, approxCostPercent);
            }
            f.revenue += sale.retailTotal();
            f.cost += pnl.cost;
            if (hasService) f.serviceSales.append(sale);
            pnl.sale = std::move(sale);
            f.receipts.append(std::move(pnl));
        } else if (hasService) {
            f.serviceSales.append(std::move(sale));
        }
    }
    return f;
}

}  // namespace korvanta
