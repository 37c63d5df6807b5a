#pragma once
// The till's held bills: carts parked for a customer who stepped away, kept
// in memory only, newest first, for every shop of the device. The till
// module installs the real list (HeldBillsFactory) before the cell is first
// read; without it the cell answers a list that holds nothing.

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/cart_state.h"
#include "platform/state/provider_container.h"
#include "platform/state/state_notifier.h"

namespace korvanta {

class HeldBills : public platform::StateNotifier<QList<HeldBill>> {
public:
    HeldBills() : platform::StateNotifier<QList<HeldBill>>(QList<HeldBill>()) {}
    // Puts the bill first.
    virtual void add(HeldBill bill) = 0;
    // Removes and answers the bill with that id; none leaves the list alone.
    virtual std::optional<HeldBill> take(const QString& billId) = 0;
    // Keeps the bills of non-demo shops and of storeId, drops those of every
    // other demo store id, and answers what is kept.
    virtual QList<HeldBill> clearExpiredDemo(const QString& storeId) = 0;

    // The list holds every shop's bills; the till shows, counts and recalls
    // only the signed-in shop's, so a bill parked in one shop is never sold
    // in another.
    QList<HeldBill> forStore(const QString& storeId) const;
    // take, limited to the bills of storeId.
    std::optional<HeldBill> takeForStore(const QString& billId, const QString& storeId);
};

class UnavailableHeldBills : public HeldBills {
public:
    void add(HeldBill bill) override;
    std::optional<HeldBill> take(const QString& billId) override;
    QList<HeldBill> clearExpiredDemo(const QString& storeId) override;

private:
    bool logged_ = false;  // the day check asks every minute
};

// An engine service: how this engine's cell makes its list.
struct HeldBillsFactory {
    std::function<std::unique_ptr<HeldBills>(platform::Ref&)> make;
};

std::unique_ptr<HeldBills> createHeldBills(platform::Ref& ref);

inline const platform::NotifierProvider<HeldBills> heldBillsProvider{"heldBills", createHeldBills};

}  // namespace korvanta
