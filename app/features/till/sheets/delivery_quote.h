#pragma once
// What the delivery map sheet answers: the fee to charge and, with a fee,
// the trip's distance, courier and the courier's commission.

#include <QString>
#include <optional>

namespace korvanta {

struct DeliveryQuote {
    double fee = 0;  // baht; 0 clears the delivery
    std::optional<double> km;
    std::optional<QString> courierId;
    std::optional<QString> courierName;
    std::optional<double> commission;
    bool operator==(const DeliveryQuote&) const = default;
};

}  // namespace korvanta
