/*
 * Narrows the list of held bills to one shop and picks the list an engine's cell uses: the
 * installed factory's, or else one that stays empty.
 */
#include "app/core/seams/held_bills.h"

#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QList<HeldBill> HeldBills::forStore(const QString& storeId) const {
    QList<HeldBill> out;
    // An empty store id matches nothing, not even a bill whose own store id is empty.
    if (storeId.isEmpty()) return out;
    for (const HeldBill& bill : state())
        if (bill.storeId == storeId) out.append(bill);
    return out;
}

std::optional<HeldBill> HeldBills::takeForStore(const QString& billId, const QString& storeId) {
    if (storeId.isEmpty()) return std::nullopt;
    for (const HeldBill& bill : state())
        if (bill.id == billId) {
            // Checked before take, which removes the bill: a bill of another shop stays in the
            // list.
            if (bill.storeId != storeId) return std::nullopt;
            return take(billId);
        }
    return std::nullopt;
}

void UnavailableHeldBills::add(HeldBill) {
    platform::debugLog(QStringLiteral("HeldBills not available yet"));
}

std::optional<HeldBill> UnavailableHeldBills::take(const QString&) { return std::nullopt; }

QList<HeldBill> UnavailableHeldBills::clearExpiredDemo(const QString&) {
    if (!logged_) {
        logged_ = true;
        platform::debugLog(QStringLiteral("HeldBills not available yet"));
    }
    return {};
}

std::unique_ptr<HeldBills> createHeldBills(platform::Ref& ref) {
    if (platform::EngineContext* engine = ref.container().engine())
        if (const HeldBillsFactory* factory = engine->find<HeldBillsFactory>();
            factory && factory->make)
            return factory->make(ref);
    return std::make_unique<UnavailableHeldBills>();
}

}  // namespace korvanta
