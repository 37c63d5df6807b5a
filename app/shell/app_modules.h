#pragma once
// Hands every built module's pages, frames and wrappers to the main engine
// before its router and app frame are first built.

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

void registerAppModules(platform::EngineContext& ctx);

}  // namespace korvanta
