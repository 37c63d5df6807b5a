/*
 * Checks which QR the pay state sends to the customer display, and how coupons and a late card
 * answer affect the sale. The tests work on the state without a window: they set up channel,
 * amount and stored images, run one action to its end, then read the message, the popups and the
 * last display snapshot. An uploaded image counts only when the device store has it and the
 * state's imageQrChannelIds_ lists its channel, so storeImage() fills both.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "pay_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PayQrTest : public PayFixture {
protected:
    void signInAs(std::optional<StaffRole> role) {
        StoreSession session;
        session.storeId = kSaleShop;
        session.staffId = QStringLiteral("st_9");
        session.staffName = QStringLiteral("staff");
        // The shop stays the same, so a test that calls this changes who is signed in and not
        // where.
        session.staffRole = role;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
    }
    void setPaotangPayload(const QString& payload) {
        setSettings([&](ShopSettings& st) {
            for (PaymentChannel& c : st.paymentChannels)
                if (c.id == QStringLiteral("paotang")) c.qrPayload = payload;
        });
    }
    void storeImage(const QString& channelId) {
        QImage image(40, 40, QImage::Format_RGB32);
        // QImage starts with uninitialised pixels, so they are filled to give the same picture on
        // each run.
        image.fill(Qt::black);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // A failed save leaves only this helper, before the id is listed; the calling test goes
        // on.
        ASSERT_TRUE(fx.run(DevicePaymentQrStore::save(*fx.ctx, channelId, png, kSaleShop)));
        s().imageQrChannelIds_.insert(channelId);
    }
};

TEST_F(PayQrTest, PaotangWithAPayloadSendsAMerchantQrForTheBill) {
    // The payload is built with 1 and the bill is 100, so a QR that was passed on unchanged would
    // fail the amount check below.
    setPaotangPayload(PromptPayQr::buildPayload(QStringLiteral("0812345678"), 1));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("paotang"));
    fx.run(s().openTransferQr());
    const CustomerDisplaySnapshot shown = shownOnDisplay();
    EXPECT_EQ(shown.mode, CustomerDisplayMode::paymentQr);
    EXPECT_EQ(shown.qrChannelId, QStringLiteral("merchant_paotang"));
    EXPECT_EQ(shown.totalHint, 100);
    ASSERT_TRUE(shown.promptPayPayload);
    // In the EMV QR format this is field 54, the amount, with length 06 and value 100.00.
    EXPECT_TRUE(shown.promptPayPayload->contains(QStringLiteral("5406100.00")));
    EXPECT_EQ(shown.message, QStringLiteral("เป๋าตัง · 100"));
    EXPECT_FALSE(shown.memberName);
    ASSERT_EQ(ui.popups.size(), 1);
    EXPECT_TRUE(ui.popups[0].paotangBill);
    EXPECT_EQ(ui.popups[0].title(), QStringLiteral("QR เป๋าตัง / ถุงเงิน"));
    EXPECT_EQ(ui.popups[0].subtitle(),
              QStringLiteral("QR Bill Payment ตามยอดบิล · ตรวจชื่อผู้รับเงินก่อนจ่าย"));
    EXPECT_EQ(s().message_, QStringLiteral("สร้าง QR แล้ว · ตรวจ QR บนจอลูกค้า"));
    // The generated QR is kept under its own id, merchant_paotang, so it does not overwrite an
    // image uploaded for paotang.
    EXPECT_TRUE(
        fx.run(DevicePaymentQrStore::has(*fx.ctx, QStringLiteral("merchant_paotang"), kSaleShop)));
}

TEST_F(PayQrTest, PaotangImageIsTheOwnersAlone) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    storeImage(QStringLiteral("paotang"));
    select(QStringLiteral("paotang"));
    // The image is stored and listed, yet without the owner role it is passed over. The state then
    // tries the merchant QR, and with no payload set the message asks for the settings.
    fx.run(s().openTransferQr());
    EXPECT_EQ(s().message_,
              QStringLiteral("ตั้งค่า Biller ID รหัสร้านค้า และรหัสธุรกรรมถุงเงินในช่องทางชำระเงินก่อน"));
    EXPECT_TRUE(ui.popups.isEmpty());

    signInAs(StaffRole::owner);
    // Listed again so that the owner's case does not depend on what the change of session left in
    // the set.
    s().imageQrChannelIds_.insert(QStringLiteral("paotang"));
    fx.run(s().openTransferQr());
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::paymentQr);
    EXPECT_EQ(shownOnDisplay().qrChannelId, QStringLiteral("paotang"));
    EXPECT_FALSE(shownOnDisplay().promptPayPayload);
    ASSERT_EQ(ui.popups.size(), 1);
    EXPECT_TRUE(ui.popups[0].paotangImage);
    EXPECT_EQ(ui.popups[0].payeeLine(), QStringLiteral("เป๋าตัง · QR ต้นฉบับของร้าน"));
}

TEST_F(PayQrTest, TransferSendsItsImageWithoutPopupUntilTheImageIsGone) {
    // A device payload is planted for transfer to show that it is ignored: the channel is still no
    // merchant QR and sends its image.
    s().deviceMerchantQrs_.insert(QStringLiteral("transfer"),
                                  PromptPayQr::buildPayload(QStringLiteral("0812345678"), 1));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    storeImage(QStringLiteral("transfer"));
    select(QStringLiteral("transfer"));
    EXPECT_FALSE(s().isMerchantQr());
    fx.run(s().openTransferQr());
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::paymentQr);
    EXPECT_EQ(shownOnDisplay().qrChannelId, QStringLiteral("transfer"));
    EXPECT_EQ(shownOnDisplay().message, QStringLiteral("สแกน QR เงินโอน"));
    EXPECT_TRUE(ui.popups.isEmpty());

    // Only the stored image is removed; the channel is still listed in the state. The next send
    // must find this out by itself, drop the id and put the cart back on the display.
    ASSERT_TRUE(
        fx.run(DevicePaymentQrStore::clear(*fx.ctx, QStringLiteral("transfer"), kSaleShop)));
    fx.run(s().openTransferQr());
    EXPECT_EQ(s().message_, QStringLiteral("อัปโหลดรูป QR เงินโอน ในช่องทางชำระเงินก่อน"));
    EXPECT_EQ(shownOnDisplay().mode, CustomerDisplayMode::cart);
    EXPECT_FALSE(s().imageQrChannelIds_.contains(QStringLiteral("transfer")));
}

TEST_F(PayQrTest, NothingLeftToPayAsksForAnAmountAndPushesNothing) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("transfer"));
    // Appended directly: 100 in cash against a bill of 100 leaves 0 to ask for.
    s().tenders_.append(TenderLine{offered(QStringLiteral("cash")), 100});
    const qsizetype pushes = display().pushes.size();
    fx.run(s().openTransferQr());
    EXPECT_EQ(s().message_, QStringLiteral("กรอกยอดเงินโอนก่อนส่ง QR"));
    EXPECT_EQ(display().pushes.size(), pushes);
}

TEST_F(PayQrTest, CouponUsedElsewhereStopsTheSaleBeforeTheCard) {
    ReceiptCouponSettings rule;
    rule.enabled = true;
    rule.discountAmount = 20;
    rule.redeemMinSpend = 0;
    const IssuedCoupon coupon = fx.run(
        ReceiptCouponStore::issue(*fx.ctx, fx.time.now(), std::nullopt, QStringLiteral("old"),
                                  QStringLiteral("s_old"), rule, kSaleShop));
    auto terminal = cardTerminal(QStringLiteral("edc_scb"), EdcProvider::scb);
    terminal->answer = approval(EdcProvider::scb, QStringLiteral("1"));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // nullopt means the till had no refusal, so the coupon is valid at this point and the bill
    // falls from 100 to 80.
    ASSERT_EQ(fx.run(till().applyCouponCode(coupon.code)), std::nullopt);
    till().prepareForPayment();
    // The coupon is used up after the till has prepared the payment, so only a check made during
    // confirm() can notice it.
    fx.run(ReceiptCouponStore::markRedeemed(*fx.ctx, fx.time.now(), coupon.code,
                                            QStringLiteral("other_bill"), kSaleShop));
    select(QStringLiteral("edc_scb"));
    type(QStringLiteral("80"));
    confirm();
    ASSERT_TRUE(s().message_);
    EXPECT_FALSE(s().message_->isEmpty());
    EXPECT_FALSE(s().done_);
    // The coupon has to be checked before the terminal is asked. Otherwise the card would be
    // charged for a sale that is then refused.
    EXPECT_TRUE(terminal->asked.empty());
    EXPECT_EQ(ui.waitingShown, 0);
}

}  // namespace

namespace {

TEST_F(PayQrTest, CouponFromItsEditorReplacesTheDiscountAndSaysSo) {
    ReceiptCouponSettings rule;
    rule.enabled = true;
    rule.discountAmount = 20;
    rule.redeemMinSpend = 0;
    const IssuedCoupon coupon = fx.run(
        ReceiptCouponStore::issue(*fx.ctx, fx.time.now(), std::nullopt, QStringLiteral("old"),
                                  QStringLiteral("s_old"), rule, kSaleShop));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    till().setCartDiscount(5);
    ui.couponAnswer = coupon.code;
    fx.run(s().editCoupon());
    ASSERT_EQ(ui.notices.size(), 1);
    EXPECT_EQ(ui.notices[0].first,
              QStringLiteral("ใช้คูปอง ") + coupon.code + QStringLiteral(" ลด 20 บาท"));
    // 100 less the coupon's 20. Had the earlier discount of 5 been kept as well, the total would
    // be 75.
    EXPECT_DOUBLE_EQ(s().billTotal(), 80);
    EXPECT_DOUBLE_EQ(*shownOnDisplay().netTotal, 80);
    // The editor opens with the coupon applied.
    fx.run(s().editCoupon());
    EXPECT_EQ(ui.couponStart, coupon.code);
}

TEST_F(PayQrTest, ChargeThatReturnsAfterTheSheetClosedTouchesNothing) {
    auto terminal = cardTerminal(QStringLiteral("edc_scb"), EdcProvider::scb);
    // The held completer keeps the charge open until the test completes it, leaving room to
    // dispose the state in between.
    terminal->held = std::make_shared<platform::Completer<EdcChargeResult>>();
    ring({saleProduct(QStringLiteral("p1"), 100)});
    select(QStringLiteral("edc_scb"));
    type(QStringLiteral("100"));
    // Started but not run to its end, which would wait for the held answer. Settling takes it as
    // far as the waiting dialog.
    auto running = s().confirm();
    fx.settle();
    ASSERT_TRUE(ui.waiting);
    s().dispose();
    // The approval resumes confirm() on a disposed state. It must notice this and return without
    // setting done_ or storing a sale.
    terminal->held->complete(approval(EdcProvider::scb, QStringLiteral("9")));
    fx.run(std::move(running));
    EXPECT_FALSE(s().done_);
    EXPECT_TRUE(s().busy_);  // no longer shown: left as it was
    EXPECT_EQ(queue().receipts().size(), 0);
}

}  // namespace
