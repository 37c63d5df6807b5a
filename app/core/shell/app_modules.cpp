/*
 * Takes the engine context and registers nothing with it.
 */
#include "app/core/shell/app_modules.h"

#include "platform/state/engine_context.h"

namespace korvanta {

void registerAppModules(platform::EngineContext& ctx) {
    (void)ctx;
}

}  // namespace korvanta
