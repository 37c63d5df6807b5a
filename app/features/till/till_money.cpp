/*
 * Works out a sale's VAT, the amount the customer pays and the customer display's money rows from
 * the cart and the shop settings. tillVatOf is the base: tillVatOnTop takes its goods part for the
 * amount due, and withTillMoney takes both parts for the display, each with the discount from
 * tillBillDiscount. Sums are made in whole satang and turned back into doubles for the results.
 */
#include "app/features/till/till_money.h"

#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/till_cart.h"
#include "app/domain/models/customer_display_snapshot.h"
#include "app/domain/models/money.h"
#include "app/features/till/till_cells.h"
#include "platform/state/provider_container.h"

namespace korvanta {

double TillVat::total() const {
    return money::fromSatang(money::toSatang(feeVat) + money::toSatang(goodsVat));
}

TillVat tillVatOf(const CartState& cart, const ShopSettings& settings, double billDiscount) {
    TillVat vat;
    // Whole satang throughout: a sum of doubles rounds 377.50 x 7 % down.
    qint64 fee = 0;
    qint64 base = 0;
    for (const CartLine& line : cart.lines) {
        if (line.vatExempt) continue;
        // A missing fee VAT counts as 0. A shop service line stays out of the goods base whether
        // or not it is a fee line.
        if (line.isShopServiceFee())
            fee += money::timesSatang(line.serviceVatAmount.value_or(0), line.qty);
        if (!line.isShopService()) base += line.netSatang();
    }
    vat.feeVat = money::fromSatang(fee);
    if (!settings.vatEnabled) return vat;
    const double discount = std::isfinite(billDiscount) ? std::max(0.0, billDiscount) : 0.0;
    const qint64 taxable = base - money::toSatang(discount);
    const double r = settings.vatRate;
    // Goods of 150.00 with 10.00 off leave 14000 satang taxable. A discount that uses up the goods
    // ends here, with the fee VAT kept.
    if (taxable <= 0 || !std::isfinite(r) || r <= 0) return vat;
    vat.goodsVat = money::fromSatang(settings.pricesIncludeVat ? money::vatInsideSatang(taxable, r)
                                                               : money::vatOnTopSatang(taxable, r));
    return vat;
}

double tillBillDiscount(const CartState& cart) {
    return cart.totalsDirty ? cart.cartDiscount : cart.coalescedDiscount;
}

double tillVatOnTop(const CartState& cart, const ShopSettings& settings) {
    if (!settings.vatEnabled || settings.pricesIncludeVat) return 0;
    return tillVatOf(cart, settings, tillBillDiscount(cart)).goodsVat;
}

double tillAmountDue(const CartState& cart, const ShopSettings& settings, double deliveryFee) {
    // 100.00 displayed, 7.00 VAT on top and 20.00 delivery make 12700 satang, so 127.00. The fee
    // lines' VAT is not added here.
    qint64 due =
        money::toSatang(cart.displayTotal()) + money::toSatang(tillVatOnTop(cart, settings));
    if (std::isfinite(deliveryFee) && deliveryFee > 0) due += money::toSatang(deliveryFee);
    return money::fromSatang(due);
}

double tillAmountDue(platform::ProviderContainer& cells) {
    return tillAmountDue(cells.read(tillCartProvider), cells.read(shopSettingsProvider),
                         cells.read(deliveryFeeProvider));
}

CustomerDisplaySnapshot withTillMoney(const CustomerDisplaySnapshot& snapshot,
                                      const CartState& cart, const ShopSettings& settings,
                                      double amount, std::optional<double> billTotal) {
    std::optional<double> vat;
    if (!cart.lines.isEmpty() && (settings.vatEnabled || cart.hasShopService()))
        vat = tillVatOf(cart, settings, tillBillDiscount(cart)).total();
    const qint64 due = money::toSatang(amount);
    // A missing, non-finite or smaller billTotal falls back to due and means no split. With 40.00
    // due of a bill of 100.00, 60.00 is paid elsewhere and the net total is 40.00.
    const qint64 bill =
        billTotal && std::isfinite(*billTotal) ? std::max(money::toSatang(*billTotal), due) : due;
    CustomerDisplaySnapshot out = snapshot.withShopMoney(settings, money::fromSatang(bill), vat);
    // With VAT on top the first row is the goods before it, so the rows add up.
    if (vat && settings.vatEnabled && !settings.pricesIncludeVat)
        out.subtotal = money::fromSatang(bill - money::toSatang(*vat));
    out.paidElsewhere.reset();
    if (bill > due) {
        out.paidElsewhere = money::fromSatang(bill - due);
        out.netTotal = money::fromSatang(due);
    }
    // The lines show their prices before the line and bill discounts.
    out.discountAmount.reset();
    if (!cart.lines.isEmpty() && !out.lines.isEmpty()) {
        qint64 listed = 0;
        for (const CustomerDisplayLine& line : out.lines)
            listed += money::toSatang(line.lineTotal());
        // Listed prices of 120.00 against a display total of 110.00 give a discount row of 10.00;
        // without a positive difference the row stays empty.
        const qint64 off = listed - money::toSatang(cart.displayTotal());
        if (off > 0) out.discountAmount = money::fromSatang(off);
    }
    return out;
}

}  // namespace korvanta
