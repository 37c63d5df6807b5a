/*
 * Syncs a shop's layout and images for the till, settles sales whose stock was not yet marked as
 * applied, and flushes the sale queue on wake or when the cloud returns. The upper half is plain
 * control flow over hook structs; the lower half fills those structs from the engine's providers.
 * Because the page or the signed-in store can change at each suspension, the coroutines carry the
 * store id they began with and compare it again before going on. Stock recovery relies on one
 * order: take the sale into the ledger, store its counts, mark the row, then tell the ledger.
 */
#include "app/features/till/page/till_background.h"

#include <QPointer>
#include <QWidget>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/features/till/shelf_order.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/returns/sale_return_store.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Error text goes through redactDetails before it reaches the log, so new log lines here should
// use this helper rather than errorText alone.
QString logText(std::exception_ptr error) {
    return platform::redactDetails(platform::errorText(error));
}

// False once the page is gone or the session moved to another store. The page is asked first: with
// the default hooks an ending engine answers false there, and the session provider is then not
// read.
bool stillFor(const TillBackgroundHooks& h, const QString& storeId) {
    return h.pageShown() && h.currentStoreId() == storeId;
}

bool stillFor(const TillWakeHooks& h, const QString& storeId) {
    return h.pageShown() && h.currentStoreId() == storeId;
}

// Runs one sync to its end and keeps what it threw.
QCoro::Task<void> keepFailure(QCoro::Task<void> task, std::exception_ptr* failure) {
    // The exception is stored instead of rethrown, so a caller awaiting two of these in turn still
    // reaches the second when the first fails.
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
}

}  // namespace

QCoro::Task<void> prepareShopBackground(TillBackgroundHooks hooks, QString storeId) {
    if (hooks.isDemo(storeId)) co_return;
    if (!stillFor(hooks, storeId)) co_return;
    {
        // Both orders at once; each waits for the other before the log.
        std::exception_ptr categoryFailure;
        // The running tasks write through pointers to these locals, so both tasks must be awaited
        // before this block ends.
        std::exception_ptr shelfFailure;
        platform::SharedTask<void> categories(
            keepFailure(hooks.syncCategoryOrder(storeId), &categoryFailure));
        platform::SharedTask<void> shelf(keepFailure(hooks.syncShelfOrder(storeId), &shelfFailure));
        co_await categories;
        co_await shelf;
        for (const std::exception_ptr& failure : {categoryFailure, shelfFailure})
            if (failure)
                platform::debugLog(QStringLiteral("till owner layout sync: ") + logText(failure));
    }
    if (!stillFor(hooks, storeId)) co_return;
    try {
        // Caught here so that a failed image sync still lets the inventory alerts run.
        co_await hooks.syncCentralImages();
    } catch (...) {
        platform::debugLog(QStringLiteral("till image sync: ") + logText(std::current_exception()));
    }
    if (!stillFor(hooks, storeId)) co_return;
    co_await hooks.scanInventoryAlerts(storeId);
}

// ---- wake --------------------------------------------------------------------

QList<Sale> tillWakeCandidates(const TillWakeHooks& hooks) {
    const QString storeId = hooks.currentStoreId();
    QList<Sale> out;
    for (const Sale& s : hooks.needingStockApplied())
        if (s.storeId == storeId) out.append(s);
    // Stored order is kept: a queue holding stores A, B, A with a session on A gives the first and
    // third sale.
    return out;
}

// The arguments are taken by value so the coroutine frame owns them after the scheduled lambda
// that started it is gone.
QCoro::Task<void> recoverTillStock(TillWakeHooks hooks, QString storeId, QList<Sale> candidates) {
    bool changedAny = false;
    if (hooks.recoverHalfDone && stillFor(hooks, storeId))
        changedAny = co_await hooks.recoverHalfDone(storeId) > 0;
    QSet<QString> held;
    // Read after the half-done recovery, so the set reflects what that step has already stored.
    if (hooks.heldMoves) held = co_await hooks.heldMoves(storeId);
    for (const Sale& candidate : candidates) {
        if (!stillFor(hooks, storeId)) co_return;
        // The candidates were copied before the delay and earlier awaits, so the row is read
        // afresh: it may have vanished, been marked, or belong to a store fenced since.
        const std::optional<Sale> row = hooks.currentRow(candidate.id, candidate.storeId);
        if (!row || hooks.isFenced(row->storeId) || row->stockApplied) continue;
        // Killed between the patches' write and the mark: the patches (and
        // so the ledger loaded from them) hold the sale already.
        if (hooks.moveOf && held.contains(hooks.moveOf(*row))) {
            co_await hooks.markStockApplied(row->id, row->storeId);
            hooks.stockMarked(*row);
            continue;
        }
        // The ledger's record keeps a sale whose mark failed from moving twice.
        const QStringList changed = hooks.applyStock(*row);
        if (hooks.storeCounts) co_await hooks.storeCounts(*row, changed);
        // The mark is awaited before the ledger is told. If it throws, stockMarked is not reached,
        // and the ledger's record still keeps the sale from moving twice on a later run.
        co_await hooks.markStockApplied(row->id, row->storeId);
        hooks.stockMarked(*row);
        changedAny = changedAny || !changed.isEmpty();
    }
    // Records left by a kill after the mark.
    if (hooks.dropSettled && !held.isEmpty() && stillFor(hooks, storeId))
        hooks.dropSettled(storeId, held);
    // One bump covers the whole run: three sales that moved products raise the revision once, and
    // a run that moved nothing leaves it alone.
    if (changedAny && hooks.pageShown()) hooks.bumpCatalogRevision();
}

void runTillWake(TillWakeHooks hooks) {
    if (!hooks.pageShown()) return;
    const QString storeId = hooks.currentStoreId();
    const QList<Sale> candidates = tillWakeCandidates(hooks);
    // Half-done work does not show up among the candidates, so the job is queued even for an empty
    // list when that hook is set.
    if (!candidates.isEmpty() || hooks.recoverHalfDone)
        hooks.scheduler().scheduleBackground(
            [hooks, storeId, candidates] { return recoverTillStock(hooks, storeId, candidates); },
            kTillWakeStockDelayMs, QStringLiteral("wake.recover_stock"));
    if (hooks.runWakeFlush) hooks.runWakeFlush();
}

// ---- defaults ----------------------------------------------------------------

namespace {

QString sessionStoreId(platform::EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

// Tests that the widget still exists, not that it is visible; a null page answers false from the
// start. The engine is held as a plain pointer and must outlive the returned function.
std::function<bool()> shownOf(platform::EngineContext& ctx, QWidget* page) {
    QPointer<QWidget> guard(page);
    platform::EngineContext* engine = &ctx;
    return [guard, engine] { return !guard.isNull() && !engine->isEnding(); };
}

// Every sale with a record or without its mark is settled here, so the
// candidates that follow are marked already.
QCoro::Task<int> recoverHalfDone(platform::EngineContext* engine, QString storeId) {
    const int bills = co_await recoverBillMoves(*engine, storeId);
    const int sales = co_await recoverSaleStock(*engine, storeId);
    const int withdrawals = co_await recoverStockWithdrawals(*engine, storeId);
    int returns = 0;
    // A failure here is logged by type name only and leaves the three counts above intact.
    try {
        // A return that went through before a kill reaches the device's history.
        SaleReturnStore& store = engine->providers().read(saleReturnStoreProvider);
        if (co_await store.finishCommitted(storeId)) returns = 1;
    } catch (...) {
        platform::debugLog(QStringLiteral("sale return finish failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // The caller only tests for more than zero: 1 bill, 0 sales, 2 withdrawals and a finished
    // return give 4, which counts as a change.
    co_return bills + sales + withdrawals + returns;
}

QCoro::Task<void> centralImages(CentralSyncCaller caller) {
    co_await autoSyncCentralImages(caller, 0, false);
}

}  // namespace

TillBackgroundHooks defaultTillBackgroundHooks(platform::EngineContext& ctx, QWidget* page) {
    platform::EngineContext* engine = &ctx;
    const std::function<bool()> shown = shownOf(ctx, page);
    TillBackgroundHooks h;
    h.pageShown = shown;
    h.currentStoreId = [engine] { return sessionStoreId(*engine); };
    h.isDemo = [](QString storeId) { return DemoShop::isDemo(storeId); };
    h.syncCategoryOrder = [engine, shown](QString storeId) {
        return syncCategoryOrder(ShelfOrderCaller(*engine, shown), std::move(storeId));
    };
    h.syncShelfOrder = [engine, shown](QString storeId) {
        return syncShelfOrder(ShelfOrderCaller(*engine, shown), std::move(storeId));
    };
    h.syncCentralImages = [engine, shown] {
        return centralImages(CentralSyncCaller(*engine, shown));
    };
    h.scanInventoryAlerts = [engine](QString storeId) {
        return scanInventoryAlerts(engine->providers(), std::move(storeId));
    };
    return h;
}

// Leaves heldMoves, moveOf, dropSettled and storeCounts empty, so recoverTillStock skips those
// steps and recoverHalfDone does the settling before the candidates are walked.
TillWakeHooks defaultTillWakeHooks(platform::EngineContext& ctx, QWidget* page) {
    platform::EngineContext* engine = &ctx;
    TillWakeHooks h;
    h.pageShown = shownOf(ctx, page);
    h.currentStoreId = [engine] { return sessionStoreId(*engine); };
    h.needingStockApplied = [engine] {
        return engine->providers().read(saleQueueProvider).needingStockApplied();
    };
    h.currentRow = [engine](QString saleId, QString storeId) {
        return engine->providers().read(saleQueueProvider).get(saleId, storeId);
    };
    h.isFenced = [engine](QString storeId) {
        return engine->get<AccountDeletionLocalFence>().isKnownFenced(storeId);
    };
    h.applyStock = [engine](const Sale& sale) {
        return engine->providers().read(stockLedgerProvider).takeSale(sale).toList();
    };
    h.markStockApplied = [engine](QString saleId, QString storeId) {
        return engine->providers()
            .read(saleQueueProvider)
            .markStockApplied(std::move(saleId), std::move(storeId));
    };
    h.stockMarked = [engine](const Sale& sale) {
        engine->providers().read(stockLedgerProvider).stockMarked(sale.id, sale.storeId);
    };
    h.recoverHalfDone = [engine](QString storeId) { return recoverHalfDone(engine, storeId); };
    h.bumpCatalogRevision = [engine] { touchCatalog(engine->providers()); };
    h.runWakeFlush = [engine] {
        WakeFlushCoordinator flush(
            engine->providers().read(tillSchedulerProvider),
            engine->providers().read(saleQueueProvider),
            [engine](Sale sale) { return SaleCloudSync::push(*engine, std::move(sale)); },
            deviceOnlyCheckOf(engine->get<LocalShopCloudScope>()));
        flush.onOnlineOrWake();
    };
    // The reference return type must be spelled out; a deduced one would drop the reference and
    // try to copy the scheduler.
    h.scheduler = [engine]() -> TillScheduler& {
        return engine->providers().read(tillSchedulerProvider);
    };
    return h;
}

platform::ListenerRegistration flushOnCloudReturn(platform::EngineContext& ctx, QWidget* page) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database) return {};
    // The listener keeps its own copy of the hooks and asks for the page at each event. It only
    // flushes; no stock recovery is queued from here.
    const TillWakeHooks hooks = defaultTillWakeHooks(ctx, page);
    return client->database->listenOnline([hooks] {
        if (hooks.pageShown()) hooks.runWakeFlush();
    });
}

}  // namespace korvanta
