#pragma once
// The cost of one sold line, shared by the profit, overview and dashboard
// reports so their profit figures agree.

#include <QHash>
#include <QList>
#include <QString>

namespace korvanta {

struct CartLine;
struct Product;
struct Sale;

// Sale::retailTotal() with `services` (its shopServiceTotal()) worked out
// once by the caller.
double retailTotalOf(const Sale& sale, double services);

// Product id -> current catalog cost (baht).
using ProductCosts = QHash<QString, double>;

// Built on a worker from a catalog snapshot.
ProductCosts productCostsOf(const QList<Product>& products);

// Counter services cost 0; then the cost recorded on the line, then the
// catalog's, then the shop's estimate (clamped to 0..100 %) of the price the
// cost is based on. The quantity keeps its sign (credit notes).
double resolveLineCost(const ProductCosts& costOf, const CartLine& line, double approxCostPercent);

// The same cost, and whether it fell back to the shop's estimate.
struct LineCostDetail {
    double cost = 0;
    bool estimated = false;
};
LineCostDetail resolveLineCostDetail(const ProductCosts& costOf, const CartLine& line,
                                     double approxCostPercent);

}  // namespace korvanta
