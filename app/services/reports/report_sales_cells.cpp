/*
 * Builds the loaders that fetch a shop's cloud sales for reports, over all time or one period. A
 * period is fetched by calendar days and then narrowed by keepReportSales() to the receipts whose
 * instants it holds. Each loader owns copies of its range function and period, so it can be called
 * repeatedly.
 */
#include "app/services/reports/report_sales_cells.h"

#include <algorithm>

#include "app/services/reports/report_computation.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

std::optional<platform::DateTime> dateValue(const std::optional<QDate>& d) {
    // No date stays no bound.
    if (!d) return std::nullopt;
    return platform::DateTime::local(d->year(), d->month(), d->day());
}

// Takes its arguments by value: they live in the coroutine's frame, and period is read again after
// the first wait.
QCoro::Task<QList<Sale>> loadPeriod(ReportSalesRangeLoader range, ReportPeriod period,
                                    QString storeId) {
    QList<Sale> all = co_await range(std::move(storeId), period.start(), period.exclusiveEnd());
    // The period's shop days as instants: no calendar per sale.
    QList<Sale> kept = co_await keepReportSales(
        std::move(all),
        [range = period.instantRange()](const Sale& s) { return range.holds(s.createdAt); });
    co_return kept;
}

}  // namespace

QCoro::Task<QList<Sale>> keepReportSales(QList<Sale> loaded,
                                         std::function<bool(const Sale&)> keep) {
    const auto run = [keep = std::move(keep)](QList<Sale> from) {
        // Read through a const view: the loader's list may be shared, and a
        // writing loop would copy every sale.
        const QList<Sale>& view = from;
        // Handing back the same list avoids copying it. keep() can run twice for a sale, and on a
        // worker for big lists, so it must give the same answer each time and touch no event-loop
        // state.
        if (std::all_of(view.cbegin(), view.cend(), keep)) return from;
        QList<Sale> kept;
        for (const Sale& s : view)
            if (keep(s)) kept.append(s);
        return kept;
    };
    if (loaded.size() < kReportInlineLimit) co_return run(std::move(loaded));
    // A year of sales: walked, copied and let go on a worker.
    auto held = std::make_shared<QList<Sale>>(std::move(loaded));
    QList<Sale> kept =
        co_await platform::onWorker<QList<Sale>>([held, run] { return run(std::move(*held)); });
    co_return kept;
}

ReportSalesRangeLoader defaultReportSalesLoader(platform::EngineContext& ctx) {
    // The loader keeps a bare pointer, so the engine context must outlive it.
    platform::EngineContext* c = &ctx;
    return [c](QString storeId, std::optional<QDate> start, std::optional<QDate> endExclusive) {
        return SaleCloudSync::pullAllForReports(*c, std::move(storeId), dateValue(start),
                                                dateValue(endExclusive));
    };
}

ReportSalesLoader allTimeReportSalesLoader(ReportSalesRangeLoader range) {
    return [range = std::move(range)](QString storeId) {
        return range(std::move(storeId), std::nullopt, std::nullopt);
    };
}

ReportSalesLoader periodReportSalesLoader(ReportSalesRangeLoader range, ReportPeriod period) {
    return [range = std::move(range), period = std::move(period)](QString storeId) {
        return loadPeriod(range, period, std::move(storeId));
    };
}

}  // namespace korvanta
