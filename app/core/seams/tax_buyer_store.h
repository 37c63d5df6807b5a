#pragma once
// The tax-invoice buyers of every shop, as the till sees them. The shop
// records module provides the real store; until then the cell answers one
// that holds nothing.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "app/domain/models/shop_books.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class TaxBuyerStore : public platform::ChangeNotifier {
public:
    virtual QCoro::Task<void> hydrate() = 0;
    virtual QList<TaxBuyer> forStore(const QString& storeId) const = 0;
};

class UnavailableTaxBuyerStore : public TaxBuyerStore {
public:
    QCoro::Task<void> hydrate() override;
    QList<TaxBuyer> forStore(const QString&) const override { return {}; }
};

// Hydrated at creation, without waiting.
std::unique_ptr<TaxBuyerStore> createTaxBuyerStore(platform::Ref& ref);

inline const platform::StoreProvider<TaxBuyerStore> taxBuyerStoreProvider{"taxBuyerStore",
                                                                          createTaxBuyerStore};

}  // namespace korvanta
