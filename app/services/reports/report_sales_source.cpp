#include "app/services/reports/report_sales_source.h"

#include "app/services/sync/sale_cloud_sync.h"
#include "platform/async/async.h"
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

namespace {

QCoro::Task<void> refreshSource(std::shared_ptr<ReportSalesSource::Impl> d) {
    if (!d->owner || d->state.loading || d->storeId.isEmpty()) co_return;
    const ReportSalesState before = d->state;
    ReportSalesState loading = before;
    loading.loading = true;
    loading.error.reset();
    d->set(std::move(loading));

    std::optional<QList<Sale>> result;
    std::exception_ptr failure;
    try {
        result = co_await d->loader(d->storeId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!d->owner) co_return;
    ReportSalesState next = before;
    if (failure) {
        platform::debugLog(
            QStringLiteral("report sales load failed (%1)").arg(platform::errorTypeName(failure)));
        next.error = ReportSalesSource::loadFailedMessage();
    } else {
        next.sales = std::make_shared<const QList<Sale>>(std::move(*result));
        next.error.reset();
        next.loadedAt = d->ctx->clock().now();
    }
    d->set(std::move(next));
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
    std::weak_ptr<Impl> weak = d_;
    first_.start(0, [weak] {
        if (auto d = weak.lock())
            platform::detach(refreshSource(d), QStringLiteral("report sales load"));
    });
}

ReportSalesSource::~ReportSalesSource() { d_->owner = nullptr; }

const QString& ReportSalesSource::storeId() const { return d_->storeId; }

const ReportSalesState& ReportSalesSource::state() const { return d_->state; }

QCoro::Task<void> ReportSalesSource::refresh() { return refreshSource(d_); }

}  // namespace korvanta
