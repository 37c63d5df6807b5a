#pragma once
// The remembered counter-service customers, as the till sees them. The
// contact book module provides the real store; until then the cell answers
// one that remembers nothing.

#include <QCoro/QCoroTask>
#include <memory>

#include "app/domain/models/service_fees.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ServiceContactStore : public platform::ChangeNotifier {
public:
    virtual QCoro::Task<void> hydrate() = 0;
    // Stores the customer for the shop and kind, merging with a known
    // contact of the same phone, bill reference or bank account.
    virtual QCoro::Task<void> remember(ServiceContact contact) = 0;
};

class UnavailableServiceContactStore : public ServiceContactStore {
public:
    QCoro::Task<void> hydrate() override;
    QCoro::Task<void> remember(ServiceContact contact) override;
};

// Hydrated at creation, without waiting.
std::unique_ptr<ServiceContactStore> createServiceContactStore(platform::Ref& ref);

inline const platform::StoreProvider<ServiceContactStore> serviceContactStoreProvider{
    "serviceContactStore", createServiceContactStore};

}  // namespace korvanta
