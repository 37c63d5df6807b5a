#pragma once
// The till's work in the background: the shop's preparation when the page
// first shows (layout orders, central images, inventory alerts) and the
// stock recovery on each return to the foreground. Everything outside comes
// through hooks so the steps run on virtual time with fakes;
// the default hooks wire the engine's stores.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

#include "app/domain/models/sale.h"
#include "platform/async/listener_registration.h"

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class TillScheduler;

inline constexpr qint64 kTillBackgroundDelayMs = 800;
inline constexpr qint64 kTillWakeStockDelayMs = 80;

struct TillBackgroundHooks {
    // Whether the page is still shown.
    std::function<bool()> pageShown;
    // The session's store id now, "" when signed out.
    std::function<QString()> currentStoreId;
    std::function<bool(QString storeId)> isDemo;
    std::function<QCoro::Task<void>(QString storeId)> syncCategoryOrder;
    std::function<QCoro::Task<void>(QString storeId)> syncShelfOrder;
    // The central image sync, no minimum interval, not contributing.
    std::function<QCoro::Task<void>()> syncCentralImages;
    std::function<QCoro::Task<void>(QString storeId)> scanInventoryAlerts;
};

// Never fails; failures of the syncs are logged and the next step runs.
QCoro::Task<void> prepareShopBackground(TillBackgroundHooks hooks, QString storeId);

struct TillWakeHooks {
    std::function<bool()> pageShown;
    std::function<QString()> currentStoreId;
    // The queue's sales whose stock is not applied yet, in stored order.
    std::function<QList<Sale>()> needingStockApplied;
    // The queue's current row (none when absent).
    std::function<std::optional<Sale>(QString saleId, QString storeId)> currentRow;
    std::function<bool(QString storeId)> isFenced;
    // The ledger takes the sale once per engine and answers the moved ids;
    // a sale it already took only answers them again.
    std::function<QStringList(const Sale& sale)> applyStock;
    std::function<QCoro::Task<void>(QString saleId, QString storeId)> markStockApplied;
    // After the mark: the ledger may forget the sale.
    std::function<void(const Sale& sale)> stockMarked;
    // The sales and withdrawals whose stock the stored patches hold already.
    std::function<QCoro::Task<QSet<QString>>(QString storeId)> heldMoves;
    std::function<QString(const Sale& sale)> moveOf;
    // Drops the records of moves whose sales are marked (or gone), once the
    // sale queue has stored the marks.
    std::function<void(QString storeId, QSet<QString> held)> dropSettled;
    // Upserts the products the index knows with the ledger's counts and
    // stores them with the sale's move, before the mark.
    std::function<QCoro::Task<void>(const Sale& sale, const QStringList& productIds)> storeCounts;
    // Withdrawals, voids and bill edits stored without their counts get
    // them; answers how many.
    std::function<QCoro::Task<int>(QString storeId)> recoverHalfDone;
    std::function<void()> bumpCatalogRevision;
    std::function<void()> runWakeFlush;
    std::function<TillScheduler&()> scheduler;
};

// The session's candidates now: the sales needing stock of that store id.
QList<Sale> tillWakeCandidates(const TillWakeHooks& hooks);

// The wake recovery: queues "wake.recover_stock" (withdrawals, voids and
// edits left half done, then the candidates), then always the wake flush.
void runTillWake(TillWakeHooks hooks);

// The job itself over the candidates taken for storeId.
QCoro::Task<void> recoverTillStock(TillWakeHooks hooks, QString storeId, QList<Sale> candidates);

// The wake flush again each time the engine's cloud client is online after
// being offline, while page is shown: sales whose uploads gave up while the
// server was away go up without a wake. Empty without a cloud client.
platform::ListenerRegistration flushOnCloudReturn(platform::EngineContext& ctx, QWidget* page);

// Hooks over the engine's stores; page guards "shown".
TillBackgroundHooks defaultTillBackgroundHooks(platform::EngineContext& ctx, QWidget* page);
TillWakeHooks defaultTillWakeHooks(platform::EngineContext& ctx, QWidget* page);

}  // namespace korvanta
