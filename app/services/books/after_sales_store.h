#pragma once
// The after-sales cases of every shop on the device, latest change first,
// in "korvanta_after_sales_v1". Cases come only from the shop's cloud list
// ("shopAfterSales"): nothing on the device creates or edits one.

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

class AfterSalesStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_after_sales_v1";

    explicit AfterSalesStore(platform::EngineContext& ctx);
    ~AfterSalesStore() override;

    QCoro::Task<void> hydrate();
    QList<AfterSalesTicket> forStore(const QString& storeId) const;
    QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

inline const platform::StoreProvider<AfterSalesStore> afterSalesStoreProvider{
    "afterSalesStore", [](platform::Ref& ref) {
        auto store = std::make_unique<AfterSalesStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("after sales hydrate"));
        return store;
    }};

}  // namespace korvanta
