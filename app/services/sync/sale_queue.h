#pragma once
// The sale queue as the till controller and the post-payment stages see it:
// the device's durable store of completed sales, which is also the queue of
// sales still to be uploaded. MemorySaleQueue is the one implementation.
//
// All store ids are raw; the queue normalises them. Arguments are taken by
// value because the operations are coroutines that outlive the caller's
// temporaries.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/sale.h"
#include "app/domain/store_id.h"

namespace korvanta {

class SaleQueue {
public:
    virtual ~SaleQueue() = default;

    // Stores a completed sale durably: completes once its row is written
    // and confirmed. Fails with a StateError carrying the Thai text
    // the till shows.
    virtual QCoro::Task<void> enqueue(Sale sale) = 0;

    // The stored row of (sale id, store id); nothing when absent, when the
    // store id has no shop digits, or when the shop is fenced by an account
    // deletion.
    virtual std::optional<Sale> get(const QString& saleId, const QString& storeId) const = 0;

    // Rows not yet uploaded, of shops that are not fenced, not the demo shop
    // and have a shop id; in stored order.
    virtual QCoro::Task<QList<Sale>> pending() = 0;

    // At most limit of those rows of storeId's shop, the oldest first: what
    // one upload takes, whatever the backlog behind it.
    virtual QCoro::Task<QList<Sale>> oldestPending(QString storeId, int limit) {
        const QString shop = StoreId::normalized(storeId);
        QList<Sale> out;
        QList<Sale> all = co_await pending();
        for (Sale& s : all) {
            if (out.size() >= limit) break;
            if (StoreId::normalized(s.storeId) == shop) out.append(std::move(s));
        }
        co_return out;
    }

    // Marks the row as taken by the stock ledger; nothing when it is absent.
    virtual QCoro::Task<void> markStockApplied(QString saleId, QString storeId) = 0;

    // Marks the row uploaded only while it is still the same upload as
    // `uploaded` (a row changed since the upload started stays pending).
    virtual QCoro::Task<void> markSynced(QString saleId, QString storeId, Sale uploaded) = 0;

    // Replaces the stored row of the sale's key (nothing when absent). Fails
    // with a StateError when the change is not allowed (bills with returns,
    // locked counter-service bills).
    virtual QCoro::Task<void> update(Sale sale) = 0;
};

}  // namespace korvanta
