/*
 * Takes a card payment for a bill and returns a result the caller can act on without knowing which
 * adapter ran. A charge passes a chain of checks in order: the amount, the shop's stored settings,
 * a registered adapter that is not a stub, and the terminal's readiness. Only then is the request
 * sent, and an approval is checked once more before it is handed back. The registration functions
 * at the end fill empty registry slots, and a charge runs them itself when its provider has none.
 */
#include "app/services/payments/edc/edc_charge_service.h"

#include <cmath>
#include <limits>

#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/payments/edc/riva_vizu_terminal.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Whole satang, halves away from zero; none when it is not a finite count
// that fits in 64 bits.
std::optional<qint64> satangOf(double baht) {
    if (!std::isfinite(baht)) return std::nullopt;
    const double satang = std::round(baht * 100.0);
    // 2^63 as a double; anything at or past it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Both bounds are exclusive and tested on the double, because converting an out-of-range
    // double to qint64 is undefined behaviour.
    if (!(satang > -kLimit && satang < kLimit)) return std::nullopt;
    return qint64(satang);
}

}  // namespace

QString EdcPaymentSafety::positiveMessage() { return QStringLiteral("ยอด EDC ต้องมากกว่า 0"); }

QString EdcPaymentSafety::noChangeMessage() {
    return QStringLiteral("EDC ต้องรับยอดเท่ากับยอดบิล ไม่มีเงินทอน");
}

std::optional<QString> EdcPaymentSafety::validateAmount(double billAmount, double cardAmount) {
    // A bill under one satang would send a charge of nothing to the terminal.
    const std::optional<qint64> bill = satangOf(billAmount);
    // Rounding comes before the sign test, so 0.004 baht becomes 0 satang and is refused here.
    if (!bill || *bill <= 0) return positiveMessage();
    const std::optional<qint64> card = satangOf(cardAmount);
    if (!card) return positiveMessage();
    // Comparing whole satang hides binary fractions: 0.1 + 0.2 and 0.3 both become 30 and match. A
    // zero or negative card amount also ends here, since the bill is already known to be positive.
    if (*bill != *card) return noChangeMessage();
    return std::nullopt;
}

bool EdcPaymentSafety::canCloseSale(const EdcTxnMeta& meta) {
    return meta.status == EdcChargeStatus::approved && !meta.simulated &&
           meta.cardBrand != QLatin1String("DEMO");
}

EdcChargeService& EdcChargeService::instance(platform::EngineContext& ctx) {
    return ctx.get<EdcChargeService>();
}

QCoro::Task<EdcChargeResult> EdcChargeService::charge(EdcProvider provider, QString billReference,
                                                      QString storeId, double amount) {
    // The context is passed on instead of this, so the running coroutine does not refer to the
    // service object.
    return run(ctx_, provider, std::move(billReference), std::move(storeId), amount);
}

QCoro::Task<EdcChargeResult> EdcChargeService::run(platform::EngineContext& ctx,
                                                   EdcProvider provider, QString billReference,
                                                   QString storeId, double amount) {
    const auto refuse = [provider](const QString& message) {
        return EdcChargeResult::error(provider, message);
    };
    // The same amount fills both roles, so the equality rule holds trivially and this tests only
    // for a positive, finite amount that fits.
    if (const auto bad = EdcPaymentSafety::validateAmount(amount, amount)) co_return refuse(*bad);
    const EdcTerminalConfig config = co_await EdcSettingsStore::load(ctx, provider, storeId);
    const QString label = EdcProviderX::label(provider);
    // Tested before enabled, so a record with both flags set is refused as demo mode.
    if (config.demoMode) co_return refuse(QStringLiteral("โหมดทดลองไม่สามารถปิดบิลขายจริงได้"));
    if (!config.enabled)
        co_return refuse(QStringLiteral("ยังไม่ได้เปิดใช้งาน ") + label +
                         QStringLiteral(" ในการตั้งค่าร้าน"));

    auto& registry = EdcTerminalRegistry::instance(ctx);
    if (!registry[provider]) bootstrapEdcTerminals(ctx);
    EdcTerminal& terminal = registry.require(provider);
    // Stubs fill the slots of providers without an adapter, so finding one registered does not
    // mean the terminal can take money.
    if (dynamic_cast<StubEdcTerminal*>(&terminal))
        co_return refuse(QStringLiteral("ยังไม่ได้เชื่อม SDK ") + label +
                         QStringLiteral(" จึงไม่สามารถรับเงินจริงได้"));
    if (!co_await terminal.isReady(config))
        co_return refuse(QStringLiteral("เครื่อง/แอป ") + label +
                         QStringLiteral(" ยังไม่พร้อม — ตรวจการเชื่อมต่อ"));

    EdcChargeRequest request;
    request.amount = amount;
    request.billReference = billReference;
    request.storeId = storeId;
    // The registry may be refilled meanwhile; the adapter keeps itself alive.
    EdcChargeResult result = co_await terminal.charge(std::move(request), config);
    // Declined, cancelled and failed results pass through unchanged; only an approval that may not
    // close a sale is replaced by an error.
    if (result.isApproved() && !EdcPaymentSafety::canCloseSale(result.meta))
        co_return refuse(QStringLiteral("ผลอนุมัติจำลอง ไม่ใช่การรับเงินจริง"));
    co_return result;
}

void bootstrapEdcTerminals(platform::EngineContext& ctx) {
    auto& registry = EdcTerminalRegistry::instance(ctx);
    // The real adapter must come before the stubs: both steps fill only empty slots, so a stub
    // placed first would keep this one out.
    if (!registry[EdcProvider::rivaVizu])
        registry.registerTerminal(std::make_shared<RivaVizuTerminal>(ctx));
    registerStubEdcTerminals(ctx);
}

void registerStubEdcTerminals(platform::EngineContext& ctx) {
    auto& registry = EdcTerminalRegistry::instance(ctx);
    for (const EdcProvider provider : kEdcProviders)
        if (!registry[provider])
            registry.registerTerminal(std::make_shared<StubEdcTerminal>(ctx, provider));
}

}  // namespace korvanta
