/*
 * Answers the clock-out log and the unread counts, each from the engine when installed there, else
 * from the cell.
 */
#include "app/core/seams/staff_clock_out.h"

#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void UnavailableStaffClockOut::logStaffClockOut(QString, QString) {
    platform::debugLog(QStringLiteral("StaffClockOut not available yet"));
}

StaffClockOut& staffClockOut(platform::EngineContext& ctx) {
    if (StaffClockOut* installed = ctx.find<StaffClockOut>()) return *installed;
    return ctx.providers().read(staffClockOutProvider);
}

// The answer can change once a service is installed; listeners added to the cell's counts stay on
// that older object.
NotificationUnreadCounts& notificationUnreadCounts(platform::EngineContext& ctx) {
    if (NotificationUnreadCounts* installed = ctx.find<NotificationUnreadCounts>())
        return *installed;
    return ctx.providers().read(notificationUnreadCountsProvider);
}

}  // namespace korvanta
