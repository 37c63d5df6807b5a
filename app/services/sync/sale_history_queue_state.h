#pragma once
// Private state of one MemorySaleQueue, shared by its source files. It lives
// in a shared_ptr so that coroutines keep it alive; `owner` is cleared when
// the queue goes and every coroutine stops at its next resume.

#include <QHash>
#include <QSet>
#include <map>

#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "platform/state/engine_alive.h"
#include "platform/time/time_source.h"

namespace korvanta {

struct MemorySaleQueue::Impl : std::enable_shared_from_this<MemorySaleQueue::Impl> {
    platform::EngineContext* ctx = nullptr;
    platform::PreferenceStore* prefs = nullptr;
    std::unique_ptr<platform::PreferenceCollection> collection;
    // Every read-merge-write of the history runs under this lock, which both
    // engines of one preference file share: a row read for a merge cannot
    // change before the merged row is written.
    std::shared_ptr<platform::SerialChain> lock;
    platform::Timers* timers = nullptr;
    const platform::Clock* clock = nullptr;
    MemorySaleQueue* owner = nullptr;
    CloudPull pull;

    OrderedRows<SaleRef> rows;
    // The repeated texts of the decoded rows, kept once.
    std::shared_ptr<SaleTextPool> texts = std::make_shared<SaleTextPool>();
    // The keys of rows by receipt day, so that a day's numbers are found
    // without walking the rows.
    ReceiptDays receiptDays;
    QSet<SaleRowKey> memberEdited;
    // Changes not written yet: the row as changed, what it was before the
    // first of them (null: no row), and the rows this queue may insert.
    OrderedRows<SaleRef> pendingWrites;
    QHash<SaleRowKey, SaleRef> baseCopies;
    QSet<SaleRowKey> insertPermits;
    QHash<SaleRowKey, SaleRef> pendingRemovals;
    // Rows still to upload (not marked, with a shop, not the demo shop) in
    // the order they began to wait: the upload stage reads the oldest few
    // without walking the day's rows.
    std::map<quint64, SaleRowKey> waiting;
    QHash<SaleRowKey, quint64> waitingAt;
    quint64 nextWaiting = 1;

    bool hydrated = false;
    platform::SharedTask<void> hydration;
    bool damagedHistory = false;
    // The collection's revision when its rows were last read: where the
    // next catch-up starts. Rows this queue wrote since, by row key, are
    // not read back.
    quint64 revision = 0;
    QHash<QString, SaleRef> ownWrites;

    platform::TimerId debounce = 0;
    platform::SharedTask<void> persisting;
    bool dirty = false;
    QHash<SaleRowKey, platform::SharedTask<void>> enqueues;

    // The coroutines' waits on the workers and the loop: they fail when the
    // queue goes, so that none is left suspended with the rows it holds.
    std::shared_ptr<platform::WaitScope> waits =
        std::make_shared<platform::WaitScope>(QStringLiteral("sale queue closed"));

    bool gone() const { return owner == nullptr; }
    // Raised on every notify: readers tell a stale snapshot without a walk.
    mutable quint64 changes = 0;
    void notify() const {
        ++changes;
        if (owner) owner->notifyListeners();
    }
    const SaleRef* row(const SaleRowKey& k) const { return rows.find(k); }
    // The key of (sale id, store id) when the store id has a shop id and the
    // row exists.
    std::optional<SaleRowKey> resolveKey(const QString& saleId, const QString& storeId) const;
    bool isFenced(const SaleRecord& row) const;

    // rows.set, keeping receiptDays and the waiting rows.
    void setRow(const SaleRowKey& k, const SaleRef& row);
    // row null: gone.
    void trackWaiting(const SaleRowKey& k, const SaleRecord* row);
    void put(const SaleRef& sale, const SaleRef& accepted = {}, bool allowInsert = false);
    void remove(const SaleRowKey& k);
    void schedulePersist();
    void cancelDebounce();
    // Takes stored rows read as of a revision in place of the rows in
    // memory; rows changed here and not written yet stay as they are.
    void adoptStored(OrderedRows<SaleRef>&& stored, ReceiptDays&& storedDays,
                     bool keepEveryRowInMemory);
};

QCoro::Task<void> flushSaleHistory(std::shared_ptr<MemorySaleQueue::Impl> d);
// Takes the history lock for its reads (sale_history_load.cpp).
QCoro::Task<void> hydrateSaleHistory(std::shared_ptr<MemorySaleQueue::Impl> d);
// Runs under the history lock; nothing before hydration.
QCoro::Task<void> catchUpSaleHistoryLocked(std::shared_ptr<MemorySaleQueue::Impl> d);

// A guarded write whose engine ended before the fence answered.
inline QCoro::Task<bool> droppedWrite() {
    platform::debugLog(QStringLiteral("sale history write dropped: engine ended"));
    co_return false;
}

// Gives up at the next resume when the queue is gone.
inline void stopIfGone(const MemorySaleQueue::Impl& d) {
    if (d.gone()) throw platform::StateError(QStringLiteral("sale queue closed"));
}

}  // namespace korvanta
