/*
 * Builds the loaders for a shop's cloud receipts on top of one range loader bounded by optional
 * days. The all-time loader passes no bounds; the period loader passes its days and filters the
 * answer.
 */
#include "app/services/reports/report_sales_providers.h"

#include "app/services/sync/sale_cloud_sync.h"

namespace korvanta {

namespace {

std::optional<platform::DateTime> dateValue(const std::optional<QDate>& d) {
    if (!d) return std::nullopt;
    return platform::DateTime::local(d->year(), d->month(), d->day());
}

// The arguments are taken by value: the coroutine may resume after the lambda that started it is
// gone.
QCoro::Task<QList<Sale>> loadPeriod(ReportSalesRangeLoader range, ReportPeriod period,
                                    QString storeId) {
    QList<Sale> all = co_await range(std::move(storeId), period.start(), period.exclusiveEnd());
    QList<Sale> kept;
    kept.reserve(all.size());
    // The query is bounded by whole days, so the period itself decides on each sale's instant.
    for (Sale& s : all)
        if (period.contains(s.createdAt)) kept.append(std::move(s));
    co_return kept;
}

}  // namespace

ReportSalesRangeLoader defaultReportSalesLoader(platform::EngineContext& ctx) {
    // The loader keeps only this pointer, so the engine context must outlive it.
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
