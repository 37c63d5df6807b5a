#pragma once
// The HTTPS client of the price-check cloud function: one JSON POST to
// "/priceCheckApi" on the functions host, answered with a JSON object.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
class HttpClient;
}  // namespace korvanta::platform

namespace korvanta {

using platform::Json;

class PriceCheckApi {
public:
    static constexpr qint64 kTimeoutMs = 20000;
    static constexpr const char* kPath = "/priceCheckApi";

    // The functions host of the build settings and the engine's HTTP client.
    explicit PriceCheckApi(platform::EngineContext& ctx);
    PriceCheckApi(platform::EngineContext& ctx, QString functionsHost,
                  platform::HttpClient* client = nullptr);

    struct FetchOptions {
        std::optional<QString> barcode;
        QString publicStoreId;
        QString shortCode;
    };

    // The function's answer (a JSON object) for status 200. Any other status
    // raises PriceCheckError with the answer's text "message" or
    // "ยังเช็กราคาไม่ได้ กรุณาลองใหม่"; every other failure (device-only shop,
    // network, time-out, an answer that is not an object)
    // "เชื่อมต่อไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่".
    QCoro::Task<Json> fetch(QString storeId, QString token, FetchOptions options = {});

    static QString retryMessage();  // "ยังเช็กราคาไม่ได้ กรุณาลองใหม่"
    static QString connectionMessage();  // "เชื่อมต่อไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่"

private:
    platform::EngineContext* ctx_;
    QString host_;
    platform::HttpClient* client_;
};

}  // namespace korvanta
