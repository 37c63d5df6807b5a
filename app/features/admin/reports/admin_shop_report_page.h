#pragma once
// One of the twenty report tables at "/admin/reports/detail/<kind>": the
// period, the state of the cloud loads, a search over the table, the table
// in pages of 50 rows, a bill's whole item list, and the CSV of what the
// search leaves.
//
// Object names: "report-search", "report_count", "report_note", "report_table",
// "report_table_card", "report_table_progress", "report_empty", "report_pager",
// "report_prev", "report_page_label", "report_next", "report_refresh",
// "report_export", "report_items_dialog", "report_items_text", "report_items_close".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <memory>

#include "app/services/reports/report_search_index.h"
#include "app/services/reports/shop_reports.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QTableView;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarIconButton;
class PosButton;
class ReportDataStatus;
class ReportTableModel;

// Searches at least this many rows on a worker (the table's own index).
inline constexpr qsizetype kReportWorkerSearchRows = kReportIndexedRows;

class AdminShopReportPage : public QWidget {
    Q_OBJECT
public:
    using Table = std::shared_ptr<const ShopReportTable>;
    using Rows = std::shared_ptr<const QList<qsizetype>>;

    AdminShopReportPage(platform::EngineContext& ctx, ShopReportKind kind,
                        QWidget* parent = nullptr);
    ~AdminShopReportPage() override;

    ShopReportKind kind() const { return kind_; }
    const Table& table() const { return table_; }
    // Rows the search leaves, over every page.
    qsizetype shownCount() const;
    int pageIndex() const { return pageIndex_; }
    int currentPage() const;
    int pageCount() const;
    // A worker search is out.
    bool searching() const { return searching_; }
    // What the search index of the table holds (0 before it is made).
    qsizetype searchIndexBytes() const;

    QLineEdit* searchField() const { return search_; }
    QTableView* tableView() const { return view_; }
    ReportTableModel* model() const { return model_; }
    ReportDataStatus* status() const { return status_; }
    PosAppBarIconButton* exportButton() const { return export_; }

    void goToPage(int page);
    void refreshSources();
    // The items dialog of a row of the current page (receipts only).
    void openItems(int pageRow);
    QCoro::Task<void> exportShown();

    // The CSV rows: the table's header and note with the shown rows.
    ShopReportTable shownTable() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void search(const QString& text);
    void runSearch();
    // A big table's search texts, made on the workers as soon as it comes.
    void prepareIndex();
    void layoutPage();

    platform::EngineContext* ctx_;
    ShopReportKind kind_;
    Table table_;
    QString query_;
    int pageIndex_ = 0;
    // The index of indexTable_: one lower-cased text per row.
    std::shared_ptr<const ReportSearchIndex> index_;
    Table indexTable_;
    Table preparingTable_;  // the index being made for it
    Rows shown_;            // null: every row
    quint64 searchGeneration_ = 0;
    bool searching_ = false;
    int exporting_ = 0;  // exports out; the bar shows their progress
    // Set when the page goes: an export still writing stops and leaves no file.
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    int itemsColumn_ = -1;
    int receiptColumn_ = -1;

    QVBoxLayout* column_ = nullptr;
    ReportDataStatus* status_ = nullptr;
    QLabel* note_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* card_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableView* view_ = nullptr;
    ReportTableModel* model_ = nullptr;
    QWidget* pager_ = nullptr;
    PosButton* prev_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    PosButton* next_ = nullptr;
    QLabel* empty_ = nullptr;
    PosAppBarIconButton* export_ = nullptr;
};

void registerAdminShopReportPage(platform::EngineContext& ctx);

}  // namespace korvanta
