#pragma once
// The cash shifts of every shop, as the till sees them. The shift module
// provides the real store; until then the cell answers one with no shift.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "app/domain/models/cash_shift.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ShiftStore : public platform::ChangeNotifier {
public:
    // Starts the load on the first call; later calls wait for that same load.
    virtual QCoro::Task<void> hydrate() = 0;
    // The open shift (one without a closing time), of whichever shop.
    virtual std::optional<CashShift> active() const = 0;
};

class UnavailableShiftStore : public ShiftStore {
public:
    QCoro::Task<void> hydrate() override;
    std::optional<CashShift> active() const override { return std::nullopt; }
};

// Hydration starts at creation, without waiting.
std::unique_ptr<ShiftStore> createShiftStore(platform::Ref& ref);

inline const platform::StoreProvider<ShiftStore> shiftStoreProvider{"shiftStore", createShiftStore};

}  // namespace korvanta
