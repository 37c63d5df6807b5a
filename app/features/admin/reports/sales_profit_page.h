#pragma once
// "/admin/reports/profit": goods sales, cost and profit per receipt of the
// report period; counter services listed apart with cost 0. Receipt cards
// are painted lazily and open to their lines on a click.
//
// Object names: "profit_note", "profit_search", "profit_heading", "profit_list",
// "profit_empty", "profit_services", "profit_services_open", "profit_services_line",
// "profit_services_list".

#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_profit.h"

class QLabel;
class QLineEdit;
class QListView;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ProfitReceiptModel;
class ProfitServiceModel;
class ReportStatTile;

// The figures with what the cards need of the cost rule.
struct SalesProfitView {
    SalesProfitFigures figures;
    ProductCosts costs;
    double approxCostPercent = 80;
};

class AdminSalesProfitPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminSalesProfitPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminSalesProfitPage() override;

    const std::shared_ptr<const SalesProfitView>& view() const { return figures_.value(); }
    QLineEdit* searchField() const { return search_; }
    QListView* receiptList() const { return receipts_; }
    QList<ReportStatTile*> tiles() const { return tiles_; }
    void toggleExpanded(int row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void inputsChanged();
    void show(const SalesProfitView& v);

    platform::EngineContext* ctx_;
    ReportComputation<SalesProfitView> figures_;
    QVBoxLayout* column_ = nullptr;
    QLabel* note_ = nullptr;
    QLineEdit* search_ = nullptr;
    QList<ReportStatTile*> tiles_;
    QLabel* heading_ = nullptr;
    QListView* receipts_ = nullptr;
    ProfitReceiptModel* receiptModel_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* services_ = nullptr;
    QLabel* servicesLine_ = nullptr;
    QListView* serviceList_ = nullptr;
    ProfitServiceModel* serviceModel_ = nullptr;
};

void registerAdminSalesProfitPage(platform::EngineContext& ctx);

}  // namespace korvanta
