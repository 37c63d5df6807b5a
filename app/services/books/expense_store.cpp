#include "app/services/books/expense_store.h"

#include "app/services/books/list_book.h"

namespace korvanta {

using books::ListBook;

struct ExpenseStore::Impl : ListBook<ShopExpense> {
    using ListBook::ListBook;
    std::optional<ShopCloudSyncResult> lastResult;
};

namespace {

using Impl = ExpenseStore::Impl;

books::ListBookShape<ShopExpense> bookShape() {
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

QCoro::Task<void> writeAndPush(std::shared_ptr<Impl> d, QString storeId) {
    co_await Impl::write(d);
    co_await Impl::push(d, storeId);
}

QCoro::Task<void> updateRow(std::shared_ptr<Impl> d, ShopExpense expense) {
    co_await Impl::hydrate(d);
    const auto it = std::find_if(d->rows.begin(), d->rows.end(),
                                 [&](const ShopExpense& r) { return r.id == expense.id; });
    if (it == d->rows.end()) co_return;
    expense.storeId = StoreId::normalized(expense.storeId);
    *it = expense;
    d->sort();
    d->notify();
    co_await writeAndPush(d, expense.storeId);
}

QCoro::Task<void> removeRow(std::shared_ptr<Impl> d, QString id) {
    co_await Impl::hydrate(d);
    const auto it = std::find_if(d->rows.begin(), d->rows.end(),
                                 [&](const ShopExpense& r) { return r.id == id; });
    QString removedFrom;
    if (it != d->rows.end()) {
        removedFrom = it->storeId;
        d->rows.erase(it);
    }
    d->notify();
    co_await Impl::write(d);
    if (!removedFrom.isEmpty()) co_await Impl::push(d, removedFrom);
}

QCoro::Task<ShopCloudSyncResult> pull(std::shared_ptr<Impl> d, QString storeId) {
    co_await Impl::hydrate(d);
    ShopCloudSyncResult result;
    if (StoreId::normalized(storeId).isEmpty())
        result = ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage());
    else
        result = co_await Impl::pull(d, storeId);
    d->lastResult = result;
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
    return updateRow(d_, std::move(expense));
}

QCoro::Task<void> ExpenseStore::remove(QString id) { return removeRow(d_, std::move(id)); }

QCoro::Task<ShopCloudSyncResult> ExpenseStore::pullFromCloud(QString storeId) {
    return pull(d_, std::move(storeId));
}

std::optional<ShopCloudSyncResult> ExpenseStore::lastCloudResult() const { return d_->lastResult; }

}  // namespace korvanta
