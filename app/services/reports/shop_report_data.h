#pragma once
// What a report table reads, per kind, and the table computed from it. Both
// cells follow their inputs by listening: a change (a sale at the till, a
// new period, a loaded supplement) only marks the table stale; a shown page
// asks for it, and a big one is merged and built on the sale-history
// workers from snapshots taken on the event loop.

#include <QString>
#include <memory>

#include "app/services/reports/report_computation.h"
#include "app/services/reports/report_supplement.h"
#include "app/services/reports/shop_reports.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// The inputs of one table as taken on the event loop: the device's record
// lists sit in `reports`, the cloud copies in `supplement`.
struct ShopReportInputs {
    ShopReportKind kind = ShopReportKind::daily;
    ShopReports reports;
    std::shared_ptr<const ReportSupplement> supplement;

    // Rows the merge and the build walk.
    qsizetype size() const;
};

// The builder's inputs: each record family the kind reads merged with its
// cloud copy (mergeReportRecords).
ShopReports assembleShopReports(const ShopReportInputs& inputs);

class ShopReportData : public platform::ChangeNotifier {
    Q_OBJECT
public:
    ShopReportData(platform::Ref ref, ShopReportKind kind);

    ShopReportKind kind() const { return kind_; }
    // Asks the kind's sales list for its figures; false while it merges (the
    // table waits for it rather than computing twice).
    bool prepare();
    // Snapshots of every input, cheap (shared lists).
    ShopReportInputs inputs() const;
    // The builder's inputs now (merged on the event loop: for tests and
    // small screens; tables use inputs()).
    ShopReports reports() const { return assembleShopReports(inputs()); }
    // Tells the listeners that an input changed.
    void markChanged() { Q_EMIT changed(); }

private:
    platform::Ref ref_;
    ShopReportKind kind_;
};

class ShopReportTableCell : public platform::ChangeNotifier {
    Q_OBJECT
public:
    using Table = std::shared_ptr<const ShopReportTable>;

    ShopReportTableCell(platform::Ref ref, ShopReportKind kind);

    // The last table (null before the first); a new instance for every
    // computation.
    const Table& value() const { return table_.value(); }
    quint64 revision() const { return table_.revision(); }
    bool isStale() const { return table_.isStale(); }
    // A computation is out or waits for its sales.
    bool busy() const { return table_.computing() || (table_.isStale() && waiting_); }
    quint64 runs() const { return table_.runs(); }
    // Computes when stale (a small table before this returns).
    void request();
    void markStale();

private:
    platform::Ref ref_;
    ShopReportKind kind_;
    bool waiting_ = false;
    ReportComputation<ShopReportTable> table_;
};

std::unique_ptr<ShopReportData> createShopReportData(platform::Ref& ref,
                                                     const ShopReportKind& kind);
std::unique_ptr<ShopReportTableCell> createShopReportTable(platform::Ref& ref,
                                                           const ShopReportKind& kind);

inline const platform::StoreProviderFamily<ShopReportData, ShopReportKind> shopReportDataProvider{
    "shopReportData", createShopReportData};

inline const platform::StoreProviderFamily<ShopReportTableCell, ShopReportKind>
    shopReportTableProvider{"shopReportTable", createShopReportTable};

}  // namespace korvanta
