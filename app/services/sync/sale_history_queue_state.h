#pragma once
// Private state of one MemorySaleQueue, shared by its two source files. It
// lives in a shared_ptr so that coroutines keep it alive; `owner` is cleared
// when the queue goes and every coroutine stops at its next resume.

#include <QHash>
#include <QSet>

#include "app/services/sync/memory_sale_queue.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class PreferenceStore;
}

namespace korvanta {

struct MemorySaleQueue::Impl : std::enable_shared_from_this<MemorySaleQueue::Impl> {
    platform::EngineContext* ctx = nullptr;
    platform::PreferenceStore* prefs = nullptr;
    SaleHistoryEngineState* engine = nullptr;
    platform::Timers* timers = nullptr;
    const platform::Clock* clock = nullptr;
    MemorySaleQueue* owner = nullptr;
    CloudPull pull;

    OrderedRows<SaleRef> rows;
    QSet<SaleRowKey> memberEdited;
    OrderedRows<SaleRef> pendingWrites;
    QHash<SaleRowKey, SaleRef> baseCopies;  // null: no row before the change
    QSet<SaleRowKey> insertPermits;
    QHash<SaleRowKey, SaleRef> pendingRemovals;
    QHash<SaleRowKey, SaleRef> journalled;
    bool hydrated = false;
    platform::SharedTask<void> hydration;
    platform::TimerId debounce = 0;
    platform::SharedTask<void> persisting;
    bool dirty = false;
    QHash<SaleRowKey, platform::SharedTask<void>> enqueues;

    bool gone() const { return owner == nullptr; }
    void notify() const {
        if (owner) owner->notifyListeners();
    }
    const SaleRef* row(const SaleRowKey& k) const { return rows.find(k); }
    // The key of (sale id, store id) when the store id has a shop id and the
    // row exists.
    std::optional<SaleRowKey> resolveKey(const QString& saleId, const QString& storeId) const;
    bool isFenced(const SaleRecord& row) const;

    void put(const SaleRef& sale, const SaleRef& accepted = {}, bool allowInsert = false);
    void remove(const SaleRowKey& k);
    void schedulePersist();
    void cancelDebounce();
};

QCoro::Task<void> flushSaleHistory(std::shared_ptr<MemorySaleQueue::Impl> d);

}  // namespace korvanta
