// The operations a bill's detail screen runs, over a fake host page and the
// engine's real sale queue, ledger, catalog, notification feed and cloud.

#include "app/features/till/history/bill_actions.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "app/core/seams/sale_return_page.h"
#include "app/core/ui/pos_chip.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/sound/sound_fakes.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "bill_fixture.h"

namespace korvanta::testing {
namespace {

// Every shop in these tests has a VAT rate of 0.07. With included set, the VAT is taken out of the
// price: 107 gives 107 x 7 / 107 = 7. Without it the VAT goes on top: 100 gives 7 and a total of
// 107.
ShopSettings vatShop(bool enabled, bool included) {
    ShopSettings s;
    s.vatEnabled = enabled;
    s.vatRate = 0.07;
    s.pricesIncludeVat = included;
    return s;
}

PaymentSplit cash(double amount) {
    PaymentSplit p;
    p.amount = amount;
    return p;
}

// ---- recalculation ---------------------------------------------------------------

struct RecalcCase {
    const char* name;
    QList<CartLine> lines;
    double discount;
    ShopSettings settings;
    double paid;
    double subtotal, vat, total, change;
};

// Each case replaces the lines, discount and payment of the same plain bill, so its old figures
// (70 with 30 change) must not show through. The VAT has to come back in whole satang: 100 with
// VAT included gives 6.54, not 6.542.
TEST(BillRecalc, TotalsByTheTillsRules) {
    CartLine fee = billLine(QStringLiteral("svc_fee_topup"), 1, 10);
    // This VAT belongs to the fee itself, so 0.65 is still expected with the shop's VAT off, while
    // the 100 of goods beside it adds none.
    fee.serviceVatAmount = 0.65;
    CartLine exempt = billLine(QStringLiteral("p_rice"), 1, 50);
    // The exempt 50 counts in the subtotal but not in the taxed amount: (100 - 30) x 0.07 = 4.90.
    // The total is 150 - 30 + 4.90 = 124.90, and 200 paid leaves 75.10.
    exempt.vatExempt = true;
    // Three cases sit at an edge. A discount of 50 on goods of 20 stops the total at 0, so the
    // whole 20 paid comes back, while the discount itself stays 50. A total of 120 against 100
    // paid gives change 0, not -20. The weighed line is 0.375 x 33.33 = 12.49875 and rounds to
    // 12.50.
    const RecalcCase cases[] = {
        {"included, edited to 107",
         {billLine(QStringLiteral("p_a"), 1, 107)},
         0,
         vatShop(true, true),
         200,
         107,
         7,
         107,
         93},
        {"excluded adds the VAT on top",
         {billLine(QStringLiteral("p_a"), 1, 100)},
         0,
         vatShop(true, false),
         107,
         100,
         7,
         107,
         0},
        {"included VAT in whole satang",
         {billLine(QStringLiteral("p_a"), 1, 100)},
         0,
         vatShop(true, true),
         100,
         100,
         6.54,
         100,
         0},
        {"VAT off keeps only the fee VAT",
         {billLine(QStringLiteral("p_a"), 1, 100), fee},
         0,
         vatShop(false, true),
         110,
         110,
         0.65,
         110,
         0},
        {"discount off the taxable goods only",
         {billLine(QStringLiteral("p_a"), 1, 100), exempt},
         30,
         vatShop(true, false),
         200,
         150,
         4.9,
         124.9,
         75.1},
        {"discount above the lines",
         {billLine(QStringLiteral("p_a"), 2, 10)},
         50,
         vatShop(true, true),
         20,
         20,
         0,
         0,
         20},
        {"lower total raises the change",
         {billLine(QStringLiteral("p_a"), 1, 40)},
         0,
         vatShop(false, true),
         100,
         40,
         0,
         40,
         60},
        {"higher total leaves the change at 0",
         {billLine(QStringLiteral("p_a"), 3, 40)},
         0,
         vatShop(false, true),
         100,
         120,
         0,
         120,
         0},
        {"weighed line rounds once",
         {billLine(QStringLiteral("p_a"), 0.375, 33.33)},
         0,
         vatShop(false, true),
         20,
         12.5,
         0,
         12.5,
         7.5},
    };
    for (const RecalcCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sale bill = plainBill();
        bill.payments = {cash(c.paid)};
        // Set so that the check below proves recalc clears it: a recalculated bill must count as
        // not yet sent.
        bill.cloudSynced = true;
        const Sale next = recalc(bill, c.lines, c.discount, c.settings);
        EXPECT_EQ(next.lines, c.lines);
        EXPECT_DOUBLE_EQ(next.subtotal, c.subtotal);
        EXPECT_DOUBLE_EQ(next.discount, c.discount);
        EXPECT_DOUBLE_EQ(next.vatAmount, c.vat);
        EXPECT_DOUBLE_EQ(next.total, c.total);
        EXPECT_DOUBLE_EQ(next.change, c.change);
        EXPECT_FALSE(next.cloudSynced);
        EXPECT_EQ(next.payments, bill.payments);
    }
}

// Recalculating a bill with its own lines and discount must give back exactly what was stored. The
// lines come to 30.30 + 0.99 + 12.50 = 43.79, the discount leaves 42.00, the VAT makes it 44.94,
// and 50 paid leaves 5.06.
TEST(BillRecalc, UnchangedBillKeepsItsStoredFigures) {
    // As the till stored it: prices without VAT, 43.79 less 1.79, VAT 2.94 on
    // top (a total without it, or VAT unrounded, would differ).
    Sale bill = sale(QStringLiteral("b1"), {billLine(QStringLiteral("p_a"), 3, 10.1),
                                            billLine(QStringLiteral("p_b"), 1, 0.99),
                                            billLine(QStringLiteral("p_w"), 0.375, 33.33)});
    bill.subtotal = 43.79;
    bill.discount = 1.79;
    bill.vatAmount = 2.94;
    bill.total = 44.94;
    bill.payments = {cash(50)};
    bill.change = 5.06;
    bill.memberId = QStringLiteral("m1");
    bill.memberPointsEarned = 4;
    const Sale next = recalc(bill, bill.lines.toList(), bill.discount, vatShop(true, false));
    EXPECT_EQ(next.subtotal, bill.subtotal);
    EXPECT_EQ(next.discount, bill.discount);
    EXPECT_EQ(next.vatAmount, bill.vatAmount);
    EXPECT_EQ(next.total, bill.total);
    EXPECT_EQ(next.change, bill.change);
    EXPECT_EQ(next.memberId, bill.memberId);
    EXPECT_EQ(next.memberPointsEarned, bill.memberPointsEarned);
}

// ---- the operations ---------------------------------------------------------------

const StaffPermissionSet kAllBillRights{StaffPermission::orders, StaffPermission::voidBill,
                                        StaffPermission::editBill};

// What the return-page opener was asked; the opener is a plain function.
QStringList returnPagesOpened;
// Finishes at once, so the return page counts as closed as soon as it was asked for, and
// manageBill runs on to its end.
QCoro::Task<void> recordReturnPage(QWidget*, QString receiptNo) {
    returnPagesOpened.append(receiptNo);
    co_return;
}

// Keeps the operation under test in running. Tests start it, answer the page or dialog it opens by
// pressing buttons, and read running->done to see whether it has ended.
class BillActionsTest : public BillTest {
protected:
    void SetUp() override {
        installSoundFakes(*cloud.fixture, players, speech);
        BillTest::SetUp();
        // The list is global and would otherwise carry receipts over from the test before.
        returnPagesOpened.clear();
        cloud.ctx().set(
            std::make_shared<SaleReturnPageOpener>(SaleReturnPageOpener{&recordReturnPage}));
        // These are the counts when a test begins. A plain bill with stockApplied set has already
        // taken its 3 of p_a and 2 of p_b from them, so voiding it must bring the stock to 10 and
        // 7.
        stockProduct(QStringLiteral("p_a"), 7);
        stockProduct(QStringLiteral("p_b"), 5);
    }

    // Stores the bill and starts the management of it.
    void manage(Sale bill) {
        // The bill must be in the queue before the run starts, because manageBill is handed only
        // its id. After settling, the run is either over or waiting for an answer from the page it
        // opened.
        store(bill);
        running = start(manageBill(hostFor(bill.id)));
        settle();
    }
    void typeReason(const QString& text) {
        auto* field = in<QPlainTextEdit>(dialog(), QStringLiteral("cancel-reason-field"));
        ASSERT_NE(field, nullptr);
        field->setPlainText(text);
    }
    bool confirmEnabled() const {
        auto* b = in(dialog(), QStringLiteral("cancel-reason-yes"));
        return b && b->isEnabled();
    }
    CancelReasonDialog* reasonDialog() const { return qobject_cast<CancelReasonDialog*>(dialog()); }
    QList<ShopNotification> feed() { return cells().read(notificationStoreProvider).items(); }

    std::shared_ptr<PlayerLog> players = std::make_shared<PlayerLog>();
    std::shared_ptr<SpeechLog> speech = std::make_shared<SpeechLog>();
    std::shared_ptr<Pending<void>> running;
};

struct NoPageCase {
    const char* name;
    std::function<Sale()> bill;
    // None signs in the owner, so in the first two cases the bill's own state is all that can keep
    // the page from opening.
    std::optional<StaffPermissionSet> rights;
};

TEST_F(BillActionsTest, OpensNothingForBillsBeyondManaging) {
    const NoPageCase cases[] = {
        {"voided",
         [] {
             Sale s = plainBill();
             s.status = SaleStatus::voided;
             return s;
         },
         std::nullopt},
        {"credit note",
         [] {
             Sale s = plainBill();
             s.returnInfo = std::make_shared<SaleReturnInfo>();
             return s;
         },
         std::nullopt},
        {"neither edit nor void right", plainBill,
         StaffPermissionSet{StaffPermission::orders, StaffPermission::sell}},
    };
    int n = 0;
    for (const NoPageCase& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.rights);
        Sale bill = c.bill();
        // Ids n1 to n3 keep the cases apart in the queue they share.
        bill.id = QStringLiteral("n%1").arg(++n);
        manage(bill);
        EXPECT_TRUE(running->done);
        EXPECT_EQ(top()->widget(), host);
        EXPECT_EQ(rebuilds, 0);
    }
    running = start(manageBill(hostFor(QStringLiteral("gone"))));
    settle();
    EXPECT_TRUE(running->done);
    EXPECT_EQ(top()->widget(), host);
}

// The void right opens the page even without the orders right. Returns depend on the orders right
// and editing on its own right, so both are off here.
TEST_F(BillActionsTest, VoidRightWithoutOrdersOpensThePageWithoutReturns) {
    signIn(StaffPermissionSet{StaffPermission::voidBill});
    manage(plainBill());
    ASSERT_NE(page(), nullptr);
    EXPECT_FALSE(page()->canReturn());
    EXPECT_TRUE(page()->canVoid());
    EXPECT_FALSE(page()->canEdit());
}

TEST_F(BillActionsTest, ReturnOpensTheReturnPageForTheReceipt) {
    signIn(kAllBillRights);
    manage(plainBill());
    press("bill-return-items");
    EXPECT_EQ(returnPagesOpened, QStringList{QStringLiteral("R-b1")});
    EXPECT_TRUE(running->done);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(BillActionsTest, ReturnAfterTheRightWasTakenDoesNothing) {
    signIn(kAllBillRights);
    manage(plainBill());
    // The open page keeps the flags it was built with, so its return button still answers after
    // the session changes. The right is read again when the choice comes back, and without it the
    // run ends with neither a return page nor a notice.
    signIn(StaffPermissionSet{StaffPermission::voidBill, StaffPermission::editBill});
    press("bill-return-items");
    EXPECT_TRUE(running->done);
    EXPECT_TRUE(returnPagesOpened.isEmpty());
    EXPECT_EQ(notice(), QString());
}

TEST_F(BillActionsTest, SaveStoresTheRecalculatedBillAndMovesItsStock) {
    Sale bill = plainBill();
    bill.stockApplied = true;
    bill.cloudSynced = true;
    manage(bill);
    const qint64 before = revision();
    press("bill-edit-fields");
    in<QLineEdit>(page(), QStringLiteral("bill-qty-l_p_a"))->setText(QStringLiteral("1"));
    press("bill-save-edits");
    ASSERT_TRUE(running->done);

    const Sale saved = *stored();
    EXPECT_EQ(saved.lines.at(0).qty, 1);
    EXPECT_EQ(saved.total, 50);
    EXPECT_EQ(saved.change, 50);
    EXPECT_FALSE(saved.cloudSynced);
    // The stored bill had taken 3 and the edited one takes 1, so 2 go back: 7 + 2 = 9. The
    // quantity of p_b did not change, so it stays at 5.
    EXPECT_EQ(ledger().of(QStringLiteral("p_a")), 9);
    EXPECT_EQ(catalog().byId(QStringLiteral("p_a"))->stock, 9);
    EXPECT_EQ(ledger().of(QStringLiteral("p_b")), 5);
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(busyChanges.isEmpty());
}

// Edited before its stock stage ran: the bill as edited is what leaves the
// stock, once, and the stage finds nothing left to do.
TEST_F(BillActionsTest, SaveOfABillWhoseStockIsNotAppliedYetTakesTheEditedBill) {
    manage(plainBill());
    const qint64 before = revision();
    press("bill-edit-fields");
    in<QLineEdit>(page(), QStringLiteral("bill-qty-l_p_a"))->setText(QStringLiteral("1"));
    press("bill-save-edits");
    EXPECT_EQ(stored()->total, 50);
    EXPECT_TRUE(stored()->stockApplied);
    // The edited quantity leaves 7 - 1 = 6, and p_b is left with 5 - 2 = 3. Taking the original 3
    // as well would leave p_a at 3.
    EXPECT_EQ(ledger().of(QStringLiteral("p_a")), 6);
    EXPECT_EQ(ledger().of(QStringLiteral("p_b")), 3);
    EXPECT_GT(revision(), before);
}

TEST_F(BillActionsTest, SaveAfterTheEditRightWasTakenShowsTheChange) {
    signIn(kAllBillRights);
    manage(plainBill());
    press("bill-edit-fields");
    in<QLineEdit>(page(), QStringLiteral("bill-qty-l_p_a"))->setText(QStringLiteral("1"));
    // The right goes while the page already holds a changed quantity. The page still answers with
    // a save, the save is refused and the bill stays at 70, but the host is rebuilt all the same.
    signIn(StaffPermissionSet{StaffPermission::orders, StaffPermission::voidBill});
    press("bill-save-edits");
    EXPECT_EQ(notice(), QString::fromUtf8(kBillChangedNotice));
    EXPECT_EQ(stored()->total, 70);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(BillActionsTest, VoidWithAPresetReasonRestoresStockAndTellsEveryone) {
    Sale bill = plainBill();
    bill.stockApplied = true;
    manage(bill);
    const qint64 before = revision();
    press("bill-void-all");
    ASSERT_NE(reasonDialog(), nullptr);
    EXPECT_EQ(in<QLabel>(dialog(), QStringLiteral("cancel-reason-warning")), nullptr);
    EXPECT_FALSE(confirmEnabled());
    press("cancel-reason-chip-3");
    EXPECT_EQ(reasonDialog()->selectedPreset(), 3);
    press("cancel-reason-yes");
    ASSERT_TRUE(running->done);

    const Sale voided = *stored();
    EXPECT_EQ(voided.status, SaleStatus::voided);
    EXPECT_EQ(voided.cancelReason(), QStringLiteral("ทดสอบระบบ"));
    // The 3 and 2 sold come back on top of 7 and 5. Ledger and catalog have to agree, and both
    // products together move the revision by just one.
    EXPECT_EQ(ledger().of(QStringLiteral("p_a")), 10);
    EXPECT_EQ(ledger().of(QStringLiteral("p_b")), 7);
    EXPECT_EQ(catalog().byId(QStringLiteral("p_b"))->stock, 7);
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(busyChanges, (QList<bool>{true, false}));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(players->plays().isEmpty());

    const QList<ShopNotification> rows = feed();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].type, ShopNotificationType::voidReceipt);
    EXPECT_EQ(rows[0].title, QStringLiteral("ยกเลิกใบเสร็จ"));
    EXPECT_EQ(rows[0].body, QStringLiteral("เหตุผล ทดสอบระบบ"));
    EXPECT_EQ(rows[0].amount, 70);
    EXPECT_EQ(rows[0].receiptNo, QStringLiteral("R-b1"));

    const QString receipt =
        QStringLiteral("shopSales/") + kBillShop + QStringLiteral("/receipts/b1");
    // The upload may still be under way when the run ends, so time is moved on until the receipt
    // turns up, for at most 100 steps. The assertion after the loop must hold before the value is
    // dereferenced.
    for (int i = 0; i < 100 && !cloud.read(receipt); ++i) step();
    ASSERT_TRUE(cloud.read(receipt));
    EXPECT_EQ((*cloud.read(receipt))["status"], "voided");
}

TEST_F(BillActionsTest, TypingAfterAPresetKeepsTheTextAndUnmarksIt) {
    manage(plainBill());
    press("bill-void-all");
    press("cancel-reason-chip-0");
    typeReason(QStringLiteral("ลูกค้าเปลี่ยนใจ ขอเปลี่ยนสี  "));
    // -1 stands for no preset: once the text has been typed over, the chip may no longer claim it.
    EXPECT_EQ(reasonDialog()->selectedPreset(), -1);
    EXPECT_FALSE(in<PosChip>(dialog(), QStringLiteral("cancel-reason-chip-0"))->isSelected());
    press("cancel-reason-yes");
    EXPECT_EQ(stored()->cancelReason(), QStringLiteral("ลูกค้าเปลี่ยนใจ ขอเปลี่ยนสี"));
    EXPECT_EQ(feed().at(0).body, QStringLiteral("เหตุผล ลูกค้าเปลี่ยนใจ ขอเปลี่ยนสี"));
}

TEST_F(BillActionsTest, BlankOrWithdrawnReasonVoidsNothing) {
    manage(plainBill());
    press("bill-void-all");
    typeReason(QStringLiteral("   \n "));
    EXPECT_FALSE(confirmEnabled());
    // A click does nothing on a disabled button, so the dialog must still be there. A reason made
    // only of spaces and line breaks counts as none.
    press("cancel-reason-yes");
    ASSERT_NE(reasonDialog(), nullptr);
    press("cancel-reason-no");
    EXPECT_TRUE(running->done);
    EXPECT_EQ(stored()->status, SaleStatus::active);
    EXPECT_TRUE(busyChanges.isEmpty());
    EXPECT_TRUE(players->plays().isEmpty());
}

TEST_F(BillActionsTest, CounterServiceBillWarnsInTheReasonDialog) {
    CartLine service = billLine(QStringLiteral("svc_topup"), 1, 50);
    store(sale(QStringLiteral("b1"), {service}));
    // Started directly, without the management page, so the reason dialog is the first thing over
    // the host. The run is left waiting in it until TearDown removes the window.
    running = start(cancelBill(hostFor()));
    settle();
    ASSERT_NE(reasonDialog(), nullptr);
    EXPECT_NE(in<QLabel>(dialog(), QStringLiteral("cancel-reason-warning")), nullptr);
}

TEST_F(BillActionsTest, CardTerminalBillGetsTheNoticeBeforeAnyDialog) {
    Sale bill = plainBill();
    PaymentSplit card;
    card.method = PaymentMethod::card;
    card.amount = 20;
    // One payment with terminal data is enough to stop the void, here 20 beside 100 in cash. The
    // check comes before the dialog, so nobody is asked for a reason first.
    card.edc = platform::Json::object({{"provider", "beam"}});
    bill.payments.append(card);
    store(bill);
    running = start(cancelBill(hostFor()));
    settle();
    EXPECT_TRUE(running->done);
    EXPECT_EQ(top()->widget(), host);
    EXPECT_EQ(notice(), QString::fromUtf8(kCardTerminalVoidNotice));
    EXPECT_EQ(stored()->status, SaleStatus::active);
}

TEST_F(BillActionsTest, VoidNeedsTheRightAndABillWithoutCreditNotes) {
    Sale returned = plainBill();
    // The owner is signed in, so the credit note on the bill is what keeps the dialog from
    // opening.
    returned.refundDocumentIds = {QStringLiteral("cn1")};
    store(returned);
    running = start(cancelBill(hostFor()));
    settle();
    EXPECT_TRUE(running->done);
    EXPECT_EQ(top()->widget(), host);

    // This second bill has no credit note, so here the missing void right is the cause.
    store(sale(QStringLiteral("b2"), {billLine(QStringLiteral("p_a"), 1, 10)}));
    signIn(StaffPermissionSet{StaffPermission::orders, StaffPermission::editBill});
    running = start(cancelBill(hostFor(QStringLiteral("b2"))));
    settle();
    EXPECT_TRUE(running->done);
    EXPECT_EQ(top()->widget(), host);
}

TEST_F(BillActionsTest, SaleQueueRefusalComesBackAsTheNotice) {
    Sale bill = plainBill();
    bill.stockApplied = true;
    manage(bill);
    press("bill-void-all");
    press("cancel-reason-chip-1");
    // A return is recorded while the reason is asked.
    Sale returned = *stored();
    returned.refundDocumentIds = {QStringLiteral("cn1")};
    // Written straight into the queue while the dialog is open, after the check that let the
    // dialog appear. The void is then refused, and the run must show that as a notice, move no
    // stock and switch busy off again.
    cloud.run(queue().update(returned));
    press("cancel-reason-yes");
    ASSERT_TRUE(running->done);
    EXPECT_EQ(notice(), QStringLiteral("ทำรายการไม่สำเร็จ: ใช้ประวัติการคืนสินค้า บิลนี้ยกเลิกซ้ำไม่ได้"));
    EXPECT_EQ(stored()->status, SaleStatus::active);
    EXPECT_EQ(ledger().of(QStringLiteral("p_a")), 7);
    EXPECT_EQ(busyChanges, (QList<bool>{true, false}));
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(BillActionsTest, BillVoidedMeanwhileGivesNoStockBackTwice) {
    Sale bill = plainBill();
    bill.stockApplied = true;
    manage(bill);
    press("bill-void-all");
    press("cancel-reason-chip-2");
    // Another screen voids the bill while the reason is asked.
    cloud.run(queue().voidSale(QStringLiteral("ลูกค้าเปลี่ยนใจ"), QStringLiteral("b1"), kBillShop));
    press("cancel-reason-yes");
    ASSERT_TRUE(running->done);
    EXPECT_EQ(stored()->cancelReason(), QStringLiteral("ลูกค้าเปลี่ยนใจ"));
    EXPECT_EQ(ledger().of(QStringLiteral("p_a")), 7);
    EXPECT_TRUE(feed().isEmpty());
    EXPECT_TRUE(players->plays().isEmpty());
}

TEST_F(BillActionsTest, HostGoneMeanwhileEndsQuietly) {
    manage(plainBill());
    press("bill-void-all");
    press("cancel-reason-chip-1");
    // Deletes the page that started the run while its dialog is still open. The run has to notice
    // this after the answer and stop before it voids the bill or calls rebuild. The pointer is
    // dead from here on, so it is cleared.
    delete host;
    host = nullptr;
    in(dialog(), QStringLiteral("cancel-reason-yes"))->click();
    settle();
    EXPECT_TRUE(running->done);
    EXPECT_EQ(stored()->status, SaleStatus::active);
    EXPECT_EQ(rebuilds, 0);
}

}  // namespace
}  // namespace korvanta::testing
