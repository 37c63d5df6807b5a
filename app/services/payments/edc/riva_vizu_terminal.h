#pragma once
// The two terminal adapters. RivaVizuTerminal takes real card money on a
// Beam Bolt+ terminal through the relay: the journal entry is durable before
// "create" is sent, a journalled charge is resumed rather than made again,
// and an approval counts only for the exact satang amount in baht outside
// the provider's test environment. StubEdcTerminal stands for a provider we
// have no integration for: it can give trial approvals only.

#include <QString>
#include <memory>
#include <optional>

#include "app/services/payments/edc/edc_terminal.h"

namespace korvanta {

class RivaVizuTerminal : public EdcTerminal, public std::enable_shared_from_this<RivaVizuTerminal> {
public:
    static constexpr qint64 kPollIntervalMs = 2000;
    static constexpr int kMinWindowSeconds = 90;
    static constexpr int kMaxWindowSeconds = 600;
    static constexpr int kGraceSeconds = 20;

    // The relay client is always RivaVizuApi::instance of the engine.
    explicit RivaVizuTerminal(platform::EngineContext& ctx,
                              qint64 pollIntervalMs = kPollIntervalMs);

    EdcProvider provider() const override { return EdcProvider::rivaVizu; }
    QCoro::Task<bool> isReady(EdcTerminalConfig config) override;
    QCoro::Task<EdcChargeResult> charge(EdcChargeRequest request,
                                        EdcTerminalConfig config) override;
    // Flags the charge in progress for cancelling and asks the relay at once
    // when a shop is known; the relay's refusal reaches the caller.
    QCoro::Task<void> cancelPending() override;

    // Seconds from "create" until the charge's result counts as unknown.
    static int windowSeconds(int timeoutSeconds);

    static QString recordedMessage();  // "รายการ Bolt+ นี้บันทึกบิลแล้ว ..."
    static QString otherBillMessage();  // "มีรายการ Bolt+ ของบิลเดิมค้างอยู่ ..."
    static QString otherAmountMessage();  // "มียอด Bolt+ เดิมค้างอยู่ ..."
    static QString unknownResultMessage();  // "ยังไม่ทราบผล Bolt+ ห้ามรับเงินซ้ำ ..."
    static QString playgroundMessage();  // "Beam Playground อนุมัติทดสอบเท่านั้น ..."
    static QString mismatchMessage();  // "ผล Bolt+ ไม่ตรงกับยอดชำระ ห้ามปิดบิล"

private:
    static QCoro::Task<EdcChargeResult> run(std::shared_ptr<RivaVizuTerminal> self,
                                            EdcChargeRequest request, EdcTerminalConfig config);
    static QCoro::Task<void> cancelNow(std::shared_ptr<RivaVizuTerminal> self);
    std::shared_ptr<RivaVizuTerminal> keepAlive();

    platform::EngineContext& ctx_;
    qint64 pollIntervalMs_;
    std::optional<QString> storeId_;  // of the last charge started
    bool cancelRequested_ = false;
    // The relay's confirmation got by cancelPending: the journal is gone
    // then, and asking again could only fail.
    bool cancelConfirmed_ = false;
};

class StubEdcTerminal : public EdcTerminal, public std::enable_shared_from_this<StubEdcTerminal> {
public:
    static constexpr qint64 kLatencyMs = 400;

    StubEdcTerminal(platform::EngineContext& ctx, EdcProvider provider);

    EdcProvider provider() const override { return provider_; }
    QCoro::Task<bool> isReady(EdcTerminalConfig config) override;
    QCoro::Task<EdcChargeResult> charge(EdcChargeRequest request,
                                        EdcTerminalConfig config) override;

private:
    static QCoro::Task<EdcChargeResult> run(std::shared_ptr<StubEdcTerminal> self,
                                            EdcChargeRequest request, EdcTerminalConfig config);

    platform::EngineContext& ctx_;
    EdcProvider provider_;
};

}  // namespace korvanta
