/*
 * Finds the clock-in log, preferring a service installed in the engine to the cell's. The engine
 * is asked on each call, so a later installation takes effect.
 */
#include "app/core/seams/staff_clock_in.h"

#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void UnavailableStaffClockIn::logStaffClockIn(bool, QString, QString) {
    platform::debugLog(QStringLiteral("StaffClockIn not available yet"));
}

StaffClockIn& staffClockIn(platform::EngineContext& ctx) {
    if (StaffClockIn* installed = ctx.find<StaffClockIn>()) return *installed;
    return ctx.providers().read(staffClockInProvider);
}

}  // namespace korvanta
