/*
 * Checks the till's calculator in two layers. The plain state object is fed keys one by one and
 * compared by display and expression, with no window involved. The sheet is then opened over a
 * till, and each accepted key must reach the customer display, while closing must put back the
 * idle picture or the cart. The sheet runs as a detached coroutine, so a test has to wait for its
 * done flag before it checks what closing left behind.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <cmath>

#include "app/domain/models/cart_state.h"
#include "app/features/till/sheets/till_calculator_sheet.h"
#include "till_sheets_fixture.h"

namespace korvanta {
namespace {

using testing::TillSheetsTest;

// One row of the table: the keys pressed in turn on a new calculator and the two texts expected
// after the last of them. The name only labels a failure.
struct KeyCase {
    const char* name;
    QStringList keys;
    QString display;
    QString expression;
};

TEST(TillCalculatorState, KeysGiveTheDisplayAndTheExpression) {
    // The keys are the typographic signs, so an ASCII "x" is refused in the next test. A negative
    // number, however, is displayed with the ASCII hyphen, as in "-8".
    const QString times = QStringLiteral("×"), divide = QStringLiteral("÷"),
                  minus = QStringLiteral("−"), back = QStringLiteral("⌫"),
                  sign = QStringLiteral("±");
    // Operators work from left to right without precedence: 2 + 3 × shows 5 at once, and 4 = then
    // gives 20. A second operator in a row replaces the first, so 5 + − 2 is 3. Percent only
    // divides the typed number by 100: 200 + 10 % shows 0.1, not 20, and equals gives 200.1.
    // Typing stops at 14 digits. Back does nothing to a number that is not being typed, and a
    // second equals keeps the result but empties the expression.
    const QList<KeyCase> cases = {
        {"times", {"7", times, "6", "="}, "42", "7 × 6 ="},
        {"halves", {"1", "0", divide, "4", "="}, "2.5", "10 ÷ 4 ="},
        {"thirds", {"1", divide, "3", "="}, "0.333333", "1 ÷ 3 ="},
        {"by zero", {"5", divide, "0", "="}, "0", "5 ÷ 0 ="},
        {"left to right", {"2", "+", "3", times}, "5", "5 ×"},
        {"left to right ends", {"2", "+", "3", times, "4", "="}, "20", "5 × 4 ="},
        {"operator replaced", {"5", "+", minus, "2", "="}, "3", "5 − 2 ="},
        {"fifteen digits", QString("123456789012345").split("", Qt::SkipEmptyParts),
         "12345678901234", ""},
        {"back to zero", {"7", back}, "0", ""},
        {"digit after back", {"7", back, "4"}, "4", ""},
        {"back ignored while fresh", {"7", "+", back}, "7", "7 +"},
        {"sign on zero", {sign}, "0", ""},
        {"sign twice", {"8", sign, sign}, "8", ""},
        {"sign on negative", {"8", sign}, "-8", ""},
        {"percent", {"2", "0", "0", "+", "1", "0", "%"}, "0.1", "200 +"},
        {"percent then equals", {"2", "0", "0", "+", "1", "0", "%", "="}, "200.1", "200 + 0.1 ="},
        {"equals twice", {"2", "+", "3", "=", "="}, "5", ""},
        {"point when fresh", {"."}, "0.", ""},
        {"one point only", {"1", ".", "5", "."}, "1.5", ""},
        {"clear", {"9", "+", "1", "C"}, "0", ""},
    };
    for (const KeyCase& c : cases) {
        // A new state for each row, so that no pending operator carries over from the row before.
        TillCalculatorState s;
        for (const QString& k : c.keys) s.press(k);
        EXPECT_EQ(s.display, c.display) << c.name;
        EXPECT_EQ(s.expression, c.expression) << c.name;
    }
}

TEST(TillCalculatorState, IgnoredKeysAreReportedAndHugeResultsShowZero) {
    TillCalculatorState s;
    // press() answers whether the key had an effect. At the initial 0 there is no sign to turn and
    // nothing to erase.
    EXPECT_FALSE(s.press(QStringLiteral("±")));
    EXPECT_FALSE(s.press(QStringLiteral("⌫")));
    EXPECT_FALSE(s.press(QStringLiteral("x")));
    s.press(QStringLiteral("1"));
    s.press(QStringLiteral("."));
    EXPECT_FALSE(s.press(QStringLiteral(".")));

    // 1e300 squared overflows to infinity: shown as 0, like a division by 0.
    EXPECT_EQ(TillCalculatorState::fmt(1e300 * 1e300), QStringLiteral("0"));
    EXPECT_EQ(TillCalculatorState::fmt(std::nan("")), QStringLiteral("0"));
    // Negative zero keeps its sign bit, which plain number formatting can print as "-0".
    EXPECT_EQ(TillCalculatorState::fmt(-0.0), QStringLiteral("0"));
    EXPECT_EQ(TillCalculatorState::fmt(-2.5), QStringLiteral("-2.5"));
    EXPECT_EQ(TillCalculatorState::fmt(1234567), QStringLiteral("1234567"));
    // A lone "-" is not a number and counts as 0.
    TillCalculatorState minus;
    minus.display = QStringLiteral("-");
    minus.fresh = false;
    EXPECT_EQ(minus.value(), 0);
}

class TillCalculatorSheetTest : public TillSheetsTest {
public:
    // Opens the calculator over the till; answers the sheet.
    TillCalculatorSheet* open() {
        notices = openNavigatorWithNotices(480, 800);
        done = false;
        // Not awaited, because the coroutine resumes only once the sheet is closed, and the test
        // needs the sheet while it is open.
        platform::detach(run(), QStringLiteral("calculator test"));
        QDialog* dialog = waitDialog(50);
        // An EXPECT because ASSERT macros need a function that returns void. The caller gets null
        // and does the asserting.
        EXPECT_NE(dialog, nullptr);
        return dialog ? dialog->findChild<TillCalculatorSheet*>() : nullptr;
    }
    QCoro::Task<void> run() {
        co_await showTillCalculator(home, cells());
        done = true;
    }
    bool done = false;
};

TEST_F(TillCalculatorSheetTest, EveryKeyIsMirroredOnTheCustomerDisplay) {
    TillCalculatorSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    step();
    // Once after the first frame.
    ASSERT_EQ(bridge().pushes.size(), 1);
    EXPECT_EQ(bridge().pushes.last().mode, CustomerDisplayMode::calculator);
    EXPECT_EQ(bridge().pushes.last().totalHint, 0);

    for (const char* key : {"till_calc_key_7", "till_calc_key_times", "till_calc_key_6"})
        press(sheet, key);
    // One push from opening plus one for each of the three keys.
    EXPECT_EQ(bridge().pushes.size(), 4);
    // This refers to an element inside the list, so it is read only before the next press, whose
    // push may move the elements.
    const CustomerDisplaySnapshot& last = bridge().pushes.last();
    EXPECT_EQ(last.mode, CustomerDisplayMode::calculator);
    EXPECT_EQ(last.totalHint, 6);
    EXPECT_EQ(last.message, QStringLiteral("7 ×"));
    EXPECT_EQ(last.shopName, QStringLiteral("ร้านทดสอบ"));
    EXPECT_TRUE(last.lines.isEmpty());
    EXPECT_EQ(last.netTotal, 6);

    press(sheet, "till_calc_key_equals");
    EXPECT_EQ(child<QLabel>(sheet, "till_calc_display")->toolTip(), QStringLiteral("42"));
    EXPECT_EQ(child<QLabel>(sheet, "till_calc_expression")->text(), QStringLiteral("7 × 6 ="));
    EXPECT_EQ(bridge().pushes.last().totalHint, 42);

    // An ignored key sends nothing.
    const qsizetype before = bridge().pushes.size();
    press(sheet, "till_calc_key_sign");
    press(sheet, "till_calc_key_clear");
    press(sheet, "till_calc_key_sign");
    EXPECT_EQ(bridge().pushes.size(), before + 2);
    EXPECT_FALSE(bridge().pushes.last().message.has_value());
}

TEST_F(TillCalculatorSheetTest, ClosingWithAnEmptyCartShowsIdle) {
    TillCalculatorSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    step();
    writePicture(sheet->window(), QStringLiteral("till_calculator.png"));
    press(sheet, "till_calc_close");
    // The flag is set after the awaited call returns, so by then the closing snapshot has been
    // sent.
    ASSERT_TRUE(runUntil([&] { return done; }, 50));
    const CustomerDisplaySnapshot& last = bridge().pushes.last();
    EXPECT_EQ(last.mode, CustomerDisplayMode::idle);
    EXPECT_EQ(last.totalHint, 0);
    EXPECT_EQ(last.shopName, QStringLiteral("ร้านทดสอบ"));
}

TEST_F(TillCalculatorSheetTest, ClosingWithItemsShowsTheCartsDisplayTotal) {
    Product p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("ข้าวสาร");
    p.price = 200;
    ASSERT_TRUE(till().addProduct(p));
    // The re-total found a 10 % promotion: the till shows 180, not 200.
    CartState cart = till().cart();
    cart.coalescedSubtotal = 200;
    cart.coalescedDiscount = 20;
    cart.coalescedTotal = 180;
    // The totals above are set by hand, so the cart must also be marked as settled for them to
    // stand.
    cart.totalsDirty = false;
    till().setCart(cart);
    ASSERT_EQ(till().cart().displayTotal(), 180);

    TillCalculatorSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    step();
    // Puts a 9 on the customer display, so the 180 expected below can only come from the snapshot
    // sent on closing.
    press(sheet, "till_calc_key_9");
    // A tap outside closes it too.
    QDialog* dialog = dialogOnTop();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(runUntil([&] { return done; }, 50));
    const CustomerDisplaySnapshot& last = bridge().pushes.last();
    EXPECT_EQ(last.mode, CustomerDisplayMode::cart);
    ASSERT_EQ(last.lines.size(), 1);
    EXPECT_EQ(last.lines.first().name, QStringLiteral("ข้าวสาร"));
    EXPECT_EQ(last.totalHint, 180);
    EXPECT_EQ(last.netTotal, 180);
    EXPECT_FALSE(last.memberName.has_value());
}

}  // namespace
}  // namespace korvanta
