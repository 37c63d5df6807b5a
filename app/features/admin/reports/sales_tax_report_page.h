#pragma once
// "/admin/reports/sales-tax": the output-VAT report of the report period for
// the sales-tax filing. Every VAT figure is the amount stored on a receipt;
// the shop's VAT settings only name the mode. Receipt cards open to their
// lines on a click; three CSV exports.
//
// Object names: "tax_mode_line", "tax_search", "tax_all_time_status", "tax_note",
// "tax-adjustment-summary", "tax_heading", "tax_empty", "tax_receipts", "tax_export";
// on the export choice "tax_export_summary", "tax_export_receipts", "tax_export_lines".
// Tiles by accessible name: "tax_net_total", "tax_net_vat", "tax_tile_<0..7>",
// "tax_vat_lines", "tax_exempt_lines".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/core/ui/staged_build.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_tax_report.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarIconButton;
class PosButton;
class ReportStatTile;
class TaxReceiptListView;

// What one computation hands back.
struct SalesTaxView {
    SalesTaxFigures figures;
};

class AdminSalesTaxReportPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminSalesTaxReportPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminSalesTaxReportPage() override;

    const std::shared_ptr<const SalesTaxView>& view() const { return figures_.value(); }
    QLineEdit* searchField() const { return search_; }
    TaxReceiptListView* receiptList() const { return list_; }
    // ยอดขายสุทธิ, VAT สุทธิ, the eight, มี VAT, ไม่มี VAT (built in the
    // turns after the page: empty until then).
    QList<ReportStatTile*> tiles() const { return tiles_; }
    PosAppBarIconButton* exportButton() const { return export_; }
    void toggleExpanded(int row);
    void openAdjustmentSummary();
    QCoro::Task<void> exportTax();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runExport(QPointer<AdminSalesTaxReportPage> self);
    void inputsChanged();
    void show(const SalesTaxView& v);
    void buildTiles();
    void buildEightTiles();
    void buildNotesAndLines();
    void buildReceiptsHeading();

    platform::EngineContext* ctx_;
    // The last base and what it was built from: a keystroke only filters it.
    std::shared_ptr<const SalesTaxBase> base_;
    const void* basePeriodSales_ = nullptr;
    const void* baseAllSales_ = nullptr;
    QString baseKey_;
    ReportComputation<SalesTaxView> figures_;
    StagedBuild build_;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* modeLine_ = nullptr;
    QLineEdit* search_ = nullptr;
    QList<ReportStatTile*> tiles_;
    QLabel* heading_ = nullptr;
    QWidget* empty_ = nullptr;
    TaxReceiptListView* list_ = nullptr;
    PosAppBarIconButton* export_ = nullptr;
};

void registerAdminSalesTaxReportPage(platform::EngineContext& ctx);

}  // namespace korvanta
