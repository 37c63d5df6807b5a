#pragma once
// A shop's delivery couriers: kept on the device and as one cloud list
// document per shop ("shopCouriers"/store id). Static operations; every
// call reads the preference store.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/domain/models/delivery.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/state/engine_context.h"

namespace korvanta {

class DeliveryCourierStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_delivery_couriers_v1_";
    static ShopListDoc cloudDoc(const QString& storeId);

    // Valid couriers sorted by lower-cased name; empty on failure (logged).
    static QCoro::Task<QList<DeliveryCourier>> load(platform::EngineContext& ctx, QString storeId);
    // A new active courier, not yet stored.
    static DeliveryCourier create(platform::EngineContext& ctx, const QString& storeId,
                                  const QString& name, const QString& phone,
                                  CourierCommissionKind commissionKind, double commissionValue);
    // Replace in place by id, or append; saved before the list is answered.
    static QCoro::Task<QList<DeliveryCourier>> upsert(platform::EngineContext& ctx, QString storeId,
                                                      DeliveryCourier courier);
    static QCoro::Task<QList<DeliveryCourier>> remove(platform::EngineContext& ctx, QString storeId,
                                                      QString courierId);
    // The device first, then the cloud; cloud failures are only logged.
    static QCoro::Task<void> save(platform::EngineContext& ctx, QString storeId,
                                  QList<DeliveryCourier> couriers);
    // A cloud row replaces the local row of its id; local rows the cloud
    // lacks stay.
    static QCoro::Task<ShopCloudSyncResult> pullFromCloud(platform::EngineContext& ctx,
                                                          QString storeId);
};

}  // namespace korvanta
