/*
 * Sends key presses straight to the sheet's handler and checks where each one ends up. Keypad
 * characters build the amount and numpad Enter confirms it, while main-row characters collect in a
 * scan buffer that Return or Tab closes and looks up as a coupon or a member. Timing separates a
 * scanner from a person: a gap of more than one second breaks the burst. Look-ups and
 * confirmations run detached, so a test drains them before it reads the cart, the message or the
 * finished sale. The later tests cover the amount buttons, the spoken amount due, the handler's
 * lifetime and a change of shop.
 */
#include <gtest/gtest.h>

#include "app/features/till/pay/pay_keys.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "pay_keys_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// The answer to a code that is neither of coupon form nor the phone of exactly one member.
const QString kScanOnly = QStringLiteral("หน้านี้สแกนได้เฉพาะบัตรสมาชิกหรือคูปอง");

class PayKeysTest : public PayKeysFixture {
protected:
    QString message() { return s().message_.value_or(QString()); }
    // Goes through the store itself, so the code is whatever the store hands out and tests read it
    // from the result. The minimum spend of 0 keeps the size of the bill from blocking the 20 off.
    IssuedCoupon issueCoupon() {
        ReceiptCouponSettings rule;
        rule.enabled = true;
        rule.discountAmount = 20;
        rule.redeemMinSpend = 0;
        return fx.run(ReceiptCouponStore::issue(*fx.ctx, fx.time.now(), std::nullopt,
                                                QStringLiteral("old"), QStringLiteral("s_old"),
                                                rule, kSaleShop));
    }
};

// The keypad modifier decides between amount and scan: the same "5" is keypadChar with it and
// character without it. The pad's comma is typed as a point, so both layouts give a decimal. Plus
// on the pad still counts as a scanner character, and Return with the keypad modifier counts as
// numpad Enter.
TEST(PayKeyTable, WhatEachKeyMeans) {
    using K = PayKey::Kind;
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        K kind;
        const char* typed;
    } rows[] = {
        {Qt::Key_5, pad, "5", K::keypadChar, "5"},
        {Qt::Key_Period, pad, ".", K::keypadChar, "."},
        {Qt::Key_Comma, pad, ",", K::keypadChar, "."},
        {Qt::Key_5, {}, "5", K::character, "5"},
        {Qt::Key_Enter, pad, "\r", K::numpadEnter, ""},
        {Qt::Key_Return, pad, "\r", K::numpadEnter, ""},
        {Qt::Key_Return, {}, "\r", K::endOfBurst, ""},
        {Qt::Key_Tab, {}, "\t", K::endOfBurst, ""},
        {Qt::Key_F9, {}, "", K::f9, ""},
        {Qt::Key_Backspace, {}, "\b", K::erase, ""},
        {Qt::Key_Delete, {}, "\x7f", K::erase, ""},
        {Qt::Key_Minus, {}, "-", K::character, "-"},
        {Qt::Key_Plus, pad, "+", K::character, "+"},
        {Qt::Key_Escape, {}, "\x1b", K::none, ""},
        {Qt::Key_F2, {}, "", K::none, ""},
        {Qt::Key_Shift, Qt::ShiftModifier, "", K::none, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        const QKeyEvent e(QEvent::KeyPress, r.key, r.mods, QString::fromLatin1(r.text));
        const PayKey k = classifyPayKey(e);
        EXPECT_EQ(k.kind, r.kind);
        // Text is compared just for the two kinds that carry a character; the empty strings in the
        // other rows claim nothing.
        if (r.kind == K::keypadChar || r.kind == K::character)
            EXPECT_EQ(k.text, QString::fromLatin1(r.typed));
    }
}

TEST_F(PayKeysTest, ScannerBurstAttachesTheOneMemberAndLeavesTheAmount) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // The phone is stored with dashes and scanned without them, so the match has to ignore the
    // punctuation.
    addMember(QStringLiteral("m7"), QStringLiteral("081-234-5678"), QStringLiteral("สมชาย"), 12);
    type(QStringLiteral("40"));
    typeRow(QStringLiteral("0812345678"));
    EXPECT_TRUE(returnKey());
    drain();
    EXPECT_EQ(cart().memberId, QStringLiteral("m7"));
    EXPECT_EQ(cart().memberPoints, 12);
    EXPECT_EQ(message(), QStringLiteral("เลือกสมาชิก สมชาย"));
    // The 40 typed before the scan is still there: the burst's digits never reach the amount.
    EXPECT_EQ(s().amountText_, QStringLiteral("40"));
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(shownOnDisplay().memberName, QStringLiteral("สมชาย"));
}

// A code attaches a member when exactly one has that phone, so the number shared by m2 and m3
// attaches neither. m4 has no name, and the message falls back to the phone.
TEST_F(PayKeysTest, MemberCodesThatDoNotPickOneMember) {
    addMember(QStringLiteral("m1"), QStringLiteral("0811111111"), QStringLiteral("หนึ่ง"));
    addMember(QStringLiteral("m2"), QStringLiteral("0822222222"), QStringLiteral("สอง"));
    addMember(QStringLiteral("m3"), QStringLiteral("0822222222"), QStringLiteral("สาม"));
    addMember(QStringLiteral("m4"), QStringLiteral("0833333333"), std::nullopt);
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const struct {
        const char* code;
        std::optional<QString> member;
        QString message;
    } rows[] = {
        {"0822222222", std::nullopt, kScanOnly},  // two members share it
        {"8850000000017", std::nullopt, kScanOnly},
        {"500", std::nullopt, kScanOnly},
        {"0833333333", QStringLiteral("m4"), QStringLiteral("เลือกสมาชิก 0833333333")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // Detaches the member first, so one left by an earlier row cannot pass for this row's
        // result.
        till().setMember(TillController::MemberFields{});
        fx.run(s().applyPaymentScan(QString::fromLatin1(r.code)));
        EXPECT_EQ(cart().memberId, r.member);
        EXPECT_EQ(message(), r.message);
    }
}

TEST_F(PayKeysTest, KeypadTypesTheAmountAndItsEnterConfirms) {
    ring({saleProduct(QStringLiteral("p1"), 420)});
    typeKeypad(QStringLiteral("500"));
    EXPECT_EQ(s().amountText_, QStringLiteral("500"));
    // Keypad digits must stay out of the scan buffer, because characters waiting there keep numpad
    // Enter from confirming.
    EXPECT_TRUE(s().scanBuffer_.isEmpty());
    EXPECT_TRUE(numpadEnter());
    drain();
    ASSERT_TRUE(s().done_) << message().toStdString();
    EXPECT_EQ(s().change_, 80);
    // The recorded payment is the full 500 handed over, not the 420 due; the 80 between them is
    // held apart as change.
    EXPECT_EQ(queue().receipts().first().payments.first(), cash(500));

    // After the sale the keypad types nothing; its Enter closes the sheet.
    typeKeypad(QStringLiteral("7"));
    EXPECT_EQ(s().amountText_, QStringLiteral("500"));
    EXPECT_EQ(ui.left, 0);
    // Return is consumed here but leaves the result up, since there is no burst to hand over.
    // Closing takes the numpad Enter.
    EXPECT_TRUE(returnKey());
    EXPECT_EQ(ui.left, 0);
    EXPECT_TRUE(numpadEnter());
    EXPECT_EQ(ui.left, 1);
}

// The next customer's first scan comes while the result is still up: it
// closes the result and is handed to the till, never swallowed.
TEST_F(PayKeysTest, AScanOnTheResultClosesItAndStartsTheNextBill) {
    ring({saleProduct(QStringLiteral("p1"), 420)});
    typeKeypad(QStringLiteral("500"));
    EXPECT_TRUE(numpadEnter());
    drain();
    ASSERT_TRUE(s().done_) << message().toStdString();
    // Taken by reference, so the checks below see a code handed over later.
    PayNextBillScan& next = fx.ctx->get<PayNextBillScan>();

    // Typed slowly: not a scan, nothing handed over.
    typeRow(QStringLiteral("88"));
    // 1001 ms is one past the window, so Return drops "88" instead of passing it on. Had it stayed
    // in the buffer, the next scan would arrive with "88" in front.
    fx.time.advance(1001);
    EXPECT_TRUE(returnKey());
    EXPECT_EQ(ui.left, 0);
    EXPECT_FALSE(next.code);

    typeRow(QStringLiteral("8850999320014"));
    EXPECT_TRUE(returnKey());
    EXPECT_EQ(ui.left, 1);
    EXPECT_EQ(next.code, std::optional<QString>(QStringLiteral("8850999320014")));
}

TEST_F(PayKeysTest, HeldKeysRepeatNothing) {
    // The last constructor argument marks the event as an auto-repeat, which is what the system
    // sends while a key is held down.
    const auto repeated = [this](int key, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent e(QEvent::KeyPress, key, mods, text, true);
        return s().onHardwareKey(e);
    };
    ring({saleProduct(QStringLiteral("p1"), 420)});
    typeKeypad(QStringLiteral("5"));
    // The repeat is consumed, so nothing else acts on it, yet the amount stays "5". The "00" that
    // follows then makes 500, enough for the 420 due.
    EXPECT_TRUE(repeated(Qt::Key_5, Qt::KeypadModifier, QStringLiteral("5")));
    EXPECT_EQ(s().amountText_, QStringLiteral("5"));
    typeKeypad(QStringLiteral("00"));
    EXPECT_TRUE(numpadEnter());
    drain();
    ASSERT_TRUE(s().done_) << message().toStdString();
    // Enter still held past a fast sale: the change stays on screen.
    EXPECT_TRUE(repeated(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")));
    EXPECT_EQ(ui.left, 0);
    // Repeats are swallowed for keys the sheet uses; a key it leaves alone, such as F2, passes
    // through when held as well.
    EXPECT_FALSE(repeated(Qt::Key_F2, Qt::NoModifier, QString()));
    EXPECT_TRUE(numpadEnter());
    EXPECT_EQ(ui.left, 1);
}

TEST_F(PayKeysTest, MainRowDigitsAreAScanNotAnAmount) {
    ring({saleProduct(QStringLiteral("p1"), 420)});
    typeRow(QStringLiteral("500"));
    // Were main-row digits taken as money, a scanned barcode would become the amount received.
    EXPECT_EQ(s().amountText_, QString());
    EXPECT_TRUE(returnKey());
    drain();
    EXPECT_EQ(message(), kScanOnly);
    EXPECT_FALSE(s().done_);

    // Keypad digits, then a scanner character: numpad Enter no longer confirms.
    typeKeypad(QStringLiteral("500"));
    typeRow(QStringLiteral("x"));
    // The burst is now too old to be applied as a scan, but its leftover "x" still stops this
    // Enter from confirming the 500.
    fx.time.advance(1001);
    EXPECT_TRUE(numpadEnter());
    drain();
    EXPECT_FALSE(s().done_);
    // The main Enter never confirms.
    typeKeypad(QStringLiteral("0"));
    EXPECT_TRUE(returnKey());
    drain();
    EXPECT_FALSE(s().done_);
    // "500" plus the new "0": neither refused Enter touched the typed amount.
    EXPECT_EQ(s().amountText_, QStringLiteral("5000"));
}

// A burst lives as long as each character follows the last within 1000 ms. One late character
// starts a new buffer, and a late Return throws the buffer away.
TEST_F(PayKeysTest, ScanBufferWindowAndLength) {
    addMember(QStringLiteral("m7"), QStringLiteral("0812345678"), QStringLiteral("สมชาย"));
    typeRow(QStringLiteral("08123"));
    fx.time.advance(1001);
    typeRow(QStringLiteral("45678"));
    // The two halves together would be m7's phone. The pause drops "08123", so the Return below
    // looks up "45678" alone.
    EXPECT_EQ(s().scanBuffer_, QStringLiteral("45678"));
    returnKey();
    drain();

    // Enter after the window applies nothing and empties the buffer.
    s().message_.reset();
    typeRow(QStringLiteral("0812345678"));
    fx.time.advance(1001);
    EXPECT_TRUE(returnKey());
    drain();
    EXPECT_FALSE(s().message_);
    EXPECT_FALSE(cart().memberId);
    EXPECT_TRUE(s().scanBuffer_.isEmpty());

    // Characters spaced exactly one second apart still make one burst.
    typeRow(QStringLiteral("A"));
    fx.time.advance(1000);
    typeRow(QStringLiteral("B"));
    EXPECT_EQ(s().scanBuffer_, QStringLiteral("AB"));

    QString seventy;
    for (int i = 0; i < 70; ++i) seventy += QChar(u'A' + i % 26);
    // Empties "AB" first, so the 70 characters start on a clean buffer. The first 64 are kept and
    // the last six are dropped.
    returnKey();
    typeRow(seventy);
    EXPECT_EQ(s().scanBuffer_, seventy.left(64));
}

// Erasing works on the burst while it has characters and on the amount after that: "08" becomes
// "0", then empty, and the third press turns "12" into "1". Delete acts as Backspace does.
TEST_F(PayKeysTest, BackspaceShortensTheBurstBeforeTheAmount) {
    type(QStringLiteral("12"));
    typeRow(QStringLiteral("08"));
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(s().scanBuffer_, QStringLiteral("0"));
    EXPECT_EQ(s().amountText_, QStringLiteral("12"));
    EXPECT_TRUE(press(Qt::Key_Delete));
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(s().amountText_, QStringLiteral("1"));
}

TEST_F(PayKeysTest, ScannedCouponIsAppliedInUpperCase) {
    const IssuedCoupon coupon = issueCoupon();
    ring({saleProduct(QStringLiteral("p1"), 100)});
    typeRow(coupon.code);
    returnKey();
    drain();
    EXPECT_EQ(message(), QStringLiteral("ใช้คูปอง ") + coupon.code + QStringLiteral(" ลด 20 บาท"));
    EXPECT_EQ(cart().couponCode, coupon.code);
    // The flag has to fall again once the check ends, because a scan is ignored while it is set.
    EXPECT_FALSE(s().couponBusy_);
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);

    // A code of the coupon form in lower case reaches the coupon store
    // (which knows it not), not the member look-up.
    fx.run(s().applyPaymentScan(QStringLiteral("  cpn-ab12-x9 ")));
    EXPECT_EQ(message(), ReceiptCouponStore::notFoundMessage());
}

TEST_F(PayKeysTest, ScanWhileACouponIsCheckedIsIgnored) {
    addMember(QStringLiteral("m7"), QStringLiteral("0812345678"), QStringLiteral("สมชาย"));
    // Set by hand to stand for a check still running. The phone belongs to m7 and would attach
    // otherwise, so an empty cart and no message show that the scan was dropped.
    s().couponBusy_ = true;
    fx.run(s().applyPaymentScan(QStringLiteral("0812345678")));
    EXPECT_FALSE(cart().memberId);
    EXPECT_FALSE(s().message_);
}

// The handler's return value says whether the key was consumed. F9 and Tab are taken by the sheet,
// while Escape and F2 are left for others to handle.
TEST_F(PayKeysTest, KeysTheSheetLeavesAlone) {
    type(QStringLiteral("5"));
    EXPECT_TRUE(press(Qt::Key_F9));
    EXPECT_TRUE(press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")));
    EXPECT_FALSE(press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")));
    EXPECT_FALSE(press(Qt::Key_F2));

    // A dialog over the sheet: no key is the sheet's.
    covered = true;
    // The helper ignores the return values, so the unchanged "5" further down is what proves this
    // key was refused.
    typeKeypad(QStringLiteral("1"));
    EXPECT_FALSE(numpadEnter());
    EXPECT_FALSE(press(Qt::Key_Backspace));
    EXPECT_EQ(s().amountText_, QStringLiteral("5"));
    covered = false;
    // A disposed sheet consumes nothing even though no dialog covers it any more.
    s().dispose();
    EXPECT_FALSE(numpadEnter());
}

TEST_F(PayKeysTest, AmountKeys) {
    ring({saleProduct(QStringLiteral("p1"), 150.5)});
    s().setExact();
    EXPECT_EQ(s().amountText_, QStringLiteral("150.50"));
    // Exact means what is still owed after the tenders: 150.5 less 50.5 leaves "100", and a
    // further 100 in cash leaves "0".
    s().tenders_.append(TenderLine{offered(QStringLiteral("promptpay")), 50.5});
    s().message_ = QStringLiteral("x");
    s().setExact();
    EXPECT_EQ(s().amountText_, QStringLiteral("100"));
    EXPECT_FALSE(s().message_);
    s().tenders_.append(TenderLine{offered(QStringLiteral("cash")), 100});
    s().setExact();
    EXPECT_EQ(s().amountText_, QStringLiteral("0"));

    type(QStringLiteral("12."));
    s().message_ = QStringLiteral("x");
    s().backspace();
    EXPECT_EQ(s().amountText_, QStringLiteral("12"));
    EXPECT_FALSE(s().message_);
    // The amount goes from "12" to "12." and "12.5"; the second point is ignored.
    typeKeypad(QStringLiteral(".5."));
    EXPECT_EQ(s().amountText_, QStringLiteral("12.5"));
    s().clearCash();
    EXPECT_EQ(s().amountText_, QString());
    s().message_ = QStringLiteral("x");
    s().backspace();
    EXPECT_TRUE(s().message_);  // nothing to remove, nothing cleared
}

TEST_F(PayKeysTest, AmountDueIsSpokenOnceTheSheetHasSettled) {
    ring({saleProduct(QStringLiteral("p1"), 120)});
    // Opens a new sheet on the rung bill, then clears the record so that it holds just what this
    // sheet says.
    reopen();
    dueSpoken.clear();
    // The delay is 280 ms: silent at 279, spoken at 280.
    fx.time.advance(279);
    EXPECT_TRUE(dueSpoken.isEmpty());
    fx.time.advance(1);
    EXPECT_EQ(dueSpoken, QList<double>{120});

    reopen();
    dueSpoken.clear();
    // Closing the sheet within the delay must cancel the speech, or the amount would be read out
    // over whatever comes next. The 300 ms below pass the point where it would have been spoken.
    s().dispose();
    fx.time.advance(300);
    EXPECT_TRUE(dueSpoken.isEmpty());
}

TEST_F(PayKeysTest, KeyHandlerIsUpWhileTheSheetIs) {
    const int before = hub().handlerCount();
    reopen();  // the old sheet's handler goes with it
    // One handler leaves and one comes in. A sheet that failed to remove its own would show up
    // here as one too many.
    EXPECT_EQ(hub().handlerCount(), before);
    s().dispose();
    EXPECT_EQ(hub().handlerCount(), before - 1);
}

TEST_F(PayKeysTest, StoreChangeStartsOverAndDropsTheOldShopsFlags) {
    setSettings([](ShopSettings& st) {
        for (PaymentChannel& c : st.paymentChannels)
            if (c.isPaotang()) c.name = QStringLiteral(" เป๋าตัง ");
    });
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // Holds each load on its own completer, so the old shop's answer can arrive after the shop has
    // changed.
    holdQrs = true;
    platform::detach(s().refreshTransferQrFlag(), QStringLiteral("test"));
    ASSERT_EQ(qrAsks.size(), 1);
    EXPECT_EQ(qrAsks[0].first, QStringList{QStringLiteral("transfer")});
    EXPECT_EQ(qrAsks[0].second, kSaleShop);

    type(QStringLiteral("60"));
    // Moving to another channel with 60 of the 100 typed turns the typed cash into a tender line,
    // which gives the shop change something to drop.
    select(QStringLiteral("promptpay"));
    ASSERT_EQ(s().tenders_.size(), 1);
    StoreSession owner;
    owner.storeId = QStringLiteral("0811111111");
    owner.staffId = QStringLiteral("st_1");
    owner.staffRole = StaffRole::owner;
    // Setting the session is the whole trigger: the channel returns to cash, the tenders go, and a
    // second load is asked for under the new store id.
    cells().set(sessionProvider, std::make_shared<const StoreSession>(owner));
    EXPECT_EQ(s().channelId_, QStringLiteral("cash"));
    EXPECT_TRUE(s().tenders_.isEmpty());
    ASSERT_EQ(qrAsks.size(), 2);
    EXPECT_EQ(qrAsks[1].first,
              (QStringList{QStringLiteral("transfer"), QStringLiteral("paotang")}));
    EXPECT_EQ(qrAsks[1].second, QStringLiteral("0811111111"));

    PayDeviceQrs old;
    old.imageChannels = {QStringLiteral("transfer")};
    // This answer was asked for under the previous shop. Taking it would offer that shop's
    // transfer QR in the new one, so it must change nothing.
    qrWaits[0]->complete(old);
    fx.settle();
    EXPECT_TRUE(s().imageQrChannelIds_.isEmpty());
    PayDeviceQrs fresh;
    fresh.imageChannels = {QStringLiteral("paotang")};
    fresh.merchantQrs.insert(QStringLiteral("truemoney"), QStringLiteral("payload"));
    // The load asked for under the current shop is the one that fills both the image channels and
    // the merchant payloads.
    qrWaits[1]->complete(fresh);
    fx.settle();
    EXPECT_EQ(s().imageQrChannelIds_, QSet<QString>{QStringLiteral("paotang")});
    EXPECT_EQ(s().deviceMerchantQrs_.value(QStringLiteral("truemoney")), QStringLiteral("payload"));
}

}  // namespace
