/*
 * Keeps the shops' expenses by handing nearly all work to a shared record engine, which is told
 * through a shape which key, cloud document and time fields to use. The store itself builds new
 * rows, checks the shop before a pull and remembers how the last pull ended. Its state sits behind
 * a shared pointer, so a pull still running keeps that state alive after the store is gone.
 */
#include "app/services/books/expense_store.h"

#include "app/services/books/synced_records.h"

namespace korvanta {

using books::SyncedRecords;

struct ExpenseStore::Impl : SyncedRecords<ShopExpense> {
    using SyncedRecords::SyncedRecords;
    // Held in memory only, and overwritten by each pull that ends with a result, including a
    // failed one.
    std::optional<ShopCloudSyncResult> lastResult;
};

namespace {

using Impl = ExpenseStore::Impl;

// Ties the book to its key, its cloud list document, spentAt as a member of the record and
// createdAt as a field name in the JSON.
books::SyncedRecordsShape<ShopExpense> bookShape() {
    return {ExpenseStore::kKey,
            "expenses",
            ShopListDoc{QStringLiteral("shopExpenses"),
                        QStringLiteral("expenses"),
                        QStringLiteral("expenses"),
                        QStringLiteral("expenses_v1"),
                        {}},
            &ShopExpense::spentAt,
            "createdAt",
            true};
}

// Loads before anything else, so even a pull refused for want of a shop waits for the first load.
// An exception from the load or the pull passes to the caller and leaves lastResult as it was.
QCoro::Task<ShopCloudSyncResult> pull(std::shared_ptr<Impl> d, QString storeId) {
    co_await Impl::hydrate(d);
    ShopCloudSyncResult result;
    if (StoreId::normalized(storeId).isEmpty())
        result = ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage());
    else
        result = co_await Impl::pull(d, storeId);
    d->lastResult = result;
    // Listeners are told after lastResult is set, so one that reads lastCloudResult() on this
    // notice sees the new outcome.
    d->notify();
    co_return result;
}

}  // namespace

ExpenseStore::ExpenseStore(platform::EngineContext& ctx)
    : d_(std::make_shared<Impl>(ctx, bookShape(), this)) {}

ExpenseStore::~ExpenseStore() = default;

QCoro::Task<void> ExpenseStore::hydrate() { return Impl::hydrate(d_); }

QList<ShopExpense> ExpenseStore::forStore(const QString& storeId) const {
    return d_->forStore(storeId);
}

// Fills in the row at once and leaves the waiting to the returned task. The id is "e_" and ten
// characters of a UUID, and the shop id is normalized before it is stored.
QCoro::Task<ShopExpense> ExpenseStore::add(QString storeId, QString title, double amount,
                                           platform::DateTime spentAt, ExpenseCategory category,
                                           ExpensePayMethod payMethod, QString note,
                                           QString actor) {
    ShopExpense row;
    row.id = books::newBookId("e_", 10);
    row.storeId = StoreId::normalized(storeId);
    row.title = std::move(title);
    row.amount = amount;
    row.spentAt = spentAt;
    row.category = category;
    row.payMethod = payMethod;
    row.note = std::move(note);
    row.actor = std::move(actor);
    return Impl::addAtHead(d_, std::move(row), kLimit, true);
}

QCoro::Task<void> ExpenseStore::update(ShopExpense expense) {
    return Impl::replace(d_, std::move(expense));
}

QCoro::Task<void> ExpenseStore::remove(QString id) { return Impl::remove(d_, std::move(id)); }

QCoro::Task<ShopCloudSyncResult> ExpenseStore::pullFromCloud(QString storeId) {
    return pull(d_, std::move(storeId));
}

std::optional<ShopCloudSyncResult> ExpenseStore::lastCloudResult() const { return d_->lastResult; }

}  // namespace korvanta
