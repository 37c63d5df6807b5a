/*
 * Checks the question asked before quitting while bills are held. Each attempt starts
 * confirmQuitWithHeldBills as a task and lets it settle; the test then answers any dialog that
 * appears and reads the task's result. With nothing held the answer is yes at once.
 */
#include "app/features/till/held_bills_quit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>

#include "support/loopback_http_server.h"
#include "till_actions_fixture.h"

using namespace korvanta;
using korvanta::testing::TillActionsTest;

namespace {

class HeldBillsQuitTest : public TillActionsTest {
protected:
    // Returns the running task rather than its value, because it can't finish until the dialog is
    // answered.
    std::shared_ptr<korvanta::testing::Started<bool>> ask() {
        auto answer = korvanta::testing::startTask(confirmQuitWithHeldBills(page()));
        settle();
        return answer;
    }
    QDialog* question() {
        platform::Route* r = dialogRoute(rootNav());
        return r ? qobject_cast<QDialog*>(r->widget()) : nullptr;
    }
};

// Held bills live in memory only: quitting while any is held is asked first,
// for every shop's bills on the device.
TEST_F(HeldBillsQuitTest, QuittingWithHeldBillsIsAskedFirst) {
    open();
    auto none = ask();
    EXPECT_TRUE(none->done && none->value == std::optional<bool>(true));
    EXPECT_EQ(question(), nullptr);

    ring(QStringLiteral("p1"), 100);
    // holdBill only hands back the bill; it counts as held once it is added to the list.
    held().add(till().holdBill());
    HeldBill other;
    other.id = QStringLiteral("other");
    other.storeId = QStringLiteral("0899999999");
    held().add(other);
    EXPECT_EQ(heldBillsOnDevice(*engine.ctx), 2);

    auto stay = ask();
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(child<QLabel>(question(), "quit-held-bills-dialog-text")->text(),
              heldBillsQuitText(2));
    EXPECT_TRUE(heldBillsQuitText(2).contains(QStringLiteral("2 บิล")));
    click(question(), "quit-held-bills-dialog-no");
    settle();
    EXPECT_TRUE(stay->done && stay->value == std::optional<bool>(false));
    // Declining to quit must leave both bills in place.
    EXPECT_EQ(held().state().size(), 2);

    auto quit = ask();
    ASSERT_NE(question(), nullptr);
    click(question(), "quit-held-bills-dialog-yes");
    settle();
    EXPECT_TRUE(quit->done && quit->value == std::optional<bool>(true));
}

}  // namespace
