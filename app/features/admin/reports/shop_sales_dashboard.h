#pragma once
// The sales dashboard: a period of its own (today's shop day at first),
// whose window selects the dashboard's cloud sales; eight goods figures, a
// bar or line chart of goods takings on shop time, best sellers,
// categories and takings by label. The window is written when the
// dashboard is made and on every period change, and cleared when it goes.
//
// Object names: "sales_dashboard_refresh", "sales_dashboard_progress",
// "sales_dashboard_error", "sales_chart_bars", "sales_chart_line",
// "sales_chart_grouping", "sales_chart_scroll", "sales_chart_empty",
// "dashboard_products", "dashboard_categories", "dashboard_takings" (their
// lists), "dashboard_products_empty", "dashboard_categories_empty",
// "dashboard_takings_empty".

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_dashboard.h"

class QLabel;
class QListView;
class QProgressBar;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ChartSideScroll;
class DashboardRowsModel;
class PosAppBarIconButton;
class PosChip;
class PosPeriodSelector;
class ReportPanel;
class ReportStatCard;
struct ReportWindow;

enum class SalesChartStyle { bars, line };

// What the dashboard keeps between rebuilds.
class ShopSalesDashboardState {
public:
    explicit ShopSalesDashboardState(QDate today);

    const DashboardChartPeriod& period() const { return period_; }
    // A period from the selector: its unit follows the calendar.
    void setPeriod(const ReportPeriod& period);
    SalesChartStyle style() const { return style_; }
    void setStyle(SalesChartStyle style) { style_ = style; }

    // "วันนี้" for the one day that is today, else the period's label.
    QString periodLabel(QDate today) const;

private:
    DashboardChartPeriod period_;
    SalesChartStyle style_ = SalesChartStyle::bars;
};

struct SalesDashboardView {
    SalesDashboardFigures figures;
    SalesDashboardChart chart;
};

class ShopSalesDashboard : public QWidget {
    Q_OBJECT
public:
    explicit ShopSalesDashboard(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~ShopSalesDashboard() override;

    const ShopSalesDashboardState& state() const { return state_; }
    void setPeriod(const ReportPeriod& period);
    void setStyle(SalesChartStyle style);
    void refreshSales();

    const std::shared_ptr<const SalesDashboardView>& view() const { return figures_.value(); }
    const QList<ReportStatCard*>& cards() const { return cards_; }
    PosPeriodSelector* periodSelector() const { return selector_; }
    ReportPanel* chartPanel() const { return chartPanel_; }
    QList<ReportPanel*> listPanels() const { return listPanels_; }
    ChartSideScroll* chartScroll() const { return chartScroll_; }
    PosAppBarIconButton* refreshButton() const { return refresh_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QDate today() const;
    void writeWindow();
    void inputsChanged();
    void showSourceState();
    void showFigures(const SalesDashboardView& v);
    void showChart();

    platform::EngineContext* ctx_;
    ShopSalesDashboardState state_;
    ReportComputation<SalesDashboardView> figures_;
    PosAppBarIconButton* refresh_ = nullptr;
    PosPeriodSelector* selector_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* error_ = nullptr;
    QList<ReportStatCard*> cards_;
    ReportPanel* chartPanel_ = nullptr;
    PosChip* barsChip_ = nullptr;
    PosChip* lineChip_ = nullptr;
    QLabel* grouping_ = nullptr;
    ChartSideScroll* chartScroll_ = nullptr;
    QLabel* chartEmpty_ = nullptr;
    QList<ReportPanel*> listPanels_;
    QList<DashboardRowsModel*> rowModels_;
    QList<QListView*> rowLists_;
    QList<QLabel*> rowEmpties_;
};

}  // namespace korvanta
