#pragma once
// The till's money rules over a cart: its VAT and what the customer pays.
// Every figure here is whole satang, rounded once, halves away from zero.

#include <optional>

#include "app/domain/models/cart_state.h"
#include "app/domain/models/shop_settings.h"

namespace korvanta::platform {
class ProviderContainer;
}

namespace korvanta {

struct CustomerDisplaySnapshot;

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
// The same for the till's cart as it is now, with its delivery fee.
double tillAmountDue(platform::ProviderContainer& cells);

// The goods VAT the shop adds on top of its prices; 0 when prices include it.
double tillVatOnTop(const CartState& cart, const ShopSettings& settings);

// The customer display's money rows for a cart: the till's own VAT (exempt
// lines untaxed, fee lines with their own VAT) beside amount, what the
// customer is asked to pay, VAT on top already in it (the first row is then
// the amount before that VAT). An empty cart, or a shop with VAT off and no
// fee lines, gets the shop's own money rows (CustomerDisplaySnapshot::
// withShopMoney, as pushes without a cart). The lines' discounts become the
// snapshot's discount row. With billTotal above amount (one part of a split)
// the rows hold the whole bill, the rest is paid elsewhere and the net total
// is amount.
CustomerDisplaySnapshot withTillMoney(const CustomerDisplaySnapshot& snapshot,
                                      const CartState& cart, const ShopSettings& settings,
                                      double amount, std::optional<double> billTotal = {});

}  // namespace korvanta
