#pragma once
// The signed-in shop's purchase-tax entries, as the till sees them. The tax
// ledger module provides the real store; until then the cell answers one
// that holds nothing; its refresh has nothing to bring up to date.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "app/domain/models/shop_books.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class PurchaseTaxStore : public platform::ChangeNotifier {
public:
    virtual QCoro::Task<void> hydrate() = 0;
    // The shop's live entries, newest invoice date first.
    virtual QList<PurchaseTaxEntry> items() const = 0;
    // Pushes pending entries and merges the cloud's. Fails with a Thai
    // message when the store is not ready or the pull fails.
    virtual QCoro::Task<void> refresh() = 0;
};

class UnavailablePurchaseTaxStore : public PurchaseTaxStore {
public:
    explicit UnavailablePurchaseTaxStore(QString storeId) : storeId_(std::move(storeId)) {}
    QCoro::Task<void> hydrate() override;
    QList<PurchaseTaxEntry> items() const override { return {}; }
    QCoro::Task<void> refresh() override;
    const QString& storeId() const { return storeId_; }

private:
    QString storeId_;
};

// Made anew for every session, for its store id ("" without one), and
// hydrated at creation.
std::unique_ptr<PurchaseTaxStore> createPurchaseTaxStore(platform::Ref& ref);

inline const platform::StoreProvider<PurchaseTaxStore> purchaseTaxStoreProvider{
    "purchaseTaxStore", createPurchaseTaxStore};

inline const platform::DerivedProvider<QList<PurchaseTaxEntry>> purchaseTaxProvider{
    "purchaseTax", [](platform::Ref& ref) { return ref.watch(purchaseTaxStoreProvider).items(); }};

}  // namespace korvanta
