/*
 * Sends key presses to the focused widget of the real till page and checks which of them act on
 * the till and which are left to the widget. The outcome depends on what is on top of the page,
 * where the focus is, whether the search box holds text, and how long ago the scanner sent its
 * Enter. Results are read from the cart, the search box and the counters of the faked services.
 * Engine time moves only when a test advances it, so the scanner's time limit can be tested to the
 * millisecond.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/services/sync/till_runtime_cells.h"
#include "till_actions_fixture.h"

using namespace korvanta;
using korvanta::testing::TillActionsTest;

namespace {

class TillActionsKeysTest : public TillActionsTest {
protected:
    QLineEdit* box() { return page()->search()->field(); }
    // Needs a line in the cart: last() on an empty list is not allowed.
    double qtyOfLast() { return till().cart().lines.last().qty; }
};

TEST_F(TillActionsKeysTest, PayKeysOpenOneSheetOnlyWithLines) {
    open();
    // With no lines the key neither pushes the sheet nor marks a payment as open, a mark that
    // would otherwise stay set with no sheet to clear it.
    key(Qt::Key_F9);
    EXPECT_EQ(world_->payPushes, 0);
    EXPECT_FALSE(cells().read(tillPriorityProvider).paymentOpen());

    ring(QStringLiteral("p1"), 50);
    key(Qt::Key_F9);
    EXPECT_TRUE(payOpen());
    EXPECT_TRUE(cells().read(tillPriorityProvider).paymentOpen());
    // The sheet is on top: neither the key nor a second open reaches pay.
    key(Qt::Key_F9);
    key(Qt::Key_F8);
    EXPECT_EQ(world_->payPushes, 1);
    closeTop();
    EXPECT_FALSE(payOpen());
    EXPECT_FALSE(cells().read(tillPriorityProvider).paymentOpen());
    // F8 does the same as F9, and the second push shows that closing the sheet makes pay available
    // again.
    key(Qt::Key_F8);
    EXPECT_EQ(world_->payPushes, 2);
    closeTop();
}

TEST_F(TillActionsKeysTest, ScannerEnterIsNotThePayKey) {
    product(QStringLiteral("p1"), 20, QStringLiteral("8850000000017"));
    open();
    ring(QStringLiteral("p0"), 10);
    // The code fills the box and Enter looks it up, so the cart goes from one line to two and the
    // box is emptied. That Enter starts the time limit tested below.
    typeCode(QStringLiteral("8850000000017"));
    EXPECT_EQ(searchText(), "8850000000017");
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    settle();
    ASSERT_EQ(till().cart().lines.size(), 2);
    EXPECT_EQ(searchText(), "");
    // A second Enter of the scanner within 500 ms: no pay.
    engine.time.advance(499);
    key(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
    EXPECT_EQ(world_->payPushes, 0);
    // Later, an empty box and lines: the cashier's Enter pays.
    engine.time.advance(2);
    // The clock is now at 501 ms after the scan. The ignored Enter at 499 ms did not start the
    // limit again, or this one would be dropped as well.
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(world_->payPushes, 1);
    closeTop();
}

TEST_F(TillActionsKeysTest, PlusAndMinusStepTheLastLineOnlyWithAnEmptyBox) {
    open();
    ring(QStringLiteral("p1"), 10);
    ring(QStringLiteral("p2"), 20);
    // The equals key counts as plus, so no Shift is needed. The quantity goes 1, 2, 3 and then
    // back to 1 with the two minus presses.
    key(Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="));
    EXPECT_EQ(qtyOfLast(), 2);
    key(Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"));
    EXPECT_EQ(qtyOfLast(), 3);
    key(Qt::Key_Minus, Qt::KeypadModifier, QStringLiteral("-"));
    key(Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
    EXPECT_EQ(qtyOfLast(), 1);
    // Down from one removes the line.
    key(Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_EQ(till().cart().lines.last().productId, "p1");
    // With text in the box the key is part of a code.
    key(Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    key(Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
    EXPECT_EQ(searchText(), "1-");
    EXPECT_EQ(qtyOfLast(), 1);
    // Escape clears it again.
    key(Qt::Key_Escape);
    EXPECT_EQ(searchText(), "");
}

TEST_F(TillActionsKeysTest, DeleteRemovesTheLastLineOnlyOutsideTheBox) {
    open();
    ring(QStringLiteral("p1"), 10);
    ring(QStringLiteral("p2"), 20);
    ASSERT_TRUE(box()->hasFocus());
    // In the box Delete belongs to text editing, even when the box is empty, so both lines stay.
    key(Qt::Key_Delete);
    EXPECT_EQ(till().cart().lines.size(), 2);
    // The focus elsewhere on the page: a button, say.
    auto* other = page()->findChild<QAbstractButton*>(QStringLiteral("till_rail_sale"));
    ASSERT_NE(other, nullptr);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setFocus();
    ASSERT_FALSE(box()->hasFocus());
    key(Qt::Key_Delete);
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_EQ(till().cart().lines.last().productId, "p1");
}

TEST_F(TillActionsKeysTest, KeysLeaveTheTillAloneWhenSomethingElseHasThem) {
    struct Case {
        const char* name;
        std::function<void(TillActionsKeysTest&)> cover;
    };
    // Three ways to take the keys from the till: a dialog route on top, the overlay's flag, and
    // focus in another input on the same page. The last one adds a field that the clean-up in the
    // loop does not remove, so a new case belongs before it.
    const Case cases[] = {
        {"dialog", [](TillActionsKeysTest& t) { t.page()->hooks().showShortcuts(*t.page()); }},
        {"overlay",
         [](TillActionsKeysTest& t) { t.cells().set(shopServicesOverlayOpenProvider, true); }},
        {"other text field",
         [](TillActionsKeysTest& t) {
             auto* field = new QLineEdit(t.page());
             field->show();
             field->setFocus();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // The cart carries over between cases, so a line is added only when there is none.
        if (till().cart().lines.isEmpty()) ring(QStringLiteral("p1"), 10);
        c.cover(*this);
        settle();
        // Compared with values taken after covering, so each case stands by itself.
        const int pays = world_->payPushes;
        const double qty = qtyOfLast();
        key(Qt::Key_F9);
        key(Qt::Key_F4);
        key(Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="));
        EXPECT_EQ(world_->payPushes, pays);
        EXPECT_EQ(till().cart().lines.size(), 1);
        EXPECT_EQ(qtyOfLast(), qty);
        // Uncover for the next case.
        cells().set(shopServicesOverlayOpenProvider, false);
        // Only the first case opens a dialog. Closing without this check could take away the
        // till's own route.
        if (dialogRoute(rootNav())) closeTop();
        settle();
    }
}

TEST_F(TillActionsKeysTest, RepeatsAndFunctionKeysWithoutTheirConditionPassOn) {
    open();
    ring(QStringLiteral("p1"), 10);
    // A held key's repeats are not the till's: the box gets them.
    key(Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="), true);
    // The quantity stays at 1 and the sign lands in the box as text, unlike a first press of the
    // same key with an empty box.
    EXPECT_EQ(qtyOfLast(), 1);
    EXPECT_EQ(box()->text(), "=");
    key(Qt::Key_Escape);
    EXPECT_EQ(box()->text(), "");
    key(Qt::Key_F1);
    EXPECT_EQ(world_->calculatorOpens, 1);
    key(Qt::Key_F2);
    EXPECT_TRUE(page()->search()->typingMode());
    // In typing mode a printable key edits the box itself.
    key(Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    EXPECT_EQ(box()->text(), "5");
}

}  // namespace
