/*
 * Runs the pay sheet and its single views as real widgets, finding them by object name and
 * comparing the texts they show. Tests of the whole sheet ring up a bill, open the sheet on the
 * fixture's navigator and click; pump() then lets the panels rebuild. A widget pointer taken
 * before a rebuild may be stale, so widgets are looked up again afterwards. Tests of single views
 * skip the sheet: they fill a model by hand, pass it to the view and record its callbacks in local
 * variables.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "app/core/ui/pos_spinner.h"
#include "app/features/till/pay/views/cash_keypad.h"
#include "app/features/till/pay/views/order_sidebar.h"
#include "app/features/till/pay/views/pay_main_panel.h"
#include "app/features/till/pay/views/pay_success_overlay.h"
#include "app/services/media/product_image_loader.h"
#include "pay_views_fixture.h"
#include "platform/async/workers.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class PayViewsSheet : public PayViewsFixture {
protected:
    // 35 + 35 + 30 = 100 in two cart lines, as the first product is rung up twice. Tests below
    // rely on the total, on "x 2" and on the count of two lines.
    void ringHundred() {
        Product a = saleProduct(QStringLiteral("ชาไทย"), 35);
        Product b = saleProduct(QStringLiteral("ขนมปังสังขยา"), 30);
        ring({a, a, b});
    }
    // Null when no sidebar is visible, as in the compact arrangement.
    QWidget* sidebar(QWidget* root) {
        return find<QWidget>(root, QStringLiteral("pay_order_sidebar"));
    }
};

// A whole cash sale: 150 typed against 100 gives 50 change on the sidebar and on the success card,
// and the next-customer button then ends the route.
TEST_F(PayViewsSheet, KeypadSaleShowsTheChangeAndNextCustomerCloses) {
    ringHundred();
    // QPointer turns null if the sheet is destroyed. After the last click the test reads closed
    // and no longer touches the sheet.
    QPointer<PaySheet> sheet = open();
    ASSERT_DOUBLE_EQ(sheet->state().billTotal(), 100);
    EXPECT_EQ(sheet->arrangement().kind, PaySheetArrangement::Kind::wide);
    QWidget* side = sidebar(sheet);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->width(), 324);
    // Saves a picture when KORVANTA_SHOT_DIR is set and does nothing otherwise, so no check
    // depends on it.
    shot(QStringLiteral("pay_sheet_1280_before.png"));

    auto* confirm = find(sheet, QStringLiteral("confirm_pay_button"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isEnabled());
    // click() looks the key up anew for each digit and pumps afterwards, since a press can rebuild
    // the keypad.
    for (const char* k : {"1", "5", "0"})
        click(sheet, QStringLiteral("keypad_") + QLatin1String(k));
    EXPECT_EQ(sheet->state().amountText_, QStringLiteral("150"));
    EXPECT_TRUE(texts(sidebar(sheet)).contains(QStringLiteral("เงินทอน 50")));
    click(sheet, QStringLiteral("confirm_pay_button"));
    ASSERT_TRUE(sheet->state().done_) << sheet->state().message_.value_or(QString()).toStdString();

    PaySuccessOverlay* overlay = sheet->successOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(texts(overlay).contains(QStringLiteral("เงินทอน 50")));
    // The sheet under the card is faded and takes no input.
    EXPECT_FALSE(sheet->content()->isEnabled());
    ASSERT_NE(sheet->fade(), nullptr);
    EXPECT_EQ(sheet->fade()->duration(), PaySheet::kFadeMs);
    EXPECT_DOUBLE_EQ(sheet->fade()->endValue().toDouble(), 0.42);
    QWidget* next = overlay->nextButton();
    EXPECT_EQ(next->objectName(), QStringLiteral("next_customer_button"));
    EXPECT_TRUE(next->hasFocus());
    // Jumps the animation to its end instead of waiting, so the picture shows the content at its
    // final opacity of 0.42.
    sheet->fade()->setCurrentTime(PaySheet::kFadeMs);
    shot(QStringLiteral("pay_sheet_1280_after.png"));

    click(overlay, QStringLiteral("next_customer_button"));
    // closed is the task returned when the sheet was pushed; it is done once that route has ended.
    EXPECT_TRUE(closed.isDone());
}

TEST_F(PayViewsSheet, CompactSheetPicksPromptPayFromTheDropDown) {
    // PromptPay needs an id for its QR rows. Without one the panel shows a set-up hint and no send
    // button.
    setSettings([](ShopSettings& s) { s.promptPayId = QStringLiteral("0812345678"); });
    ringHundred();
    // Sized before opening, so the sheet is compact from the start.
    resize(QSize(390, 800));
    QPointer<PaySheet> sheet = open();
    EXPECT_EQ(sheet->arrangement().kind, PaySheetArrangement::Kind::compact);
    EXPECT_EQ(find<QWidget>(sheet, QStringLiteral("pay_order_sidebar")), nullptr);
    auto* details = find(sheet, QStringLiteral("mobile_pay_order_details"));
    ASSERT_NE(details, nullptr);
    // Counts cart lines, not pieces: three pieces are on this bill.
    EXPECT_EQ(details->text(), QStringLiteral("2 รายการ"));
    EXPECT_NE(find<QWidget>(sheet, QStringLiteral("mobile_pay_controls")), nullptr);
    shot(QStringLiteral("pay_sheet_390_before.png"));

    auto* combo = find<QComboBox>(sheet, QStringLiteral("mobile_pay_channel"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("cash"));
    const int promptPay = combo->findData(QStringLiteral("promptpay"));
    ASSERT_GE(promptPay, 0);
    combo->setCurrentIndex(promptPay);
    // setCurrentIndex() from code doesn't emit activated(), which Qt keeps for a user's pick.
    // Raising the signal by hand plays the part of that pick.
    Q_EMIT combo->activated(promptPay);
    pump();
    EXPECT_EQ(sheet->state().channel().id, QStringLiteral("promptpay"));
    auto* send = find(sheet, QStringLiteral("pay_send_qr"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), QStringLiteral("ส่ง"));
    // The checks below are relative to this start value, so they hold whichever way the switch is
    // set at first.
    const bool printed = sheet->state().printQrOnSlip_;
    click(sheet, QStringLiteral("pay_print_qr_switch"));
    EXPECT_NE(sheet->state().printQrOnSlip_, printed);
    auto* slip = find<QLabel>(sheet, QStringLiteral("pay_qr_slip_line"));
    ASSERT_NE(slip, nullptr);
    EXPECT_EQ(slip->text(), printed ? QStringLiteral("ใบเสร็จบิลนี้ไม่พิมพ์ QR")
                                    : QStringLiteral("ใบเสร็จบิลนี้จะมี QR พร้อมเพย์"));
    shot(QStringLiteral("pay_sheet_390_promptpay.png"));

    // Back to cash for the sale.
    combo = find<QComboBox>(sheet, QStringLiteral("mobile_pay_channel"));
    // The combo was looked up again above because the pumps since the first pick may have rebuilt
    // the panel and left the old pointer stale.
    const int cashIndex = combo->findData(QStringLiteral("cash"));
    combo->setCurrentIndex(cashIndex);
    Q_EMIT combo->activated(cashIndex);
    pump();
    // Quick keys add up: 100 + 20 = 120, which leaves 20 change on a bill of 100.
    click(sheet, QStringLiteral("keypad_quick_100"));
    click(sheet, QStringLiteral("keypad_quick_20"));
    auto* balance = find<QLabel>(sheet, QStringLiteral("pay_compact_balance"));
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(balance->text(), QStringLiteral("เงินทอน 20"));
    click(sheet, QStringLiteral("confirm_pay_button"));
    ASSERT_TRUE(sheet->state().done_);
    sheet->fade()->setCurrentTime(PaySheet::kFadeMs);
    shot(QStringLiteral("pay_sheet_390_after.png"));
}

TEST_F(PayViewsSheet, DropDownIgnoresPicksWhileBusy) {
    ringHundred();
    resize(QSize(390, 800));
    QPointer<PaySheet> sheet = open();
    // No payment is running. The flag is set by hand, and changed() makes the views take it up.
    sheet->state().busy_ = true;
    sheet->changed();
    pump();
    auto* combo = find<QComboBox>(sheet, QStringLiteral("mobile_pay_channel"));
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEnabled());
    // A disabled combo can't be operated by hand, but its signal can still be raised. The pick has
    // to be dropped while busy_ is set, leaving cash as the channel.
    Q_EMIT combo->activated(combo->findData(QStringLiteral("promptpay")));
    pump();
    EXPECT_EQ(sheet->state().channel().id, QStringLiteral("cash"));
    resize(QSize(800, 380));
    shot(QStringLiteral("pay_sheet_800x380_busy.png"));
    // Set by hand above, so it is cleared by hand too; no payment will finish and do it.
    sheet->state().busy_ = false;
}

TEST_F(PayViewsSheet, SidebarBeforeAnyEntryAndAboveThePanelWhenNarrow) {
    ringHundred();
    resize(QSize(700, 600));
    QPointer<PaySheet> sheet = open();
    EXPECT_EQ(sheet->arrangement().kind, PaySheetArrangement::Kind::stacked);
    QWidget* side = sidebar(sheet);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->height(), 110);
    const QStringList shown = texts(side);
    EXPECT_TRUE(shown.contains(QStringLiteral("ยังไม่ได้กรอกยอด")));
    EXPECT_TRUE(shown.contains(QStringLiteral("—")));
    EXPECT_TRUE(shown.contains(QStringLiteral("กำลังรับจากช่องนี้")));
    EXPECT_TRUE(shown.contains(QStringLiteral("x 2")));
    // Summary lines: "รวมรับชำระ" 0 then "คงเหลือ" the whole bill.
    const int paid = int(shown.indexOf(QStringLiteral("รวมรับชำระ")));
    const int left = int(shown.indexOf(QStringLiteral("คงเหลือ")));
    ASSERT_GE(paid, 0);
    ASSERT_GE(left, 0);
    EXPECT_EQ(shown.value(paid + 1), QStringLiteral("0"));
    EXPECT_EQ(shown.value(left + 1), QStringLiteral("100"));
    EXPECT_FALSE(shown.contains(QStringLiteral("เงินทอน")));
    shot(QStringLiteral("pay_sheet_700x600.png"));
}

TEST_F(PayViewsSheet, OrderPageShowsTheSidebarAndClosesBeforeActing) {
    ringHundred();
    resize(QSize(390, 800));
    QPointer<PaySheet> sheet = open();
    // The discount arrives while the sheet is already open, and the order page opened afterwards
    // has to show it.
    till().setCartDiscount(10);
    pump();
    click(sheet, QStringLiteral("mobile_pay_order_details"));
    QWidget* order = window->findChild<QWidget*>(QLatin1String(PaySheet::kMobileOrderKey));
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(texts(order).contains(QStringLiteral("ส่วนลด 10")));
    click(order, QStringLiteral("pay_clear_discount"));
    // Once the click returns, the discount is gone and the order page with it, while the pay
    // sheet's own route is still open.
    EXPECT_EQ(cart().cartDiscount, 0);
    EXPECT_EQ(window->findChild<QWidget*>(QLatin1String(PaySheet::kMobileOrderKey)), nullptr);
    EXPECT_FALSE(closed.isDone());
}

TEST_F(PayViewsSheet, MemberCardPrintOnlyWithAMemberAndNotTwice) {
    ringHundred();
    QPointer<PaySheet> sheet = open();
    // Without a member the print button isn't visible at all, rather than shown disabled.
    EXPECT_EQ(find(sheet, QStringLiteral("pay_print_member_card")), nullptr);
    EXPECT_EQ(find(sheet, QStringLiteral("pay_member_pick"))->text(), QStringLiteral("สมาชิก"));

    member(QStringLiteral("m1"), QStringLiteral("สมศรี"), 0);
    pump();
    auto* print = find(sheet, QStringLiteral("pay_print_member_card"));
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->text(), QStringLiteral("พิมพ์บัตรสมาชิก"));
    EXPECT_TRUE(print->isEnabled());
    shot(QStringLiteral("pay_sheet_member.png"));
    // The tooltip begins with the member's name and phone; startsWith leaves open what follows
    // them.
    EXPECT_TRUE(find(sheet, QStringLiteral("pay_member_pick"))
                    ->toolTip()
                    .startsWith(QStringLiteral("สมศรี · 0899999999")));

    // Imitates a print job under way by setting its flag. The button then changes its text and is
    // disabled, which blocks a second press. It is looked up again below because the panel may
    // have been rebuilt.
    sheet->state().printingMemberCard_ = true;
    sheet->changed();
    pump();
    print = find(sheet, QStringLiteral("pay_print_member_card"));
    EXPECT_EQ(print->text(), QStringLiteral("กำลังพิมพ์..."));
    EXPECT_FALSE(print->isEnabled());
    sheet->state().printingMemberCard_ = false;
}

// ---- the views on their own ---------------------------------------------

class PayViewsAlone : public PayViewsFixture {};

// 80 of 100 is committed. Typing 12 makes 92 and leaves 8; typing 30 makes 110, and the same line
// shows 10 of change instead.
TEST_F(PayViewsAlone, CompactPanelShowsWhatIsLeftOrTheChange) {
    PaymentChannel cash = PaymentChannel::builtinById(QStringLiteral("cash")).value();
    const struct {
        double typed;
        const char* line;
    } cases[] = {{12, "คงเหลือ 8"}, {30, "เงินทอน 10"}};
    for (const auto& c : cases) {
        PayMainPanelModel m;
        m.compact = true;
        m.total = 100;
        m.current = cash;
        m.channels = {cash};
        m.committed = {TenderLine{cash, 80}};
        // sum includes the amount still being typed, so it has to be kept in step with amountText.
        m.sum = 80 + c.typed;
        m.amountText = QString::number(c.typed);
        // The panel is never shown. find() and texts() still work, because isVisibleTo() asks
        // whether a child would be visible if the panel were.
        PayMainPanel panel(m);
        panel.resize(380, 700);
        auto* balance = find<QLabel>(&panel, QStringLiteral("pay_compact_balance"));
        ASSERT_NE(balance, nullptr);
        EXPECT_EQ(balance->text(), QString::fromUtf8(c.line));
        EXPECT_TRUE(texts(&panel).contains(QStringLiteral("รับเงินช่องนี้")));
    }
}

// A channel that lacks its set-up shows a hint. PromptPay then has no send button, while transfer
// and paotang keep theirs disabled. An id of one blank counts as not set, and cash and the card
// terminal have no send button here.
TEST_F(PayViewsAlone, ChannelRowsForEachKindOfChannel) {
    const auto channel = [](const char* id, const char* payload = "") {
        PaymentChannel c = PaymentChannel::builtinById(QString::fromLatin1(id)).value();
        c.qrPayload = QString::fromLatin1(payload);
        return c;
    };
    const struct {
        PaymentChannel current;
        QString promptPayId;
        bool qrReady;
        const char* expectedText;  // a line the rows show
        const char* send;          // the send button's text; empty: none
        bool sendEnabled;
    } cases[] = {
        {channel("cash"), {}, false, nullptr, "", false},
        {channel("edc_scb"), {}, false, "ตั้งค่า EDC ในช่องทางชำระเงิน", "", false},
        {channel("promptpay"), QStringLiteral(" "), false, "ตั้งค่าพร้อมเพย์ในช่องทางชำระเงิน", "", false},
        {channel("promptpay"), QStringLiteral("0812345678"), false, "พิมพ์ QR พร้อมเพย์ลงสลิป", "ส่ง",
         true},
        {channel("transfer"), {}, false, "อัปโหลดรูป QR เงินโอนในช่องทางชำระเงินก่อน", "ส่ง QR", false},
        {channel("transfer"), {}, true, "QR เงินโอน (รูปอัปโหลด)", "ส่ง QR", true},
        {channel("truemoney", "000201"), {}, true, "พิมพ์ QR TrueMoney ลงสลิป", "ส่ง", true},
        {channel("paotang"),
         {},
         false,
         "ตั้งค่า Biller ID รหัสร้านค้า และรหัสธุรกรรมถุงเงินในช่องทางชำระเงินก่อน",
         "ส่ง",
         false},
        {channel("paotang"),
         {},
         true,
         "ใช้ QR ต้นฉบับ · กรอกยอดในเป๋าตังตามยอดที่แสดง และตรวจเงินเข้าก่อนยืนยัน",
         "ส่ง",
         true},
    };
    for (const auto& c : cases) {
        PayMainPanelModel m;
        m.total = 100;
        m.current = c.current;
        m.channels = {c.current};
        m.promptPayId = c.promptPayId;
        m.qrReady = c.qrReady;
        // Both callbacks are empty because this test reads texts and the enabled state and clicks
        // nothing.
        m.resendPromptPayQr = [] {};
        m.sendChannelQr = [] {};
        PayMainPanel panel(m);
        panel.resize(900, 800);
        const std::string label = c.current.id.toStdString() + (c.qrReady ? " ready" : "");
        if (c.expectedText)
            EXPECT_TRUE(texts(&panel).contains(QString::fromUtf8(c.expectedText))) << label;
        QAbstractButton* send = find(&panel, QStringLiteral("pay_send_qr"));
        // The button must exist exactly when the row gives a text for it. Rows without one have
        // nothing more to check.
        ASSERT_EQ(send != nullptr, *c.send != 0) << label;
        if (!send) continue;
        EXPECT_EQ(send->text(), QString::fromUtf8(c.send)) << label;
        EXPECT_EQ(send->isEnabled(), c.sendEnabled) << label;
    }
}

// A click confirms when canConfirm is set and busy isn't; with both set it has no effect. The
// spinner child exists in the busy row and in neither of the others.
TEST_F(PayViewsAlone, ConfirmButtonReactsOnlyWhenItCanConfirm) {
    const struct {
        bool canConfirm;
        bool busy;
        bool fires;
        bool ring;
    } cases[] = {
        {false, false, false, false}, {true, true, false, true}, {true, false, true, false}};
    for (const auto& c : cases) {
        // Declared before the pad, whose confirm callback refers to it, so it outlives the pad.
        int confirmed = 0;
        CashKeypadModel m;
        m.canConfirm = c.canConfirm;
        m.busy = c.busy;
        m.tendered = 150;
        m.confirm = [&] { ++confirmed; };
        CashKeypad pad(m);
        pad.resize(400, 400);
        pad.show();
        ConfirmPayButton* b = pad.confirmButton();
        b->click();
        EXPECT_EQ(confirmed, c.fires ? 1 : 0) << c.canConfirm << c.busy;
        EXPECT_EQ(b->findChild<PosSpinner*>() != nullptr, c.ring) << c.canConfirm << c.busy;
        EXPECT_EQ(b->amountLine(), QStringLiteral("รับเงิน 150"));
    }
}

TEST_F(PayViewsAlone, KeypadKeysSendTheirKeysAndTheExactKeyIsDoubleHeight) {
    QStringList keys;
    QList<double> quick;
    int clears = 0;
    CashKeypadModel m;
    m.key = [&](const QString& k) { keys << k; };
    m.quick = [&](double q) { quick << q; };
    m.clear = [&] { ++clears; };
    CashKeypad pad(m);
    pad.resize(480, 420);
    pad.show();
    for (const char* name :
         {"keypad_.", "keypad_00", "keypad_7", "keypad_quick_1000", "keypad_clear"})
        find(&pad, QString::fromLatin1(name))->click();
    // "00" arrives as one key, not as two zeros. Quick amounts and clear use callbacks of their
    // own and add nothing to keys.
    EXPECT_EQ(keys, (QStringList{".", "00", "7"}));
    EXPECT_EQ(quick, (QList<double>{1000}));
    EXPECT_EQ(clears, 1);
    // The separator is for display; the callback above received the plain number 1000.
    EXPECT_EQ(find(&pad, QStringLiteral("keypad_quick_1000"))->text(), QStringLiteral("1,000"));
    const int clearH = find(&pad, QStringLiteral("keypad_clear"))->height();
    // The exact key covers two rows and the gap of 6 between them. The tolerance of 1 allows for
    // row heights that aren't whole pixels.
    EXPECT_NEAR(find(&pad, QStringLiteral("keypad_exact"))->height(), 2 * clearH + 6, 1);

    // A short pad keeps 40-high digit keys in a scrolling area.
    pad.resize(480, 200);
    // geometry() returns the keypad's own layout figures here, not the rectangle that QWidget's
    // method gives. At 200 high a row would get about (200 - 54 - 6 - 18) / 4 = 30.5, less than
    // the fixed 40.
    EXPECT_TRUE(pad.geometry().scrolls);
    EXPECT_EQ(find(&pad, QStringLiteral("keypad_5"))->height(), 40);
    // 40 + 6 + 40 = 86: two rows and their gap again, now with fixed cells.
    EXPECT_EQ(find(&pad, QStringLiteral("keypad_exact"))->height(), 86);
}

// An empty receipt number is treated like a missing one. Change of 0 gives no change label, while
// 0.5 does.
TEST_F(PayViewsAlone, SuccessCardShowsOnlyWhatIsKnown) {
    const struct {
        std::optional<QString> receipt;
        double change;
        bool receiptLine;
        bool changeLine;
    } cases[] = {
        {QStringLiteral("R-0001"), 20, true, true},
        {std::nullopt, 0, false, false},
        {QString(), 0.5, false, true},
    };
    for (const auto& c : cases) {
        PaySuccessOverlay card(c.receipt, c.change, {});
        const QStringList shown = texts(&card);
        EXPECT_TRUE(shown.contains(QStringLiteral("ชำระเงินสำเร็จ")));
        EXPECT_EQ(shown.contains(QStringLiteral("เลขที่ใบเสร็จ R-0001")), c.receiptLine);
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("pay_success_change")) != nullptr,
                  c.changeLine);
    }
}

TEST_F(PayViewsAlone, SidebarTenderLinesAndTheirRemoveButtons) {
    PaymentChannel cash = PaymentChannel::builtinById(QStringLiteral("cash")).value();
    PaymentChannel pp = PaymentChannel::builtinById(QStringLiteral("promptpay")).value();
    OrderSidebarModel m;
    CartLine l;
    l.name = QStringLiteral("ข้าวสาร");
    // 40 x 1.5 = 60 is the line total looked for below, and the 70 received exceeds it by the 10
    // of change set in the model.
    l.unitPrice = 40;
    l.qty = 1.5;
    m.cart.lines = {l};
    m.tenderLines = {TenderLine{pp, 50}, TenderLine{cash, 20}};
    // One of the two tender lines is committed. The second is the amount still being entered,
    // which is listed but can't be removed.
    m.committedCount = 1;
    m.hasEntry = true;
    m.sum = 70;
    m.change = 10;
    m.compact = true;
    QList<int> removed;
    m.removeTender = [&](int i) { removed << i; };
    OrderSidebar side(m);
    side.resize(320, 300);
    side.show();
    const QStringList shown = texts(&side);
    EXPECT_TRUE(shown.contains(QStringLiteral("x 1.5")));
    EXPECT_TRUE(shown.contains(QStringLiteral("60")));
    EXPECT_FALSE(shown.contains(QStringLiteral("—")));
    EXPECT_TRUE(shown.contains(QStringLiteral("เงินทอน 10")));
    const QList<QAbstractButton*> removes =
        side.findChildren<QAbstractButton*>(QStringLiteral("pay_tender_remove"));
    ASSERT_EQ(removes.size(), 1);  // the provisional line has none
    EXPECT_EQ(removes[0]->toolTip(), QStringLiteral("เอาออก"));
    removes[0]->click();
    // The callback gets the position in tenderLines, so removing the PromptPay line reports 0.
    EXPECT_EQ(removed, (QList<int>{0}));
}

TEST_F(PayViewsAlone, LinePicturesLoadFromDataUrlsOnly) {
    // A real PNG is made in memory, so the test needs no image file on disk.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Fills png through the buffer, so it has to run before the Base64 text is made from it.
    red.save(&buffer, "PNG");
    const QString dataUrl =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    CartLine line;
    line.name = QStringLiteral("ไข่ไก่");
    line.qty = 1;
    ProductImageLoader& images = productImageLoaderOf(*fx.ctx);
    // The last address has the same prefix as the first but yields no picture, so the prefix alone
    // isn't enough. The file address and the missing one leave the tile without a picture as well.
    const struct {
        std::optional<QString> address;
        bool picture;
    } cases[] = {
        {dataUrl, true},
        {QStringLiteral("file:///etc/passwd"), false},
        {std::nullopt, false},
        {QStringLiteral("data:image/png;base64,bm90IGEgcGljdHVyZQ=="), false},
    };
    for (const auto& c : cases) {
        PayLineTile tile(line, c.address, &images, false);
        // Decoding runs on the pool: let it finish, then deliver the result.
        for (int round = 0; round < 3; ++round) {
            platform::waitForWorkers();
            pump();
        }
        EXPECT_EQ(tile.showsPicture(), c.picture)
            << c.address.value_or(QStringLiteral("none")).left(40).toStdString();
    }
}

}  // namespace
