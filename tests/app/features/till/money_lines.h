#pragma once
// A bare cart line for the money tests: its id, price, quantity and VAT.

#include <QString>
#include <optional>

#include "app/domain/models/cart_line.h"

namespace korvanta::testing {

inline CartLine moneyLine(const QString& productId, double price, double qty = 1,
                          bool exempt = false, std::optional<double> serviceVat = std::nullopt) {
    CartLine l;
    l.lineId = productId;
    l.productId = productId;
    l.name = productId;
    l.unitPrice = price;
    l.qty = qty;
    l.vatExempt = exempt;
    l.serviceVatAmount = serviceVat;
    return l;
}

}  // namespace korvanta::testing
