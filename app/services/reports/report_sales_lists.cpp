/*
 * Merges a shop's cloud sales with the receipts on the device into one list for the reports.
 * Changes in either source reach inputsMayHaveChanged(), which marks the list stale and emits
 * changed(); the merge runs only when someone calls request(). prepare() then snapshots the
 * inputs, and ReportComputation runs the merge inline or on a worker and reports back through
 * changed(). The old list stays readable meanwhile.
 */
#include "app/services/reports/report_sales_lists.h"

#include <algorithm>

#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"

namespace korvanta {

namespace {

// One shared empty list, so value() can return a reference and its callers never meet a null
// pointer.
const ReportSalesList::Sales& noSales() {
    static const ReportSalesList::Sales empty = std::make_shared<const SaleList>();
    return empty;
}

QCoro::Task<QList<Sale>> loadWindow(ReportSalesRangeLoader range, ReportWindow window,
                                    QString storeId) {
    // The shop days the window touches; the window keeps what it holds.
    const QDate first = reportShopDay(window.start);
    // The end is exclusive, so one microsecond earlier is the last instant inside. A window ending
    // at shop midnight as the 5th begins gives the 4th, and the loader is asked to stop before the
    // 5th.
    const QDate last = reportShopDay(window.endExclusive.addMicros(-1));
    QList<Sale> all = co_await range(std::move(storeId), first, last.addDays(1));
    QList<Sale> kept = co_await keepReportSales(
        std::move(all), [window](const Sale& s) { return window.contains(s.createdAt); });
    co_return kept;
}

}  // namespace

struct ReportSalesList::Impl {
    explicit Impl(ReportSalesList& owner, Inputs in)
        : inputs(std::move(in)), merged([this] { return prepare(); }) {
        merged.setOnReady([&owner] { Q_EMIT owner.changed(); });
        // The flag is set before the signal, so a listener that calls request() straight away is
        // already held off.
        merged.setOnFailed([this, &owner] {
            failed = true;
            Q_EMIT owner.changed();
        });
    }

    // A missing source and a source that returns null both read as an empty list.
    Sales cloudNow() const {
        Sales cloud = inputs.cloud ? inputs.cloud() : noSales();
        return cloud ? cloud : noSales();
    }

    ReportComputation<SaleList>::Job prepare() {
        // Without a store there is nothing to merge; size 0 keeps this run on the event loop.
        if (inputs.storeId.isEmpty()) return {[] { return SaleList(); }, 0};
        Sales cloud = cloudNow();
        QList<SaleRef> rows = inputs.deviceRows ? inputs.deviceRows() : QList<SaleRef>();
        QSet<QString> pending =
            inputs.pendingMemberChange ? inputs.pendingMemberChange() : QSet<QString>();
        taken = Taken{cloud, inputs.historyRevision ? inputs.historyRevision() : 0};
        // Counted before the captures below move cloud and rows away. The job holds only these
        // snapshots and no pointer to Impl, so it can run on a worker while the inputs change.
        const qsizetype size = cloud->size() + rows.size();
        return {[cloud = std::move(cloud), rows = std::move(rows), pending = std::move(pending),
                 storeId = inputs.storeId, filter = inputs.timeFilter] {
                    return mergeReportSales(*cloud, rows, storeId, filter, pending);
                },
                size};
    }

    // Whether the inputs are still those the last merge took.
    bool sameAsTaken() const {
        // Before the first merge, or without a change counter, nothing proves the inputs equal, so
        // they count as changed.
        if (!taken || !inputs.historyRevision) return false;
        // A weak pointer: a new list at the old one's address is another.
        return taken->cloud.lock() == cloudNow() && taken->history == inputs.historyRevision();
    }

    struct Taken {
        // Weak, so remembering the list doesn't keep an outdated one in memory.
        std::weak_ptr<const SaleList> cloud;
        quint64 history = 0;
    };
    Inputs inputs;
    std::optional<Taken> taken;
    bool failed = false;
    // Declared last, so it is built after the inputs it reads and destroyed first. Its destructor
    // marks the state dead, which keeps a run that lands later from calling back into a destroyed
    // owner.
    ReportComputation<SaleList> merged;
};

ReportSalesList::ReportSalesList(Inputs inputs)
    : d_(std::make_unique<Impl>(*this, std::move(inputs))) {}

ReportSalesList::~ReportSalesList() = default;

const ReportSalesList::Sales& ReportSalesList::value() const {
    const Sales& v = d_->merged.value();
    return v ? v : noSales();
}

quint64 ReportSalesList::revision() const { return d_->merged.revision(); }
bool ReportSalesList::isStale() const { return d_->merged.isStale(); }
bool ReportSalesList::computing() const { return d_->merged.computing(); }
quint64 ReportSalesList::runs() const { return d_->merged.runs(); }

void ReportSalesList::request() {
    // A failed merge leaves the figures stale and emits changed(); without this test a page that
    // asks again on each signal would retry forever.
    if (!d_->failed) d_->merged.request();
}

void ReportSalesList::markStale() {
    // Cleared before the signal, so a listener's request() can start the new merge at once.
    d_->failed = false;
    d_->merged.markStale();
    Q_EMIT changed();
}

void ReportSalesList::inputsMayHaveChanged() {
    // A list already stale is marked again even for equal inputs, which also lifts the block after
    // a failed merge.
    if (!isStale() && d_->sameAsTaken()) return;
    markStale();
}

ReportSalesLoader windowReportSalesLoader(ReportSalesRangeLoader range, ReportWindow window) {
    return [range = std::move(range), window](QString storeId) {
        return loadWindow(range, window, std::move(storeId));
    };
}

namespace detail {

std::unique_ptr<ReportSalesList> makeReportSalesList(
    platform::Ref& ref, const platform::StoreProvider<ReportSalesSource>& source, QString storeId,
    ReportSaleTimeFilter timeFilter) {
    // Copied because the callbacks outlive this call. Each one checks mounted() before it reads,
    // and returns an empty value otherwise.
    const platform::Ref r = ref;
    // Kept by address, so the provider must outlive the list.
    const platform::StoreProvider<ReportSalesSource>* src = &source;
    ReportSalesList::Inputs in;
    in.storeId = storeId;
    in.cloud = [r, src]() -> ReportSalesList::Sales {
        if (!r.mounted()) return nullptr;
        return r.read(*src).state().sales;
    };
    in.deviceRows = [r] {
        return r.mounted() ? r.read(saleQueueProvider).receiptRefs() : QList<SaleRef>();
    };
    in.pendingMemberChange = [r, storeId] {
        return r.mounted() ? r.read(saleQueueProvider).pendingMemberChangeIds(storeId)
                           : QSet<QString>();
    };
    in.historyRevision = [r] { return r.mounted() ? r.read(saleQueueProvider).changeCount() : 0; };
    in.timeFilter = std::move(timeFilter);
    auto list = std::make_unique<ReportSalesList>(std::move(in));
    // The listeners hold the object's address, which stays the same when the unique_ptr is handed
    // to the caller.
    ReportSalesList* raw = list.get();
    // Listened, not watched: a new sale only marks the list stale.
    ref.listen(source, [raw](ReportSalesSource&) { raw->inputsMayHaveChanged(); });
    ref.listen(saleQueueProvider, [raw](MemorySaleQueue&) { raw->inputsMayHaveChanged(); });
    return list;
}

}  // namespace detail

}  // namespace korvanta
