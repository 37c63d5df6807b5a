#pragma once
// The cash shifts of every shop on the device, one per engine
// (shiftStoreProvider). The whole list is kept under one preference text,
// newest opening first, and each shop's shifts in one cloud list document
// ("shopShifts/<storeId>"), merged by each shift's latest activity on a pull.
//
// Reads answer what is in memory (nothing before the load). Every change
// waits for the load, changes memory, notifies, then writes locally and
// pushes that shop; the caller waits for both. Refusals are state errors
// and change nothing.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/cash_shift.h"
#include "app/services/shift/shift_sales_summary.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ShopCloudSyncResult;

class ShiftStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kStorageKey = "korvanta_cash_shifts_v1";

    explicit ShiftStore(platform::EngineContext& ctx);
    ~ShiftStore() override;

    // Starts the load on the first call; every call answers that load.
    virtual QCoro::Task<void> hydrate();
    bool isHydrated() const;

    // Newest openedAt first.
    QList<CashShift> all() const;
    // The closed ones of all().
    QList<CashShift> history() const;
    // The first open shift in insertion order, of whichever shop.
    virtual std::optional<CashShift> active() const;
    std::optional<CashShift> byId(const QString& id) const;
    // That shop's shifts, newest first; an empty id gives none.
    QList<CashShift> forStore(const QString& storeId) const;
    ShopCloudSyncResult lastCloudResult() const;

    // Refused with "มีกะที่เปิดอยู่แล้ว" while any shift is open.
    virtual QCoro::Task<CashShift> openShift(DateTime openedAt, QString openedById,
                                             QString openedByName, QString storeId,
                                             double openingCash);
    // Refused with "ไม่พบกะที่เปิดอยู่" for an unknown or closed shift and
    // "จำนวนเงินต้องมากกว่า 0" for an amount that is not above 0.
    virtual QCoro::Task<CashShift> addCashMove(bool out, QString note, QString shiftId,
                                               QString staffId, QString staffName, double amount);
    // Refused with "ไม่พบกะที่เปิดอยู่"; the counted cash is stored as given.
    virtual QCoro::Task<CashShift> closeShift(QString note, QString shiftId, QString closedById,
                                              QString closedByName, ShiftSalesSummary summary,
                                              double countedCash);
    // Never fails; the outcome is also kept as lastCloudResult().
    virtual QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);

    // The latest parseable time of a stored or cloud row: "openedAt",
    // "closedAt" and the "at" of every cash move; none when nothing parses.
    static std::optional<DateTime> shiftActivityAt(const Json& row);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

// The engine's store; creating it starts the load without waiting.
inline const platform::StoreProvider<ShiftStore> shiftStoreProvider{
    "shiftStore", [](platform::Ref& ref) {
        auto store = std::make_unique<ShiftStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("shift store hydrate"));
        return store;
    }};

}  // namespace korvanta
