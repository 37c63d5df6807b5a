#pragma once
// The state of the cloud loads behind a report: the supplement's loading and
// failure, and the sales source's loading, error and loaded count.
//
// Object names: "report_status_supplement_loading", "report_status_supplement_failed",
// "report_status_sales_bar", "report_status_sales_loading", "report_status_sales_error",
// "report_status_sales_loaded".

#include <QWidget>
#include <optional>

#include "app/services/reports/shop_reports.h"

class QLabel;
class QProgressBar;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ReportDataStatus : public QWidget {
    Q_OBJECT
public:
    // allTime: the all-time sales source instead of the period's. Without a
    // kind, both the sales and (none) supplement lines apply.
    ReportDataStatus(platform::EngineContext& ctx, bool allTime = false,
                     std::optional<ShopReportKind> kind = std::nullopt, QWidget* parent = nullptr);

    // The lines shown now, in order (tests and screenshots).
    QStringList shownLines() const;
    bool salesBarShown() const;

private:
    void refresh();
    bool followsSales() const;
    bool followsSupplement() const;

    platform::EngineContext* ctx_;
    bool allTime_;
    std::optional<ShopReportKind> kind_;
    QLabel* supplementLoading_;
    QLabel* supplementFailed_;
    QProgressBar* salesBar_;
    QLabel* salesLoading_;
    QLabel* salesError_;
    QLabel* salesLoaded_;
};

}  // namespace korvanta
