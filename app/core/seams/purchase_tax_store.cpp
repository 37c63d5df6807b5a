#include "app/core/seams/purchase_tax_store.h"

#include "app/core/providers/app_providers.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"

namespace korvanta {

QCoro::Task<void> UnavailablePurchaseTaxStore::hydrate() { co_return; }

QCoro::Task<void> UnavailablePurchaseTaxStore::refresh() {
    throw platform::StateError(QStringLiteral("ภาษีซื้อยังไม่พร้อมใช้งาน"));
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
