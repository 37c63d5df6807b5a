/*
 * Checks the values a cart works out from its lines and stored totals: the total to show, goods
 * and service sums, the item count and equality. Small helpers build carts from a product id,
 * price, quantity and discount, and the svc_ prefix of the id is what makes a line a service. Held
 * bills are compared through the cart they carry and the time they were held.
 */
#include "app/domain/models/cart_state.h"

#include <gtest/gtest.h>

using namespace korvanta;
using namespace korvanta::platform;

namespace {
CartLine line(const char* productId, double unitPrice, double qty = 1, double discount = 0) {
    CartLine l;
    l.lineId = QLatin1String(productId);
    l.productId = QLatin1String(productId);
    l.unitPrice = unitPrice;
    l.qty = qty;
    l.discount = discount;
    return l;
}
CartState cartOf(QList<CartLine> lines) {
    CartState c;
    c.lines = std::move(lines);
    return c;
}
}  // namespace

TEST(CartState, EmptyCart) {
    const CartState& e = CartState::empty();
    // Comparing addresses shows that one shared instance is handed out, not a new cart per call.
    EXPECT_EQ(&e, &CartState::empty());
    EXPECT_EQ(e.displayTotal(), 0);
    EXPECT_EQ(e.itemCount(), 0);
    EXPECT_FALSE(e.isServiceOnly());
    EXPECT_FALSE(e.hasShopService());
    EXPECT_EQ(e, CartState{});
}

TEST(CartState, DisplayTotalFollowsTheDirtyFlag) {
    CartState c;
    c.subtotalHint = 100;
    c.cartDiscount = 30;
    c.coalescedTotal = 55;
    EXPECT_EQ(c.displayTotal(), 55);
    // A dirty cart ignores the stored 55 and shows the hint less the discount, 100 - 30 = 70; a
    // discount of 130 stops at 0 instead of going negative.
    c.totalsDirty = true;
    EXPECT_EQ(c.displayTotal(), 70);
    c.cartDiscount = 130;
    EXPECT_EQ(c.displayTotal(), 0);
}

TEST(CartState, ServiceTotalsAndServiceOnly) {
    const CartState services = cartOf({line("svc_bill", 500), line("svc_fee_bill", 20)});
    EXPECT_EQ(services.goodsSubtotal(), 0);
    EXPECT_EQ(services.shopServiceTotal(), 520);
    EXPECT_TRUE(services.hasShopService());
    EXPECT_TRUE(services.isServiceOnly());

    // A free goods line does not make the cart a goods cart.
    EXPECT_TRUE(cartOf({line("p_free", 10, 1, 10), line("svc_bill", 100)}).isServiceOnly());
    // The discount comes off the line once, not per unit: 15 x 2 - 5 = 25.
    const CartState mixed = cartOf({line("p_1", 15, 2, 5), line("svc_bill", 100)});
    EXPECT_EQ(mixed.goodsSubtotal(), 25);
    EXPECT_FALSE(mixed.isServiceOnly());
    EXPECT_FALSE(cartOf({line("p_1", 15)}).hasShopService());
}

TEST(CartState, ItemCountRoundsHalvesAwayFromZero) {
    // Each line is rounded before adding: 1.5 gives 2 and 2.5 gives 3, so 5, where rounding the
    // sum would give 4.
    EXPECT_EQ(cartOf({line("a", 1, 1.5), line("b", 1, 2.5)}).itemCount(), 5);
    EXPECT_EQ(cartOf({line("a", 1, 0.4)}).itemCount(), 0);
    EXPECT_EQ(cartOf({line("a", 1, 0.5)}).itemCount(), 1);
    EXPECT_EQ(cartOf({line("a", 1, -2.5)}).itemCount(), -3);
}

TEST(CartState, EqualityLeavesOutRetotalOnlyFields) {
    CartState a = cartOf({line("p_1", 15)});
    a.memberId = QStringLiteral("m_1");
    CartState b = a;
    b.vatAmount = 0.98;
    b.coalescedDiscount = 3;
    b.coalescedSubtotal = 15;
    EXPECT_EQ(a, b);
    b.coalescedTotal = 12;
    EXPECT_NE(a, b);
    b = a;
    b.lines[0].qty = 2;
    EXPECT_NE(a, b);
    b = a;
    b.memberPoints = 10;
    EXPECT_NE(a, b);

    HeldBill h1{QStringLiteral("h"), QStringLiteral("s"), DateTime::local(2026, 12, 14), a};
    HeldBill h2 = h1;
    EXPECT_EQ(h1, h2);
    h2.heldAt = h2.heldAt.addMillis(1);
    EXPECT_NE(h1, h2);
}
