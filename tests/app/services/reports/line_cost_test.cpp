/*
 * Checks which source decides the cost of a sold line: the cost recorded on the line, then the
 * catalog's, then a percentage of the price. Counter services come before all of these and cost
 * nothing. A single table drives both the plain and the detailed call, so the two cannot drift
 * apart unnoticed.
 */
#include "app/services/reports/line_cost.h"

#include <gtest/gtest.h>

#include "app/domain/models/cart_line.h"
#include "app/domain/models/product.h"

namespace korvanta {
namespace {

TEST(LineCostTest, FirstRuleThatAppliesDecides) {
    Product dear;
    dear.id = QStringLiteral("p1");
    dear.cost = 7;
    Product free;
    free.id = QStringLiteral("p0");
    const ProductCosts costs = productCostsOf({dear, free});

    struct Case {
        const char* what;
        QString productId;
        double unitCost;
        double unitPrice;
        std::optional<double> basis;
        double qty;
        double percent;
        double expected;
        // True only where the cost came from the percentage; rows that leave it out expect a
        // recorded, catalog or service cost.
        bool estimated = false;
    };
    // Worked through: recorded 12 x 3 = 36, catalog 7 x 3 = 21, basis 40 x 2 x 80 % = 64, and
    // price 50 x 2 x 80 % = 80. A negative quantity gives a negative cost.
    const Case cases[] = {
        {"recorded cost beats the catalog", "p1", 12, 50, {}, 3, 80, 36},
        {"catalog cost when none recorded", "p1", 0, 50, {}, 3, 80, 21},
        {"catalog cost 0 falls to the estimate of the basis", "p0", 0, 50, 40.0, 2, 80, 64, true},
        {"estimate of the price without a basis", "p0", 0, 50, {}, 2, 80, 80, true},
        {"unknown product is estimated", "gone", 0, 10, {}, 1, 80, 8, true},
        {"above 100 % counts as 100", "gone", 0, 10, {}, 1, 150, 10, true},
        {"below 0 % counts as 0", "gone", 0, 10, {}, 1, -5, 0, true},
        {"counter service costs nothing", "svc_topup_ais", 12, 300, {}, 1, 80, 0},
        {"credit line keeps its sign (recorded)", "p1", 12, 50, {}, -2, 80, -24},
        {"credit line keeps its sign (catalog)", "p1", 0, 50, {}, -2, 80, -14},
        {"credit line keeps its sign (estimate)", "gone", 0, 10, {}, -1, 50, -5, true},
    };
    for (const Case& c : cases) {
        CartLine l;
        l.productId = c.productId;
        l.unitCost = c.unitCost;
        l.unitPrice = c.unitPrice;
        l.costBasisUnitPrice = c.basis;
        l.qty = c.qty;
        EXPECT_DOUBLE_EQ(resolveLineCost(costs, l, c.percent), c.expected) << c.what;
        const LineCostDetail detail = resolveLineCostDetail(costs, l, c.percent);
        EXPECT_DOUBLE_EQ(detail.cost, c.expected) << c.what;
        EXPECT_EQ(detail.estimated, c.estimated) << c.what;
    }
}

}  // namespace
}  // namespace korvanta
