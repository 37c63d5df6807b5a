#pragma once
// The checks every per-shop cloud call makes before it reaches the cloud,
// shared by ShopCloudSync's documents and the books' engine: in order, the
// device-only shops, the demo shop, an empty store id and a missing client;
// a pull's retries; a shop document read from the server.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

struct CloudClient;

class ShopCloudChecks {
public:
    enum class Gate { open, deviceOnly, demo, noStore, noClient };
    // id normalised. Fails when the shop's scope cannot be read.
    static QCoro::Task<Gate> gate(platform::EngineContext& ctx, QString id);
    // The fixed answer of a pull the gate stops (none when it is open).
    static std::optional<ShopCloudSyncResult> gateAnswer(Gate gate);
    // The shop's client when a push goes on; none when the shop stays on the
    // device (device-only, the demo). No shop or no client is not ready:
    // with throwOnFailure a StateError of ShopCloudSync::cloudNotReadyMessage().
    static QCoro::Task<CloudClient*> pushGate(platform::EngineContext& ctx, QString id,
                                              bool throwOnFailure);
    // A pull's retries: two attempts of 8 s, with the access refresh.
    static CloudRetryOptions pullOptions(platform::EngineContext& ctx, const QString& label,
                                         const QString& id);
    // The document at path read from the server under options; none when it
    // is absent or empty.
    static QCoro::Task<std::optional<platform::Json>> readDocument(platform::EngineContext& ctx,
                                                                   QString path,
                                                                   CloudRetryOptions options);
};

}  // namespace korvanta
