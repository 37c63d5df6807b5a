#pragma once
// "/admin/stock-withdraw": stock taken out for the shop's own use (used,
// tasted, spoiled, given away). A withdrawal stores its intent and its
// record, lowers the ledger and the catalog, stores the changed counts
// with the intent dropped, logs to the shop feed and checks for low stock. The page lists
// the shop's withdrawals with a search and a detail page.
//
// Object names: "withdraw_search", "withdraw_list", "withdraw_empty",
// "withdraw_new"; the detail page "withdraw_detail"; the editor
// "withdraw_editor" with "withdraw_reason_<value>", "withdraw_add",
// "withdraw_none", "withdraw_line" cards ("withdraw_line_name",
// "withdraw_line_stock", "withdraw_qty", "withdraw_line_remove"),
// "withdraw_note" and "withdraw_submit"; the short-stock question
// "withdraw_short".

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"
#include "app/domain/models/shop_books.h"
#include "app/features/admin/products/stock_move_kit.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosChip;

void registerAdminStockWithdrawPage(platform::EngineContext& ctx);

// What one history card shows.
struct HistoryCard {
    QString id;
    QString reason;
    QString names;  // the first two, then " +<n>"
    QString when;   // "d MMM yyyy HH:mm" (th_TH), then " · <actor>"
    QString qty;    // "-<totalQty>"
    QString count;  // "<n> รายการ"
    static HistoryCard of(const StockWithdraw& record);
    bool operator==(const HistoryCard&) const = default;
};

// "d MMM yyyy HH:mm" of the local time, Thai month abbreviations.
QString stockWithdrawWhen(const platform::DateTime& at);
// The store's records in its order, another shop's left out (those
// without a store id stay), then the search over reason label, note, actor
// and line names.
QList<StockWithdraw> stockWithdrawHistory(const QList<StockWithdraw>& items, const QString& storeId,
                                          const QString& query);
// The feed's body: label · first three names (+n) · note.
QString stockWithdrawNotificationBody(const StockWithdraw& record);

struct HistoryRow {
    StockWithdraw record;
    HistoryCard card;
};

class StockWithdrawHistoryModel : public KeyedRowsModel<HistoryRow> {
public:
    explicit StockWithdrawHistoryModel(QObject* parent = nullptr);
    void setRecords(const QList<StockWithdraw>& records);
    const HistoryCard& cardAt(int row) const { return rows().at(row).card; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class StockWithdrawHistoryView : public PosRowListView {
    Q_OBJECT
public:
    explicit StockWithdrawHistoryView(StockWithdrawHistoryModel* model, QWidget* parent = nullptr);
    StockWithdrawHistoryModel* records() const { return model_; }

private:
    StockWithdrawHistoryModel* model_;
};

// One product of the editor and the text of its quantity field.
struct DraftLine {
    Product product;
    QString quantity = QStringLiteral("1");
};

// The form of a new withdrawal; closes its route after a commit that
// succeeded.
class EditorSheet : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<QCoro::Task<void>(QList<StockWithdrawLine> lines,
                                                   StockWithdrawReason reason, QString note)>;

    EditorSheet(platform::EngineContext& ctx, Commit commit, QWidget* parent = nullptr);

    StockWithdrawReason reason() const { return reason_; }
    const QList<DraftLine>& lines() const { return lines_; }
    bool saving() const { return saving_; }
    void setReason(StockWithdrawReason reason);
    // The picked product at the end, or the notice when it is listed.
    void addProduct(const Product& product);
    void removeLine(const QString& productId);
    void pickProduct();
    void submit();

private:
    QWidget* lineTile(const DraftLine& line);
    void refreshSubmit();
    static QCoro::Task<void> runPick(QPointer<EditorSheet> self);
    static QCoro::Task<void> runSubmit(QPointer<EditorSheet> self);

    platform::EngineContext* ctx_;
    Commit commit_;
    StockWithdrawReason reason_ = StockWithdrawReason::storeUse;
    QList<DraftLine> lines_;
    QHash<QString, QWidget*> tiles_;
    bool saving_ = false;
    QList<PosChip*> chips_;
    QVBoxLayout* linesBox_ = nullptr;
    QLabel* none_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    PosButton* submit_ = nullptr;
};

class AdminStockWithdrawPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminStockWithdrawPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    StockWithdrawHistoryView* list() const { return view_; }
    QList<StockWithdraw> shown() const;

    void openNew();
    void showDetail(const StockWithdraw& record);

    // A withdrawal: intent and record, then the ledger and the index, the
    // stored counts, the feed and the low-stock check. Answers the notice
    // (nothing for no lines).
    static QCoro::Task<QString> commit(platform::EngineContext& ctx, QList<StockWithdrawLine> lines,
                                       StockWithdrawReason reason, QString note);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    platform::EngineContext* ctx_;
    QLineEdit* search_ = nullptr;
    StockWithdrawHistoryModel* model_ = nullptr;
    StockWithdrawHistoryView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    bool built_ = false;
    bool stale_ = false;
};

}  // namespace korvanta
