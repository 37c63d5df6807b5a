#pragma once
// The engine's sale history (one MemorySaleQueue per engine, kept for the
// engine's life).

#include "app/services/sync/memory_sale_queue.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Hydrates with the session's store id read (not watched) at creation, or
// "store_live" without a session.
extern const platform::StoreProvider<MemorySaleQueue> saleQueueProvider;

}  // namespace korvanta
