#pragma once
// One payment of a sale. A card payment keeps the card terminal's transaction
// record as its JSON map; only its presence is tested here.

#include <QString>
#include <optional>
#include <utility>

#include "platform/json/json.h"

namespace korvanta {

using platform::Json;

enum class PaymentMethod { cash, promptPay, card, custom, split };
inline constexpr std::pair<PaymentMethod, const char*> kPaymentMethodNames[] = {
    {PaymentMethod::cash, "cash"},   {PaymentMethod::promptPay, "promptPay"},
    {PaymentMethod::card, "card"},   {PaymentMethod::custom, "custom"},
    {PaymentMethod::split, "split"},
};

struct PaymentSplit {
    PaymentMethod method = PaymentMethod::cash;
    // Baht received; for cash the cash handed over. Negative on a credit note.
    double amount = 0;
    std::optional<QString> label;
    std::optional<Json> edc;  // always a map when set

    Json toJson() const;
    static PaymentSplit fromJson(const Json& map);
    // edc compares by content, whatever the key order.
    bool operator==(const PaymentSplit& o) const;
};

// "PaymentMethod.card"
QString paymentMethodText(PaymentMethod m);

}  // namespace korvanta
