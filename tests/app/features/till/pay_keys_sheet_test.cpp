/*
 * Runs the sheet in a real navigator window, where key events sent to the focused widget reach its
 * state unless a dialog lies on top.
 */
#include <gtest/gtest.h>

#include <QDialog>

#include "pay_keys_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

using PayKeysSheetTest = PayScreenFixture;

TEST_F(PayKeysSheetTest, KeypadReachesTheSheetUnlessADialogCoversIt) {
    ring({saleProduct(QStringLiteral("p1"), 150)});
    PaySheet* sheet = open();
    PaySheetState& st = sheet->state();
    keypad('1');
    keypad('6');
    EXPECT_EQ(st.amountText_, QStringLiteral("16"));

    auto* dialog = new QDialog;
    platform::Route* route = nav->openDialog(dialog);
    pump();
    keypad('9');
    enter();
    pump();
    EXPECT_EQ(st.amountText_, QStringLiteral("16"));
    EXPECT_FALSE(st.done_);
    route->close();
    pump();

    // The "16" typed before the dialog is carried on to "160", which leaves 10 change on 150.
    keypad('0');
    enter();
    pump();
    ASSERT_TRUE(st.done_) << st.message_.value_or(QString()).toStdString();
    EXPECT_EQ(st.change_, 10);
    enter();
    pump();
    EXPECT_TRUE(closed.isDone());
}

}  // namespace
