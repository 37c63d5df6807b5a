#pragma once
// The shop's expense book ("/admin/expenses"): search, the reports' shared
// period, a category filter, the totals of what is shown and the cards;
// the editor adds and changes expenses, a card's bin removes one.
//
// Object names: "expenses_page", "expenses_sync", "expenses_add",
// "expenses_search", "expenses_period", "expenses_chip_all" and
// "expenses_chip_<category>", "expenses_count", "expenses_sum",
// "expenses_warning", "expenses_rows", "expenses_empty"; the delete
// question's parts "expense_delete_*".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/shop_books.h"

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ExpenseListModel;
class ExpenseListView;
class PosChip;
class ReportPeriodSelector;
struct ExpenseDraft;

// Registers "/admin/expenses".
void registerAdminExpensesPage(platform::EngineContext& ctx);

class AdminExpensesPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminExpensesPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminExpensesPage() override;

    ExpenseListModel* rows() const { return model_; }
    ExpenseListView* rowsView() const { return view_; }
    std::optional<ExpenseCategory> categoryFilter() const { return category_; }

    // A chip tap: none is "ทุกหมวด".
    void selectCategory(std::optional<ExpenseCategory> category);
    // The editor for an expense, or for a new one.
    void openEditor(std::optional<ShopExpense> existing);
    void confirmDelete(ShopExpense expense);
    // Pulls the session's shop from the cloud.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runRefresh(QPointer<AdminExpensesPage> self);
    static QCoro::Task<void> saveDraft(platform::EngineContext* ctx,
                                       QPointer<AdminExpensesPage> self,
                                       std::optional<ShopExpense> existing, ExpenseDraft draft);
    static QCoro::Task<void> runDelete(QPointer<AdminExpensesPage> self, ShopExpense expense);
    QString sessionStoreId() const;
    // The store's rows of the shop, then the filter.
    void reload();
    // The filter, totals, warning and empty text.
    void render();

    platform::EngineContext* ctx_;
    std::optional<ExpenseCategory> category_;
    QLineEdit* search_ = nullptr;
    ReportPeriodSelector* period_ = nullptr;
    QList<PosChip*> chips_;  // "ทุกหมวด" first
    QLabel* count_ = nullptr;
    QLabel* sum_ = nullptr;
    QLabel* warning_ = nullptr;
    ExpenseListModel* model_ = nullptr;
    ExpenseListView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    bool dirty_ = true;
};

}  // namespace korvanta
