/*
 * Derives the till's figures from the cart's lines on each call, with nothing cached. The goods
 * and service sums split the lines by isShopService, and the two service questions are answered
 * from those sums.
 */
#include "app/domain/models/cart_state.h"

#include <algorithm>
#include <cmath>

#include "app/domain/models/money.h"

namespace korvanta {

// One shared instance, returned by reference: copy it before changing anything.
const CartState& CartState::empty() {
    static const CartState kEmpty;
    return kEmpty;
}

double CartState::displayTotal() const {
    // A subtotal of 80 with a discount of 100 shows 0, not -20.
    if (totalsDirty) return std::max(0.0, subtotalHint - cartDiscount);
    return coalescedTotal;
}

double CartState::goodsSubtotal() const {
    double s = 0;
    for (const auto& l : lines)
        if (!l.isShopService()) s += l.netAmount();
    return s;
}

double CartState::shopServiceTotal() const {
    double s = 0;
    for (const auto& l : lines)
        if (l.isShopService()) s += l.netAmount();
    return s;
}

bool CartState::hasShopService() const { return shopServiceTotal() > money::kEpsilon; }

bool CartState::isServiceOnly() const {
    // Judged by money, not by line count: a service line of 20 beside a free item is still service
    // only.
    return !lines.isEmpty() && goodsSubtotal() <= money::kEpsilon &&
           shopServiceTotal() > money::kEpsilon;
}

qint64 CartState::itemCount() const {
    qint64 n = 0;
    // Rounded per line before adding, so two lines of 0.4 count 0.
    for (const auto& l : lines) n += std::llround(l.qty);
    return n;
}

bool CartState::operator==(const CartState& o) const {
    return lines == o.lines && memberId == o.memberId && memberName == o.memberName &&
           memberPhone == o.memberPhone && memberPoints == o.memberPoints &&
           money::equals(cartDiscount, o.cartDiscount) && couponCode == o.couponCode &&
           money::equals(subtotalHint, o.subtotalHint) &&
           money::equals(coalescedTotal, o.coalescedTotal) && totalsDirty == o.totalsDirty;
}

}  // namespace korvanta
