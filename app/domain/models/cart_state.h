#pragma once
// The till's working cart and a parked (held) copy of it. Memory only: neither
// has a stored form. The quick subtotal follows every change at once; the
// coalesced totals follow the promotion re-total, and totalsDirty says which
// of the two is current.

#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/cart_line.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;

struct CartState {
    QList<CartLine> lines;
    std::optional<QString> memberId;
    std::optional<QString> memberPhone;
    std::optional<QString> memberName;
    std::optional<qint64> memberPoints;
    double cartDiscount = 0;
    std::optional<QString> couponCode;
    double subtotalHint = 0;  // sum of unitPrice x qty, line discounts not subtracted
    double coalescedSubtotal = 0;
    double coalescedDiscount = 0;  // cartDiscount plus the promotion discount
    double coalescedTotal = 0;
    double vatAmount = 0;
    bool totalsDirty = false;

    static const CartState& empty();

    // While dirty: the quick subtotal less the cart discount, never below 0.
    double displayTotal() const;
    double goodsSubtotal() const;     // net of lines that are not "svc_"
    double shopServiceTotal() const;  // net of "svc_" lines, fee lines included
    bool hasShopService() const;
    bool isServiceOnly() const;
    // Quantities rounded half away from zero, so 0.4 kg counts 0 and 0.5 kg 1.
    qint64 itemCount() const;

    // coalescedSubtotal, coalescedDiscount and vatAmount take no part, so a
    // re-total that changes only them is not seen as a change.
    bool operator==(const CartState& o) const;
};

struct HeldBill {
    QString id;
    QString storeId;
    DateTime heldAt;
    CartState cart;  // re-totalled, totalsDirty false

    bool operator==(const HeldBill& o) const = default;
};

}  // namespace korvanta
