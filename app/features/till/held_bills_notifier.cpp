/*
 * Parks the till's cart as a held bill and brings it back later. holdBill settles the totals,
 * copies the cart into a HeldBill and clears the till; it returns the bill without touching the
 * list, so its caller has to pass it to add. On recall, take removes a bill from the list and
 * restoreHeld puts its cart back into the till, as two separate steps. Each change of the list
 * builds a new QList and publishes it through setState.
 */
#include "app/features/till/held_bills_notifier.h"

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The new bill goes in front, so [A, B] with C added becomes [C, A, B].
void HeldBillsNotifier::add(HeldBill bill) {
    QList<HeldBill> next;
    next.reserve(state().size() + 1);
    next.append(std::move(bill));
    next.append(state());
    setState(std::move(next));
}

std::optional<HeldBill> HeldBillsNotifier::take(const QString& billId) {
    const QList<HeldBill>& bills = state();
    for (qsizetype i = 0; i < bills.size(); ++i) {
        if (bills[i].id != billId) continue;
        // Copied before setState replaces the list this entry belongs to.
        HeldBill found = bills[i];
        QList<HeldBill> next;
        for (const HeldBill& bill : bills)
            if (bill.id != billId) next.append(bill);
        setState(std::move(next));
        return found;
    }
    return std::nullopt;
}

QList<HeldBill> HeldBillsNotifier::clearExpiredDemo(const QString& storeId) {
    QList<HeldBill> kept;
    for (const HeldBill& bill : state())
        if (!DemoShop::isDemo(bill.storeId) || bill.storeId == storeId) kept.append(bill);
    // Bills can only drop out in the loop above, so equal sizes mean nothing changed and no new
    // state is published.
    if (kept.size() != state().size()) setState(kept);
    return kept;
}

void registerHeldBills(platform::EngineContext& ctx) {
    ctx.set<HeldBillsFactory>(std::make_shared<HeldBillsFactory>(
        HeldBillsFactory{[](platform::Ref&) -> std::unique_ptr<HeldBills> {
            return std::make_unique<HeldBillsNotifier>();
        }}));
}

// ---- the till's side ---------------------------------------------------------

HeldBill TillController::holdBill() {
    const SessionPtr session = ref_.read(sessionProvider);
    if (!session || disposed_) throw platform::StateError(QStringLiteral("ยังไม่ได้เข้าสู่ระบบ"));
    const ShopSettings settings = ref_.read(shopSettingsProvider);
    const Totals totals = coalesceNow();
    CartState parked = cart();
    // coalesceNow has just settled these figures, so the parked cart can be marked as not dirty.
    parked.coalescedSubtotal = totals.subtotal;
    parked.coalescedDiscount = totals.discount;
    parked.coalescedTotal = totals.total;
    parked.vatAmount = vatForSale(settings, totals.discount);
    parked.totalsDirty = false;

    HeldBill bill;
    bill.id = platform::uuidV4();
    bill.storeId = session->storeId;
    bill.heldAt = clock_->now();
    bill.cart = std::move(parked);
    beep(PosSoundEvent::holdBill);
    clearCart(false, false);
    return bill;
}

bool TillController::restoreHeld(const HeldBill& bill) {
    const SessionPtr session = ref_.read(sessionProvider);
    // Refused before anything in the till is touched, so a false answer leaves the current cart as
    // it was.
    if (disposed_ || !session || bill.storeId != session->storeId) return false;
    cancelCoalesce();
    beginNewBill();
    CartState next = bill.cart;
    // The parked totals count as stale from here on; the coalesce scheduled below goes with this
    // flag.
    next.totalsDirty = true;
    setState(std::move(next));
    beep(PosSoundEvent::recallBill);
    pushLeanBridge();
    scheduleCoalesce();
    return true;
}

}  // namespace korvanta
