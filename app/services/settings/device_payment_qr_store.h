#pragma once
// Uploaded payment QR images of a shop on this device, by channel id (a
// payment channel id, or "merchant_" + a merchant QR kind). Stored as one
// JSON map per shop: channel id -> {"mime": "image/jpeg", "b64": Base64}.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/state/engine_context.h"

namespace korvanta {

class DevicePaymentQrStore {
public:
    // False for a blank shop or channel id, empty bytes or a failure
    // (logged). The demo shop raises its external-service error.
    static QCoro::Task<bool> save(platform::EngineContext& ctx, QString channelId, QByteArray bytes,
                                  QString storeId);
    // None when nothing is stored or on failure (logged).
    static QCoro::Task<std::optional<QByteArray>> load(platform::EngineContext& ctx,
                                                       QString channelId, QString storeId);
    // True when the image is gone (also when there was none).
    static QCoro::Task<bool> clear(platform::EngineContext& ctx, QString channelId,
                                   QString storeId);
    static QCoro::Task<bool> has(platform::EngineContext& ctx, QString channelId, QString storeId);
};

}  // namespace korvanta
