#pragma once
// "/admin/reports/profit": goods sales, cost and profit per receipt of the
// report period; counter services listed apart with cost 0. Receipt cards
// are painted lazily and open to their lines on a click.
//
// One scrolling body ("profit_list"): the header ("profit_header": "profit_note",
// "profit_search", the tiles, "profit_heading"), the receipt cards (model
// "profit_receipts"), "profit_empty", the services heading ("profit_services":
// "profit_services_open", "profit_services_line") and the service tiles (model
// "profit_services_list").

#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_profit.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ProfitReceiptModel;
class ProfitServiceModel;
class ReportSectionList;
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
    // The page's scrolling body, and its sections of receipts and services.
    ReportSectionList* receiptList() const { return list_; }
    int receiptSection() const { return receiptSection_; }
    int serviceSection() const { return serviceSection_; }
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
    ReportSectionList* list_ = nullptr;
    int receiptSection_ = -1;
    int serviceSection_ = -1;
    ProfitReceiptModel* receiptModel_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* services_ = nullptr;
    QLabel* servicesLine_ = nullptr;
    ProfitServiceModel* serviceModel_ = nullptr;
};

void registerAdminSalesProfitPage(platform::EngineContext& ctx);

}  // namespace korvanta
