#pragma once
// The attendance entry of the shop's notification feed when a staff member
// or the owner enters the shop. The notification feed provides the real
// one; until then the cell answers one that only logs.

#include <QString>
#include <memory>

#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class StaffClockIn {
public:
    virtual ~StaffClockIn() = default;
    // Never fails; the entry is written in the background.
    virtual void logStaffClockIn(bool isAdmin, QString name, QString storeId) = 0;
};

class UnavailableStaffClockIn : public StaffClockIn {
public:
    void logStaffClockIn(bool isAdmin, QString name, QString storeId) override;
};

inline const platform::Provider<StaffClockIn> staffClockInProvider{
    "staffClockIn", [](platform::Ref&) -> std::unique_ptr<StaffClockIn> {
        return std::make_unique<UnavailableStaffClockIn>();
    }};

// The one installed in the engine (ctx.set<StaffClockIn>), else the cell's.
StaffClockIn& staffClockIn(platform::EngineContext& ctx);

}  // namespace korvanta
