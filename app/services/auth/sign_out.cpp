/*
 * Resets the in-memory state step by step, cart first, and then starts the removal of the stored
 * session.
 */
#include "app/services/auth/sign_out.h"

#include "app/core/providers/app_cells.h"
#include "app/core/seams/till_cart.h"
#include "app/services/auth/session_persistence.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void signOutShop(platform::EngineContext& ctx) {
    ctx.providers().notifier(tillCartProvider).clearCart(false, false);
    ctx.providers().set(sessionProvider, SessionPtr());
    ctx.providers().set(catalogReadyProvider, false);
    // Not awaited: the resets above stand whatever the outcome of the removal.
    platform::detach(ctx.get<SessionPersistence>().clearShop(), QStringLiteral("shop sign-out"));
}

}  // namespace korvanta
