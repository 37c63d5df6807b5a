#include "app/services/tax/purchase_tax_cells.h"

#include "app/core/providers/app_cells.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The session's store id; a new session of the same shop keeps the store.
const platform::DerivedProvider<QString> purchaseTaxShopProvider{
    "purchaseTaxShop", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        return session ? session->storeId : QString();
    }};

}  // namespace

std::unique_ptr<PurchaseTaxStore> createPurchaseTaxStore(platform::Ref& ref) {
    const QString storeId = ref.watch(purchaseTaxShopProvider);
    auto store = std::make_unique<PurchaseTaxStore>(ref.engine(), storeId);
    PurchaseTaxStore* raw = store.get();
    platform::detach(raw->hydrate(), QStringLiteral("purchaseTax.hydrate"));
    ref.onDispose([raw] { raw->dispose(); });
    return store;
}

}  // namespace korvanta
