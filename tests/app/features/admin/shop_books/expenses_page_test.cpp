// The expense editor's amount, date and saving rules, and the expense
// book's filter, totals, recorder, delete and pull warning, with the real
// store.

#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>

#include "app/core/report_period.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/features/admin/expenses/admin_expenses_page.h"
#include "app/features/admin/expenses/expense_editor_sheet.h"
#include "app/features/admin/expenses/expense_list.h"
#include "app/services/books/expense_store.h"
#include "platform/errors/errors.h"
#include "shop_books_fixture.h"
#include "support/row_list_test.h"

namespace korvanta::testing {
namespace {

using platform::DateTime;

// Editors are reached in two ways. openSheet pushes one whose callback only appends to drafts, so
// nothing reaches the store; openPage builds the real page, whose editor writes through the store.
// Tests of the first kind look at drafts, the second at store().
class ExpensesTest : public ShopBooksTest {
public:
    // Read from the same context the page is built on, so a row put here shows up in the page.
    ExpenseStore& store() { return engine.ctx->providers().read(expenseStoreProvider); }
    // Runs the add to its end and hands back the stored row, whose id the tests later look up. The
    // shop, cash payment and recorder are fixed; only the other values vary.
    ShopExpense put(const QString& title, double amount, DateTime spentAt, ExpenseCategory category,
                    const QString& note = {}) {
        return engine.run(store().add(kBooksShop, title, amount, spentAt, category,
                                      ExpensePayMethod::cash, note, QStringLiteral("สมศรี")));
    }
    // An editor pushed on its own; drafts collects what it saves.
    ExpenseEditorSheet* openSheet(std::optional<ShopExpense> existing = std::nullopt) {
        // The callback finishes at once without an error, so the sheet takes the save as done and
        // closes itself.
        auto* sheet = new ExpenseEditorSheet(std::move(existing), QStringLiteral("สมศรี"),
                                             engine.ctx->clock().now(),
                                             [this](ExpenseDraft d) -> QCoro::Task<void> {
                                                 drafts.push_back(d);
                                                 co_return;
                                             });
        nav->pushPage(sheet);
        runFor(50);
        return sheet;
    }
    AdminExpensesPage* openPage() {
        auto* page = new AdminExpensesPage(*engine.ctx);
        nav->pushPage(page);
        runFor(300);
        return page;
    }
    QString text(QWidget* page, const char* name) { return child<QLabel>(page, name)->text(); }
    // Needs a row that the current filter shows, since a hidden one has no card to tap. The
    // assertion only leaves this helper, not the calling test. With onDelete the tap lands in the
    // middle of the bin; otherwise it lands 60 right and 20 down from the card's corner, on the
    // part that opens the editor.
    void tapCard(AdminExpensesPage* page, const QString& id, bool onDelete = false) {
        ExpenseListView* view = page->rowsView();
        const int row = view->expenses()->rowOf(id);
        ASSERT_GE(row, 0);
        tapAt(view->viewport(), onDelete ? view->deleteRect(row).center()
                                         : view->cardRect(row).topLeft() + QPoint(60, 20));
        runFor(300);
    }

    std::vector<ExpenseDraft> drafts;
};

// Every case gets a fresh editor with a good title, so the amount alone decides whether save()
// hands over a draft. An accepted text must give the draft the same number that readAmount gives,
// and a refused one must leave drafts empty and raise a notice.
TEST_F(ExpensesTest, AnAmountMustReadAboveZero) {
    struct Case {
        QString amount;
        bool saves;
    } const cases[] = {
        {QStringLiteral("0"), false},    {QStringLiteral("0.00"), false},
        {QStringLiteral("."), false},    {QStringLiteral("1.2.3"), false},
        {QStringLiteral(""), false},     {QStringLiteral("0.01"), true},
        {QStringLiteral("1,250"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount.toStdString());
        // Emptied per case, so the size after save() is exactly 0 or 1.
        drafts.clear();
        ExpenseEditorSheet* sheet = openSheet();
        // Two spaces before and one after: the draft must hold the title without them.
        type(sheet, "expense_title", QStringLiteral("  ค่าไฟ "));
        // Set, not typed: the reading does not lean on the field's validator.
        child<QLineEdit>(sheet, "expense_amount")->setText(c.amount);
        // Taken before save(), because every refused case shows the same text; only a higher
        // serial proves that this case raised its own notice.
        const int notices = host->serial();
        sheet->save();
        runFor(50);
        // Stops the test here on a mismatch, so drafts[0] below is never read from an empty list.
        ASSERT_EQ(drafts.size(), c.saves ? 1u : 0u);
        if (c.saves) {
            EXPECT_EQ(drafts[0].title, QStringLiteral("ค่าไฟ"));
            EXPECT_EQ(drafts[0].amount, ExpenseEditorSheet::readAmount(c.amount));
            EXPECT_NE(top(), sheet);  // closed
        } else {
            EXPECT_GT(host->serial(), notices);
            EXPECT_EQ(notice(), QStringLiteral("ใส่จำนวนเงินให้มากกว่า 0"));
            // A refused editor is still open, so it is popped and given time to leave before the
            // next case pushes its own.
            nav->pop();
            runFor(400);
        }
    }
    // A 400-digit text would read as infinity.
    EXPECT_EQ(ExpenseEditorSheet::readAmount(QString(400, u'9')), 0);

    // The other way round: the amount is good but the title was never filled in, so the notice
    // must name the title.
    drafts.clear();
    ExpenseEditorSheet* sheet = openSheet();
    type(sheet, "expense_amount", QStringLiteral("5"));
    sheet->save();
    EXPECT_EQ(notice(), QStringLiteral("ใส่หัวข้อรายการ"));
    EXPECT_TRUE(drafts.empty());
}

// Covers both directions of the field: which keys it lets in, and how a stored number is written
// back into it.
TEST_F(ExpensesTest, TheAmountFieldTakesDigitsAndOnePointAndShowsStoredAmounts) {
    ExpenseEditorSheet* sheet = openSheet();
    auto* amount = child<QLineEdit>(sheet, "expense_amount");
    // Keys arrive one at a time, so each is refused on its own and the rest go on: the comma and
    // the letter drop out, 123.45 builds up, and the 6 is refused as a third decimal.
    keyIn(amount, QStringLiteral("1,2a3.456"));
    EXPECT_EQ(amount->text(), QStringLiteral("123.45"));
    amount->clear();
    // Ten digits are sent and the tenth is refused, leaving nine.
    keyIn(amount, QStringLiteral("1234567890"));
    EXPECT_EQ(amount->text(), QStringLiteral("123456789"));

    // An amount with a fraction shows two decimals, so 12.5 becomes 12.50, while a whole one shows
    // none, so 1500 stays 1500.
    for (const auto& [value, shown] : {std::pair{12.5, "12.50"}, std::pair{1500.0, "1500"}}) {
        ShopExpense e;
        e.id = QStringLiteral("e_1");
        e.title = QStringLiteral("ค่าเช่า");
        e.amount = value;
        // Handing over an existing expense is what turns the heading into the one for editing.
        ExpenseEditorSheet* edit = openSheet(e);
        EXPECT_EQ(child<QLineEdit>(edit, "expense_amount")->text(), QLatin1String(shown));
        EXPECT_EQ(child<QLabel>(edit, "expense_heading")->text(), QStringLiteral("แก้ไขค่าใช้จ่าย"));
    }
}

// The picker gives only a day, so the editor has to join it with the time it already holds.
// Starting from 10 May 14:35:20 and picking 20 May, the hour and minute stay and the seconds
// become 0.
TEST_F(ExpensesTest, ANewDayKeepsTheTimeOfDay) {
    ShopExpense e;
    e.title = QStringLiteral("ค่าน้ำ");
    e.amount = 80;
    e.spentAt = DateTime::local(2026, 5, 10, 14, 35, 20);
    ExpenseEditorSheet* sheet = openSheet(e);
    sheet->pickDate();
    auto* dialog = waitDialog<PosDatePickerDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, "pos_picker_help")->text(), QStringLiteral("เลือกวันที่จ่าย"));
    EXPECT_EQ(child<QAbstractButton>(dialog, "pos_date_picker_confirm")->text(),
              QStringLiteral("ตกลง"));
    // Now is 1 June 10:00 in Bangkok: the latest day is a day later.
    EXPECT_EQ(dialog->calendar()->maximumDate(), QDate(2026, 6, 2));
    EXPECT_EQ(dialog->calendar()->minimumDate(), QDate(2020, 1, 1));
    // Selecting moves only the calendar; the editor takes the day over once the dialog is
    // confirmed.
    dialog->calendar()->setSelectedDate(QDate(2026, 5, 20));
    dialog->confirm();
    runFor(400);
    EXPECT_EQ(sheet->spentAt(), DateTime::local(2026, 5, 20, 14, 35, 0));
    EXPECT_EQ(child<QLabel>(sheet, "expense_date")->text(), QStringLiteral("20/5/2026"));
}

// The store's refusal is the shop's to read; the editor stays open to retry.
TEST_F(ExpensesTest, AFailedSaveKeepsTheEditorOpenAndShowsTheRefusal) {
    // Keeps the save pending until the test settles it, so the editor can be looked at in between.
    // The callback holds a copy, which works because copies share one state: completeError below
    // reaches the awaiting callback.
    platform::Completer<void> held;
    auto* sheet =
        new ExpenseEditorSheet(std::nullopt, QString(), engine.ctx->clock().now(),
                               [held](ExpenseDraft) -> QCoro::Task<void> { co_await held; });
    nav->pushPage(sheet);
    runFor(50);
    type(sheet, "expense_title", QStringLiteral("ค่าส่ง"));
    type(sheet, "expense_amount", QStringLiteral("30"));
    // Counted before the first press, so the check at the end covers both presses and the failure
    // together.
    const int notices = host->serial();
    sheet->save();
    runFor(20);
    auto* button = child<QAbstractButton>(sheet, "expense_save");
    EXPECT_EQ(button->text(), QStringLiteral("กำลังบันทึก…"));
    EXPECT_FALSE(button->isEnabled());
    sheet->save();  // a second press while saving: nothing
    held.completeError(platform::StateError(QStringLiteral("เขียนไม่ได้")));
    runFor(50);
    EXPECT_EQ(top(), sheet);
    EXPECT_EQ(button->text(), QStringLiteral("บันทึก"));
    EXPECT_TRUE(button->isEnabled());
    // Exactly one more notice: the refusal raised it, and the press made during saving added none.
    EXPECT_EQ(host->serial(), notices + 1);
}

// Three rows of this shop and one of another let each filter be told apart by what it leaves. The
// same open page is used throughout, so every step also checks that rows, count and sum are worked
// out anew.
TEST_F(ExpensesTest, ThePeriodCategoryAndSearchPickTheRowsAndTheirTotals) {
    signIn();
    const DateTime today = DateTime::local(2026, 6, 1, 9, 0);
    const ShopExpense truck =
        put(QStringLiteral("รถส่งของ"), 100, today, ExpenseCategory::transport);
    const ShopExpense rent = put(QStringLiteral("ค่าห้อง"), 250.5, today, ExpenseCategory::rent);
    const ShopExpense may = put(QStringLiteral("รถเดือนก่อน"), 40, DateTime::local(2026, 5, 20, 9, 0),
                                ExpenseCategory::transport);
    // A row of another shop on the same day. Were it let in, the count would read 3 and the sum
    // 359.5 instead of 100 + 250.5 = 350.5.
    engine.run(engine.ctx->providers()
                   .read(expenseStoreProvider)
                   .add(QStringLiteral("0899999999"), QStringLiteral("ร้านอื่น"), 9, today));
    AdminExpensesPage* page = openPage();
    // The default period: this month up to today.
    EXPECT_EQ(text(page, "expenses_count"), QStringLiteral("รวม 2 รายการ"));
    EXPECT_EQ(text(page, "expenses_sum"), QStringLiteral("350.5 บาท"));
    // A row index of -1 means the row is not among those shown; the May row lies before the
    // default period.
    EXPECT_EQ(page->rows()->rowOf(may.id), -1);

    press(page, "expenses_chip_rent");
    EXPECT_EQ(page->rows()->shown(), QList<ShopExpense>{rent});
    press(page, "expenses_chip_rent");  // tapping the selected chip keeps it
    EXPECT_EQ(page->categoryFilter(), ExpenseCategory::rent);
    press(page, "expenses_chip_all");
    EXPECT_EQ(page->rows()->rowCount(), 2);

    // None of the titles holds this text, so the truck row can only match through its transport
    // category. The spaces around the words must not spoil the match.
    type(page, "expenses_search", QStringLiteral(" ค่าขนส่ง "));
    EXPECT_EQ(page->rows()->shown(), QList<ShopExpense>{truck});
    // Cleared again, or the search would go on narrowing the period checks below.
    type(page, "expenses_search", QString());

    // A period chosen on another screen.
    engine.ctx->providers().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 5, 1)));
    runFor(20);
    EXPECT_EQ(page->rows()->shown(), QList<ShopExpense>{may});
    EXPECT_EQ(text(page, "expenses_sum"), QStringLiteral("40 บาท"));

    // No row falls in April, so the count and sum must drop to zero instead of keeping the 40 from
    // May.
    engine.ctx->providers().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 4, 1)));
    runFor(20);
    EXPECT_TRUE(child<QLabel>(page, "expenses_empty")->isVisible());
    EXPECT_EQ(text(page, "expenses_empty"), QStringLiteral("ไม่มีค่าใช้จ่ายในช่วงวันที่เลือก"));
    EXPECT_EQ(text(page, "expenses_count"), QStringLiteral("รวม 0 รายการ"));
    EXPECT_EQ(text(page, "expenses_sum"), QStringLiteral("0 บาท"));
}

TEST_F(ExpensesTest, CardsAroundTheEndRoomLeaveTheScrollBarSettled) {
    signIn();
    AdminExpensesPage* page = openPage();
    // Lives outside the lambda because each call asks for a total, not for an increase: asked for
    // 2, 4 and 5 rows in turn, it adds 2, 2 and 1. It also serves as the minute of spentAt, which
    // gives each row its own time.
    int made = 0;
    expectEndRoomSettles(
        window.get(), page->rowsView(),
        [&](int rows) {
            for (; made < rows; ++made)
                put(QStringLiteral("ค่าน้ำแข็ง %1").arg(made), 10 + made,
                    DateTime::local(2026, 6, 1, 8, made), ExpenseCategory::other);
            runFor(300);
        },
        {2, 4, 5}, 150);
}

// A blank recorder means different things in the two modes. On a new expense the signed-in staff
// name is put in its place; on an existing one the emptiness is taken as meant and stored.
TEST_F(ExpensesTest, ANewExpenseTakesTheStaffNameAndAnEditedOneKeepsAnEmptyRecorder) {
    signIn();
    AdminExpensesPage* page = openPage();
    press(page, "expenses_add");
    runFor(300);
    // The page's editor sits inside the route's widget, so it is searched for below top(); in
    // openSheet the sheet is itself the route's widget.
    auto* sheet = top()->findChild<ExpenseEditorSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QLineEdit>(sheet, "expense_actor")->text(), QStringLiteral("สมศรี"));
    type(sheet, "expense_title", QStringLiteral("ถุงพลาสติก"));
    type(sheet, "expense_amount", QStringLiteral("45.5"));
    // Replaces the prefilled name with spaces only, which must count as blank and bring the staff
    // name back.
    type(sheet, "expense_actor", QStringLiteral("  "));
    press(sheet, "expense_category_supplies");
    press(sheet, "expense_pay_transfer");
    sheet->save();
    runFor(400);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกค่าใช้จ่ายแล้ว"));
    // Checked before front(), which must not be called on an empty list.
    ASSERT_EQ(store().forStore(kBooksShop).size(), 1);
    const ShopExpense added = store().forStore(kBooksShop).front();
    EXPECT_EQ(added.actor, QStringLiteral("สมศรี"));
    EXPECT_EQ(added.category, ExpenseCategory::supplies);
    EXPECT_EQ(added.payMethod, ExpensePayMethod::transfer);
    EXPECT_EQ(added.amount, 45.5);
    EXPECT_EQ(top(), page);

    tapCard(page, added.id);
    sheet = top()->findChild<ExpenseEditorSheet*>();
    ASSERT_NE(sheet, nullptr);
    type(sheet, "expense_actor", QString());
    sheet->save();
    runFor(400);
    EXPECT_EQ(notice(), QStringLiteral("แก้ไขรายการแล้ว"));
    const ShopExpense edited = store().forStore(kBooksShop).front();
    // The same id and creation time show that the edit rewrote the row and did not put a new one
    // in its place.
    EXPECT_EQ(edited.id, added.id);
    EXPECT_EQ(edited.createdAt, added.createdAt);
    EXPECT_EQ(edited.actor, QString());
}

TEST_F(ExpensesTest, TheBinAsksAndRemovesWithoutANotice) {
    signIn();
    const ShopExpense e = put(QStringLiteral("ซ่อมตู้เย็น"), 1200, DateTime::local(2026, 6, 1, 8, 0),
                              ExpenseCategory::repair);
    AdminExpensesPage* page = openPage();
    // Taken after the page has opened, so only a notice raised by the deletion itself could change
    // it.
    const int notices = host->serial();
    tapCard(page, e.id, true);
    QDialog* question = shownDialog(QStringLiteral("expense_delete_dialog"));
    ASSERT_NE(question, nullptr);
    // The bin lies on the card, so its tap must not also count as a tap on the card and open the
    // editor.
    EXPECT_EQ(top()->findChild<ExpenseEditorSheet*>(), nullptr);
    EXPECT_EQ(child<QLabel>(question, "expense_delete_text")->text(),
              QStringLiteral("ซ่อมตู้เย็น\n1,200 บาท"));
    // Answers yes; only then may the row leave the store and the page.
    closeFormDialog(question, true);
    runFor(400);
    EXPECT_TRUE(store().forStore(kBooksShop).isEmpty());
    EXPECT_EQ(page->rows()->rowCount(), 0);
    EXPECT_EQ(host->serial(), notices);
}

TEST_F(ExpensesTest, AFailedPullShowsTheWarningUntilALaterPullSucceeds) {
    signIn();
    // Set before the page opens so that its first pull already fails, and in force until
    // clearFaults, so the warning cannot go away by itself in between.
    db->injectError(QStringLiteral("shopExpenses"), platform::CloudOps::all(),
                    platform::CloudErrorCode::PermissionDenied, -1);
    AdminExpensesPage* page = openPage();
    auto* warning = child<QLabel>(page, "expenses_warning");
    ASSERT_TRUE(runUntil([&] { return warning->isVisible(); }));
    EXPECT_EQ(warning->text(), QStringLiteral("ค่าใช้จ่ายยังซิงค์ไม่สำเร็จ · แสดงรายการในเครื่อง"));
    db->clearFaults();
    // Clearing the fault starts no pull. The sync button does, and its success is what hides the
    // warning.
    press(page, "expenses_sync");
    EXPECT_TRUE(runUntil([&] { return !warning->isVisible(); }));
}

}  // namespace
}  // namespace korvanta::testing
