#pragma once
// The till's sales history ("/till/history"): the shop's bills of one day
// or period, by kind and search, with their count and net total, the cloud
// pull of the shop's receipts, and the way into a bill's detail. It reads
// the shop's merged sale list as the shared value it is; only its caching
// of a cloud bill before the detail opens writes anything.
//
// Object names: "history-summary", "history-result-count",
// "history-net-total", "history-previous-day", "history-next-day",
// "history-today", "history-search", "history-status-filters",
// "history-kind-<kind>", "history-empty-state", "history-reset-filter";
// also "history-sync", "history-sync-spinner", "history-progress",
// "history-failure", "history-loading", "history-bills",
// "history-no-permission".

#include <QCoro/QCoroFwd>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/features/till/history/sales_history_filter.h"
#include "app/features/till/history/sales_history_sheet.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarIconButton;
class PosButton;
class PosChip;
class PosPeriodSelector;
class PosSpinner;
class SaleHistoryListView;
class SaleHistoryModel;
struct SaleHistoryRowsDiff;

class SalesHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit SalesHistoryPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SalesHistoryPage() override;

    const ReportPeriod& period() const { return period_; }
    HistoryKind kind() const { return kind_; }
    bool pulling() const { return pulling_; }
    // The bills shown do not answer the search, kind and period yet: a
    // filter of many bills is out on the workers, or the first search waits
    // for the list's search texts (shown as loading).
    bool searching() const;
    // The same, or the shown answer waits for a newer revision's.
    bool refreshing() const;
    const std::optional<QString>& pullError() const { return pullError_; }
    SaleHistoryListView* bills() const { return view_; }
    int rebuilds() const { return rebuilds_; }

    void setPeriod(ReportPeriod period);
    void setKind(HistoryKind kind);
    void changeDay(int delta);
    // The empty panel's one button.
    void resetFilter();
    void pullShopSales();
    QCoro::Task<void> openDetail(Sale bill);
    // Rebuilds now (cell changes rebuild on the next turn, once).
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runPull(QPointer<SalesHistoryPage> self);
    static QCoro::Task<void> runOpenDetail(QPointer<SalesHistoryPage> self, Sale bill);

    struct Index;
    void scheduleRebuild();
    void follow();
    QString sessionStoreId() const;
    bool allowed() const;
    QDate today() const;
    bool loading() const;
    void updateControls();
    void updateEmpty(bool loadingNow);
    void placeFilters();
    void showResult(const std::shared_ptr<const SaleList>& sales, SalesHistoryResult result,
                    const SaleHistoryRowsDiff* diff, const SalesHistoryFilter& filter,
                    quint64 revision);
    void prepareTexts(const std::shared_ptr<const SaleList>& sales, quint64 revision);
    void startFilter();

    platform::EngineContext& ctx_;
    ReportPeriod period_;
    HistoryKind kind_ = HistoryKind::all;
    bool pulling_ = false;
    std::optional<QString> pullError_;
    bool firstShown_ = false;
    bool following_ = false;
    bool dirty_ = false;
    bool rebuildQueued_ = false;
    bool searchWaiting_ = false;
    int rebuilds_ = 0;
    std::unique_ptr<Index> index_;

    QWidget* content_ = nullptr;
    QLabel* denied_ = nullptr;
    QWidget* syncSlot_ = nullptr;
    PosAppBarIconButton* sync_ = nullptr;
    PosSpinner* syncSpinner_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* net_ = nullptr;
    QWidget* filterCard_ = nullptr;
    QBoxLayout* filterRow_ = nullptr;
    PosPeriodSelector* selector_ = nullptr;
    PosButton* previousDay_ = nullptr;
    PosButton* nextDay_ = nullptr;
    PosButton* today_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* chipStrip_ = nullptr;
    std::array<PosChip*, kHistoryKindCount> chips_{};
    QProgressBar* progress_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* failureText_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyLine_ = nullptr;
    PosButton* emptyButton_ = nullptr;
    SaleHistoryModel* model_ = nullptr;
    SaleHistoryListView* view_ = nullptr;
};

}  // namespace korvanta
