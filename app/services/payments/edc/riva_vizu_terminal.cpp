/*
 * Takes a card charge from the bill to a checked result. charge() resumes the journalled charge or
 * starts a new one, stores the entry, sends "create", polls "status" while the answer is
 * "pending", and checks amount, currency and test mode before it approves. cancelPending() runs
 * beside it as a second coroutine and reaches it through cancelRequested_ and cancelConfirmed_.
 * The journal entry is cleared only on a cancellation; after an approval or a refusal it stays.
 * The stub adapter uses neither relay nor journal and answers after a short delay.
 */
#include "app/services/payments/edc/riva_vizu_terminal.h"

#include <algorithm>

#include "app/services/payments/edc/edc_charge_service.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "platform/async/async.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::qstr;

namespace {

// A missing or non-text status becomes empty text. That is not "pending", so polling ends and the
// charge is refused as a mismatch.
std::string statusOf(const Json& answer) {
    const Json* status = platform::json::field(answer, "status");
    return status && status->is_string() ? status->get<std::string>() : std::string();
}

// A JSON number equal to the satang count; text never matches.
bool isSatang(const Json* value, qint64 satang) {
    // Each kind of JSON number is compared in its own type: 1999 and 1999.0 both match 1999
    // satang, 1999.5 does not.
    if (!value) return false;
    if (value->is_number_unsigned())
        return satang >= 0 && value->get<std::uint64_t>() == std::uint64_t(satang);
    if (value->is_number_integer()) return value->get<std::int64_t>() == satang;
    if (value->is_number_float()) return value->get<double>() == double(satang);
    return false;
}

// What the relay gave as the attempt id, when it can be sent back.
bool usableAttemptId(const Json* id) {
    // The same rule as RivaVizuApi::attemptIdOf, so an id put into the entry is one that cancel()
    // and acknowledge() will accept.
    if (!id) return false;
    if (id->is_string()) return !qstr(id->get<std::string>()).trimmed().isEmpty();
    return id->is_number();
}

EdcChargeResult refusal(const QString& message) {
    return EdcChargeResult::error(EdcProvider::rivaVizu, message);
}

}  // namespace

RivaVizuTerminal::RivaVizuTerminal(platform::EngineContext& ctx, qint64 pollIntervalMs)
    : ctx_(ctx), pollIntervalMs_(pollIntervalMs) {}

QString RivaVizuTerminal::recordedMessage() {
    return QStringLiteral("รายการ Bolt+ นี้บันทึกบิลแล้ว แต่ยังรอแจ้งเซิร์ฟเวอร์ ห้ามเรียกเก็บซ้ำ");
}
QString RivaVizuTerminal::otherBillMessage() {
    return QStringLiteral("มีรายการ Bolt+ ของบิลเดิมค้างอยู่ ห้ามนำผลรับเงินไปใช้กับบิลใหม่");
}
QString RivaVizuTerminal::otherAmountMessage() {
    return QStringLiteral("มียอด Bolt+ เดิมค้างอยู่ ต้องตรวจ/ยกเลิกก่อนเปลี่ยนยอด");
}
QString RivaVizuTerminal::unknownResultMessage() {
    return QStringLiteral("ยังไม่ทราบผล Bolt+ ห้ามรับเงินซ้ำ กดยืนยันเพื่อตรวจรายการเดิม หรือยกเลิกยอด");
}
QString RivaVizuTerminal::playgroundMessage() {
    return QStringLiteral("Beam Playground อนุมัติทดสอบเท่านั้น ไม่สามารถปิดบิลจริงได้");
}
QString RivaVizuTerminal::mismatchMessage() {
    return QStringLiteral("ผล Bolt+ ไม่ตรงกับยอดชำระ ห้ามปิดบิล");
}

// The grace is added after the clamp: 30 gives 90 + 20 = 110, 120 gives 140, and 1000 gives 600 +
// 20 = 620.
int RivaVizuTerminal::windowSeconds(int timeoutSeconds) {
    return std::clamp(timeoutSeconds, kMinWindowSeconds, kMaxWindowSeconds) + kGraceSeconds;
}

// The fallback uses the aliasing constructor: the pointer refers to this object but owns nothing
// and deletes nothing.
std::shared_ptr<RivaVizuTerminal> RivaVizuTerminal::keepAlive() {
    if (auto owned = weak_from_this().lock()) return owned;
    // Not owned by a shared pointer: the caller keeps it alive.
    return std::shared_ptr<RivaVizuTerminal>(std::shared_ptr<void>(), this);
}

// Looks at the settings alone; sign-in, relay address and journal are first tested when a charge
// runs.
QCoro::Task<bool> RivaVizuTerminal::isReady(EdcTerminalConfig config) {
    co_return config.enabled && !config.demoMode;
}

// Not a coroutine itself: it hands run() an owning pointer as a parameter, so the adapter lives in
// the coroutine frame until the charge ends, even if the registry replaces it meanwhile.
QCoro::Task<EdcChargeResult> RivaVizuTerminal::charge(EdcChargeRequest request,
                                                      EdcTerminalConfig config) {
    return run(keepAlive(), std::move(request), std::move(config));
}

QCoro::Task<EdcChargeResult> RivaVizuTerminal::run(std::shared_ptr<RivaVizuTerminal> self,
                                                   EdcChargeRequest request,
                                                   EdcTerminalConfig config) {
    // Set before the first co_await, so a cancelPending() that arrives while the journal is being
    // read already finds the shop. Clearing the flags keeps a cancel of an earlier charge from
    // stopping this one.
    self->storeId_ = request.storeId;
    self->cancelRequested_ = false;
    self->cancelConfirmed_ = false;
    // The charge service checks this first; a terminal never sees 0 satang.
    if (const auto bad = EdcPaymentSafety::validateAmount(request.amount, request.amount))
        co_return refusal(*bad);
    // Rounded, not truncated: 19.99 * 100.0 is slightly below 1999 as a double, and a plain cast
    // would give 1998.
    const qint64 satang = qint64(std::llround(request.amount * 100.0));
    const QString storeId = request.storeId;
    platform::EngineContext& ctx = self->ctx_;
    RivaVizuApi& api = RivaVizuApi::instance(ctx);

    std::optional<Json> stored = co_await api.pending(storeId);
    Json entry;
    if (stored) {
        // Tested before bill and amount: a recorded sale must not be resumed even when both match.
        if (platform::json::has(*stored, "receiptNo")) co_return refusal(recordedMessage());
        const Json* bill = platform::json::field(*stored, "billReference");
        if (!bill || !bill->is_string() || qstr(bill->get<std::string>()) != request.billReference)
            co_return refusal(otherBillMessage());
        if (!isSatang(platform::json::field(*stored, "amount"), satang))
            co_return refusal(otherAmountMessage());
        entry = std::move(*stored);
    } else {
        entry = Json::object();
        entry["amount"] = satang;
        // Made once and journalled, so a resumed charge sends "create" with the same reference.
        entry["reference"] = platform::jsonText(QStringLiteral("POS-") + platform::uuidV4());
        entry["billReference"] = platform::jsonText(request.billReference);
    }
    // If the app stops after "create", the next charge() for this bill finds this entry. A failed
    // write throws, and "create" is not sent.
    co_await api.savePending(storeId, entry);

    Json create = Json::object();
    create["amount"] = satang;
    // An entry without a reference sends JSON null.
    create["reference"] = entry.contains("reference") ? entry["reference"] : Json();
    create["timeoutSeconds"] = config.timeoutSeconds;
    Json answer = co_await api.call(QStringLiteral("create"), storeId, std::move(create));

    // An answer without an id keeps the one a resumed entry already has.
    if (const Json* id = platform::json::field(answer, "attemptId"); usableAttemptId(id))
        entry["attemptId"] = *id;
    // Saved again before polling, because cancel() and acknowledge() read the attempt id from the
    // journal, not from this coroutine.
    co_await api.savePending(storeId, entry);

    platform::Clock& clock = ctx.clock();
    // Counted from the answer to "create" on the elapsed-time counter: a timeout of 120 gives
    // 140000 ms.
    const qint64 deadlineMs =
        clock.elapsedMs() + qint64(windowSeconds(config.timeoutSeconds)) * 1000;
    // Looked up in the entry, not in the answer, so the id of a resumed charge counts too. Without
    // one, neither "status" nor "cancel" can name the charge.
    const bool knowsAttempt = usableAttemptId(platform::json::field(entry, "attemptId"));
    if (statusOf(answer) == "pending" && !knowsAttempt) co_return refusal(unknownResultMessage());

    while (statusOf(answer) == "pending") {
        if (self->cancelRequested_) {
            if (self->cancelConfirmed_)
                answer = Json{{"status", "cancelled"}};
            else
                answer = co_await api.cancel(storeId);
            // A cancel can be answered "approved" when the payment came first; that answer goes
            // through the same checks below. While it is still "pending", the next round asks to
            // cancel again.
            if (statusOf(answer) != "pending") break;
        }
        // The entry stays when time runs out, because the customer may still have paid; a new
        // charge() for the same bill and amount resumes it.
        if (clock.elapsedMs() >= deadlineMs) co_return refusal(unknownResultMessage());
        co_await platform::delay(ctx.timers(), self->pollIntervalMs_);
        Json params = Json::object();
        params["attemptId"] = entry["attemptId"];
        answer = co_await api.call(QStringLiteral("status"), storeId, std::move(params));
    }

    const std::string status = statusOf(answer);
    if (status == "cancelled") {
        // Needed for a cancellation that "create" or "status" reported; api.cancel() clears the
        // entry itself.
        co_await api.clearPending(storeId);
        co_return EdcChargeResult::cancelled();
    }
    const Json* currency = platform::json::field(answer, "currency");
    // For a bill of 19.99 baht the answer must carry 1999 and "THB"; otherwise the entry stays for
    // checking.
    if (status != "approved" || !isSatang(platform::json::field(answer, "amount"), satang) ||
        !currency || !currency->is_string() || currency->get<std::string>() != "THB")
        co_return refusal(mismatchMessage());
    const Json* testMode = platform::json::field(answer, "testMode");
    // Only an explicit false passes: a missing or non-boolean testMode counts as a test.
    if (!testMode || !testMode->is_boolean() || testMode->get<bool>())
        co_return refusal(playgroundMessage());

    EdcChargeResult result;
    EdcTxnMeta& meta = result.meta;
    meta.provider = EdcProvider::rivaVizu;
    meta.status = EdcChargeStatus::approved;
    meta.rrn = platform::json::textOr(answer, "chargeId");
    meta.traceNo = platform::json::textOr(answer, "intentId");
    meta.maskedPan = platform::json::textOr(answer, "maskedPan");
    meta.cardBrand = platform::json::textOr(answer, "cardBrand");
    meta.terminalId = platform::json::textOr(answer, "terminalId");
    meta.merchantId = platform::json::textOr(answer, "merchantId");
    // The device's time when the approval was seen, not a time from the relay.
    meta.approvedAt = clock.now();
    meta.simulated = false;
    // The entry is still in the journal here, because markRecorded() and acknowledge() need it
    // once the sale is saved.
    co_return result;
}

QCoro::Task<void> RivaVizuTerminal::cancelPending() { return cancelNow(keepAlive()); }

QCoro::Task<void> RivaVizuTerminal::cancelNow(std::shared_ptr<RivaVizuTerminal> self) {
    // Set before the relay is asked, so the polling loop tries the cancel itself even if the
    // request below throws, for instance because the attempt id is not journalled yet.
    self->cancelRequested_ = true;
    // No charge was ever started on this adapter, so there is no shop to ask for. The id is kept
    // after a charge ends.
    if (!self->storeId_) co_return;
    const Json reply = co_await RivaVizuApi::instance(self->ctx_).cancel(*self->storeId_);
    if (statusOf(reply) == "cancelled") self->cancelConfirmed_ = true;
}

StubEdcTerminal::StubEdcTerminal(platform::EngineContext& ctx, EdcProvider provider)
    : ctx_(ctx), provider_(provider) {}

QCoro::Task<bool> StubEdcTerminal::isReady(EdcTerminalConfig config) { co_return config.demoMode; }

QCoro::Task<EdcChargeResult> StubEdcTerminal::charge(EdcChargeRequest request,
                                                     EdcTerminalConfig config) {
    std::shared_ptr<StubEdcTerminal> self = weak_from_this().lock();
    if (!self) self = std::shared_ptr<StubEdcTerminal>(std::shared_ptr<void>(), this);
    return run(std::move(self), std::move(request), std::move(config));
}

QCoro::Task<EdcChargeResult> StubEdcTerminal::run(std::shared_ptr<StubEdcTerminal> self,
                                                  EdcChargeRequest request,
                                                  EdcTerminalConfig config) {
    platform::EngineContext& ctx = self->ctx_;
    // The wait comes before both outcomes, the trial approval and the refusal.
    co_await platform::delay(ctx.timers(), kLatencyMs);
    const QString label = EdcProviderX::label(self->provider_);
    if (!config.demoMode)
        co_return EdcChargeResult::error(self->provider_,
                                         QStringLiteral("ยังไม่ได้เชื่อม SDK ") + label +
                                             QStringLiteral(" — ต้องได้รับ SDK/สิทธิ์จากธนาคารก่อน"));
    const platform::DateTime now = ctx.clock().now();
    // Milliseconds since the epoch without their first seven digits: 1700000123456 gives "123456"
    // and the code "D123456". The digits repeat after 1,000,000 ms, about 17 minutes, so they do
    // not identify a charge.
    const QString serial = QString::number(ctx.clock().nowUtc().micros() / 1000).mid(7);
    EdcChargeResult result;
    EdcTxnMeta& meta = result.meta;
    meta.provider = self->provider_;
    meta.status = EdcChargeStatus::approved;
    meta.authCode = QStringLiteral("D") + serial;
    // With no bank behind the trial, the bill reference fills this field.
    meta.rrn = request.billReference;
    meta.traceNo = serial;
    meta.maskedPan = QStringLiteral("****0000");
    meta.cardBrand = QStringLiteral("DEMO");
    meta.terminalId = config.terminalId.isEmpty() ? QStringLiteral("DEMO-TID") : config.terminalId;
    meta.merchantId = config.merchantId.isEmpty() ? QStringLiteral("DEMO-MID") : config.merchantId;
    meta.message = QStringLiteral("อนุมัติโหมดทดลอง");
    meta.approvedAt = now;
    meta.simulated = true;
    co_return result;
}

}  // namespace korvanta
