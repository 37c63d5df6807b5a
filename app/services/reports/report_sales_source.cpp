/*
 * Loads a shop's cloud receipts, keeps the last good list in its state and tells listeners of each
 * change. The constructor sets a zero timer for the first load, and refresh() runs the same
 * coroutine, refreshSource(). That coroutine shares ownership of the Impl, so it can finish after
 * the source is gone; a null owner then makes it drop its result. Lists no longer needed go
 * through release(), away from the event loop.
 */
#include "app/services/reports/report_sales_source.h"

#include "app/services/reports/report_computation.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

struct ReportSalesSource::Impl {
    platform::EngineContext* ctx = nullptr;
    ReportSalesSource* owner = nullptr;  // null once discarded
    QString storeId;
    ReportSalesLoader loader;
    ReportSalesState state;

    void set(ReportSalesState next) {
        state = std::move(next);
        if (owner) owner->notifyListeners();
    }
};

// A shop's cloud receipts, let go on a worker: freeing 100,000 sales would
// stall the event loop.
void release(std::shared_ptr<const SaleList>& sales) {
    platform::freeOnWorker(std::const_pointer_cast<SaleList>(std::move(sales)));
}

namespace {

// Each loaded sale into an entry of its own, a year's on a worker.
QCoro::Task<std::shared_ptr<const SaleList>> shareLoaded(QList<Sale> loaded) {
    if (loaded.size() < kReportInlineLimit)
        co_return std::make_shared<const SaleList>(std::move(loaded));
    // Behind a shared pointer the closure can be copied without copying a sale, and its const call
    // can still move the list out.
    auto held = std::make_shared<QList<Sale>>(std::move(loaded));
    co_return co_await platform::onWorker<std::shared_ptr<const SaleList>>(
        [held] { return std::make_shared<const SaleList>(std::move(*held)); });
}

QCoro::Task<void> refreshSource(std::shared_ptr<ReportSalesSource::Impl> d) {
    // Nothing suspends between this check and setting the loading flag, so a second call on the
    // event loop finds the flag and leaves.
    if (!d->owner || d->state.loading || d->storeId.isEmpty()) co_return;
    ReportSalesState before = d->state;
    ReportSalesState loading = before;
    loading.loading = true;
    loading.error.reset();
    d->set(std::move(loading));

    std::shared_ptr<const SaleList> result;
    std::exception_ptr failure;
    try {
        result = co_await shareLoaded(co_await d->loader(d->storeId));
    } catch (...) {
        failure = std::current_exception();
    }
    // The source may have been destroyed during the wait. Only the lists are dropped then; neither
    // the state nor the context is touched.
    if (!d->owner) {
        release(before.sales);
        if (result) release(result);
        co_return;
    }
    // Starting from the state before the load clears the loading flag and, after a failure, keeps
    // the old sales and loadedAt.
    ReportSalesState next = before;
    if (failure) {
        platform::debugLog(
            QStringLiteral("report sales load failed (%1)").arg(platform::errorTypeName(failure)));
        next.error = ReportSalesSource::loadFailedMessage();
    } else {
        next.sales = std::move(result);
        next.error.reset();
        next.loadedAt = d->ctx->clock().now();
    }
    d->set(std::move(next));
    // The state no longer holds the sales before this load.
    release(before.sales);
}

}  // namespace

ReportSalesSource::ReportSalesSource(platform::EngineContext& ctx, QString storeId,
                                     ReportSalesLoader loader)
    : d_(std::make_shared<Impl>()), first_(ctx.timers()) {
    d_->ctx = &ctx;
    d_->owner = this;
    d_->storeId = std::move(storeId);
    if (!loader) {
        platform::EngineContext* c = &ctx;
        loader = [c](QString id) { return SaleCloudSync::pullAllForReports(*c, std::move(id)); };
    }
    d_->loader = std::move(loader);
    // A weak pointer, so a waiting timer does not keep the Impl alive.
    std::weak_ptr<Impl> weak = d_;
    first_.start(0, [weak] {
        if (auto d = weak.lock())
            platform::detach(refreshSource(d), QStringLiteral("report sales load"));
    });
}

ReportSalesSource::~ReportSalesSource() {
    d_->owner = nullptr;
    // A load still out holds the state's sales too and drops them the same way.
    release(d_->state.sales);
    // Keeps the rule that the state's sales are never null, as release() takes the pointer away.
    d_->state.sales = std::make_shared<const SaleList>();
}

const QString& ReportSalesSource::storeId() const { return d_->storeId; }

const ReportSalesState& ReportSalesSource::state() const { return d_->state; }

QCoro::Task<void> ReportSalesSource::refresh() { return refreshSource(d_); }

}  // namespace korvanta
