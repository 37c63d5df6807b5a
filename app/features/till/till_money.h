#pragma once
// The till's money rules over a cart: its VAT and what the customer pays.
// Every figure here is whole satang, rounded once, halves away from zero.

#include "app/domain/models/cart_state.h"
#include "app/domain/models/shop_settings.h"

namespace korvanta {

struct TillVat {
    double feeVat = 0;    // of the counter-service fee lines, whatever the shop's VAT
    double goodsVat = 0;  // of the taxable goods, only with the shop's VAT on
    double total() const;
};

// The VAT of a sale of the cart's lines with that bill discount. The whole
// bill discount comes off the taxable goods, even where some are exempt.
TillVat tillVatOf(const CartState& cart, const ShopSettings& settings, double billDiscount);

// The bill discount the cart's totals rest on: the typed or coupon discount
// while dirty, else the re-total's discount.
double tillBillDiscount(const CartState& cart);

// What the customer pays: the cart's display total, the goods VAT when the
// shop adds VAT on top of its prices, and the delivery fee.
double tillAmountDue(const CartState& cart, const ShopSettings& settings, double deliveryFee);

}  // namespace korvanta
