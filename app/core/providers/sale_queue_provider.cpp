/*
 * Makes the engine's sale queue and starts loading the history of the signed-in shop, or of
 * "store_live" when signed out.
 */
#include "app/core/providers/sale_queue_provider.h"

#include "app/core/providers/app_providers.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

const platform::StoreProvider<MemorySaleQueue> saleQueueProvider{
    "saleQueue", [](platform::Ref& ref) {
        auto queue = std::make_unique<MemorySaleQueue>(ref.engine());
        const SessionPtr session = ref.read(sessionProvider);
        const QString storeId = session ? session->storeId : QStringLiteral("store_live");
        // Loading is detached, so the queue is handed out without waiting for its history to
        // arrive.
        platform::detach(queue->hydrate(storeId), QStringLiteral("sale history hydrate"));
        return queue;
    }};

}  // namespace korvanta
