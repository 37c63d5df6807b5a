/*
 * Supplies a contact store that keeps nothing: remember drops its contact after a log line, and
 * hydrate completes at once.
 */
#include "app/core/seams/service_contact_store.h"

#include "platform/async/async.h"
#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableServiceContactStore::hydrate() { co_return; }

QCoro::Task<void> UnavailableServiceContactStore::remember(ServiceContact) {
    platform::debugLog(QStringLiteral("ServiceContactStore not available yet"));
    co_return;
}

std::unique_ptr<ServiceContactStore> createServiceContactStore(platform::Ref&) {
    auto store = std::make_unique<UnavailableServiceContactStore>();
    // A plain function cannot await, so the load is detached under a label.
    platform::detach(store->hydrate(), QStringLiteral("service contact hydrate"));
    return store;
}

}  // namespace korvanta
