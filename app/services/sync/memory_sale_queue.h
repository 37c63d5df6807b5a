#pragma once
// The device's one store of completed sales, which is also the queue of
// sales still to be uploaded. Every new sale is durable (its journal entry
// written and confirmed) before enqueue completes; the snapshot of all sales
// follows 350 ms after the last change, merged into what is stored, because
// both engines of the process write the same keys. A change notifier: every
// change a screen can see notifies.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Sale-history state of one engine, shared by every queue of it: the history
// lock and what this engine last read or wrote of the snapshot. Held in the
// EngineContext; the other engine has its own.
class SaleHistoryEngineState {
public:
    platform::SerialChain lock;

    // The snapshot as this engine last read (hydration) or wrote (persist)
    // it, tagged with the preference view's revision of the key at that
    // moment; a different revision means the text changed since.
    bool knows(quint64 revision) const { return known_ && revision_ == revision; }
    const std::shared_ptr<const StoredSnapshot>& known() const { return known_; }
    void remember(quint64 revision, std::shared_ptr<const StoredSnapshot> snapshot) {
        revision_ = revision;
        known_ = std::move(snapshot);
    }
    void forget() { known_.reset(); }

private:
    quint64 revision_ = 0;
    std::shared_ptr<const StoredSnapshot> known_;
};

class MemorySaleQueue : public platform::ChangeNotifier, public SaleQueue {
public:
    // The shop's most recent cloud receipts (SaleCloudSync::pull).
    using CloudPull = std::function<QCoro::Task<QList<Sale>>(QString storeId)>;

    static constexpr qint64 kPersistDebounceMs = 350;

    // Uses the engine's preference store view (installed in ctx), its
    // deletion fence, its timers and its sale-history state.
    explicit MemorySaleQueue(platform::EngineContext& ctx, CloudPull pull = {});
    ~MemorySaleQueue() override;
    void setCloudPull(CloudPull pull);

    // Loads every shop's rows and recovers journal entries. The first call
    // starts the load; every later call shares it, whatever its argument.
    QCoro::Task<void> hydrate(QString storeId);
    bool isHydrated() const;

    QCoro::Task<void> enqueue(Sale sale) override;
    // Cancels the debounce and persists until nothing is left to write.
    QCoro::Task<void> flushPersist();

    // All rows in stored order, without rows of fenced shops.
    QList<Sale> receipts() const;
    // receipts(), newest createdAt first.
    QList<Sale> all() const;
    QList<Sale> forStore(const QString& storeId) const;
    std::optional<Sale> get(const QString& saleId, const QString& storeId) const override;
    QCoro::Task<QList<Sale>> pending() override;
    // Not uploaded, not the demo shop, with a shop id (fenced rows count).
    int pendingCount() const;
    QList<Sale> needingStockApplied() const;
    QCoro::Task<void> markStockApplied(QString saleId, QString storeId) override;
    QCoro::Task<void> markSynced(QString saleId, QString storeId, Sale uploaded) override;
    // For a demo shop id: drops rows of other demo days.
    void discardExpiredDemo(const QString& storeId);

    // ---- changes after storing, and cloud copies ----
    QCoro::Task<void> update(Sale sale) override;
    QCoro::Task<std::optional<Sale>> voidSale(QString reason, QString saleId, QString storeId);
    QCoro::Task<void> cacheHistoryReceipt(Sale incoming);
    QCoro::Task<void> cacheReturnCommit(Sale source, Sale creditNote);
    QCoro::Task<int> pullFromCloud(QString storeId);
    QCoro::Task<int> mergeRemoteSales(QList<Sale> incoming);
    QCoro::Task<void> markSyncedMany(QStringList saleIds, QString storeId, QList<Sale> uploaded);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

}  // namespace korvanta
