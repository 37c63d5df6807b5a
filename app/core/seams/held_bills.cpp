#include "app/core/seams/held_bills.h"

#include "platform/log/log.h"

namespace korvanta {

void UnavailableHeldBills::clearExpiredDemo(const QString&) {
    if (logged_) return;
    logged_ = true;
    platform::debugLog(QStringLiteral("HeldBills not available yet"));
}

}  // namespace korvanta
