/*
 * Sends one JSON POST per operation to the relay and keeps each shop's pending charge as JSON text
 * in the preference store. call() is the one way to the relay: it passes the scope checks, gets
 * the sign-in token and the device id, builds the body and turns a reply other than 200 into an
 * error. acknowledge() and cancel() take the attempt id from the journal, not from their caller,
 * so savePending() must have stored an entry with that id first. Both touch the journal only after
 * the relay has answered, so a call that throws leaves the entry as it was.
 */
#include "app/services/payments/edc/riva_vizu_api.h"

#include <QHostAddress>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "platform/http/http_client.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::StateError;

namespace {

// What the relay says reaches the cashier's screen: cleaned and cut.
constexpr int kMessageMaxLength = 500;

// A variable that is unset or holds only spaces falls back to the functions host plus kPath. The
// override is used whole, so it must bring its own path; call() checks it with addressAllowed()
// before the token is sent there.
QUrl configuredAddress() {
    const QString env = qEnvironmentVariable(RivaVizuApi::kAddressEnv).trimmed();
    if (!env.isEmpty()) return QUrl(env);
    return QUrl(QString::fromLatin1(settings::kCloudFunctionsHost) +
                QLatin1String(RivaVizuApi::kPath));
}

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

// A caller's copy of these keys is dropped, so the shop and device in the body are the ones call()
// worked out itself.
bool isRelayField(const std::string& key) {
    return key == "operation" || key == "storeId" || key == "terminalId";
}

}  // namespace

RivaVizuApi::RivaVizuApi(EngineContext& ctx) : RivaVizuApi(ctx, configuredAddress()) {}

// A null client means the engine's own. A client passed in is held as a plain pointer and must
// outlive this object.
RivaVizuApi::RivaVizuApi(EngineContext& ctx, QUrl address, platform::HttpClient* client)
    : ctx_(ctx),
      address_(std::move(address)),
      client_(client ? client : &platform::engineHttpClient(ctx)) {}

RivaVizuApi& RivaVizuApi::instance(EngineContext& ctx) { return ctx.get<RivaVizuApi>(); }

QString RivaVizuApi::failedMessage() { return QStringLiteral("ติดต่อ Beam ไม่สำเร็จ"); }

QString RivaVizuApi::signInMessage() {
    return QStringLiteral("ต้องเข้าสู่บัญชี Google/Apple ที่ได้รับสิทธิ์ Beam ของร้านก่อน");
}

QString RivaVizuApi::timeoutMessage() { return QStringLiteral("Beam ไม่ตอบกลับภายในเวลาที่กำหนด"); }

QString RivaVizuApi::savePendingMessage() {
    return QStringLiteral("บันทึกรายการ Bolt+ ไม่สำเร็จ ห้ามสร้างยอดใหม่");
}

// One key per shop, so a charge pending in shop A does not block shop B.
QString RivaVizuApi::pendingKey(const QString& storeId) {
    return QLatin1String(kPendingKeyPrefix) + storeId;
}

// Plain http passes for "localhost" or a literal loopback IP. Another host name does not parse as
// a QHostAddress, and the null address that results is not loopback, so it is refused.
bool RivaVizuApi::addressAllowed(const QUrl& address) {
    if (!address.isValid() || address.host().isEmpty()) return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = address.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Having no user before the call and being signed out during it both end in signInMessage(): the
// second leaves the token empty, which the check after the catch picks up.
QCoro::Task<QString> RivaVizuApi::idToken() {
    CloudClient* cloud = cloudClient(ctx_);
    if (!cloud || !cloud->auth || !cloud->auth->currentUser()) throw StateError(signInMessage());
    auto auth = cloud->auth;
    std::optional<platform::IdTokenResult> token;
    try {
        token = co_await auth->idToken(false);
    } catch (const platform::AuthError& e) {
        // Signed out meanwhile; any other failure is the call's own error.
        if (e.code() != QLatin1String("no-current-user")) throw;
    }
    if (!token || token->token.isEmpty()) throw StateError(signInMessage());
    co_return token->token;
}

// A stored id is answered at once; only a device without one goes through idFlight_.
QCoro::Task<QString> RivaVizuApi::terminalId() {
    const std::optional<QString> stored = prefsOf(ctx_).getString(QLatin1String(kTerminalIdKey));
    if (stored && !stored->isEmpty()) co_return *stored;
    // Two first calls at once must not make two ids.
    const QString made = co_await idFlight_.run([this] { return makeTerminalId(); }).get();
    co_return made;
}

QCoro::Task<QString> RivaVizuApi::makeTerminalId() {
    auto& prefs = prefsOf(ctx_);
    const QString key = QLatin1String(kTerminalIdKey);
    // A stored id wins over a new one, so running this again gives the same id.
    if (const auto stored = prefs.getString(key); stored && !stored->isEmpty()) co_return *stored;
    const QString id = platform::uuidV4();
    bool written = false;
    try {
        written = co_await deletionGuardedSetString(ctx_, prefs, key, id);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("edc relay id save failed: ") +
                           platform::errorTypeName(e));
    }
    // A write that threw and one that answered false end here alike. An id that was not stored
    // must not be handed out, because the next call would make a different one.
    if (!written) throw StateError(QStringLiteral("บันทึกรหัสเครื่องไม่สำเร็จ"));
    co_return id;
}

QCoro::Task<Json> RivaVizuApi::call(QString operation, QString storeId, Json params) {
    auto& scope = ctx_.get<LocalShopCloudScope>();
    // Both checks come before the token is fetched, so a shop they reject never gets as far as a
    // request.
    co_await scope.requireCloud(storeId);
    DemoShop::requireExternalConnection(storeId);
    const QString token = co_await idToken();
    const QString relayId = co_await terminalId();
    // Asked again because fetching the token and the id suspends, and the shop's scope may have
    // changed meanwhile.
    co_await scope.requireCloud(storeId);
    if (!addressAllowed(address_)) {
        platform::debugLog(QStringLiteral("edc relay address refused"));
        throw StateError(failedMessage());
    }

    Json body = Json::object();
    if (params.is_object())
        for (auto it = params.begin(); it != params.end(); ++it)
            if (!isRelayField(it.key())) body[it.key()] = it.value();
    body["operation"] = platform::jsonText(operation);
    body["storeId"] = platform::jsonText(storeId);
    body["terminalId"] = platform::jsonText(relayId);

    platform::HttpRequest request;
    request.method = "POST";
    request.url = address_;
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                       {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(platform::jsonDumpUtf8(body));
    request.timeoutMs = kTimeoutMs;
    request.maxBodyBytes = platform::kHttpServiceReplyMaxBytes;
    platform::HttpResponse response;
    try {
        response = co_await client_->send(std::move(request));
    } catch (const platform::PlatformError& e) {
        platform::debugLog(QStringLiteral("edc relay %1 failed: %2").arg(operation, e.code()));
        // Only a timeout gets its own cashier text; other platform errors go on unchanged.
        if (e.code() == QLatin1String(platform::HttpClient::kTimeout))
            throw platform::TimeoutError(kTimeoutMs, timeoutMessage());
        throw;
    }

    // The body is parsed before the status is looked at, so a status 500 with a JSON array as its
    // body ends as FormatError, not as StateError.
    const Json reply = platform::jsonParseUtf8(response.body);
    if (!reply.is_object())
        throw platform::FormatError(QStringLiteral("Beam reply: expected a map, got ") +
                                    QLatin1String(platform::jsonTypeName(reply)));
    // Exactly 200 counts as success: a 201 with a proper object still falls through to the error
    // path.
    if (response.status == 200) co_return reply;
    platform::debugLog(
        QStringLiteral("edc relay %1 answered status %2").arg(operation).arg(response.status));
    const auto message = reply.find("message");
    if (message != reply.end() && message->is_string()) {
        const QString text =
            platform::redactDetails(platform::qstr(message->get<std::string>()), kMessageMaxLength);
        // A message that is blank after cleaning gives way to the general failure text.
        if (!text.trimmed().isEmpty()) throw StateError(text);
    }
    throw StateError(failedMessage());
}

QCoro::Task<std::optional<Json>> RivaVizuApi::pending(QString storeId) {
    const std::optional<QString> text = prefsOf(ctx_).getString(pendingKey(storeId));
    // Only a missing key means that no charge is pending. A stored "[]" parses but is no object,
    // so it goes on to the error below.
    if (!text) co_return std::nullopt;
    const std::optional<Json> entry = platform::jsonTryParse(*text);
    // A journal that cannot be read still means a charge may be in progress.
    if (!entry || !entry->is_object()) {
        platform::debugLog(QStringLiteral("edc pending journal unreadable"));
        throw StateError(QStringLiteral("อ่านรายการ Bolt+ ที่ค้างอยู่ไม่ได้ ตรวจใน Lighthouse ก่อน"));
    }
    co_return entry;
}

// Replaces the whole entry, so the caller must pass every field it wants to keep.
QCoro::Task<void> RivaVizuApi::savePending(QString storeId, Json entry) {
    bool written = false;
    try {
        written = co_await prefsOf(ctx_).setString(pendingKey(storeId), platform::jsonDump(entry));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("edc pending save failed: ") +
                           platform::errorTypeName(e));
    }
    if (!written) throw StateError(savePendingMessage());
}

// Removes the entry whatever it holds, so the caller must already have the relay's word that the
// charge is finished.
QCoro::Task<void> RivaVizuApi::clearPending(QString storeId) {
    bool removed = false;
    try {
        removed = co_await prefsOf(ctx_).remove(pendingKey(storeId));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("edc pending clear failed: ") +
                           platform::errorTypeName(e));
    }
    // The entry is still there and keeps blocking new charges; say so.
    if (!removed) throw StateError(QStringLiteral("ลบรายการ Bolt+ ในเครื่องไม่สำเร็จ"));
}

// Reads, extends and rewrites the entry, so the attempt id stays for acknowledge(). Once
// "receiptNo" is there, RivaVizuTerminal refuses to resume the charge.
QCoro::Task<void> RivaVizuApi::markRecorded(QString storeId, QString receiptNo) {
    std::optional<Json> entry = co_await pending(storeId);
    if (!entry) throw StateError(QStringLiteral("ไม่พบรายการ Bolt+ ที่บันทึกบิล"));
    (*entry)["receiptNo"] = platform::jsonText(receiptNo);
    co_await savePending(storeId, std::move(*entry));
}

// The id keeps its JSON type: 42 goes back to the relay as a number, "42" as text. Blank text and
// types other than text or number count as no id.
std::optional<Json> RivaVizuApi::attemptIdOf(const std::optional<Json>& entry) {
    if (!entry) return std::nullopt;
    const Json* id = platform::json::field(*entry, "attemptId");
    if (!id) return std::nullopt;
    if (id->is_string() && platform::qstr(id->get<std::string>()).trimmed().isEmpty())
        return std::nullopt;
    if (!id->is_string() && !id->is_number()) return std::nullopt;
    return *id;
}

QCoro::Task<void> RivaVizuApi::acknowledge(QString storeId) {
    const std::optional<Json> attemptId = attemptIdOf(co_await pending(storeId));
    if (!attemptId) throw StateError(QStringLiteral("ไม่พบเลขรายการ Bolt+"));
    Json params = Json::object();
    params["attemptId"] = *attemptId;
    co_await call(QStringLiteral("ack"), storeId, std::move(params));
    // If this fails after a good ack, the entry stays and a second acknowledge() sends the same
    // attempt id again.
    co_await clearPending(storeId);
}

QCoro::Task<Json> RivaVizuApi::cancel(QString storeId) {
    const std::optional<Json> attemptId = attemptIdOf(co_await pending(storeId));
    if (!attemptId) throw StateError(QStringLiteral("ยังไม่ทราบเลขรายการ ตรวจใน Lighthouse ก่อน"));
    Json params = Json::object();
    params["attemptId"] = *attemptId;
    const Json reply = co_await call(QStringLiteral("cancel"), storeId, std::move(params));
    const Json* status = platform::json::field(reply, "status");
    // The match is exact. With "pending", "approved" or no status the entry stays, and the caller
    // decides from the reply.
    if (status && status->is_string() && status->get<std::string>() == "cancelled")
        co_await clearPending(storeId);
    co_return reply;
}

}  // namespace korvanta
