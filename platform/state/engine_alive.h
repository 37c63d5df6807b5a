#pragma once
// A flag of one engine that turns false when the engine ends, before its
// services go: work that resumes late (a guarded preference write whose
// fence check answered after the engine was torn down) checks it before it
// touches one of them, and is dropped instead.

#include <atomic>
#include <memory>

namespace korvanta::platform {

class EngineContext;

using EngineAliveFlag = std::shared_ptr<const std::atomic<bool>>;

// The flag outlives the engine; asked while it ends, it is down already.
EngineAliveFlag engineAlive(EngineContext& ctx);

}  // namespace korvanta::platform
