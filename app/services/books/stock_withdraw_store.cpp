/*
 * Supplies the record shape and the making of a new row for stock withdrawals, and leaves loading,
 * saving and pulling to books::SyncedRecords. The static Impl coroutines are given d_ itself, a
 * shared_ptr, so they can keep the state alive while they wait.
 */
#include "app/services/books/stock_withdraw_store.h"

#include "app/services/books/synced_records.h"

namespace korvanta {

struct StockWithdrawStore::Impl : books::SyncedRecords<StockWithdraw> {
    using SyncedRecords::SyncedRecords;
};

namespace {

using Impl = StockWithdrawStore::Impl;

// The values are matched to the shape's fields by position, so their order must follow its
// declaration.
books::SyncedRecordsShape<StockWithdraw> bookShape() {
    return {StockWithdrawStore::kKey,
            "stock withdraw",
            ShopListDoc{QStringLiteral("shopStockWithdraw"),
                        QStringLiteral("withdrawals"),
                        QStringLiteral("stockWithdraw"),
                        QStringLiteral("stock_withdraw_v1"),
                        {}},
            &StockWithdraw::createdAt,
            nullptr,
            false};
}

}  // namespace

StockWithdrawStore::StockWithdrawStore(platform::EngineContext& ctx)
    : d_(std::make_shared<Impl>(ctx, bookShape(), this)) {}

StockWithdrawStore::~StockWithdrawStore() = default;

QCoro::Task<void> StockWithdrawStore::hydrate() { return Impl::hydrate(d_); }

// Answers a list of its own, so one a caller holds does not change when rows does.
QList<StockWithdraw> StockWithdrawStore::items() const { return d_->rows; }

QList<StockWithdraw> StockWithdrawStore::forStore(const QString& storeId) const {
    return d_->forStore(storeId);
}

QCoro::Task<StockWithdraw> StockWithdrawStore::add(QString storeId, QList<StockWithdrawLine> lines,
                                                   StockWithdrawReason reason, QString note,
                                                   QString actor) {
    StockWithdraw row;
    row.id = books::newBookId("w_", 10);
    // Stored in normalised form, so one shop's rows share one spelling of its id.
    row.storeId = StoreId::normalized(storeId);
    row.lines = std::move(lines);
    row.reason = reason;
    row.note = std::move(note);
    row.actor = std::move(actor);
    return Impl::addAtHead(d_, std::move(row), kLimit, false);
}

QCoro::Task<ShopCloudSyncResult> StockWithdrawStore::pullFromCloud(QString storeId) {
    return Impl::pull(d_, std::move(storeId));
}

}  // namespace korvanta
