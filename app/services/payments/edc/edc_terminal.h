#pragma once
// What passes through the card-terminal layer: the outcome of a charge, the
// request and its answer, the card-payment record a sale keeps, the adapter
// every terminal implements and the per-engine registry of adapters.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "app/services/payments/edc/edc_models.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

enum class EdcChargeStatus { approved, declined, cancelled, timeout, error };
inline constexpr std::pair<EdcChargeStatus, const char*> kEdcChargeStatusNames[] = {
    {EdcChargeStatus::approved, "approved"},   {EdcChargeStatus::declined, "declined"},
    {EdcChargeStatus::cancelled, "cancelled"}, {EdcChargeStatus::timeout, "timeout"},
    {EdcChargeStatus::error, "error"},
};
QString toString(EdcChargeStatus s);  // "EdcChargeStatus.approved"

struct EdcChargeRequest {
    double amount = 0;  // baht: the whole bill
    QString billReference;
    QString storeId;  // as the session holds it
};

// The record of one card charge; kept as JSON in the `edc` map of a payment.
struct EdcTxnMeta {
    EdcProvider provider = EdcProvider::scb;
    EdcChargeStatus status = EdcChargeStatus::error;
    QString authCode;
    QString rrn;
    QString traceNo;
    QString maskedPan;
    QString cardBrand;  // "DEMO" marks a trial approval
    QString terminalId;
    QString merchantId;
    QString message;
    std::optional<platform::DateTime> approvedAt;  // device-local
    bool simulated = false;

    // Every key, "approvedAt" null when absent.
    Json toJson() const;
    // Lenient on names and missing values; a provider, text or time of a
    // non-text JSON type throws FormatError.
    static EdcTxnMeta fromJson(const Json& map);

    bool operator==(const EdcTxnMeta&) const = default;
};

struct EdcChargeResult {
    EdcTxnMeta meta;

    bool isApproved() const { return meta.status == EdcChargeStatus::approved; }
    static EdcChargeResult error(EdcProvider provider, const QString& message);
    static EdcChargeResult cancelled();  // "ยกเลิกที่เครื่อง"
};

// One provider's terminal adapter.
class EdcTerminal {
public:
    virtual ~EdcTerminal() = default;
    // The provider this adapter is registered under.
    virtual EdcProvider provider() const = 0;
    virtual QCoro::Task<bool> isReady(EdcTerminalConfig config) = 0;
    // Refusals and failures come back as results not approved; an adapter
    // may also throw, which the charge service turns into an error result.
    virtual QCoro::Task<EdcChargeResult> charge(EdcChargeRequest request,
                                                EdcTerminalConfig config) = 0;
    // Asks for the charge in progress to be cancelled; nothing by default.
    virtual QCoro::Task<void> cancelPending();
};

// Provider -> adapter, one per engine (filled once at start-up).
class EdcTerminalRegistry {
public:
    static EdcTerminalRegistry& instance(platform::EngineContext& ctx);

    // The adapter, or null.
    EdcTerminal* operator[](EdcProvider provider) const;
    // The adapter, or StateError "ยังไม่ได้ลงทะเบียน EDC: " + the label.
    EdcTerminal& require(EdcProvider provider) const;
    // Replaces any adapter registered for the same provider.
    void registerTerminal(std::shared_ptr<EdcTerminal> terminal);

    // "edc_beam" and "edc_bolt" are older ids of rivaVizu.
    static std::optional<EdcProvider> providerForChannelId(const QString& channelId);

private:
    QMap<EdcProvider, std::shared_ptr<EdcTerminal>> terminals_;
};

}  // namespace korvanta
