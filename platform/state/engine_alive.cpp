#include "platform/state/engine_alive.h"

#include "platform/state/engine_context.h"

namespace korvanta::platform {

namespace {

// The engine's one flag, cleared by a dispose hook: hooks and services end
// in reverse order of creation, so the flag is down before any service that
// was there when it was first asked for goes.
struct AliveService {
    explicit AliveService(EngineContext& ctx) {
        ctx.onDispose([flag = flag] { flag->store(false, std::memory_order_release); });
    }
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

EngineAliveFlag engineAlive(EngineContext& ctx) {
    // Asked while the engine ends: already down.
    if (ctx.isEnding()) return std::make_shared<std::atomic<bool>>(false);
    return ctx.get<AliveService>().flag;
}

}  // namespace korvanta::platform
