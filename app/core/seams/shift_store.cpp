/*
 * Makes a shift store whose load has nothing to do, and starts that load without holding up the
 * cell's reader.
 */
#include "app/core/seams/shift_store.h"

#include "platform/async/async.h"

namespace korvanta {

QCoro::Task<void> UnavailableShiftStore::hydrate() { co_return; }

std::unique_ptr<ShiftStore> createShiftStore(platform::Ref&) {
    auto store = std::make_unique<UnavailableShiftStore>();
    platform::detach(store->hydrate(), QStringLiteral("shift store hydrate"));
    return store;
}

}  // namespace korvanta
