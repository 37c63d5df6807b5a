#pragma once
// "/admin/reports/sales": the period's goods sales, cost and profit, the
// cash shift, sales per date bucket, payment channels, best sellers and the
// members' store credit; exports the receipts or their lines as CSV.
//
// Object names: "overview_scroll", "overview_busy", "overview_intro", "overview_stats",
// "overview_service_note", "overview_profit_link", "overview_shift", "overview_dates",
// "overview_payments", "overview_top", "overview_credit" (each card's rows are
// <card>_rows, its grey lines <card>_empty / "overview_credit_more"),
// "overview_payment_bars", "overview_fallback", "overview_fallback_text", "overview_export",
// "overview_export_receipts", "overview_export_lines".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/ui/staged_build.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_overview.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class HorizontalBars;
class OverviewRowList;
class PosWorkspace;
class ReportCardGrid;
class ReportIntro;
class ReportPanel;
class ReportStatCard;
class SalesBarChart;

// What one computation hands the page: the figures, or the text of the
// error that stopped them.
struct SalesOverviewView {
    SalesOverviewFigures figures;
    std::optional<QString> error;
};

class AdminSalesOverviewPage : public QWidget {
    Q_OBJECT
public:
    using Compute = std::function<SalesOverviewFigures(const SalesOverviewInputs&)>;

    explicit AdminSalesOverviewPage(platform::EngineContext& ctx,
                                    Compute compute = salesOverviewFigures,
                                    QWidget* parent = nullptr);
    ~AdminSalesOverviewPage() override;

    const std::shared_ptr<const SalesOverviewView>& view() const { return figures_.value(); }
    bool computing() const { return figures_.computing(); }
    bool showsFallback() const { return fallback_ != nullptr; }
    // The cards are built in the turns after the page (empty or null until then).
    QList<ReportStatCard*> statCards() const { return stats_; }
    SalesBarChart* chart() const { return chart_; }
    HorizontalBars* paymentBars() const { return bars_; }

    QCoro::Task<void> exportSales();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildBody();
    void buildStats();
    void buildShift();
    void buildDates();
    void buildPaymentsAndTop();
    void buildCredit();
    void inputsChanged();
    void show(const SalesOverviewView& v);
    void showFallback(const QString& text);
    static QCoro::Task<void> runExport(QPointer<AdminSalesOverviewPage> self);

    platform::EngineContext* ctx_;
    Compute compute_;
    ReportComputation<SalesOverviewView> figures_;
    StagedBuild build_;
    PosWorkspace* workspace_ = nullptr;
    QWidget* fallback_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QProgressBar* busy_ = nullptr;
    ReportIntro* intro_ = nullptr;
    QList<ReportStatCard*> stats_;
    QLabel* serviceNote_ = nullptr;
    ReportPanel* shiftCard_ = nullptr;
    OverviewRowList* shiftRows_ = nullptr;
    QLabel* shiftEmpty_ = nullptr;
    ReportPanel* datesCard_ = nullptr;
    SalesBarChart* chart_ = nullptr;
    OverviewRowList* dateRows_ = nullptr;
    ReportCardGrid* cardGrid_ = nullptr;
    ReportPanel* paymentsCard_ = nullptr;
    HorizontalBars* bars_ = nullptr;
    OverviewRowList* paymentRows_ = nullptr;
    ReportPanel* topCard_ = nullptr;
    OverviewRowList* topRows_ = nullptr;
    QLabel* topEmpty_ = nullptr;
    ReportPanel* creditCard_ = nullptr;
    OverviewRowList* creditRows_ = nullptr;
    QLabel* creditMore_ = nullptr;
    QLabel* creditEmpty_ = nullptr;
    // Set when the page goes: an export out stops and leaves no file.
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

void registerAdminSalesOverviewPage(platform::EngineContext& ctx);

}  // namespace korvanta
