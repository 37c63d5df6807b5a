#pragma once
// Checks sale completion makes that the pay sheet can run first, before it
// charges a card.

#include <QString>
#include <optional>

#include "app/domain/models/cart_state.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The Thai reason the cart's coupon can no longer be used, by the device's
// copy of it (no cloud call): used meanwhile by another bill, expired,
// members only without a member, or the goods now below its minimum spend.
// None without a coupon or without a device copy.
std::optional<QString> cartCouponRefusal(platform::EngineContext& ctx, const CartState& cart,
                                         const QString& storeId, const platform::DateTime& now);

}  // namespace korvanta
