#pragma once
// Whether a shop's records ever leave this device: the demo shop's never, a
// shop registered on this device only not while it stays so. Screens use it
// to promise no syncing to other devices and show no upload backlog.

#include <QString>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Reads what the start-up check learnt (LocalShopCloudScope); a shop whose
// scope was never read counts as one that syncs.
bool shopNeverSyncs(platform::EngineContext& ctx, const QString& storeId);

}  // namespace korvanta
