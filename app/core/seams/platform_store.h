#pragma once
// The device's shop registry, as registration sees it. The catalog module
// provides the real registry; until then the cell answers one that has
// nothing to record.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "platform/state/provider_container.h"

namespace korvanta {

class PlatformStore {
public:
    virtual ~PlatformStore() = default;
    // Loads the registry once.
    virtual QCoro::Task<void> hydrate() = 0;
    // Records a newly registered shop with its head office; a store id
    // already in the registry fails with a StateError.
    virtual QCoro::Task<void> registerShop(QString storeId, QString phone, QString shopName,
                                           QString ownerName, QString email) = 0;
};

class UnavailablePlatformStore : public PlatformStore {
public:
    QCoro::Task<void> hydrate() override;
    QCoro::Task<void> registerShop(QString storeId, QString phone, QString shopName,
                                   QString ownerName, QString email) override;
};

inline const platform::Provider<PlatformStore> platformStoreProvider{
    "platformStore", [](platform::Ref&) -> std::unique_ptr<PlatformStore> {
        return std::make_unique<UnavailablePlatformStore>();
    }};

}  // namespace korvanta
