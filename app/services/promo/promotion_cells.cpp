#include "app/services/promo/promotion_cells.h"

#include "app/core/providers/app_cells.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The session's store id; a new session of the same shop keeps the store.
const platform::DerivedProvider<QString> promotionShopProvider{
    "promotionShop", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        return session ? session->storeId : QString();
    }};

}  // namespace

std::unique_ptr<PromotionStore> createPromotionStore(platform::Ref& ref) {
    const QString storeId = ref.watch(promotionShopProvider);
    auto store = std::make_unique<PromotionStore>(ref.engine(), storeId);
    PromotionStore* raw = store.get();
    platform::detach(raw->hydrate(), QStringLiteral("promotion hydrate"));
    ref.onDispose([raw] { raw->dispose(); });
    return store;
}

}  // namespace korvanta
