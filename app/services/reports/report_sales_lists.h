#pragma once
// The merged sales every report reads: the cloud receipts of a source joined
// with the device's history, one entry per sale, shared with the history's
// own record (mergeReportSales). A change
// of either side only marks the list stale; a shown page calls request()
// from its rebuild, and a big history merges on the sale-history workers.
// Follow a list with listen(), never watch(): a watch would make the
// follower anew, and compute, on every sale at the till.

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_merge.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"

namespace korvanta {

class SaleRecord;
using SaleRef = std::shared_ptr<const SaleRecord>;

// The dashboard's own stretch of time: [start, endExclusive).
struct ReportWindow {
    platform::DateTime start;
    platform::DateTime endExclusive;
    bool contains(const platform::DateTime& instant) const {
        return !instant.isBefore(start) && instant.isBefore(endExclusive);
    }
    bool operator==(const ReportWindow& o) const {
        return start.isAtSameMomentAs(o.start) && endExclusive.isAtSameMomentAs(o.endExclusive);
    }
};

class ReportSalesList : public platform::ChangeNotifier {
    Q_OBJECT
public:
    using Sales = std::shared_ptr<const SaleList>;
    // Read on the event loop when a computation starts.
    struct Inputs {
        QString storeId;
        std::function<Sales()> cloud;
        std::function<QList<SaleRef>()> deviceRows;
        std::function<QSet<QString>()> pendingMemberChange;
        ReportSaleTimeFilter timeFilter;  // on the device rows; empty: all
        // Raised with every change of the device rows (and their pending
        // member changes); empty: unknown, every mark counts.
        std::function<quint64()> historyRevision;
    };

    explicit ReportSalesList(Inputs inputs);
    ~ReportSalesList() override;

    // The merged list as last computed, newest first; empty (never null)
    // before the first computation. Shared: readers keep it, never copy it.
    const Sales& value() const;
    // Raised with every new value.
    quint64 revision() const;
    bool isStale() const;
    // A worker merge is out.
    bool computing() const;
    // Merges started so far.
    quint64 runs() const;
    // Merges when stale. A small history merges here, before this returns.
    // After a failed merge it does nothing until marked stale again.
    void request();
    // Tells the listeners (a shown page asks again); they are told too when
    // a merge lands or fails.
    void markStale();
    // markStale() unless the cloud list and the history are still those the
    // last merge took: a source that only says it is loading merges nothing.
    void inputsMayHaveChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The one dashboard's window; it sets it when shown and clears it when it
// closes (which drops the window's cloud sales).
inline const platform::StateProvider<std::optional<ReportWindow>> dashboardWindowProvider{
    "dashboardWindow", [](platform::Ref&) { return std::optional<ReportWindow>(); }};

// The loader of a window: the shop days it touches, the receipts it holds.
ReportSalesLoader windowReportSalesLoader(ReportSalesRangeLoader range, ReportWindow window);

// The window's cloud receipts; a new window loads at once and drops the old.
inline const platform::StoreProvider<ReportSalesSource> dashboardSalesSourceProvider{
    "dashboardSalesSource", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        const std::optional<ReportWindow> window = ref.watch(dashboardWindowProvider);
        ReportSalesRangeLoader range = ref.watch(reportSalesLoaderProvider);
        // No window: an empty store id, which never loads.
        const QString storeId = session && window ? session->storeId : QString();
        return std::make_unique<ReportSalesSource>(
            ref.engine(), storeId,
            window ? windowReportSalesLoader(std::move(range), *window) : ReportSalesLoader());
    }};

namespace detail {
std::unique_ptr<ReportSalesList> makeReportSalesList(
    platform::Ref& ref, const platform::StoreProvider<ReportSalesSource>& source, QString storeId,
    ReportSaleTimeFilter timeFilter);
}

// All time: every cloud receipt with every device row.
inline const platform::StoreProvider<ReportSalesList> reportSalesProvider{
    "reportSales", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        return detail::makeReportSalesList(ref, reportSalesSourceProvider,
                                           session ? session->storeId : QString(), {});
    }};

// The chosen period: its cloud receipts with the device rows of its days.
inline const platform::StoreProvider<ReportSalesList> periodReportSalesProvider{
    "periodReportSales", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        const ReportPeriod period = ref.watch(reportPeriodProvider);
        return detail::makeReportSalesList(
            ref, periodReportSalesSourceProvider, session ? session->storeId : QString(),
            [range = period.instantRange()](const Sale& s) { return range.holds(s.createdAt); });
    }};

// The dashboard's window: its cloud receipts with the device rows inside it;
// empty without a window.
inline const platform::StoreProvider<ReportSalesList> dashboardSalesProvider{
    "dashboardSales", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        const std::optional<ReportWindow> window = ref.watch(dashboardWindowProvider);
        const QString storeId = session && window ? session->storeId : QString();
        ReportSaleTimeFilter inside;
        if (window) inside = [w = *window](const Sale& s) { return w.contains(s.createdAt); };
        return detail::makeReportSalesList(ref, dashboardSalesSourceProvider, storeId,
                                           std::move(inside));
    }};

}  // namespace korvanta
