/*
 * Makes the till's cart for the cell, from the engine's factory or else as a cart whose clearCart
 * only logs.
 */
#include "app/core/seams/till_cart.h"

#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void UnavailableTillCart::clearCart(bool, bool) {
    platform::debugLog(QStringLiteral("TillController not available yet"));
}

std::unique_ptr<TillCart> createTillCart(platform::Ref& ref) {
    // A container without an engine, or a factory with an empty make, falls through.
    if (platform::EngineContext* engine = ref.container().engine())
        if (const TillCartFactory* factory = engine->find<TillCartFactory>();
            factory && factory->make)
            return factory->make(ref);
    return std::make_unique<UnavailableTillCart>();
}

}  // namespace korvanta
