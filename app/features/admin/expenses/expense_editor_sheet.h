#pragma once
// The editor of one expense, shown as a full-screen page. Save checks the
// title and the amount, then hands the draft to its owner and waits: the
// button reads "กำลังบันทึก…" until the store has written it. A failed
// save keeps the editor open.
//
// Object names: "expense_editor", "expense_heading", "expense_title",
// "expense_amount", "expense_date", "expense_pick_date", "expense_note",
// "expense_actor", "expense_save"; chips "expense_category_<name>" and
// "expense_pay_<name>".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/shop_books.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace korvanta {

class PosButton;
class PosChip;

struct ExpenseDraft {
    QString title;  // trimmed
    double amount = 0;
    platform::DateTime spentAt;
    ExpenseCategory category = ExpenseCategory::other;
    ExpensePayMethod payMethod = ExpensePayMethod::cash;
    QString note;   // trimmed
    QString actor;  // trimmed
};

class ExpenseEditorSheet : public QWidget {
    Q_OBJECT
public:
    using SaveCallback = std::function<QCoro::Task<void>(ExpenseDraft)>;
    // Amounts typed: at most 9 digits before the point and 2 after it.
    static constexpr int kAmountDecimals = 2;

    // staffName: the recorder of a new expense; now: its first spentAt.
    ExpenseEditorSheet(std::optional<ShopExpense> existing, QString staffName,
                       platform::DateTime now, SaveCallback onSave, QWidget* parent = nullptr);

    // The amount field's first text: whole amounts without decimals.
    static QString amountText(double amount);
    // The amount typed: commas dropped; unreadable is 0.
    static double readAmount(const QString& text);
    // spentAt moved to day, its hour and minute kept, seconds 0.
    static platform::DateTime onDay(const platform::DateTime& spentAt, QDate day);

    platform::DateTime spentAt() const { return spentAt_; }
    ExpenseCategory category() const { return category_; }
    ExpensePayMethod payMethod() const { return payMethod_; }
    bool saving() const { return saving_; }

    void selectCategory(ExpenseCategory category);
    void selectPayMethod(ExpensePayMethod method);
    void setSpentAt(const platform::DateTime& at);
    void pickDate();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runPickDate(QPointer<ExpenseEditorSheet> self);
    static QCoro::Task<void> runSave(QPointer<ExpenseEditorSheet> self, ExpenseDraft draft);
    void setSaving(bool on);
    void notice(const QString& text);

    SaveCallback onSave_;
    platform::DateTime spentAt_;
    ExpenseCategory category_;
    ExpensePayMethod payMethod_ = ExpensePayMethod::cash;
    bool saving_ = false;
    QLineEdit* title_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLabel* date_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QLineEdit* actor_ = nullptr;
    PosButton* saveButton_ = nullptr;
    QList<PosChip*> categoryChips_;
    QList<PosChip*> payChips_;
};

}  // namespace korvanta
