#pragma once
// The time the demo day runtime goes by: the engine's clock unless a
// container puts another function in its place.

#include <functional>

#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"

namespace korvanta {

using DemoClock = std::function<platform::DateTime()>;

inline const platform::StateProvider<DemoClock> demoClockProvider{
    "demoClock", [](platform::Ref& ref) -> DemoClock {
        platform::Clock* clock = &ref.engine().clock();
        return [clock] { return clock->nowUtc(); };
    }};

}  // namespace korvanta
