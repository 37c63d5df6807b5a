/*
 * Both openers ignore the widget and the member id, log a line and complete without suspending, so
 * a caller awaiting one goes straight on.
 */
#include "app/core/seams/member_sheets.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> openMemberPointsSheet(QWidget*, QString) {
    platform::debugLog(QStringLiteral("openMemberPointsSheet not available yet"));
    co_return;
}

QCoro::Task<void> openMemberCreditSheet(QWidget*, QString) {
    platform::debugLog(QStringLiteral("openMemberCreditSheet not available yet"));
    co_return;
}

}  // namespace korvanta
