#pragma once
// Stock taken out for the shop's own use, of every shop on the device,
// newest first, in "korvanta_stock_withdraw_v1" and one cloud list per shop
// ("shopStockWithdraw"). At most 1,000 rows of all shops are kept after an
// addition; on a pull the cloud's copy of a row always wins.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "app/domain/models/shop_books.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class StockWithdrawStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_stock_withdraw_v1";
    static constexpr int kLimit = 1000;

    explicit StockWithdrawStore(platform::EngineContext& ctx);
    ~StockWithdrawStore() override;

    QCoro::Task<void> hydrate();
    QList<StockWithdraw> items() const;
    QList<StockWithdraw> forStore(const QString& storeId) const;
    // Goes to the head of the list as it is (no re-sort).
    QCoro::Task<StockWithdraw> add(QString storeId, QList<StockWithdrawLine> lines,
                                   StockWithdrawReason reason = StockWithdrawReason::storeUse,
                                   QString note = {}, QString actor = {});
    QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

inline const platform::StoreProvider<StockWithdrawStore> stockWithdrawStoreProvider{
    "stockWithdrawStore", [](platform::Ref& ref) {
        auto store = std::make_unique<StockWithdrawStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("stock withdraw hydrate"));
        return store;
    }};

}  // namespace korvanta
