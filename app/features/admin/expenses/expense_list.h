#pragma once
// The expense book's rows as a model and a painted view. The model holds
// the shop's expenses with each one's lower-cased search text, made once
// per store change; a filter change only picks rows again. No card is a
// widget: the view paints the cards on screen and lays the rest out in
// batches, so a long book does not hold up the first frame.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "app/core/report_period.h"
#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/shop_books.h"

namespace korvanta {

struct ExpenseFilter {
    std::optional<ExpenseCategory> category;  // none: every category
    ReportPeriod period = ReportPeriod::allTime();
    QString query;  // as typed
};

class ExpenseListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ExpenseListModel(QObject* parent = nullptr);

    // The shop's expenses in the store's order; rows kept at both ends stay.
    void setExpenses(const QList<ShopExpense>& expenses);
    void setFilter(const ExpenseFilter& filter);

    const ShopExpense& expenseAt(int row) const { return all_.at(rows_.at(std::size_t(row))); }
    QList<ShopExpense> shown() const;
    int rowOf(const QString& id) const;
    // The amounts of the rows shown, in satang.
    qint64 shownSatang() const;

    // "title note actor category" lower-cased.
    static QString searchTextOf(const ShopExpense& expense);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    bool accepts(int index) const;
    std::vector<int> pick() const;
    void replaceRows(std::vector<int> rows, const QList<ShopExpense>& before);

    QList<ShopExpense> all_;
    std::vector<QString> texts_;  // one per expense
    ExpenseFilter filter_;
    QString query_;          // trimmed, lower-cased
    std::vector<int> rows_;  // indexes into all_
};

// The expense cards: icon, title, category and pay method, date and
// recorder, note; the amount and the delete button at the end.
class ExpenseListView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kDeletePart = 2;
    static constexpr int kEndRoom = 88;  // the floating button never covers a card

    explicit ExpenseListView(ExpenseListModel* model, QWidget* parent = nullptr);
    ExpenseListModel* expenses() const { return model_; }
    // In viewport coordinates.
    QRect cardRect(int row) const;
    QRect deleteRect(int row) const;

    // "d MMM yyyy" in Thai month names, Gregorian year.
    static QString cardDate(const platform::DateTime& at);
    // Category · pay method.
    static QString metaLine(const ShopExpense& expense);
    // The date, plus " · โดย <actor>" when there is one.
    static QString dateLine(const ShopExpense& expense);

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
    QString partToolTip(int row, int part) const override;

private:
    ExpenseListModel* model_;
};

}  // namespace korvanta
