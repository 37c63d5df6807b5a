#include "app/core/seams/purchase_tax_store.h"

#include "app/core/providers/app_providers.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailablePurchaseTaxStore::hydrate() { co_return; }

// Nothing is kept yet, so there is nothing to bring up to date: a refresh
// that failed would leave every manual sync of the till incomplete.
QCoro::Task<void> UnavailablePurchaseTaxStore::refresh() {
    platform::debugLog(QStringLiteral("PurchaseTaxStore not available yet"));
    co_return;
}

std::unique_ptr<PurchaseTaxStore> createPurchaseTaxStore(platform::Ref& ref) {
    const SessionPtr session = ref.watch(sessionProvider);
    auto store =
        std::make_unique<UnavailablePurchaseTaxStore>(session ? session->storeId : QString());
    platform::detach(store->hydrate(), QStringLiteral("purchase tax hydrate"));
    return store;
}

}  // namespace korvanta
