#pragma once
// The one way the pay sheet takes a card payment on a terminal, and the two
// rules every layer applies to card money: the card takes exactly the bill
// (no change on a card), and only a real approval closes a bill.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/services/payments/edc/edc_terminal.h"

namespace korvanta {

class EdcPaymentSafety {
public:
    // None when acceptable, else the Thai message to show. Both in baht.
    static std::optional<QString> validateAmount(double billAmount, double cardAmount);
    // Approved, not simulated and not a "DEMO" card.
    static bool canCloseSale(const EdcTxnMeta& meta);

    static QString positiveMessage();  // "ยอด EDC ต้องมากกว่า 0"
    static QString noChangeMessage();  // "EDC ต้องรับยอดเท่ากับยอดบิล ไม่มีเงินทอน"
};

class EdcChargeService {
public:
    explicit EdcChargeService(platform::EngineContext& ctx) : ctx_(ctx) {}
    static EdcChargeService& instance(platform::EngineContext& ctx);

    // Refusals come back as error results before any terminal traffic; an
    // error raised by the adapter is not caught here.
    QCoro::Task<EdcChargeResult> charge(EdcProvider provider, QString billReference,
                                        QString storeId, double amount);

private:
    static QCoro::Task<EdcChargeResult> run(platform::EngineContext& ctx, EdcProvider provider,
                                            QString billReference, QString storeId, double amount);
    platform::EngineContext& ctx_;
};

// The Beam Bolt+ adapter when there is none, then the stubs; running it
// again changes nothing.
void bootstrapEdcTerminals(platform::EngineContext& ctx);
// A stub for every provider, in provider order, that has no adapter yet.
void registerStubEdcTerminals(platform::EngineContext& ctx);

}  // namespace korvanta
