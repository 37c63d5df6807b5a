/*
 * Makes a tax buyer store whose load has nothing to do, and starts that load detached, so creation
 * never waits.
 */
#include "app/core/seams/tax_buyer_store.h"

#include "platform/async/async.h"

namespace korvanta {

QCoro::Task<void> UnavailableTaxBuyerStore::hydrate() { co_return; }

std::unique_ptr<TaxBuyerStore> createTaxBuyerStore(platform::Ref&) {
    auto store = std::make_unique<UnavailableTaxBuyerStore>();
    platform::detach(store->hydrate(), QStringLiteral("tax buyer hydrate"));
    return store;
}

}  // namespace korvanta
