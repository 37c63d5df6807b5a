#pragma once
// The till's held bills, in memory only: one list per engine, newest first,
// holding every shop's bills (the demo clean-up works on the whole list).

#include "app/core/seams/held_bills.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class HeldBillsNotifier : public HeldBills {
public:
    void add(HeldBill bill) override;
    std::optional<HeldBill> take(const QString& billId) override;
    QList<HeldBill> clearExpiredDemo(const QString& storeId) override;
};

// Installs the list's factory for this engine's cell; call before the cell
// is first read (the app does it at start-up).
void registerHeldBills(platform::EngineContext& ctx);

}  // namespace korvanta
