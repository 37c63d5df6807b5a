#pragma once
// The client of the Beam Bolt+ relay (one HTTPS function of our own cloud
// that talks to the payment provider) and the keeper of each shop's
// write-ahead journal of the card charge in progress. The journal is what
// stops a customer being charged twice: it is durable before the relay is
// asked to create a charge and is cleared only after the relay confirmed a
// cancellation or the recorded sale was acknowledged.
//
// One per engine: it uses that engine's sign-in, preference view, cloud
// scope and HTTP client. Every failure is an error whose message is the
// text shown to the cashier; tokens never reach a log line.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

#include "platform/async/async.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
class HttpClient;
}  // namespace korvanta::platform

namespace korvanta {

using platform::Json;

class RivaVizuApi {
public:
    static constexpr const char* kPath = "/rivaVizuApi";
    // Full relay address overriding the functions host of the build.
    static constexpr const char* kAddressEnv = "KORVANTA_RIVA_VIZU_API";
    static constexpr qint64 kTimeoutMs = 55000;
    static constexpr const char* kTerminalIdKey = "korvanta_beam_terminal_v1";
    static constexpr const char* kPendingKeyPrefix = "korvanta_beam_pending_v1_";

    // The relay at the address of the environment or the build settings.
    explicit RivaVizuApi(platform::EngineContext& ctx);
    RivaVizuApi(platform::EngineContext& ctx, QUrl address, platform::HttpClient* client = nullptr);
    RivaVizuApi(const RivaVizuApi&) = delete;
    RivaVizuApi& operator=(const RivaVizuApi&) = delete;

    static RivaVizuApi& instance(platform::EngineContext& ctx);

    // One relay request. The body is params (less any "operation", "storeId"
    // or "terminalId") followed by those three; 200 answers the reply object.
    QCoro::Task<Json> call(QString operation, QString storeId, Json params);
    // This device's relay id (one for every shop), made on first use.
    QCoro::Task<QString> terminalId();

    // The journal entry of the shop, or none.
    QCoro::Task<std::optional<Json>> pending(QString storeId);
    // Durable when it completes; a write not done fails and no charge may start.
    QCoro::Task<void> savePending(QString storeId, Json entry);
    QCoro::Task<void> clearPending(QString storeId);
    // Adds the receipt number of the sale recorded with the charge.
    QCoro::Task<void> markRecorded(QString storeId, QString receiptNo);
    // "ack" to the relay, then the entry is cleared; a failed ack keeps it.
    QCoro::Task<void> acknowledge(QString storeId);
    // "cancel" to the relay; the entry is cleared only on "cancelled". The
    // reply is answered whatever its status.
    QCoro::Task<Json> cancel(QString storeId);

    static QString pendingKey(const QString& storeId);
    // Https, or http only to a loopback host: the bearer token never travels in clear.
    static bool addressAllowed(const QUrl& address);

    static QString failedMessage();  // "ติดต่อ Beam ไม่สำเร็จ"
    static QString signInMessage();  // "ต้องเข้าสู่บัญชี Google/Apple ที่ได้รับสิทธิ์ Beam ของร้านก่อน"
    static QString timeoutMessage();  // "Beam ไม่ตอบกลับภายในเวลาที่กำหนด"
    static QString savePendingMessage();  // "บันทึกรายการ Bolt+ ไม่สำเร็จ ห้ามสร้างยอดใหม่"

private:
    QCoro::Task<QString> idToken();
    QCoro::Task<QString> makeTerminalId();
    // The entry's attempt id as the relay gave it, or none.
    static std::optional<Json> attemptIdOf(const std::optional<Json>& entry);

    platform::EngineContext& ctx_;
    QUrl address_;
    platform::HttpClient* client_;
    platform::SingleFlight<QString> idFlight_;
};

}  // namespace korvanta
