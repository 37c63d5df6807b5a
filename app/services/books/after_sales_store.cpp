/*
 * Keeps a shop's after-sales tickets by handing loading, lookup and cloud pulls to the shared
 * synced-record code, configured by one shape.
 */
#include "app/services/books/after_sales_store.h"

#include "app/services/books/synced_records.h"

namespace korvanta {

struct AfterSalesStore::Impl : books::SyncedRecords<AfterSalesTicket> {
    using SyncedRecords::SyncedRecords;
};

namespace {

// The record's time stamp appears twice, as a member pointer and as the text "updatedAt"; the two
// must keep naming the same field.
books::SyncedRecordsShape<AfterSalesTicket> bookShape() {
    return {AfterSalesStore::kKey,
            "after sales",
            ShopListDoc{QStringLiteral("shopAfterSales"),
                        QStringLiteral("cases"),
                        QStringLiteral("afterSales"),
                        QStringLiteral("after_sales_v1"),
                        {}},
            &AfterSalesTicket::updatedAt,
            "updatedAt",
            false};
}

}  // namespace

AfterSalesStore::AfterSalesStore(platform::EngineContext& ctx)
    : d_(std::make_shared<Impl>(ctx, bookShape(), this)) {}

AfterSalesStore::~AfterSalesStore() = default;

// Hands over the shared pointer itself, not a bare reference to the state.
QCoro::Task<void> AfterSalesStore::hydrate() { return Impl::hydrate(d_); }

QList<AfterSalesTicket> AfterSalesStore::forStore(const QString& storeId) const {
    return d_->forStore(storeId);
}

QCoro::Task<ShopCloudSyncResult> AfterSalesStore::pullFromCloud(QString storeId) {
    return Impl::pull(d_, std::move(storeId));
}

}  // namespace korvanta
