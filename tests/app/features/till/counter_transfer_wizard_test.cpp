// The money-transfer wizard: the checks of each step, the card read, going
// back and declining, contacts, the fee and the lines, request and closing
// of the finish, and the finish's safeguards.

#include <QLabel>

#include "app/core/ui/pos_button.h"
#include "app/features/customer_display/customer_display_page.h"
#include "app/features/customer_display/panels/customer_entry_panels.h"
#include "counter_transfer_fixture.h"

namespace korvanta::testing {
namespace {

using Step = XferStep;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TransferWizardTest : public TransferTest {};

TEST_F(TransferWizardTest, EachStepRefusesIncompleteInputWithItsNotice) {
    struct Case {
        Step step;
        const char* field;
        const char* text;
        const char* refusal;  // none: moves on to the next step
    };
    // On the card step the other field is still empty, as walkTo() stops on arrival. " ก " is a
    // single character once its spaces are gone. inf and nan can be read as numbers and 1e400 is
    // beyond the range of a double, so the amount check has to refuse more than text that is not a
    // number.
    const Case cases[] = {
        {Step::insertCard, "xfer_nid", "110170020345", "อ่านบัตรหรือกรอกชื่อ/เลขบัตรก่อน"},
        {Step::insertCard, "xfer_name", "ส", "อ่านบัตรหรือกรอกชื่อ/เลขบัตรก่อน"},
        {Step::phone, "xfer_phone", "08123456", "กรอกเบอร์ติดต่ออย่างน้อย 9 หลัก"},
        {Step::phone, "xfer_phone", "081234567", nullptr},
        {Step::accountNo, "xfer_account_no", "123", "กรอกเลขบัญชีให้ครบ"},
        {Step::accountName, "xfer_account_name", " ก ", "กรอกชื่อบัญชีปลายทาง"},
        {Step::amount, "xfer_amount", "", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "abc", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "inf", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "nan", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "1e400", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "0", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "1000000000", "กรอกจำนวนเงินที่โอน"},
        {Step::amount, "xfer_amount", "1,500", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(xferStepName(c.step).toStdString() + " / " + c.text);
        openWizard();
        walkTo(c.step);
        fill(c.field, QString::fromUtf8(c.text));
        // The insert-card step is checked by its next action, the others by
        // their next button.
        if (c.step == Step::insertCard)
            wizard->goNext();
        else
            press(wizard, "xfer_next");
        step();
        // A row without a refusal text expects the wizard to move on, so its step must have a next
        // one for the dereference below.
        if (c.refusal) {
            EXPECT_EQ(wizard->step(), c.step);
            EXPECT_EQ(noticeText(), QString::fromUtf8(c.refusal));
            EXPECT_EQ(noticeMs(), 4000);
        } else {
            EXPECT_EQ(wizard->step(), *nextXferStep(c.step));
        }
        // The wizard is removed after each row, so the next one starts with empty fields.
        nav->pop();
        step();
    }
    // The thousands comma is not part of the amount.
    openWizard();
    walkTo(Step::amount);
    fill("xfer_amount", QStringLiteral("1,500"));
    EXPECT_EQ(wizard->amountVal(), 1500);
}

TEST_F(TransferWizardTest, NumericFieldsTakeOnlyDigitsUpToTheirLength) {
    struct Case {
        Step step;
        const char* field;
        int most;
    };
    const Case cases[] = {{Step::insertCard, "xfer_nid", 13},
                          {Step::phone, "xfer_phone", 10},
                          {Step::accountNo, "xfer_account_no", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        openWizard();
        walkTo(c.step);
        QLineEdit* edit = field(c.field);
        edit->clear();
        edit->setFocus();
        // The letters and the dash are dropped, which leaves 123 and twenty fours, 23 digits in
        // all. The id field then keeps 123 and ten fours, the phone field 123 and seven.
        typeKeys(edit, QStringLiteral("12ab-3") + QString(20, u'4'));
        EXPECT_EQ(edit->text(), (QStringLiteral("123") + QString(20, u'4')).left(c.most));
        nav->pop();
        step();
    }
}

TEST_F(TransferWizardTest, AcceptOnTheCardStepUsesTypedDataOrReadsTheCard) {
    answerCardRead([] {
        // The id comes with dashes and the last name with a trailing space. The fields must end up
        // with the bare 13 digits and with both names joined by one space.
        return platform::ChannelValue(platform::ChannelMap{
            {QStringLiteral("ok"), true},
            {QStringLiteral("nationalId"), QStringLiteral("1-1017-00203-45-1")},
            {QStringLiteral("firstNameTh"), QStringLiteral("สมชาย")},
            {QStringLiteral("lastNameTh"), QStringLiteral("ใจดี ")}});
    });
    // Complete typed data: no read.
    openWizard();
    wizard->onAccept();
    ASSERT_EQ(wizard->step(), Step::insertCard);
    EXPECT_EQ(child<PosButton>(wizard, "xfer_accept")->text(), QStringLiteral("ยอมรับ · อ่านบัตร"));
    fill("xfer_name", QString::fromUtf8(kName));
    fill("xfer_nid", QString::fromLatin1(kNid));
    // The label follows the fields: with a full name and id the button offers the typed data,
    // otherwise it offers to read the card. The press below then does what the label says.
    EXPECT_EQ(child<PosButton>(wizard, "xfer_accept")->text(), QStringLiteral("ถัดไป · ใช้ข้อมูลนี้"));
    press(wizard, "xfer_accept");
    step();
    EXPECT_EQ(wizard->step(), Step::phone);
    EXPECT_EQ(cardReads, 0);

    // Twelve digits: accept reads the card, which fills both fields and
    // moves on.
    wizard->goBackStep();
    step();
    ASSERT_EQ(wizard->step(), Step::insertCard);
    // One digit short and with no name, the typed data no longer counts as complete, so the same
    // button now reads the card.
    fill("xfer_nid", QStringLiteral("110170020345"));
    fill("xfer_name", QString());
    press(wizard, "xfer_accept");
    // The read takes several turns. The bound lets a read that never comes through fail the checks
    // below and not hang the test.
    for (int i = 0; i < 20 && wizard->step() != Step::phone; ++i) step();
    EXPECT_EQ(cardReads, 1);
    EXPECT_EQ(wizard->step(), Step::phone);
    EXPECT_FALSE(wizard->reading());
    EXPECT_EQ(field("xfer_nid")->text(), QString::fromLatin1(kNid));
    EXPECT_EQ(field("xfer_name")->text(), QString::fromUtf8(kName));
}

TEST_F(TransferWizardTest, AFailedCardReadShowsTheReadersMessageAndKeepsTheStep) {
    answerCardRead([] {
        return platform::ChannelValue(platform::ChannelMap{
            {QStringLiteral("ok"), false}, {QStringLiteral("message"), QStringLiteral("บัตรเสีย")}});
    });
    openWizard();
    walkTo(Step::insertCard);
    fill("xfer_name", QStringLiteral("สมชาย"));
    // The hold is set before the press, so the read stays open while the busy label, the disabled
    // button and the notice are checked.
    holdCardRead();
    press(wizard, "xfer_read_card");
    for (int i = 0; i < 5; ++i) step();
    ASSERT_TRUE(wizard->reading());
    EXPECT_EQ(child<PosButton>(wizard, "xfer_accept")->text(), QStringLiteral("กำลังอ่านบัตร…"));
    EXPECT_FALSE(child<PosButton>(wizard, "xfer_accept")->isEnabled());
    EXPECT_EQ(noticeText(), QStringLiteral("กำลังอ่านบัตร… ถ้ามีหน้าต่าง USB ให้กดอนุญาต"));
    EXPECT_EQ(noticeMs(), 2000);
    // A second read does not start while one runs.
    press(wizard, "xfer_read_card");
    // Called directly as well as through the button, so the refusal of a second read must also lie
    // in readCard() and not only in a disabled button.
    wizard->readCard();
    releaseCardRead();
    for (int i = 0; i < 20 && wizard->reading(); ++i) step();
    EXPECT_EQ(cardReads, 1);
    EXPECT_FALSE(wizard->reading());
    EXPECT_EQ(noticeText(), QStringLiteral("บัตรเสีย"));
    EXPECT_EQ(noticeMs(), 6000);
    EXPECT_EQ(wizard->step(), Step::insertCard);
    // A failed read must not clear what was typed before it.
    EXPECT_EQ(field("xfer_name")->text(), QStringLiteral("สมชาย"));
    EXPECT_TRUE(child<PosButton>(wizard, "xfer_accept")->isEnabled());
}

TEST_F(TransferWizardTest, BackKeepsTheFieldsAndBackOrDeclineOnTheFirstStepCancels) {
    openWizard();
    ASSERT_TRUE(backHandler);
    walkTo(Step::phone);
    backHandler();
    step();
    EXPECT_EQ(wizard->step(), Step::insertCard);
    EXPECT_EQ(field("xfer_name")->text(), QString::fromUtf8(kName));
    EXPECT_EQ(field("xfer_nid")->text(), QString::fromLatin1(kNid));
    // Each call goes back one step, from the phone to the card and from there to the privacy
    // notice. Only the call made on the first step reaches the cancel hook.
    backHandler();
    step();
    EXPECT_EQ(wizard->step(), Step::privacy);
    EXPECT_EQ(cancels, 0);
    backHandler();
    step();
    EXPECT_EQ(cancels, 1);

    // Decline on a later consent step cancels with nothing in the cart.
    openWizard();
    walkTo(Step::review);
    press(wizard, "xfer_decline");
    step();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(noticeText(), QStringLiteral("ไม่ยอมรับ — ยกเลิกการโอนเงิน"));
    EXPECT_EQ(noticeMs(), 3000);
    EXPECT_TRUE(lines().isEmpty());

    // Disposal withdraws the back handler.
    nav->pop();
    step();
    // An empty handler shows that the wizard took it back when it was destroyed. Left in place, it
    // would point into a page that is gone.
    EXPECT_FALSE(backHandler);
}

TEST_F(TransferWizardTest, FinishPutsTheTransferAndFeeIntoTheCartAndRecordsTheRequest) {
    cells().set(shopServicesOverlayOpenProvider, true);
    openWizard();
    walkTo(Step::bank);
    press(wizard, "xfer_bank_1");
    EXPECT_EQ(wizard->bank(), QStringLiteral("ธนาคารกสิกรไทย"));
    EXPECT_TRUE(child<QWidget>(wizard, "xfer_bank_1")->property("chosen").toBool());
    EXPECT_FALSE(child<QWidget>(wizard, "xfer_bank_0")->property("chosen").toBool());
    walkTo(Step::confirmAgain);
    EXPECT_EQ(child<PosButton>(wizard, "xfer_accept")->text(), QStringLiteral("ยืนยันส่งเข้าระบบ"));
    // The clock is read just before the press and moves only with the test's frames, so the ids
    // made from it during the finish can be compared exactly.
    const qint64 micros = engine.time.nowUtc().micros();
    std::optional<CustomerDisplaySnapshot> atClose;
    // The last snapshot is copied inside the close hook. One pushed only after the close would not
    // be in this copy, which is how the order of the two is checked.
    onClose = [&] { atClose = shown(); };
    press(wizard, "xfer_accept");

    // There is no step() before this, so the lines must be in the cart by the time the press
    // returns.
    ASSERT_EQ(lines().size(), 2);
    const CartLine transfer = lines()[0];
    const CartLine fee = lines()[1];
    EXPECT_EQ(transfer.name, QStringLiteral("โอนเงิน ธนาคารกสิกรไทย 1234567890"));
    EXPECT_EQ(transfer.productId, QStringLiteral("svc_transfer_%1").arg(micros));
    EXPECT_EQ(fee.productId, QStringLiteral("svc_fee_transfer_%1").arg(micros));
    EXPECT_EQ(transfer.unitPrice, 1500);
    EXPECT_TRUE(transfer.vatExempt);
    EXPECT_EQ(transfer.unit, QStringLiteral("รายการ"));
    EXPECT_EQ(fee.name, QStringLiteral("ค่าบริการโอนเงิน"));
    // The line in the cart and the fee in the request record both have to equal the wizard's own
    // charge, so the customer pays what the record says.
    EXPECT_EQ(fee.unitPrice, wizard->charge().total);
    // Two lines with the same id could not be told apart in the cart.
    EXPECT_NE(transfer.lineId, fee.lineId);

    ASSERT_EQ(requests().size(), 1);
    const ServiceRequestRecord r = requests()[0];
    EXPECT_TRUE(r.id.startsWith(QStringLiteral("sr_")));
    // The prefix sr_ and ten more characters.
    EXPECT_EQ(r.id.size(), 13);
    EXPECT_EQ(r.kind, ShopServiceKind::transfer);
    EXPECT_EQ(r.storeId, QStringLiteral("0812345678"));
    EXPECT_EQ(r.nationalId, QString::fromLatin1(kNid));
    EXPECT_EQ(r.phone, QStringLiteral("0812345678"));
    EXPECT_EQ(r.bankName, QStringLiteral("ธนาคารกสิกรไทย"));
    EXPECT_EQ(r.accountName, QStringLiteral("สมหญิง ใจดี"));
    EXPECT_EQ(r.amount, 1500);
    EXPECT_EQ(r.fee, fee.unitPrice);
    EXPECT_EQ(r.note, QStringLiteral("รอชำระจากลูกค้า · ร้านโอนหลังรับเงิน"));

    // The finishing snapshot goes out before the close.
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(atClose);
    const CustomerDisplaySnapshot& last = *atClose;
    EXPECT_EQ(last.mode, CustomerDisplayMode::service);
    EXPECT_EQ(last.message, QStringLiteral("รอบชำระเงิน\nรวม %1\nร้านจะโอนให้หลังรับเงิน")
                                .arg(TransferWizardPage::money(wizard->total())));
    EXPECT_EQ(last.memberName, QString::fromUtf8(kName));
    EXPECT_EQ(last.totalHint, wizard->total());

    step();
    EXPECT_EQ(noticeText(), QStringLiteral("รอชำระ %1 แล้วร้านโอนให้ลูกค้า")
                                .arg(TransferWizardPage::money(wizard->total())));
    EXPECT_EQ(noticeMs(), 5000);
}

TEST_F(TransferWizardTest, TheFeeFollowsTheTiersAndTheServiceVat) {
    struct Case {
        const char* what;
        QList<ServiceFeeTier> tiers;
        bool vatOn;
        bool includesVat;
        const char* amount;
        double feeLine;
        double vat;
        double beforeVat;
        bool feeVatExempt;
    };
    // The first number of a tier is the highest amount it covers, the second is its fee. 1000
    // still falls in the first tier at 15, and an amount above the last limit, such as 90000,
    // takes the last fee of 20.
    const QList<ServiceFeeTier> tiers = {{1000, 15}, {5000, 20}};
    // With VAT included, a fee of 20 holds 20 × 7 / 107 = 1.31, and 18.69 is left before tax. With
    // VAT on top, 20 × 0.07 = 1.40 is added and the line becomes 21.40. Where no VAT applies, the
    // line is marked exempt.
    const Case cases[] = {
        {"first tier", tiers, false, false, "1000", 15, 0, 15, true},
        {"above the last tier", tiers, false, false, "90000", 20, 0, 20, true},
        {"no tiers", {}, false, false, "1500", 0, 0, 0, true},
        {"vat included", tiers, true, true, "1500", 20, 1.31, 18.69, false},
        {"vat on top", tiers, true, false, "1500", 21.40, 1.40, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one till, so the lines of the row before must go or the count of two
        // below would fail.
        till().clearCart(false, false);
        // Done before openWizard(), because the wizard takes its fees when it is opened.
        editSettings([&c](ShopSettings& s) {
            s.vatRate = 0.07;
            s.serviceFees.transferTiers = c.tiers;
            s.serviceFees.transferVatEnabled = c.vatOn;
            s.serviceFees.feesIncludeVat = c.includesVat;
        });
        openWizard();
        walkTo(Step::amount);
        fill("xfer_amount", QString::fromUtf8(c.amount));
        EXPECT_NEAR(wizard->charge().vat, c.vat, 1e-9);
        EXPECT_NEAR(wizard->charge().beforeVat, c.beforeVat, 1e-9);
        // The amount typed above survives this walk, as walkTo() only fills empty fields.
        walkTo(Step::confirmAgain);
        wizard->onAccept();
        ASSERT_EQ(lines().size(), 2);
        EXPECT_NEAR(lines()[1].unitPrice, c.feeLine, 1e-9);
        // A line without a VAT amount becomes -1 here and fails. With 0 as the default it would
        // pass unnoticed in the rows where no VAT is due.
        EXPECT_NEAR(lines()[1].serviceVatAmount.value_or(-1), c.vat, 1e-9);
        EXPECT_EQ(lines()[1].vatExempt, c.feeVatExempt);
        nav->pop();
        step();
    }
}

TEST_F(TransferWizardTest, WithoutTheSellRightNothingIsHandedOverAndTheWizardStays) {
    // The empty set reaches the staff permissions through the override in the fixture, which
    // watches the counter rights.
    setRights({});
    openWizard();
    walkTo(Step::confirmAgain);
    press(wizard, "xfer_accept");
    step();
    EXPECT_EQ(noticeText(), QStringLiteral("ไม่มีสิทธิ์ขายสินค้า"));
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(wizard->step(), Step::confirmAgain);
    EXPECT_FALSE(wizard->finishing());
    // The refusal has to come before the finishing snapshot, or the customer would be told to pay
    // for a transfer that is not in the cart.
    EXPECT_NE(shown().mode, CustomerDisplayMode::service);
}

TEST_F(TransferWizardTest, ConfirmingAgainAfterAFailedFinishAddsTheLinesOnce) {
    openWizard();
    walkTo(Step::confirmAgain);
    // Set only now, so that the failure falls in the finish, where the request is recorded.
    gFailRequests = true;
    wizard->onAccept();
    step();
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("ยืนยันรายการไม่สำเร็จ: ")));
    // The lines were already added when recording the request failed. They stay in the cart, so
    // the second try has to find them there.
    EXPECT_EQ(lines().size(), 2);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(wizard->step(), Step::confirmAgain);

    wizard->onAccept();
    step();
    // Still two lines and not four: the second confirmation only adds what the first one did not
    // get to, the request record and the close.
    EXPECT_EQ(lines().size(), 2);
    EXPECT_EQ(requests().size(), 1);
    EXPECT_EQ(closes, 1);
}

TEST_F(TransferWizardTest, AcceptWhileFinishingAddsNothing) {
    openWizard();
    walkTo(Step::confirmAgain);
    // Left in the store without a tick, so that a reply is waiting while the finish runs.
    customer().submitConsent(true);
    bool finishingSeen = false;
    // The close hook runs inside onAccept(), so these calls enter the wizard again in the middle
    // of its finish. Without a guard the second accept would add the lines and the request twice.
    onClose = [&] {
        finishingSeen = wizard->finishing();
        wizard->onAccept();
        // No reply is taken while finishing either.
        wizard->pollCdReplies();
    };
    wizard->onAccept();
    EXPECT_TRUE(finishingSeen);
    EXPECT_EQ(lines().size(), 2);
    EXPECT_EQ(requests().size(), 1);
    EXPECT_EQ(closes, 1);
    // The stored reply is still there, which shows that the poll made during the finish did not
    // take it.
    EXPECT_TRUE(customer().storedReply());
}

// The customer answers each of two consents in a row on the display page.
TEST_F(TransferWizardTest, TwoConsentsInARowAreEachAnsweredOnTheDisplay) {
    // The page runs on the display engine's own context, apart from the till's, so the two sides
    // reach each other only through what follow() carries over.
    CustomerDisplayPage page(*customer().engine.ctx);
    page.resize(1280, 800);
    page.show();
    auto untilBoth = [&](const std::function<bool()>& done) {
        // Each round moves the till, then the display, then Qt's own events. The limit of 600
        // rounds makes a condition that is never met fail and not hang.
        for (int i = 0; i < 600 && !done(); ++i) {
            step();
            customer().follow();
            QApplication::processEvents();
        }
        return done();
    };
    auto consent = [&]() -> ConsentPanel* {
        // Looked up anew on each call, as the display may replace its panel between two rounds.
        // There may also be no status body at all.
        return page.statusBody() ? page.statusBody()->findChild<ConsentPanel*>() : nullptr;
    };
    // Waits for the consent titled so, unanswered, and accepts it there.
    auto acceptOnPage = [&](const QString& title) {
        ASSERT_TRUE(untilBoth([&] {
            // The panel of the consent before can still be up after the till has moved on. Asking
            // for both the title and an unanswered state keeps the click from landing on it.
            return consent() && consent()->titleText() == title && !consent()->isAnswered();
        })) << title.toStdString();
        ASSERT_TRUE(click(page.statusBody(), "consent-accept"));
    };

    openWizard();
    acceptOnPage(QStringLiteral("แจ้งความเป็นส่วนตัว"));
    ASSERT_TRUE(untilBoth([&] { return wizard->step() == Step::insertCard; }));
    // With both fields complete, the accept on the display uses the typed data, so no card reader
    // has to be set up for this test.
    fill("xfer_name", QString::fromUtf8(kName));
    fill("xfer_nid", QString::fromLatin1(kNid));
    acceptOnPage(QStringLiteral("อ่านบัตรประชาชน"));
    ASSERT_TRUE(untilBoth([&] { return wizard->step() == Step::phone; }));

    // The steps in between are taken on the till's side; only the consents are answered on the
    // display.
    walkTo(Step::review);
    acceptOnPage(QStringLiteral("ตรวจสอบข้อมูล แล้วกดยอมรับ"));
    ASSERT_TRUE(untilBoth([&] { return wizard->step() == Step::confirmAgain; }));
    acceptOnPage(QStringLiteral("ยืนยันอีกครั้งเพื่อส่งเข้าระบบ"));
    ASSERT_TRUE(untilBoth([&] { return closes == 1; }));
    EXPECT_EQ(lines().size(), 2);
}

// A card read that fails after the customer accepted on the display asks
// there again, each time, until a read goes through.
TEST_F(TransferWizardTest, AFailedCardReadOffersTheStepAgainOnTheDisplay) {
    int answered = 0;
    answerCardRead([&answered] {
        // The first two reads fail and the third succeeds.
        if (++answered < 3)
            return platform::ChannelValue(
                platform::ChannelMap{{QStringLiteral("ok"), false},
                                     {QStringLiteral("message"), QStringLiteral("บัตรเสีย")}});
        return platform::ChannelValue(
            platform::ChannelMap{{QStringLiteral("ok"), true},
                                 {QStringLiteral("nationalId"), QString::fromLatin1(kNid)},
                                 {QStringLiteral("firstNameTh"), QStringLiteral("สมชาย")},
                                 {QStringLiteral("lastNameTh"), QStringLiteral("ใจดี")}});
    });
    CustomerDisplayPage page(*customer().engine.ctx);
    page.resize(1280, 800);
    page.show();
    auto untilBoth = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            step();
            customer().follow();
            QApplication::processEvents();
        }
        return done();
    };
    auto consent = [&]() -> ConsentPanel* {
        return page.statusBody() ? page.statusBody()->findChild<ConsentPanel*>() : nullptr;
    };
    auto acceptWhenAsked = [&](const QString& line) {
        ASSERT_TRUE(untilBoth([&] {
            // The title is not used here, because the heading stays the same over all tries. The
            // body tells them apart by naming the number of the failed read.
            return consent() && !consent()->isAnswered() &&
                   consent()->bodyText().value_or(QString()).contains(line);
        })) << line.toStdString();
        ASSERT_TRUE(click(page.statusBody(), "consent-accept"));
    };

    openWizard();
    // The name and id stay empty, so each accept on this step leads to a card read.
    walkTo(Step::insertCard);
    acceptWhenAsked(QStringLiteral("เสียบบัตรประชาชน"));
    // The count goes up when a read starts, so the wizard must also have stopped reading before
    // its result can be checked.
    ASSERT_TRUE(untilBoth([&] { return cardReads == 1 && !wizard->reading(); }));
    EXPECT_EQ(wizard->step(), Step::insertCard);
    acceptWhenAsked(QStringLiteral("อ่านบัตรไม่สำเร็จ (ครั้งที่ 1)"));
    ASSERT_TRUE(untilBoth([&] { return cardReads == 2 && !wizard->reading(); }));
    acceptWhenAsked(QStringLiteral("อ่านบัตรไม่สำเร็จ (ครั้งที่ 2)"));
    ASSERT_TRUE(untilBoth([&] { return wizard->step() == Step::phone; }));
    EXPECT_EQ(cardReads, 3);
    EXPECT_EQ(field("xfer_name")->text(), QStringLiteral("สมชาย ใจดี"));
}

TEST_F(TransferWizardTest, WithoutASessionTheFinishFailsAndNothingIsAdded) {
    // The session is taken away after the fixture has set one. The finish must notice this before
    // it touches the cart, as the empty lines below show.
    cells().set(sessionProvider, SessionPtr());
    openWizard();
    walkTo(Step::confirmAgain);
    wizard->onAccept();
    step();
    EXPECT_EQ(noticeText(),
              QStringLiteral("ยืนยันรายการไม่สำเร็จ: ไม่พบการเข้าสู่ระบบร้าน กรุณาเข้าสู่ระบบใหม่"));
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(closes, 0);
}

TEST_F(TransferWizardTest, AContactFillsTheFieldsAndJumpsAsFarAsItsDataGoes) {
    ServiceContact full;
    full.kind = ShopServiceKind::transfer;
    full.customerName = QString::fromUtf8(kName);
    full.nationalId = QString::fromLatin1(kNid);
    full.phone = QStringLiteral("0899999999");
    full.accountNo = QStringLiteral("5551234567");
    full.accountName = QStringLiteral("สมหญิง ใจดี");
    // Each variant is a copy of the full contact with one field changed, so a different landing
    // step can only come from that field.
    ServiceContact noPhone = full;
    noPhone.phone.clear();
    ServiceContact shortId = full;
    shortId.nationalId = QStringLiteral("110170020345");
    ServiceContact otherBank = full;
    otherBank.bankName = QStringLiteral("ธนาคารเอ็กซ์");
    struct Case {
        const char* what;
        ServiceContact contact;
        Step lands;
    };
    // The wizard lands on the first step whose data is incomplete: a 12-digit id stops it at the
    // card, a missing phone at the phone. Even a full contact goes no further than the bank, so
    // the cashier still passes that step.
    const Case cases[] = {{"full", full, Step::bank},
                          {"no phone", noPhone, Step::phone},
                          {"12-digit id", shortId, Step::insertCard},
                          {"unlisted bank", otherBank, Step::bank}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        till().clearCart(false, false);
        picker().answer = c.contact;
        openWizard();
        walkTo(Step::insertCard);
        // Typed ahead of its step, so that picking a contact finds a value to replace or to keep.
        fill("xfer_phone", QStringLiteral("0811111111"));
        press(wizard, "xfer_pick_contact");
        step();
        EXPECT_EQ(picker().kinds.last(), ShopServiceKind::transfer);
        EXPECT_EQ(wizard->step(), c.lands);
        EXPECT_EQ(noticeText(),
                  QStringLiteral("เลือก ") + c.contact.title() + QStringLiteral(" แล้ว"));
        // An empty contact field keeps what was typed.
        EXPECT_EQ(field("xfer_phone")->text(),
                  c.contact.phone.isEmpty() ? QStringLiteral("0811111111") : c.contact.phone);
        EXPECT_EQ(field("xfer_account_no")->text(), c.contact.accountNo);
        nav->pop();
        step();
    }
    // The unlisted bank is taken as it is: no row marked, on the line.
    picker().answer = otherBank;
    openWizard();
    walkTo(Step::insertCard);
    press(wizard, "xfer_pick_contact");
    step();
    ASSERT_EQ(wizard->step(), Step::bank);
    EXPECT_EQ(wizard->bank(), QStringLiteral("ธนาคารเอ็กซ์"));
    // The rows are built from the list of banks, and a name from outside it matches none of them,
    // so no row may look chosen.
    for (int i = 0; i < TransferWizardPage::banks().size(); ++i)
        EXPECT_FALSE(child<QWidget>(wizard, QStringLiteral("xfer_bank_%1").arg(i))
                         ->property("chosen")
                         .toBool());
    walkTo(Step::confirmAgain);
    wizard->onAccept();
    ASSERT_EQ(lines().size(), 2);
    // The account number comes from the contact; walkTo() leaves it alone because the field is
    // already filled.
    EXPECT_EQ(lines()[0].name, QStringLiteral("โอนเงิน ธนาคารเอ็กซ์ 5551234567"));
}

TEST_F(TransferWizardTest, NationalIdsAreMaskedFromFiveDigitsOn) {
    // Dashes are dropped before the mask is made. The first digit and the last two are kept, and
    // the middle has the same length whatever the input: 12345 becomes 1-xxxx-xxxxx-45. Four
    // digits or fewer come back as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"1101700203451", "1-xxxx-xxxxx-51"},
        {"1-1017-00203-45-1", "1-xxxx-xxxxx-51"},
        {"12345", "1-xxxx-xxxxx-45"},
        {"1234", "1234"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TransferWizardPage::maskNid(QString::fromLatin1(in)), QString::fromLatin1(out))
            << in;
}

TEST_F(TransferWizardTest, StepPictures) {
    openWizard();
    CounterTest::writePicture(wizard, QStringLiteral("transfer_privacy.png"));
    const std::pair<Step, const char*> shots[] = {
        {Step::insertCard, "transfer_insert_card.png"},
        {Step::bank, "transfer_bank.png"},
        {Step::amount, "transfer_amount.png"},
        {Step::review, "transfer_review.png"},
        {Step::confirmAgain, "transfer_confirm_again.png"}};
    for (const auto& [s, file] : shots) {
        walkTo(s);
        // Filled after arriving, so the picture shows the step with its data and not with empty
        // fields.
        if (s == Step::insertCard) {
            fill("xfer_name", QString::fromUtf8(kName));
            fill("xfer_nid", QString::fromLatin1(kNid));
        }
        CounterTest::writePicture(wizard, QString::fromLatin1(file));
    }
    // A short space leaves the hint out.
    window->resize(900, 300);
    // Lets the new size reach the layout before the hint's visibility is read.
    QApplication::processEvents();
    EXPECT_FALSE(child<QLabel>(wizard, "xfer_hint")->isVisible());
}

}  // namespace
}  // namespace korvanta::testing

namespace korvanta::testing {
namespace {

TEST_F(TransferWizardTest, TheServicesScreenShowsTheWizardAndLendsItTheBackAction) {
    // Registered before the screen is built, so that choosing the transfer kind gives the real
    // wizard as the body.
    registerTransferWizardPage(*engine.ctx);
    auto* screen = new ShopServicesPage(*engine.ctx, ShopServiceKind::transfer);
    screen->setTapSound([] {});
    nav->pushPage(screen);
    step();
    auto* shown = qobject_cast<TransferWizardPage*>(screen->currentBody());
    ASSERT_NE(shown, nullptr);
    shown->setTapSound([]() -> QCoro::Task<void> { co_return; });
    // The wizard registered its back handler with the screen while it was being opened, without
    // the test doing anything for it.
    EXPECT_TRUE(screen->hasDelegatedBack());
    shown->onAccept();
    ASSERT_EQ(shown->step(), XferStep::insertCard);
    // The screen hands the action to the wizard, which goes back one step. The chosen kind must
    // stay, as the wizard is still open.
    screen->handleServicesBack();
    step();
    EXPECT_EQ(shown->step(), XferStep::privacy);
    EXPECT_EQ(screen->chosenKind(), ShopServiceKind::transfer);
    // Back on the first step cancels: the choice of service again.
    screen->handleServicesBack();
    step();
    EXPECT_FALSE(screen->chosenKind().has_value());
    EXPECT_FALSE(screen->hasDelegatedBack());

    // The screen goes with the wizard showing (the wizard withdraws its
    // handler from a screen still whole).
    screen->selectKind(ShopServiceKind::transfer);
    step();
    ASSERT_NE(qobject_cast<TransferWizardPage*>(screen->currentBody()), nullptr);
    // Passing here means that the test reaches its end: the wizard goes down together with the
    // screen and still calls the back hook on its way.
    delete screen;
}

}  // namespace
}  // namespace korvanta::testing
