/*
 * Queues the work that follows a payment on the till's scheduler: stock, cloud upload and receipt.
 * Each of these stages reads the sale again from the queue and stops if its flag (stockApplied,
 * cloudSynced or receiptPrinted) is already set, which is what lets a job be repeated. The wake
 * flush goes through the sales still pending and uses the same cloud flag. Jobs hold their State
 * by shared pointer and can outlive the object that queued them, but the scheduler, queue, ledger
 * and printer are plain references and must outlive the jobs.
 */
#include "app/services/flows/post_pay_pipeline.h"

#include <optional>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "platform/errors/errors.h"

namespace korvanta {

// The check keeps a reference to the scope, so the scope must live as long as any pipeline or
// coordinator holding the check.
DeviceOnlyCheck deviceOnlyCheckOf(LocalShopCloudScope& scope) {
    return [&scope](QString storeId) { return scope.isDeviceOnly(storeId); };
}

namespace {
QCoro::Task<void> nothingToDo() { co_return; }

QCoro::Task<bool> deviceOnly(const DeviceOnlyCheck& check, QString storeId) {
    // Without a check no sale counts as device-only, so uploads go ahead.
    if (!check) co_return false;
    co_return co_await check(std::move(storeId));
}
}  // namespace

struct PostPayPipeline::State {
    TillScheduler& scheduler;
    SaleQueue& saleQueue;
    StockLedger& stockLedger;
    ReceiptPrinter& receiptPrinter;
    StockChanged onStockChanged;
    Upload upload;
    PrintFailed onPrintFailed;
    DeviceOnlyCheck isDeviceOnly;
    int printAttempts = 0;
    PostPayPipeline::SettleStock settleStock;
    PostPayPipeline::UploadMany uploadMany;
};

namespace {

using PipelineState = std::shared_ptr<PostPayPipeline::State>;

QCoro::Task<void> stockStage(PipelineState s, Sale sale) {
    const auto stored = s->saleQueue.get(sale.id, sale.storeId);
    if (!stored || stored->stockApplied) co_return;
    ChangedProductIds changed;
    // A settleStock function replaces the whole branch below, so setting stockApplied is then its
    // task too; this stage does not mark the sale afterwards.
    if (s->settleStock) {
        changed = co_await s->settleStock(*stored);
    } else {
        // The bill as stored now: a void or an edit since payment counts.
        // The ledger's record keeps a retried mark from moving it twice.
        if (stored->status != SaleStatus::voided) changed = s->stockLedger.takeSale(*stored);
        // A voided sale is marked as well, with no stock moved, so that it does not come up again.
        co_await s->saleQueue.markStockApplied(sale.id, sale.storeId);
        // Told only once the queue has stored its mark: until then the ledger's own record is what
        // keeps a repeated job from taking the stock twice.
        s->stockLedger.stockMarked(sale.id, sale.storeId);
    }
    if (s->onStockChanged) s->onStockChanged(changed);
}

QCoro::Task<void> cloudStage(PipelineState s, Sale sale) {
    if (co_await deviceOnly(s->isDeviceOnly, sale.storeId)) co_return;
    const auto stored = s->saleQueue.get(sale.id, sale.storeId);
    if (!stored || stored->cloudSynced) co_return;
    if (!s->uploadMany) {
        co_await s->upload(*stored);
        // Marks nothing when the row changed while it was on its way.
        co_await s->saleQueue.markSynced(sale.id, sale.storeId, *stored);
        co_return;
    }
    // The sale just paid goes first, so it is sent even when older ones fill the group. With a
    // limit of 3 and A, B and C waiting, paying for D sends D, A and B and leaves C for later.
    QList<Sale> together{*stored};
    // The oldest waiting ones only: a backlog costs the loop one group.
    QList<Sale> waiting =
        co_await s->saleQueue.oldestPending(stored->storeId, PostPayPipeline::kUploadTogether);
    for (Sale& other : waiting) {
        if (together.size() >= PostPayPipeline::kUploadTogether) break;
        // The paid sale can be among the oldest waiting ones itself and must not be sent twice.
        if (other.id == stored->id || other.cloudSynced) continue;
        together.append(std::move(other));
    }
    const QStringList written = co_await s->uploadMany(together);
    bool mine = false;
    for (const Sale& one : together) {
        if (!written.contains(one.id)) continue;
        mine = mine || one.id == stored->id;
        // The row is passed along as it was sent, so an edit made during the upload keeps the sale
        // pending.
        co_await s->saleQueue.markSynced(one.id, one.storeId, one);
    }
    // Only this job's own sale decides whether it fails. If D was written but A was not, the job
    // is done and A simply stays pending; the other way round it throws, for the scheduler's
    // retry.
    if (!mine) throw platform::StateError(QStringLiteral("sale cloud push failed"));
}

QCoro::Task<void> printStage(PipelineState s, Sale sale) {
    const auto stored = s->saleQueue.get(sale.id, sale.storeId);
    if (!stored || stored->receiptPrinted) co_return;
    // Counted before printing, so the catch below sees the current attempt. With a limit of 3, the
    // first and second failures are thrown on for a retry, while the third is reported through
    // onPrintFailed and ends the job normally.
    ++s->printAttempts;
    try {
        co_await s->receiptPrinter.printSale(sale);
        // The row may have changed while the printer was busy. Setting the flag on a fresh copy
        // keeps such a change, where writing back the earlier copy would undo it.
        const auto again = s->saleQueue.get(sale.id, sale.storeId);
        if (again && !again->receiptPrinted) {
            Sale printed = *again;
            printed.receiptPrinted = true;
            co_await s->saleQueue.update(printed);
        }
    } catch (...) {
        // Failing the job puts it back at the head of the receipt queue.
        if (s->printAttempts < PostPayPipeline::kPrintAttempts) throw;
        if (s->onPrintFailed) s->onPrintFailed(sale, std::current_exception());
    }
}

}  // namespace

// The State is filled by position, so these values must follow the order of its fields. The two
// functions at its end start empty and come in through the setters.
PostPayPipeline::PostPayPipeline(TillScheduler& scheduler, SaleQueue& saleQueue,
                                 StockLedger& stockLedger, ReceiptPrinter& receiptPrinter,
                                 StockChanged onStockChanged, Upload upload,
                                 PrintFailed onPrintFailed, DeviceOnlyCheck isDeviceOnly)
    : state_(std::make_shared<State>(State{scheduler,
                                           saleQueue,
                                           stockLedger,
                                           receiptPrinter,
                                           std::move(onStockChanged),
                                           std::move(upload),
                                           std::move(onPrintFailed),
                                           std::move(isDeviceOnly),
                                           0,
                                           {}})) {}

void PostPayPipeline::setSettleStock(SettleStock settle) {
    // Jobs look at the shared state when they run, so a function set here also applies to stock
    // jobs already queued.
    state_->settleStock = std::move(settle);
}

void PostPayPipeline::setUploadMany(UploadMany upload) { state_->uploadMany = std::move(upload); }

int PostPayPipeline::printAttempts() const { return state_->printAttempts; }

// The jobs capture the sale by value and pass it on as a parameter, so each retry starts from the
// sale as given here, whatever the caller does with its own.
void PostPayPipeline::runStaged(const Sale& sale) {
    auto s = state_;
    s->scheduler.scheduleBackground([s, sale] { return stockStage(s, sale); }, kStockDelayMs,
                                    QStringLiteral("postpay.stock"));
    if (!DemoShop::isDemo(sale.storeId) && !StoreId::normalized(sale.storeId).isEmpty())
        s->scheduler.scheduleBackground([s, sale] { return cloudStage(s, sale); }, kCloudDelayMs,
                                        QStringLiteral("postpay.cloud"), false, kCloudRetryMs);
    s->scheduler.scheduleBackground([] { return nothingToDo(); }, kTtsDelayMs,
                                    QStringLiteral("postpay.tts"));
    // The counter belongs to the pipeline, not to one sale, so it starts over with every payment.
    s->printAttempts = 0;
    s->scheduler.scheduleReceipt([s, sale] { return printStage(s, sale); },
                                 QStringLiteral("postpay.print"), kPrintRetryMs);
}

struct WakeFlushCoordinator::State {
    TillScheduler& scheduler;
    SaleQueue& saleQueue;
    Upload upload;
    DeviceOnlyCheck isDeviceOnly;
};

namespace {

// Goes on past a sale whose upload fails, so one bad sale cannot keep the
// ones behind it off the cloud; the job still fails afterwards, for the
// scheduler's retry and report.
QCoro::Task<void> flushSales(std::shared_ptr<WakeFlushCoordinator::State> s) {
    const QList<Sale> pending = co_await s->saleQueue.pending();
    std::exception_ptr firstError;
    for (const Sale& sale : pending) {
        try {
            if (co_await deviceOnly(s->isDeviceOnly, sale.storeId)) continue;
            // The list was taken before the loop began waiting, so a sale may have been uploaded
            // or edited since; the current row is what counts.
            const auto stored = s->saleQueue.get(sale.id, sale.storeId);
            if (!stored || stored->cloudSynced) continue;
            // An upload that answers false leaves the sale pending without failing the job; only
            // an exception does that.
            if (co_await s->upload(*stored))
                co_await s->saleQueue.markSynced(sale.id, sale.storeId, *stored);
        } catch (...) {
            // Only the first error is kept. If B of A, B and C throws, A and C are still uploaded,
            // and B's error is raised after the loop.
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace

WakeFlushCoordinator::WakeFlushCoordinator(TillScheduler& scheduler, SaleQueue& saleQueue,
                                           Upload upload, DeviceOnlyCheck isDeviceOnly)
    : state_(std::make_shared<State>(
          State{scheduler, saleQueue, std::move(upload), std::move(isDeviceOnly)})) {}

void WakeFlushCoordinator::onOnlineOrWake() {
    auto s = state_;
    s->scheduler.scheduleBackground([s] { return flushSales(s); }, 0,
                                    QStringLiteral("wake.flush_sales"), false, kFlushRetryMs);
    // The till's stock recovery already refreshed the catalog on wake.
    s->scheduler.scheduleBackground([] { return nothingToDo(); }, kHeavyCatalogDelayMs,
                                    QStringLiteral("wake.heavy_catalog"), true,
                                    kHeavyCatalogRetryMs);
}

}  // namespace korvanta
