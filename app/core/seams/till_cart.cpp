#include "app/core/seams/till_cart.h"

#include "platform/log/log.h"

namespace korvanta {

void UnavailableTillController::clearCart(bool, bool) {
    platform::debugLog(QStringLiteral("TillController not available yet"));
}

}  // namespace korvanta
