#pragma once
// One committed tender of a split payment: the channel as offered when it
// was committed (with its checkout QR payload) and the baht taken on it.

#include "app/domain/models/payment_channel.h"

namespace korvanta {

struct TenderLine {
    PaymentChannel channel;
    double amount = 0;
    bool operator==(const TenderLine&) const = default;
};

}  // namespace korvanta
