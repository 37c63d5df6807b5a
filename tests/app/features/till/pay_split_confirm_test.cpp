/*
 * Drives the pay sheet's confirm step and checks what it leaves behind: the stored sale, the
 * change, the credit balance and the notifications. A test rings up goods, types an amount and
 * selects the next channel, which moves that amount into tenders_; what is still typed at confirm
 * time becomes the last payment. The sheet's receipt number links it to its sale in the queue. The
 * final test uses none of this state and asks splitSlipQrs directly which QR codes a split bill
 * prints.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/features/till/pay/pay_split.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "pay_keys_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PaySplitTest : public PayKeysFixture {
protected:
    Sale lastSale() {
        for (const Sale& sale : queue().receipts())
            if (sale.receiptNo == s().receiptNo_) return sale;
        // ADD_FAILURE doesn't stop the test. The caller gets a default Sale, and its ASSERT on
        // payments.size() is what prevents reading a payment that isn't there.
        ADD_FAILURE() << "no sale stored for the sheet's receipt";
        return Sale{};
    }
    qsizetype saleCount() { return queue().receipts().size(); }
    // Types the amount on the channel, then moves to the next one, which
    // commits it as a tender.
    void tender(const QString& id, const QString& amount, const QString& next) {
        select(id);
        type(amount);
        select(next);
    }
    QString message() { return s().message_.value_or(QString()); }
};

// 100 cash and 100 transfer leave 50 of the 250 open, and 60 is typed for it. The sum is 260, so
// the change is 10.
TEST_F(PaySplitTest, TendersAndTheTypedAmountBecomeTheSalesPayments) {
    ring({saleProduct(QStringLiteral("p1"), 250)});
    tender(QStringLiteral("cash"), QStringLiteral("100"), QStringLiteral("transfer"));
    type(QStringLiteral("100"));
    select(QStringLiteral("promptpay"));
    type(QStringLiteral("60"));
    // Two, not three: the 60 is still typed text, and confirm() has to add it as a payment itself.
    ASSERT_EQ(s().tenders_.size(), 2);
    confirm();
    ASSERT_TRUE(s().done_) << message().toStdString();
    EXPECT_EQ(s().change_, 10);
    EXPECT_EQ(spoken, QList<double>{10});
    const Sale sale = lastSale();
    EXPECT_EQ(sale.change, 10);
    ASSERT_EQ(sale.payments.size(), 3);
    EXPECT_EQ(sale.payments[0], cash(100));
    EXPECT_EQ(sale.payments[1].method, PaymentMethod::custom);
    EXPECT_EQ(sale.payments[1].amount, 100);
    EXPECT_EQ(sale.payments[1].label, QStringLiteral("เงินโอน"));
    EXPECT_EQ(sale.payments[2].method, PaymentMethod::promptPay);
    // The payment keeps the 60 handed over. The change of 10 is recorded on the sale and not taken
    // off the payment.
    EXPECT_EQ(sale.payments[2].amount, 60);
    EXPECT_FALSE(sale.payments[2].label);
    for (const PaymentSplit& p : sale.payments) EXPECT_FALSE(p.edc);
    EXPECT_TRUE(notes.isEmpty());
}

TEST_F(PaySplitTest, CreditInASplitIsDeductedAndLogged) {
    // Runs with and without a member name because the notification body differs; both passes pay
    // 100 cash and 150 credit.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        reopen();
        notes.clear();
        ring({saleProduct(QStringLiteral("p1"), 250)});
        member(QStringLiteral("m1"), named ? QStringLiteral("สมศรี") : QString(), 200);
        tender(QStringLiteral("cash"), QStringLiteral("100"), QStringLiteral("member_credit"));
        type(QStringLiteral("150"));
        confirm();
        ASSERT_TRUE(s().done_) << message().toStdString();
        EXPECT_EQ(s().change_, 0);
        const Sale sale = lastSale();
        ASSERT_EQ(sale.payments.size(), 2);
        EXPECT_EQ(sale.payments[1].method, PaymentMethod::custom);
        EXPECT_EQ(sale.payments[1].amount, 150);
        EXPECT_EQ(sale.payments[1].label, QStringLiteral("เงินเซนต์"));
        // 200 - 150 = 50: the credit part is deducted, not the whole bill.
        EXPECT_EQ(cells().read(membersProvider).last().creditBalance, 50);
        const QList<MemberCreditEvent> history = cells().read(memberCreditHistoryProvider);
        ASSERT_FALSE(history.isEmpty());
        EXPECT_EQ(history.first().reason, QStringLiteral("ชำระบิลหลายช่องทาง"));
        EXPECT_EQ(history.first().source, QStringLiteral("redeem"));
        ASSERT_EQ(notes.size(), 1);
        EXPECT_EQ(notes[0].type, ShopNotificationType::creditPay);
        EXPECT_EQ(notes[0].title, QStringLiteral("ชำระเงินเซนต์"));
        EXPECT_EQ(notes[0].body, named ? QStringLiteral("ตัดเงินเซนต์ · สมศรี (หลายช่องทาง)")
                                       : QStringLiteral("ตัดเงินเซนต์สมาชิก (หลายช่องทาง)"));
        EXPECT_EQ(notes[0].amount, 150);
        EXPECT_EQ(notes[0].receiptNo, sale.receiptNo);
        // Closes the finished sale and empties the member list, so that last() finds the next
        // pass's own member.
        s().closePay();
        cells().set(membersProvider, QList<Member>{});
    }
}

// Each refusal shows one message and leaves the tenders, the typed amount
// and the stored sales as they were.
TEST_F(PaySplitTest, RefusalsOfASplit) {
    const QString bolt = QStringLiteral("มีรายการ Bolt+ ค้างอยู่ ต้องตรวจ/ยกเลิกก่อนรับเงินช่องทางอื่น");
    const struct Row {
        const char* name;
        std::function<void()> arrange;
        QString expected;
    } rows[] = {
        {"credit above what remains",
         [this] {
             // The balance of 500 would cover 200, so the bill sets the limit: 250 - 100 = 150.
             member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 500);
             tender(QStringLiteral("cash"), QStringLiteral("100"), QStringLiteral("member_credit"));
             type(QStringLiteral("200"));
         },
         QStringLiteral("ยอดเกินคงเหลือ 150")},
        {"a card terminal among the tenders",
         [this] {
             // The terminal line goes straight into tenders_, without the typing steps. The typed
             // 900 is far above the bill, yet the message has to be the one about the terminal.
             enableChannel(QStringLiteral("edc_scb"));
             s().tenders_.append(TenderLine{offered(QStringLiteral("edc_scb")), 10});
             type(QStringLiteral("900"));
         },
         QStringLiteral("ยังไม่รองรับแบ่งจ่ายร่วมกับ EDC กรุณาใช้ EDC ชำระเต็มยอด")},
        {"credit tenders beyond the balance",
         [this] {
             // Each 30 fits the balance of 50, but together they need 60, so credit lines must be
             // summed. 30 + 30 + 190 is exactly 250, which rules out an unpaid rest as the reason.
             member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 50);
             const PaymentChannel credit = offered(QStringLiteral("member_credit"));
             s().tenders_ = {TenderLine{credit, 30}, TenderLine{credit, 30},
                             TenderLine{offered(QStringLiteral("cash")), 190}};
         },
         QStringLiteral("เงินเซนต์ไม่พอ (คงเหลือ 50)")},
        {"credit committed, then the member removed",
         [this] {
             // The credit line is committed while the member is set and outlives the removal, so
             // confirm has to check for the member again. 100 + 150 would otherwise settle the
             // bill.
             member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 500);
             tender(QStringLiteral("member_credit"), QStringLiteral("100"), QStringLiteral("cash"));
             till().setMember(TillController::MemberFields{});
             type(QStringLiteral("150"));
         },
         QStringLiteral("เลือกสมาชิกก่อนใช้เงินเซนต์")},
        {"a Bolt+ attempt pending",
         [this] {
             boltPending = platform::Json{{"amount", 100.0}};
             tender(QStringLiteral("cash"), QStringLiteral("100"), QStringLiteral("promptpay"));
             type(QStringLiteral("150"));
         },
         bolt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one till. Sheet, pending attempt, members and cart are reset before
        // ringing up, as a leftover cart line would change the 250 the rows count on.
        reopen();
        boltPending.reset();
        cells().set(membersProvider, QList<Member>{});
        till().clearCart(false, false);
        ring({saleProduct(QStringLiteral("p1"), 250)});
        r.arrange();
        const QList<TenderLine> tenders = s().tenders_;
        const QString typed = s().amountText_;
        confirm();
        EXPECT_EQ(message(), r.expected);
        EXPECT_FALSE(s().done_);
        // A refusal must release busy_ too, or the sheet would stay locked for the next try.
        EXPECT_FALSE(s().busy_);
        EXPECT_EQ(s().tenders_, tenders);
        EXPECT_EQ(s().amountText_, typed);
        EXPECT_EQ(saleCount(), 0);
    }
}

TEST_F(PaySplitTest, NoTenderAtAllIsRefused) {
    ring({saleProduct(QStringLiteral("p1"), 250)});
    // Calls the split path directly, with nothing typed or committed, to reach its check for an
    // empty tender list.
    fx.run(s().confirmMultiSale(cart(), 250));
    EXPECT_EQ(message(), QStringLiteral("เพิ่มช่องทางชำระอย่างน้อย 1 รายการ"));
    EXPECT_EQ(saleCount(), 0);
}

// On a bill of 100 the stored amount is what was typed, such as 120 with 20 change. Custom
// channels carry a label, PromptPay has none.
TEST_F(PaySplitTest, SinglePaymentsOnQrAndCustomChannels) {
    const struct {
        const char* channel;
        const char* typed;
        PaymentMethod method;
        std::optional<QString> label;
        double change;
    } rows[] = {
        {"promptpay", "120", PaymentMethod::promptPay, std::nullopt, 20},
        {"transfer", "100", PaymentMethod::custom, QStringLiteral("เงินโอน"), 0},
        {"welfare", "130", PaymentMethod::custom, QStringLiteral("บัตรสวัสดิการ"), 30},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.channel);
        reopen();
        ring({saleProduct(QStringLiteral("p1"), 100)});
        select(QString::fromLatin1(r.channel));
        type(QString::fromLatin1(r.typed));
        confirm();
        ASSERT_TRUE(s().done_) << message().toStdString();
        EXPECT_EQ(s().change_, r.change);
        const Sale sale = lastSale();
        ASSERT_EQ(sale.payments.size(), 1);
        EXPECT_EQ(sale.payments[0].method, r.method);
        EXPECT_EQ(sale.payments[0].amount, QString::fromLatin1(r.typed).toDouble());
        EXPECT_EQ(sale.payments[0].label, r.label);
        EXPECT_EQ(sale.change, r.change);
        s().closePay();
    }
}

// The id must name a built-in channel, as the lookup result is dereferenced unchecked. The payload
// is set on a copy.
PaymentChannel channelOf(const QString& id, const QString& payload = {}) {
    PaymentChannel c = *PaymentChannel::builtinById(id);
    c.qrPayload = payload;
    return c;
}

TEST(SplitSlipQrs, WhatASplitBillPrints) {
    // Built for an amount of 1, so the last check can tell a code made for the tender's 30 from
    // one passed on unchanged.
    const QString merchant = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 1);
    const TenderLine cashLine{channelOf(QStringLiteral("cash")), 100};
    const TenderLine promptPay{channelOf(QStringLiteral("promptpay")), 50};
    const TenderLine transfer{channelOf(QStringLiteral("transfer")), 40};
    const TenderLine trueMoney{channelOf(QStringLiteral("truemoney"), merchant), 30};
    const TenderLine paotang{channelOf(QStringLiteral("paotang")), 20};
    const auto anyone = [](const PaymentChannel& c) { return c.usesUploadedQr(); };
    const auto notOwner = [](const PaymentChannel& c) {
        return c.usesUploadedQr() && !c.isOwnerManagedMerchant();
    };
    // device holds the ids of channels whose image is on this device. transferQr has no value when
    // no image is wanted, is true when the image is there and false when it is wanted but absent.
    // An id is listed once in images, even for two transfer tenders.
    const struct Row {
        const char* name;
        QList<TenderLine> tenders;
        bool onSlip;
        QSet<QString> device;
        std::function<bool(const PaymentChannel&)> canUse;
        bool promptPayQr;
        QStringList images;
        std::optional<bool> transferQr;
        int merchantQrs;
    } rows[] = {
        {"cash alone", {cashLine}, true, {}, anyone, true, {}, std::nullopt, 0},
        {"switch off", {cashLine}, false, {}, anyone, false, {}, std::nullopt, 0},
        {"promptpay beside an image",
         {transfer, promptPay},
         true,
         {"transfer"},
         anyone,
         true,
         {"transfer"},
         true,
         0},
        {"image the device lacks",
         {cashLine, transfer, transfer},
         true,
         {},
         anyone,
         false,
         {"transfer"},
         false,
         0},
        {"merchant payload", {cashLine, trueMoney}, true, {}, anyone, false, {}, std::nullopt, 1},
        {"merchant payload, switch off",
         {trueMoney},
         false,
         {},
         anyone,
         false,
         {},
         std::nullopt,
         0},
        {"owner's image, not the owner",
         {cashLine, paotang},
         true,
         {"paotang"},
         notOwner,
         true,
         {},
         std::nullopt,
         0},
        {"owner's image, the owner",
         {cashLine, paotang},
         true,
         {"paotang"},
         anyone,
         false,
         {"paotang"},
         true,
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SplitSlipQrs q = splitSlipQrs(r.tenders, r.onSlip, r.device, r.canUse);
        // In these rows, with the switch on, PromptPay prints if it is among the tenders or if no
        // other QR applies. So cash alone gets it, and so does paotang for a user who can't use
        // the owner's image.
        EXPECT_EQ(q.printPromptPay, r.promptPayQr);
        EXPECT_EQ(q.imageQrChannelIds, r.images);
        EXPECT_EQ(q.printTransferQr, r.transferQr);
        EXPECT_EQ(q.merchantReceiptQrs.size(), r.merchantQrs);
    }
    // The merchant code carries the tender's amoun
    const SplitSlipQrs q = splitSlipQrs({trueMoney}, true, {}, anyone);
    ASSERT_EQ(q.merchantReceiptQrs.size(), 1);
    // Field 54 is the amount, 05 its length and 30.00 its value: the tender's 30 has replaced the
    // 1.
    EXPECT_TRUE(q.merchantReceiptQrs[0].contains(QStringLiteral("540530.00")));
}

}  // namespace
