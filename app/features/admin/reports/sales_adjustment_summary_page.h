#pragma once
// Voided bills and credit notes of a period: the documents in pages of 50,
// narrowed by kind, the totals and the per-product table of the period and
// search, a document's whole line list, and the two CSV exports.
//
// Object names: "adjustments-scroll", "adjustments-search", "adjustments-kind-<kind>",
// "adjustments-row-<sale id>" (accessible name of a row's first cell), "adjustments-totals",
// "adjustments_documents", "adjustments_products", "adjustments_count", "adjustments_empty",
// "adjustments_denied", "adjustments_refresh", "adjustments_export".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/core/report_period.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/sales_adjustment_summary.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class AdjustmentTableModel;
class PosAppBarIconButton;
class PosButton;
class PosChip;
class PosPeriodSelector;

// What one computation hands back: the summary with the figures the page
// shows, so nothing walks the sales again on the event loop.
struct SalesAdjustmentView {
    SalesAdjustmentSummary summary;
    QList<Sale> documents;
    QList<AdjustmentProductTotal> products;
    qint64 cancelledCents = 0;
    qint64 refundedCents = 0;
    qint64 creditNetCents = 0;
    qint64 creditVatCents = 0;
    qint64 returnedLineCount = 0;
};

class SalesAdjustmentSummaryPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;
    enum class Kind { all, voids, credits };
    static QString kindName(Kind kind);

    SalesAdjustmentSummaryPage(platform::EngineContext& ctx, std::optional<ReportPeriod> period,
                               QString initialQuery, QWidget* parent = nullptr);
    ~SalesAdjustmentSummaryPage() override;

    bool allowed() const { return allowed_; }
    const ReportPeriod& period() const { return period_; }
    Kind kind() const { return kind_; }
    std::shared_ptr<const SalesAdjustmentView> view() const;
    QList<Sale> filteredDocuments() const;
    int documentPage() const;
    int documentPageCount() const;
    int productPage() const;
    int productPageCount() const;

    void setPeriod(const ReportPeriod& period);
    void setKind(Kind kind);
    void goToDocumentPage(int page);
    void goToProductPage(int page);
    void setSectionsOpen(bool open);
    // The dialog of a row of the current documents page.
    void showDocument(int pageRow);
    QCoro::Task<void> exportDocuments();
    QCoro::Task<void> exportTax();

    QLineEdit* searchField() const { return search_; }
    QTableView* documentsView() const { return documentsView_; }
    QTableView* productsView() const { return productsView_; }
    AdjustmentTableModel* documentsModel() const { return documentsModel_; }
    AdjustmentTableModel* productsModel() const { return productsModel_; }
    PosAppBarIconButton* exportButton() const { return export_; }
    PosAppBarIconButton* refreshButton() const { return refresh_; }
    QAction* documentsAction() const { return documentsAction_; }
    QAction* taxAction() const { return taxAction_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildBody();
    void recompute();
    void layoutPage();
    void refreshSource();

    platform::EngineContext* ctx_;
    ReportPeriod period_;
    QString query_;
    Kind kind_ = Kind::all;
    int documentPage_ = 0;
    int productPage_ = 0;
    bool allowed_ = false;
    std::unique_ptr<ReportComputation<SalesAdjustmentView>> figures_;

    QVBoxLayout* column_ = nullptr;
    PosPeriodSelector* periodSelector_ = nullptr;
    QLineEdit* search_ = nullptr;
    QList<PosChip*> chips_;
    QLabel* count_ = nullptr;
    QWidget* documentsBox_ = nullptr;
    QLabel* documentsEmpty_ = nullptr;
    QTableView* documentsView_ = nullptr;
    AdjustmentTableModel* documentsModel_ = nullptr;
    PosButton* prev_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    PosButton* next_ = nullptr;
    QWidget* totalsBody_ = nullptr;
    QList<QLabel*> totalValues_;
    QList<QLabel*> totalCaptions_;
    QWidget* productsBody_ = nullptr;
    QWidget* productsBox_ = nullptr;
    QLabel* productsEmpty_ = nullptr;
    QTableView* productsView_ = nullptr;
    AdjustmentTableModel* productsModel_ = nullptr;
    PosButton* productPrev_ = nullptr;
    QLabel* productPageLabel_ = nullptr;
    PosButton* productNext_ = nullptr;
    PosAppBarIconButton* refresh_ = nullptr;
    PosAppBarIconButton* export_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QAction* documentsAction_ = nullptr;
    QAction* taxAction_ = nullptr;
};

// The route's extra when another report opens the page with its own period
// and search; the plain route gives neither.
struct SalesAdjustmentSummaryArgs {
    std::optional<ReportPeriod> period;
    QString query;
};

void registerSalesAdjustmentSummaryPage(platform::EngineContext& ctx);

}  // namespace korvanta
