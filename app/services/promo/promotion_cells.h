#pragma once
// The signed-in shop's promotion store and its list. A new store is made for
// every session's store id and starts loading at once.

#include <QList>
#include <memory>

#include "app/domain/models/promotion.h"
#include "app/services/promo/promotion_store.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Needs the provider container's engine.
std::unique_ptr<PromotionStore> createPromotionStore(platform::Ref& ref);

inline const platform::StoreProvider<PromotionStore> promotionStoreProvider{"promotionStore",
                                                                            createPromotionStore};

inline const platform::DerivedProvider<QList<Promotion>> promotionsProvider{
    "promotions", [](platform::Ref& ref) { return ref.watch(promotionStoreProvider).items(); }};

}  // namespace korvanta
