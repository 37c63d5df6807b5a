#include "app/core/ui/ui_time.h"

#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

// Only for widgets outside every engine; holds no engine's state.
platform::SystemTimeSource& systemTime() {
    static platform::SystemTimeSource source;
    return source;
}

}  // namespace

platform::Clock& uiClock(const QObject* widget) {
    if (auto* engine = platform::EngineContext::of(widget)) return engine->clock();
    return systemTime();
}

platform::Timers& uiTimers(const QObject* widget) {
    if (auto* engine = platform::EngineContext::of(widget)) return engine->timers();
    return systemTime();
}

}  // namespace korvanta
