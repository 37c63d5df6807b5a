/*
 * Prices the cost of sold lines from the best source at hand and splits goods from services in a
 * sale's total. Callers build the catalog map once with productCostsOf() and pass it in for each
 * line.
 */
#include "app/services/reports/line_cost.h"

#include <algorithm>

#include "app/domain/models/cart_line.h"
#include "app/domain/models/money.h"
#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"

namespace korvanta {

ProductCosts productCostsOf(const QList<Product>& products) {
    ProductCosts costs;
    costs.reserve(products.size());
    for (const Product& p : products) {
        // A product without a positive cost gets no entry, so its lines fall through to the
        // estimate.
        if (p.cost > 0) costs.insert(p.id, p.cost);
    }
    return costs;
}

LineCostDetail resolveLineCostDetail(const ProductCosts& costOf, const CartLine& line,
                                     double approxCostPercent) {
    if (line.isShopService()) return {};
    if (line.unitCost > 0) return {money::times(line.unitCost, line.qty), false};
    const auto it = costOf.constFind(line.productId);
    if (it != costOf.constEnd() && it.value() > 0)
        return {money::times(it.value(), line.qty), false};
    const double pct = std::clamp(approxCostPercent, 0.0, 100.0);
    const double base = line.costBasisUnitPrice.value_or(line.unitPrice);
    // At price 200, quantity 2 and 60 percent, the factor is 1.2 and the cost 240.
    return {money::times(base, line.qty * pct / 100.0), true};
}

double retailTotalOf(const Sale& sale, double services) {
    // Without services the total passes unchanged, even below zero; otherwise it stops at 0.
    return services <= 0 ? sale.total : std::max(0.0, sale.total - services);
}

double resolveLineCost(const ProductCosts& costOf, const CartLine& line, double approxCostPercent) {
    return resolveLineCostDetail(costOf, line, approxCostPercent).cost;
}

}  // namespace korvanta
