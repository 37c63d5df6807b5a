#pragma once
// Whether the host's second (customer-facing) window is open. The host
// window subsystem answers this; until then the window is never open.

#include <QCoro/QCoroTask>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Never fails: any error reads as closed.
QCoro::Task<bool> isSecondOpen(platform::EngineContext& ctx);

}  // namespace korvanta
