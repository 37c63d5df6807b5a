#pragma once
// The signed-in shop's purchase-tax store and its list. A new store is made
// for every session's store id ("" without a session) and starts loading at
// once; the previous one is disposed.

#include <QList>
#include <memory>

#include "app/domain/models/shop_books.h"
#include "app/services/tax/purchase_tax_store.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Needs the provider container's engine.
std::unique_ptr<PurchaseTaxStore> createPurchaseTaxStore(platform::Ref& ref);

inline const platform::StoreProvider<PurchaseTaxStore> purchaseTaxStoreProvider{
    "purchaseTaxStore", createPurchaseTaxStore};

inline const platform::DerivedProvider<QList<PurchaseTaxEntry>> purchaseTaxProvider{
    "purchaseTax", [](platform::Ref& ref) { return ref.watch(purchaseTaxStoreProvider).items(); }};

}  // namespace korvanta
