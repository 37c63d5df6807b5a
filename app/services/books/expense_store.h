#pragma once
// The shop expenses of every shop on the device, newest spending first, in
// "korvanta_expenses_v1" and one cloud list per shop ("shopExpenses"). At
// most 2,000 rows of all shops are kept after an addition. A cloud row
// replaces the device's copy only with a later createdAt, so an edit made
// on one device does not reach the copy another device already holds.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/shop_books.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ExpenseStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_expenses_v1";
    static constexpr int kLimit = 2000;

    explicit ExpenseStore(platform::EngineContext& ctx);
    ~ExpenseStore() override;

    // The first load; every call answers that one.
    QCoro::Task<void> hydrate();
    QList<ShopExpense> forStore(const QString& storeId) const;
    QCoro::Task<ShopExpense> add(QString storeId, QString title, double amount,
                                 platform::DateTime spentAt,
                                 ExpenseCategory category = ExpenseCategory::other,
                                 ExpensePayMethod payMethod = ExpensePayMethod::cash,
                                 QString note = {}, QString actor = {});
    // Replaces the row of that id in whichever shop holds it; none, nothing.
    QCoro::Task<void> update(ShopExpense expense);
    // Rewrites and notifies even when no row has that id; pushes only the
    // removed row's shop.
    QCoro::Task<void> remove(QString id);
    QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);
    // None until the first pull ended.
    std::optional<ShopCloudSyncResult> lastCloudResult() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

// Loading starts when the cell is first read.
inline const platform::StoreProvider<ExpenseStore> expenseStoreProvider{
    "expenseStore", [](platform::Ref& ref) {
        auto store = std::make_unique<ExpenseStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("expenses hydrate"));
        return store;
    }};

}  // namespace korvanta
