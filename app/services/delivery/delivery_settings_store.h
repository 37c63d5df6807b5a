#pragma once
// A shop's delivery pin and prices: on the device (per shop, plus a
// device-wide copy of the last real shop saved) and, the four prices only,
// in the field "deliveryRates" of the shop's profile document in the cloud.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/domain/models/delivery.h"
#include "platform/state/engine_context.h"

namespace korvanta {

class DeliverySettingsStore {
public:
    static constexpr const char* kShopKeyPrefix = "korvanta_delivery_map_v1_";
    static constexpr const char* kDeviceKey = "korvanta_delivery_map_v1";
    static constexpr const char* kOwnerKey = "korvanta_delivery_map_owner_v1";
    static constexpr const char* kProfileCollection = "shopProfiles";

    // Answers whether the caller may still change the settings.
    using Authorize = std::function<bool()>;

    // The device's settings with the cloud's prices laid over them. Never
    // fails: storage problems give the defaults, cloud problems the device's.
    static QCoro::Task<DeliveryMapSettings> load(platform::EngineContext& ctx,
                                                 std::optional<QString> storeId = std::nullopt);
    // Fails only with the owner-only error, checked before and between the
    // steps (writes done before stay). Cloud failures are logged.
    static QCoro::Task<void> save(platform::EngineContext& ctx, DeliveryMapSettings settings,
                                  Authorize authorize, QString storeId);
    static bool cloudAvailable(platform::EngineContext& ctx);

    static QString ownerOnlyMessage();  // "เจ้าของร้านเท่านั้นที่ตั้งค่าตำแหน่งร้านและเรทค่าส่งได้"
    static Json ratesJson(const DeliveryMapSettings& settings);
};

}  // namespace korvanta
