/*
 * Tests the rules of the pay state, without widgets, from typed amount to stored sale. Selecting
 * another channel commits the typed amount as a tender, confirm() runs the refusals, charges a
 * card terminal where the channel has one and then stores the sale, and the tests compare the
 * message, the tenders and the stored payments. The fixture stands in for the dialogs, terminals
 * and Bolt+ journal, so the tests also see what was asked of them. A finished state takes no
 * further payment, so a test with several sales needs a new state for each.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "pay_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PaySheetTest : public PayFixture {
protected:
    // The sale the sheet completed.
    Sale lastSale() {
        // Matched by receipt number rather than by position, so sales left in the queue by earlier
        // rows of a test cannot be mistaken for this one.
        for (const Sale& sale : queue().receipts())
            if (sale.receiptNo == s().receiptNo_) return sale;
        ADD_FAILURE() << "no sale stored for the sheet's receipt";
        return Sale{};
    }
    qsizetype saleCount() { return queue().receipts().size(); }
};

TEST_F(PaySheetTest, CashTakesTheTypedAmountAsPaidWithItsChange) {
    // The payment stores what was handed over, not the bill: 150 on a bill of 100 is recorded as
    // 150 with 50 change. The last row is short by 0.0000000005, which passes as paid with no
    // change and is recorded as typed.
    const struct {
        const char* typed;
        double change;
        double recorded;
    } rows[] = {{"100", 0, 100}, {"150", 50, 150}, {"99.9999999995", 0, 99.9999999995}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        // The sheet of the previous row is done and would ignore another confirm.
        makeState();
        ring({saleProduct(QStringLiteral("p1"), 100)});
        type(QString::fromLatin1(r.typed));
        confirm();
        ASSERT_TRUE(s().done_) << s().message_.value_or(QString()).toStdString();
        EXPECT_EQ(s().change_, r.change);
        const Sale sale = lastSale();
        ASSERT_EQ(sale.payments.size(), 1);
        EXPECT_EQ(sale.payments[0].method, PaymentMethod::cash);
        EXPECT_DOUBLE_EQ(sale.payments[0].amount, r.recorded);
        EXPECT_EQ(sale.change, r.change);
    }
}

TEST_F(PaySheetTest, ConfirmGateRefusals) {
    // Nothing has been rung up yet, so the bill is 0 and there is nothing to pay.
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("ไม่มียอดที่ต้องชำระ"));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // One hundredth below the bill is a real shortage, unlike the tiny rounding gap that cash
    // accepts: 100 - 99.99 leaves 0.01.
    type(QStringLiteral("99.99"));
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("รับเงินไม่พอ — คงเหลือ 0.01"));
    s().couponBusy_ = true;
    // The amount now covers the bill, so the busy coupon is the only reason left to refuse.
    type(QStringLiteral("100"));
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("กำลังตรวจสอบคูปอง กรุณารอสักครู่"));
    EXPECT_EQ(saleCount(), 0);
    EXPECT_EQ(taps, 0);
}

TEST_F(PaySheetTest, SplitEntryCommitsOnASwitchAndRemovalPutsTheRestBack) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    type(QStringLiteral("60"));
    // The switch turns the 60 typed for cash into a tender, empties the field for the new channel
    // and leaves 100 - 60 = 40 open.
    select(QStringLiteral("promptpay"));
    ASSERT_EQ(s().tenders_.size(), 1);
    EXPECT_EQ(s().tenders_[0].channel.id, QStringLiteral("cash"));
    EXPECT_EQ(s().tenders_[0].amount, 60);
    EXPECT_EQ(s().amountText_, QString());
    EXPECT_EQ(s().channelId_, QStringLiteral("promptpay"));
    EXPECT_EQ(s().remaining(), 40);
    // A first selection only switches the channel; it sends no QR.
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);

    s().removeTender(5);  // outside the list
    EXPECT_EQ(s().tenders_.size(), 1);
    s().removeTender(0);
    EXPECT_TRUE(s().tenders_.isEmpty());
    // With the only tender gone the whole bill is open again, and the field is filled with it.
    EXPECT_EQ(s().amountText_, QStringLiteral("100"));

    // Nothing typed: only a switch.
    type(QString());
    select(QStringLiteral("cash"));
    EXPECT_TRUE(s().tenders_.isEmpty());
    EXPECT_EQ(s().channelId_, QStringLiteral("cash"));

    // Tenders covering the bill: the typed amount is dropped.
    type(QStringLiteral("100"));
    select(QStringLiteral("transfer"));
    type(QStringLiteral("30"));
    // The 100 in cash already covers the bill, so the 30 typed for transfer has nothing to pay and
    // no second tender is made.
    select(QStringLiteral("cash"));
    EXPECT_EQ(s().tenders_.size(), 1);
    EXPECT_EQ(s().amountText_, QString());
}

TEST_F(PaySheetTest, SelectingThePromptPayChannelAgainSendsItsQr) {
    setSettings([](ShopSettings& st) { st.promptPayId = QStringLiteral("0812345678"); });
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("promptpay"));
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    select(QStringLiteral("promptpay"));
    // select() starts the sending without waiting for it, so the display is read only after
    // settling.
    fx.settle();
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::promptPay);
    EXPECT_EQ(shownOnDisplay().totalHint, 100);
    ASSERT_EQ(ui.popups.size(), 1);
    EXPECT_EQ(ui.popups[0].title(), QStringLiteral("QR พร้อมเพย์"));
}

TEST_F(PaySheetTest, MemberCreditChecks) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("member_credit"));
    type(QStringLiteral("60"));
    // Leaving the channel would commit the 60, and credit needs a member to take it from. The
    // commit fails, and the switch fails with it.
    select(QStringLiteral("cash"));
    EXPECT_EQ(s().message_, QStringLiteral("เลือกสมาชิกก่อนใช้เงินเซนต์"));
    EXPECT_EQ(s().channelId_, QStringLiteral("member_credit"));  // the refusal keeps the choice

    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 50);
    // The 60 is still typed. It exceeds the member's 50, so the switch is refused again, now for
    // the balance.
    select(QStringLiteral("cash"));
    EXPECT_EQ(s().message_, QStringLiteral("เงินเซนต์ไม่พอ (คงเหลือ 50)"));
    EXPECT_TRUE(s().tenders_.isEmpty());

    type(QStringLiteral("30"));
    select(QStringLiteral("cash"));
    ASSERT_EQ(s().tenders_.size(), 1);
    select(QStringLiteral("member_credit"));
    type(QStringLiteral("30"));
    // 30 alone would fit into the balance of 50, but 30 is already committed: 30 + 30 = 60. Credit
    // tenders on the sheet count against the balance before anything is deducted.
    EXPECT_FALSE(s().tryCommitCurrentTender(s().remaining()));
    EXPECT_EQ(s().message_, QStringLiteral("เงินเซนต์ไม่พอ (คงเหลือ 50)"));

    // More than remains on member credit.
    type(QStringLiteral("80"));
    // 80 breaks both limits, the 70 still open and the balance. The message names the open amount,
    // so that check comes first.
    EXPECT_FALSE(s().tryCommitCurrentTender(70));
    EXPECT_EQ(s().message_, QStringLiteral("ยอดเกินคงเหลือ 70"));
}

TEST_F(PaySheetTest, SingleMemberCreditRecordsAndDeductsTheBillTotal) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 120);
    select(QStringLiteral("member_credit"));
    // Credit gives no change. The 150 typed is cut to the bill of 100, which is recorded and
    // deducted, leaving 120 - 100 = 20.
    type(QStringLiteral("150"));
    confirm();
    ASSERT_TRUE(s().done_) << s().message_.value_or(QString()).toStdString();
    EXPECT_EQ(s().change_, 0);
    const Sale sale = lastSale();
    ASSERT_EQ(sale.payments.size(), 1);
    EXPECT_EQ(sale.payments[0].method, PaymentMethod::custom);
    EXPECT_EQ(sale.payments[0].amount, 100);
    EXPECT_EQ(sale.payments[0].label, QStringLiteral("เงินเซนต์"));
    EXPECT_EQ(cells().read(membersProvider).first().creditBalance, 20);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].type, ShopNotificationType::creditPay);
    EXPECT_EQ(notes[0].title, QStringLiteral("ชำระเงินเซนต์"));
    EXPECT_EQ(notes[0].body, QStringLiteral("ตัดเงินเซนต์ · สมศรี"));
    EXPECT_EQ(notes[0].amount, 100);
    EXPECT_EQ(notes[0].receiptNo, sale.receiptNo);
}

TEST_F(PaySheetTest, OfferedChannels) {
    enableChannel(QStringLiteral("member_credit"), false);
    // Switching member credit off in the settings does not remove it; it stays at the end of the
    // list.
    EXPECT_EQ(s().enabledChannels().last().id, QStringLiteral("member_credit"));
    EXPECT_EQ(s().enabledChannels().first().id, QStringLiteral("cash"));

    setSettings([](ShopSettings& st) {
        for (PaymentChannel& c : st.paymentChannels) c.enabled = false;
    });
    // With every channel switched off the list does not become empty, so the sheet still has
    // something to offer.
    EXPECT_EQ(s().enabledChannels().size(), 14);

    // A device payload for a channel; transfer never carries one.
    s().deviceMerchantQrs_.insert(QStringLiteral("transfer"), QStringLiteral("x"));
    s().deviceMerchantQrs_.insert(QStringLiteral("welfare"), QStringLiteral("payload"));
    EXPECT_EQ(offered(QStringLiteral("transfer")).qrPayload, QString());
    EXPECT_EQ(offered(QStringLiteral("welfare")).qrPayload, QStringLiteral("payload"));

    // The settings now name a different shop from the signed-in one. Until the two agree, only
    // cash is offered.
    setSettings([](ShopSettings& st) { st.storeId = QStringLiteral("0899999999"); });
    ASSERT_EQ(s().enabledChannels().size(), 1);
    EXPECT_EQ(s().enabledChannels().first().id, QStringLiteral("cash"));
    setSettings([](ShopSettings& st) { st.storeId = kSaleShop; });
    signIn(DemoShop::storeId());
    setSettings([](ShopSettings& st) { st.storeId = DemoShop::storeId(); });
    // Here session and settings agree, so it is the demo shop itself that is limited to one
    // channel.
    EXPECT_EQ(s().enabledChannels().size(), 1);

    // A channel the shop dropped falls back to the first offered.
    s().channelId_ = QStringLiteral("gone");
    // channel() falls back only in what it returns. The stored id stays, as the next check shows.
    EXPECT_EQ(s().channel().id, QStringLiteral("cash"));
    EXPECT_EQ(s().channelId_, QStringLiteral("gone"));
}

TEST_F(PaySheetTest, CardTakesExactlyTheBillAndRecordsWhatWasCharged) {
    auto terminal = cardTerminal(QStringLiteral("edc_scb"), EdcProvider::scb);
    terminal->answer = approval(EdcProvider::scb, QStringLiteral(" 123456 "));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("edc_scb"));

    // Cash would take 0.01 too much and give it back, but a card cannot, so the sale is refused
    // before the terminal is asked.
    type(QStringLiteral("100.01"));
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("EDC ต้องรับยอดเท่ากับยอดบิล ไม่มีเงินทอน"));
    EXPECT_TRUE(terminal->asked.empty());

    // 0.004 above the bill is close enough to pass. The terminal is still asked for the bill's
    // 100, not for the typed figure.
    type(QStringLiteral("100.004"));
    confirm();
    ASSERT_TRUE(s().done_) << s().message_.value_or(QString()).toStdString();
    // The spaces around the terminal's code are trimmed for the message.
    EXPECT_EQ(s().message_, QStringLiteral("อนุมัติ 123456"));
    EXPECT_EQ(s().change_, 0);
    ASSERT_EQ(terminal->asked.size(), 1u);
    EXPECT_EQ(terminal->asked[0].amount, 100);
    EXPECT_EQ(terminal->asked[0].billReference.size(), 64);
    EXPECT_EQ(ui.waitingShown, 1);
    EXPECT_FALSE(ui.cancel);  // no cancel action but on Beam Bolt+
    EXPECT_FALSE(ui.waiting);
    const Sale sale = lastSale();
    ASSERT_EQ(sale.payments.size(), 1);
    EXPECT_EQ(sale.payments[0].method, PaymentMethod::card);
    EXPECT_EQ(sale.payments[0].amount, 100);
    EXPECT_EQ(sale.payments[0].label, QStringLiteral("SCB EDC"));
    EXPECT_EQ(*sale.payments[0].edc, terminal->answer.meta.toJson());
    EXPECT_EQ(sale.change, 0);

    // After the sale nothing more is taken.
    confirm();
    // Neither the switch nor the removal below has any effect once done_ is set, so the channel
    // stays as it was when the sale was paid.
    select(QStringLiteral("cash"));
    s().removeTender(0);
    EXPECT_EQ(terminal->asked.size(), 1u);
    EXPECT_EQ(s().channelId_, QStringLiteral("edc_scb"));
    s().closePay();
    // A second close asks to leave again, but the welcome message is sent to the display only
    // once.
    s().closePay();
    EXPECT_EQ(ui.left, 2);
    int idle = 0;
    for (const auto& p : display().pushes)
        if (p.mode == CustomerDisplayMode::idle && p.message == QStringLiteral("ยินดีต้อนรับ")) ++idle;
    EXPECT_EQ(idle, 1);
}

TEST_F(PaySheetTest, CardApprovalTextsAndRefusals) {
    auto terminal = cardTerminal(QStringLiteral("edc_scb"), EdcProvider::scb);
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("edc_scb"));
    type(QStringLiteral("100"));

    EdcChargeResult declined;
    declined.meta.provider = EdcProvider::scb;
    declined.meta.status = EdcChargeStatus::declined;
    terminal->answer = declined;
    confirm();
    // The terminal gave no text of its own, so a general one is shown. The next attempt brings a
    // text, and that one is used.
    EXPECT_EQ(s().message_, QStringLiteral("ไม่ได้รับการอนุมัติจากเครื่อง"));
    declined.meta.message = QStringLiteral("บัตรถูกปฏิเสธ");
    terminal->answer = declined;
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("บัตรถูกปฏิเสธ"));
    // A declined card is no matter of settings, so the question about opening them is not asked.
    EXPECT_TRUE(ui.asked.isEmpty());
    // A refusal has to release busy_, or the next confirm() could not start.
    EXPECT_FALSE(s().busy_);
    EXPECT_EQ(saleCount(), 0);

    terminal->answer = approval(EdcProvider::scb, QString());
    confirm();
    // Without an approval code the message is the bare word, with no trailing space.
    EXPECT_EQ(s().message_, QStringLiteral("อนุมัติ"));
}

TEST_F(PaySheetTest, DisabledTerminalAsksToOpenTheSettings) {
    // This makes the channel selectable but does not switch its terminal on, and that difference
    // is what confirm() refuses.
    enableChannel(QStringLiteral("edc_kbank"));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("edc_kbank"));
    type(QStringLiteral("100"));
    confirm();
    const QString refused = QStringLiteral("ยังไม่ได้เปิดใช้งาน KBank EDC ในการตั้งค่าร้าน");
    EXPECT_EQ(s().message_, refused);
    ASSERT_EQ(ui.asked, QStringList{refused});
    // The question was asked and not accepted, so no page is opened and the refusal stays on the
    // sheet.
    EXPECT_TRUE(ui.pushed.isEmpty());

    ui.answerSettings = true;
    confirm();
    EXPECT_EQ(ui.pushed, QStringList{QStringLiteral("/admin/settings/payments")});
    // Going to the settings clears the refusal, since the user is already acting on it.
    EXPECT_FALSE(s().message_);
    EXPECT_FALSE(s().done_);
}

TEST_F(PaySheetTest, BillReferenceFollowsTheBill) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const QString a = s().billReference(cart(), 0, 100);
    EXPECT_EQ(a, s().billReference(cart(), 0, 100));
    till().setCartDiscount(10);
    // Both the cart and the amount differ here. The next line repeats the amount of 100, so that
    // difference comes from the cart's discount alone.
    EXPECT_NE(a, s().billReference(cart(), 0, 90));
    EXPECT_NE(a, s().billReference(cart(), 0, 100));
}

TEST_F(PaySheetTest, PendingBoltAttemptLetsOnlyItsOwnChannelThrough) {
    auto bolt = cardTerminal(QStringLiteral("edc_beam_bolt"), EdcProvider::rivaVizu);
    bolt->answer = approval(EdcProvider::rivaVizu, QStringLiteral("777"));
    // A Bolt+ charge of 100 is still unresolved. Taking cash now could make the customer pay
    // twice.
    boltPending = platform::Json{{"amount", 100.0}};
    ring({saleProduct(QStringLiteral("p1"), 100)});
    type(QStringLiteral("100"));
    confirm();
    const QString blocked = QStringLiteral("มีรายการ Bolt+ ค้างอยู่ ต้องตรวจ/ยกเลิกก่อนรับเงินช่องทางอื่น");
    EXPECT_EQ(s().message_, blocked);

    // With a committed tender the Bolt+ channel is blocked too.
    type(QStringLiteral("40"));
    // The switch commits 40 in cash, and the Bolt+ channel would then take 60. That is a split
    // sale, not the pending charge of 100, so it is blocked.
    select(QStringLiteral("edc_beam_bolt"));
    type(QStringLiteral("60"));
    confirm();
    EXPECT_EQ(s().message_, blocked);
    s().removeTender(0);

    type(QStringLiteral("100"));
    // Once the cash tender is removed, Bolt+ may take the full 100. The acknowledgement fails on
    // purpose, after the sale has been stored: the bill must stay done, and the failure may only
    // change the message.
    ackFails = true;
    confirm();
    ASSERT_TRUE(s().done_) << s().message_.value_or(QString()).toStdString();
    EXPECT_EQ(marked, QStringList{s().receiptNo_.value()});
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(s().message_,
              QStringLiteral("บันทึกบิลแล้ว แต่แจ้ง Bolt+ ไม่สำเร็จ ต้องตรวจรายการค้างในการตั้งค่า"));
    EXPECT_EQ(saleCount(), 1);
}

TEST_F(PaySheetTest, BoltCancelThatFailsKeepsTheDialogAndWarns) {
    auto bolt = cardTerminal(QStringLiteral("edc_beam_bolt"), EdcProvider::rivaVizu);
    // The charge stays open, so the cancel arrives while the terminal's answer is still unknown.
    bolt->held = std::make_shared<platform::Completer<EdcChargeResult>>();
    bolt->cancelFails = true;
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("edc_beam_bolt"));
    type(QStringLiteral("100"));
    auto running = s().confirm();
    fx.settle();
    ASSERT_TRUE(ui.waiting);
    EXPECT_EQ(*ui.waiting, QStringLiteral("Beam Bolt+"));
    ASSERT_TRUE(ui.cancel);
    ui.cancel();
    fx.settle();
    EXPECT_EQ(bolt->cancels, 1);
    ASSERT_EQ(ui.notices.size(), 1);
    EXPECT_EQ(ui.notices[0].first,
              QStringLiteral("ยังยืนยันการยกเลิกไม่ได้ กำลังตรวจรายการเดิม ห้ามรับเงินซ้ำ"));
    EXPECT_EQ(ui.notices[0].second, 4000);
    // A failed cancel does not prove that no money was taken. The dialog and busy_ stay until the
    // charge itself answers, which keeps a second payment from starting.
    EXPECT_TRUE(ui.waiting);
    EXPECT_TRUE(s().busy_);
    // Only the terminal's own answer ends the wait; here it reports the cancellation.
    bolt->held->complete(EdcChargeResult::cancelled());
    fx.run(std::move(running));
    EXPECT_FALSE(ui.waiting);
    EXPECT_FALSE(s().busy_);
    EXPECT_EQ(s().message_, QStringLiteral("ยกเลิกที่เครื่อง"));
}

TEST_F(PaySheetTest, CompletionRefusedAfterBeamApprovalStoresNothing) {
    auto bolt = cardTerminal(QStringLiteral("edc_beam_bolt"), EdcProvider::rivaVizu);
    // An approval without its Beam reference numbers is refused by the sale.
    bolt->answer = approval(EdcProvider::rivaVizu, QStringLiteral("1"));
    bolt->answer.meta.rrn.clear();
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("edc_beam_bolt"));
    type(QStringLiteral("100"));
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("ไม่พบเลขรายการ Beam"));
    EXPECT_FALSE(s().done_);
    EXPECT_EQ(saleCount(), 0);
    // Marking and acknowledging belong to a stored sale. With none stored, neither may happen,
    // even though the terminal approved.
    EXPECT_TRUE(marked.isEmpty());
    EXPECT_EQ(acks, 0);
}

TEST_F(PaySheetTest, VatOnTopIsPartOfTheBill) {
    setSettings([](ShopSettings& st) {
        st.vatEnabled = true;
        st.pricesIncludeVat = false;
    });
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // 7 percent on top of 100. Typing the bare price is therefore 7 short.
    EXPECT_DOUBLE_EQ(s().billTotal(), 107);
    type(QStringLiteral("100"));
    confirm();
    EXPECT_EQ(s().message_, QStringLiteral("รับเงินไม่พอ — คงเหลือ 7"));
    type(QStringLiteral("107"));
    confirm();
    ASSERT_TRUE(s().done_) << s().message_.value_or(QString()).toStdString();
    EXPECT_DOUBLE_EQ(lastSale().total, 107);
}

TEST_F(PaySheetTest, DiscountSetOnTheSheetRetotalsAtOnce) {
    Promotion promo;
    promo.id = QStringLiteral("pr1");
    promo.type = PromoType::percentOff;
    promo.name = QStringLiteral("ลด 10%");
    promo.percentOff = 10;
    cells().set(salePromotionsProvider, QList<Promotion>{promo});
    ring({saleProduct(QStringLiteral("p1"), 200)});
    ui.discountAnswer = 20;
    fx.run(s().editDiscount());
    // The editor is given the price before the promotion: 200, not 180.
    EXPECT_DOUBLE_EQ(ui.discountBase, 200);
    // The promotion takes 10 percent of 200, which is 20, and the typed discount another 20: 200 -
    // 20 - 20 = 160.
    EXPECT_DOUBLE_EQ(s().billTotal(), 160);
    type(QStringLiteral("160"));
    confirm();
    ASSERT_TRUE(s().done_) << s().message_.value_or(QString()).toStdString();
    EXPECT_DOUBLE_EQ(lastSale().total, 160);
}

TEST_F(PaySheetTest, DiscountEditorOpensWithTheCartDiscountAndCancelChangesNothing) {
    ring({saleProduct(QStringLiteral("p1"), 200)});
    fx.run(s().editDiscount());
    // A discount of 0 opens an empty field, not a zero to delete first.
    EXPECT_EQ(ui.discountStart, QString());
    till().setCartDiscount(12.5);
    // The fixture gives no answer for the editor, which counts as a cancel, so the 12.5 must
    // survive.
    fx.run(s().editDiscount());
    EXPECT_EQ(ui.discountStart, QStringLiteral("12.50"));
    EXPECT_EQ(cart().cartDiscount, 12.5);
}

TEST(DiscountEditorRules, ComputedConvertedAndApproximated) {
    using M = DiscountEditor::Mode;
    EXPECT_EQ(DiscountEditor::computed(M::percent, 250, QStringLiteral("10")), 25);
    // 150 percent would be 375; a percentage is held at the base of 250.
    EXPECT_EQ(DiscountEditor::computed(M::percent, 250, QStringLiteral("150")), 250);
    // A baht amount is not held at the base here, only at 1e9. Thousands separators are accepted,
    // and text that is no number counts as 0.
    EXPECT_EQ(DiscountEditor::computed(M::baht, 250, QStringLiteral("2,000,000,000")), 1e9);
    EXPECT_EQ(DiscountEditor::computed(M::baht, 250, QStringLiteral("abc")), 0);
    EXPECT_EQ(DiscountEditor::approxLine(M::percent, 250, QStringLiteral("10")),
              QStringLiteral("≈ 25 บาท (จากยอด 250)"));
    // The line exists to turn a percentage into baht, so it is empty in baht mode and also when
    // the base is 0.
    EXPECT_EQ(DiscountEditor::approxLine(M::baht, 250, QStringLiteral("10")), QString());
    EXPECT_EQ(DiscountEditor::approxLine(M::percent, 0, QStringLiteral("10")), QString());
    // Switching the mode keeps the value of the discount: 25 / 250 is 10 percent, and 10 percent
    // of 250 is 25 again.
    EXPECT_EQ(DiscountEditor::convert(M::baht, M::percent, 250, QStringLiteral("25")),
              QStringLiteral("10"));
    EXPECT_EQ(DiscountEditor::convert(M::percent, M::baht, 250, QStringLiteral("10")),
              QStringLiteral("25"));
    // A share of 0 cannot be worked out, so the field is emptied instead of dividing by zero.
    EXPECT_EQ(DiscountEditor::convert(M::baht, M::percent, 0, QStringLiteral("25")), QString());
    EXPECT_EQ(DiscountEditor::fieldText(12.5), QStringLiteral("12.50"));
    // Amounts for reading get separators and no padding zero, while the editable field above keeps
    // two decimals.
    EXPECT_EQ(paySheetMoney(1234.5), QStringLiteral("1,234.5"));
}

TEST_F(PaySheetTest, PercentBaseIsTheGoodsAlone) {
    ring({saleProduct(QStringLiteral("p1"), 250)});
    CartLine transfer;
    transfer.lineId = QStringLiteral("svc_transfer_1");
    transfer.productId = QStringLiteral("svc_transfer");
    transfer.name = QStringLiteral("โอนเงิน");
    transfer.unitPrice = 1000;
    transfer.qty = 1;
    // The service line adds 1000 to the cart. Counted in the base, it would give 1250 and let a
    // percentage discount reach the transferred money.
    till().addServiceLines({transfer});
    ui.discountAnswer = std::nullopt;
    fx.run(s().editDiscount());
    EXPECT_DOUBLE_EQ(ui.discountBase, 250);
}

TEST_F(PaySheetTest, CouponEditorAppliesTheCodeAndSaysSo) {
    ring({saleProduct(QStringLiteral("p1"), 200)});
    ui.couponAnswer = QStringLiteral("981234567890");
    fx.run(s().editCoupon());
    ASSERT_EQ(ui.notices.size(), 1);
    // Unknown on this device: the till's refusal text is shown as it is.
    EXPECT_FALSE(ui.notices[0].first.isEmpty());
    ui.couponAnswer.reset();
    fx.run(s().editCoupon());
    // Leaving the editor without a code is not an error, so no second notice appears.
    EXPECT_EQ(ui.notices.size(), 1);
}

TEST_F(PaySheetTest, PromptPayQrAmountFollowsTheOpenPart) {
    setSettings([](ShopSettings& st) { st.promptPayId = QStringLiteral("0812345678"); });
    ring({saleProduct(QStringLiteral("p1"), 100)});
    s().tenders_.append(TenderLine{offered(QStringLiteral("cash")), 40});
    const struct {
        // 100 - 40 leaves 60 open. The typed 25 is used as it is, an empty field asks for all 60,
        // and 80 is cut to 60.
        const char* typed;
        double asked;
    } rows[] = {{"25", 25}, {"", 60}, {"80", 60}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        type(QString::fromLatin1(r.typed));
        fx.run(s().openPromptPayQrAgain());
        EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::promptPay);
        EXPECT_EQ(shownOnDisplay().totalHint, r.asked);
        EXPECT_EQ(shownOnDisplay().qrChannelId, QStringLiteral("promptpay"));
    }
    const qsizetype pushes = display().pushes.size();
    // 40 + 60 covers the bill. With nothing open the request ends in a message, and the display
    // receives no push.
    s().tenders_.append(TenderLine{offered(QStringLiteral("cash")), 60});
    type(QString());
    fx.run(s().openPromptPayQrAgain());
    EXPECT_EQ(s().message_, QStringLiteral("กรอกยอดพร้อมเพย์ก่อนส่ง QR"));
    EXPECT_EQ(display().pushes.size(), pushes);
}

TEST_F(PaySheetTest, InvalidPromptPayIdPutsTheCartBack) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // No PromptPay id has been set, so no QR can be built. The display must show the cart, not a
    // QR left from before.
    fx.run(s().openPromptPayQrAgain());
    EXPECT_EQ(s().message_, QStringLiteral("ตั้งค่าเลขพร้อมเพย์ที่ถูกต้องในช่องทางชำระเงินก่อน"));
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_TRUE(ui.popups.isEmpty());
}

TEST_F(PaySheetTest, StoreChangeWhileOpenStartsOver) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    type(QStringLiteral("60"));
    // The switch commits the 60, so the sheet holds a tender as well as the typed 10 when the shop
    // changes.
    select(QStringLiteral("promptpay"));
    type(QStringLiteral("10"));
    s().imageQrChannelIds_.insert(QStringLiteral("transfer"));
    // Tenders, typed amount, channel and listed images all belong to the old shop, so none may
    // carry over to the new one.
    signIn(QStringLiteral("0811111111"));
    EXPECT_EQ(s().channelId_, QStringLiteral("cash"));
    EXPECT_TRUE(s().tenders_.isEmpty());
    EXPECT_EQ(s().amountText_, QString());
    EXPECT_TRUE(s().imageQrChannelIds_.isEmpty());
}

TEST_F(PaySheetTest, SystemBackHidesTheKeyboardFirst) {
    ui.keyboardUp = true;
    // With the keyboard up, the first back is spent on the keyboard and the sheet stays.
    s().onSystemBack(false);
    EXPECT_EQ(ui.left, 0);
    ui.keyboardUp = false;
    // Passing true never leaves the sheet, even with the keyboard down; only the call with false
    // does.
    s().onSystemBack(true);
    EXPECT_EQ(ui.left, 0);
    s().onSystemBack(false);
    EXPECT_EQ(ui.left, 1);
    // Closing without a sale leaves the display alone.
    EXPECT_TRUE(display().pushes.isEmpty() ||
                display().pushes.last().message != QStringLiteral("ยินดีต้อนรับ"));
}

}  // namespace
