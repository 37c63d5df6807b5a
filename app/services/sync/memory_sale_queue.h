#pragma once
// The device's one store of completed sales, which is also the queue of
// sales still to be uploaded. Each sale is one row of a preference
// collection: a new sale is durable (its row written and confirmed) before
// enqueue completes; later changes to stored sales follow 350 ms after the
// last change, each merged with the row as stored, because both engines of
// the process write the same rows. A change notifier: every change a screen
// can see notifies.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/sync/sale_queue.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class DateTime;
class EngineContext;
}  // namespace korvanta::platform

namespace korvanta {

class SaleRecord;
using SaleRef = std::shared_ptr<const SaleRecord>;

class MemorySaleQueue : public platform::ChangeNotifier, public SaleQueue {
    Q_OBJECT
public:
    // The shop's most recent cloud receipts (SaleCloudSync::pull).
    using CloudPull = std::function<QCoro::Task<QList<Sale>>(QString storeId)>;

    static constexpr qint64 kPersistDebounceMs = 350;

    // The till's notice once a damaged history was found (not shown yet).
    static QString damagedHistoryNotice() { return QStringLiteral("ประวัติการขายบางส่วนอ่านไม่ได้"); }

    // Uses the engine's preference store view (installed in ctx), its
    // deletion fence, its timers and clock.
    explicit MemorySaleQueue(platform::EngineContext& ctx, CloudPull pull = {});
    // Hands the rows to a worker to free.
    ~MemorySaleQueue() override;
    void setCloudPull(CloudPull pull);

    // Loads every shop's rows, moving an old one-text history into rows
    // first. The first call starts the load; every later call shares it,
    // whatever its argument (after a failed load, the next call loads again).
    QCoro::Task<void> hydrate(QString storeId);
    bool isHydrated() const;
    // Catches up on the rows the other engine wrote or removed since this
    // queue last read them (after hydration; before it, nothing).
    QCoro::Task<void> reload();
    // True once hydration found an old history that was not wholly readable
    // (its readable sales were kept, the text moved aside).
    bool foundDamagedHistory() const;

    QCoro::Task<void> enqueue(Sale sale) override;
    // Cancels the debounce and persists until nothing is left to write.
    QCoro::Task<void> flushPersist();

    // All rows in stored order, without rows of fenced shops.
    QList<Sale> receipts() const;
    // The same rows as shared records, without copying a sale.
    QList<SaleRef> receiptRefs() const;
    // The same rows given to fn one by one, without a list of them.
    void forEachReceipt(const std::function<void(const SaleRef&)>& fn) const;
    // Those of them created at or after since: a row before it costs one
    // look at its head, and only the rest are checked for a fence.
    void forEachReceiptCreatedSince(const platform::DateTime& since,
                                    const std::function<void(const SaleRef&)>& fn) const;
    // Whether a member change of the stored sale is not yet confirmed by a
    // merged-back cloud copy.
    bool hasPendingMemberChange(const QString& saleId, const QString& storeId) const;
    // The sale ids of storeId's rows with such a change (a small set, cheap
    // to hand to a worker).
    QSet<QString> pendingMemberChangeIds(const QString& storeId) const;
    // Raised on every change listeners are told of.
    quint64 changeCount() const;
    // The receipt numbers of receipts(), without reading the whole sales.
    QStringList receiptNumbers() const;
    // Those of them whose day part (receiptDayOf) is day, without a walk.
    QStringList receiptNumbersOfDay(const QString& day) const;
    // receipts(), newest createdAt first.
    QList<Sale> all() const;
    QList<Sale> forStore(const QString& storeId) const;
    std::optional<Sale> get(const QString& saleId, const QString& storeId) const override;
    QCoro::Task<QList<Sale>> pending() override;
    // Walks only the rows still to upload, oldest first.
    QCoro::Task<QList<Sale>> oldestPending(QString storeId, int limit) override;
    // Not uploaded, not the demo shop, with a shop id (fenced rows count).
    int pendingCount() const;
    // withVoided: also voided sales, which owe no stock but still their mark.
    QList<Sale> needingStockApplied(bool withVoided = false) const;
    QCoro::Task<void> markStockApplied(QString saleId, QString storeId) override;
    QCoro::Task<void> markSynced(QString saleId, QString storeId, Sale uploaded) override;
    // For a demo shop id: drops rows of other demo days.
    void discardExpiredDemo(const QString& storeId);

    // ---- changes after storing, and cloud copies ----
    QCoro::Task<void> update(Sale sale) override;
    QCoro::Task<std::optional<Sale>> voidSale(QString reason, QString saleId, QString storeId);
    QCoro::Task<void> cacheHistoryReceipt(Sale incoming);
    // onDevice: a return that stayed on the device (no cloud saw it).
    QCoro::Task<void> cacheReturnCommit(Sale source, Sale creditNote, bool onDevice = false);
    // Clears the upload marks of the shop's rows, durably: what a shop made
    // while it was kept on this device never reached a server. Answers how
    // many rows were marked.
    QCoro::Task<int> forgetUploadMarks(QString storeId);
    QCoro::Task<int> pullFromCloud(QString storeId);
    QCoro::Task<int> mergeRemoteSales(QList<Sale> incoming);
    QCoro::Task<void> markSyncedMany(QStringList saleIds, QString storeId, QList<Sale> uploaded);

    struct Impl;

Q_SIGNALS:
    // Emitted once when hydration finds a damaged old history.
    void damagedHistoryFound();

private:
    std::shared_ptr<Impl> d_;
};

}  // namespace korvanta
