/*
 * Sends one JSON POST to the price-check function and sorts the outcome into an answer or a Thai
 * error text. fetch() first lets LocalShopCloudScope turn away a shop that may not use the cloud,
 * then builds the body with requestBody, sends it and reads the reply. What goes wrong inside the
 * request leaves as PriceCheckError, so callers handle one type whose text can be shown.
 */
#include "app/services/price_check/price_check_api.h"

#include <QUrl>

#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "app/services/price_check/price_check_link.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The three ways to name a shop exclude each other, in this order: with publicStoreId "0812345678"
// and a shortCode both set, the short code is dropped. The token travels with storeId alone.
Json requestBody(const QString& storeId, const QString& token,
                 const PriceCheckApi::FetchOptions& o) {
    Json body = Json::object();
    if (!o.publicStoreId.isEmpty()) {
        body["publicStoreId"] = platform::jsonText(o.publicStoreId);
    } else if (!o.shortCode.isEmpty()) {
        body["shortCode"] = platform::jsonText(o.shortCode);
    } else {
        body["storeId"] = platform::jsonText(storeId);
        body["token"] = platform::jsonText(token);
    }
    // Presence decides, not content: an empty barcode text is still sent.
    if (o.barcode) body["barcode"] = platform::jsonText(*o.barcode);
    return body;
}

}  // namespace

PriceCheckApi::PriceCheckApi(platform::EngineContext& ctx)
    : PriceCheckApi(ctx, QString::fromLatin1(settings::kCloudFunctionsHost)) {}

PriceCheckApi::PriceCheckApi(platform::EngineContext& ctx, QString functionsHost,
                             platform::HttpClient* client)
    : ctx_(&ctx), host_(std::move(functionsHost)), client_(client) {}

QString PriceCheckApi::retryMessage() { return QStringLiteral("ยังเช็กราคาไม่ได้ กรุณาลองใหม่"); }

QString PriceCheckApi::connectionMessage() {
    return QStringLiteral("เชื่อมต่อไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
}

QCoro::Task<Json> PriceCheckApi::fetch(QString storeId, QString token, FetchOptions options) {
    platform::EngineContext* ctx = ctx_;
    // Members are copied before the first suspension; after it the coroutine reads just its locals
    // and parameters, so it does not depend on this object staying alive.
    const QString host = host_;
    platform::HttpClient* client = client_ ? client_ : &platform::engineHttpClient(*ctx);
    try {
        co_await ctx->get<LocalShopCloudScope>().requireCloud(
            options.publicStoreId.isEmpty() ? storeId : options.publicStoreId);
        platform::HttpRequest request;
        request.method = "POST";
        request.url = QUrl(host + QLatin1String(kPath));
        request.headers = {{"Content-Type", "application/json"}};
        request.body =
            QByteArray::fromStdString(platform::jsonDumpUtf8(requestBody(storeId, token, options)));
        request.timeoutMs = kTimeoutMs;
        request.maxBodyBytes = platform::kHttpServiceReplyMaxBytes;
        const platform::HttpResponse response = co_await client->send(std::move(request));
        // The body is parsed before the status is looked at, so a 502 with an HTML page ends in
        // connectionMessage(), while a 502 with {} ends in retryMessage().
        const Json answer = platform::jsonParseUtf8(response.body);
        if (!answer.is_object())
            throw platform::FormatError(QStringLiteral("price check answer: not an object"));
        if (response.status == 200) co_return answer;
        const auto message = answer.find("message");
        if (message == answer.end() || message->is_null()) throw PriceCheckError(retryMessage());
        // A message of another kind is an answer this client cannot read.
        throw PriceCheckError(platform::plainDisplayText(platform::jsonToText(*message)));
    } catch (const PriceCheckError&) {
        // Lets the texts chosen above through; without this clause the next one would replace them
        // with connectionMessage().
        throw;
    } catch (...) {
        platform::debugLog(QStringLiteral("price check request failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    throw PriceCheckError(connectionMessage());
}

}  // namespace korvanta
