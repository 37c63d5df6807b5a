#pragma once
// The engine's report sales sources: all time, and the period chosen on the
// report screens.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/services/reports/report_sales_source.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// (store id, first day, day after the last day) -> the shop's cloud sales.
using ReportSalesRangeLoader = std::function<QCoro::Task<QList<Sale>>(
    QString storeId, std::optional<QDate> start, std::optional<QDate> endExclusive)>;

// SaleCloudSync::pullAllForReports, the dates passed as values whose fields
// are those dates. Tests set another.
ReportSalesRangeLoader defaultReportSalesLoader(platform::EngineContext& ctx);

inline const platform::StateProvider<ReportSalesRangeLoader> reportSalesLoaderProvider{
    "reportSalesLoader", [](platform::Ref& ref) { return defaultReportSalesLoader(ref.engine()); }};

// The loader of all time: every receipt of the shop, without bounds.
ReportSalesLoader allTimeReportSalesLoader(ReportSalesRangeLoader range);

// Every cloud receipt of the signed-in shop; made anew for a new session or
// loader.
inline const platform::StoreProvider<ReportSalesSource> reportSalesSourceProvider{
    "reportSalesSource", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        ReportSalesRangeLoader range = ref.watch(reportSalesLoaderProvider);
        return std::make_unique<ReportSalesSource>(ref.engine(),
                                                   session ? session->storeId : QString(),
                                                   allTimeReportSalesLoader(std::move(range)));
    }};

// The loaded sales keep() holds: the list itself when it holds them all,
// else their copies. A big list is walked, copied and freed on a worker.
QCoro::Task<QList<Sale>> keepReportSales(QList<Sale> loaded, std::function<bool(const Sale&)> keep);

// The loader of a period: its days' receipts, those the period holds.
ReportSalesLoader periodReportSalesLoader(ReportSalesRangeLoader range, ReportPeriod period);

// The chosen period's receipts; a new period, session or loader starts anew.
inline const platform::StoreProvider<ReportSalesSource> periodReportSalesSourceProvider{
    "periodReportSalesSource", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        ReportPeriod period = ref.watch(reportPeriodProvider);
        ReportSalesRangeLoader range = ref.watch(reportSalesLoaderProvider);
        return std::make_unique<ReportSalesSource>(
            ref.engine(), session ? session->storeId : QString(),
            periodReportSalesLoader(std::move(range), std::move(period)));
    }};

}  // namespace korvanta
