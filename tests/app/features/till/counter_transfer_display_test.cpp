// The transfer wizard and the customer display: the snapshot of each step,
// the entry payload, the replies the wizard takes from the display and the
// ones it must drop.

#include "app/features/till/counter/transfer_display.h"
#include "counter_transfer_fixture.h"
#include "platform/json/json.h"

namespace korvanta::testing {
namespace {

using Step = XferStep;

// Plays the customer's side of the wizard. answer() and the submit calls leave a reply with the
// display engine, tick() lets the wizard's poll find it, and shown() gives the snapshot the wizard
// pushed in return.
class TransferDisplayTest : public TransferTest {
public:
    // One tick of the reply poll, and the store reads it starts.
    void tick() {
        step(TransferWizardPage::kPollMs);
        // The poll's store reads finish over several turns. These frames have no length, so the
        // reads can go on without the clock reaching the next poll.
        for (int i = 0; i < 4; ++i) step(0);
    }
    platform::Json payloadShown() {
        EXPECT_TRUE(shown().promptPayPayload.has_value());
        // A missing payload is recorded as a failure by the check above, and the empty object
        // keeps the parser from failing on top of it.
        return platform::jsonParse(shown().promptPayPayload.value_or(QStringLiteral("{}")));
    }
    QString shownRequestId() {
        return QString::fromStdString(payloadShown()["requestId"].get<std::string>());
    }
    // The request id is passed in and not read from the wizard, so a test can also answer a
    // question that is no longer current.
    void answer(Step s, const QString& value, const QString& requestId) {
        customer().submitTransfer(xferStepName(s), requestId, value);
    }
};

TEST_F(TransferDisplayTest, EachStepShowsItsModeAndAsksForItsEntry) {
    struct Case {
        Step step;
        CustomerDisplayMode mode;
        const char* field;  // of the payload; none without one
    };
    // The rows must keep the wizard's own order, because walkTo() only moves forward and would not
    // find an earlier step again.
    const Case cases[] = {
        {Step::privacy, CustomerDisplayMode::serviceConsent, nullptr},
        {Step::insertCard, CustomerDisplayMode::serviceConsent, nullptr},
        {Step::phone, CustomerDisplayMode::memberPhone, nullptr},
        {Step::bank, CustomerDisplayMode::serviceTransfer, "bank"},
        {Step::accountNo, CustomerDisplayMode::serviceTransfer, "accountNo"},
        {Step::accountName, CustomerDisplayMode::serviceTransfer, "accountName"},
        {Step::amount, CustomerDisplayMode::serviceTransfer, "amount"},
        {Step::review, CustomerDisplayMode::serviceConsent, nullptr},
        {Step::confirmAgain, CustomerDisplayMode::serviceConsent, nullptr},
    };
    openWizard();
    for (const Case& c : cases) {
        SCOPED_TRACE(xferStepName(c.step).toStdString());
        // walkTo() stops on arrival, before it fills that step's fields. On the insert-card step
        // the name is therefore still empty, which is why neither name check below covers it.
        walkTo(c.step);
        EXPECT_EQ(shown().mode, c.mode);
        EXPECT_EQ(shown().shopName, QStringLiteral("ร้านทดสอบ"));
        EXPECT_EQ(shown().promptPayPayload.has_value(), c.field != nullptr);
        if (c.field) {
            EXPECT_EQ(payloadShown()["field"], c.field);
            // The id on the display must be the wizard's current one, because a reply is matched
            // against it when it comes back.
            EXPECT_EQ(shownRequestId(), wizard->requestId());
        }
        // No name on the privacy notice; the typed name from then on.
        if (c.step == Step::privacy)
            EXPECT_FALSE(shown().memberName.has_value());
        else if (c.step > Step::insertCard)
            EXPECT_EQ(shown().memberName, QString::fromUtf8(kName));
    }
    // The confirmation repeats the review with its own first line.
    const QStringList lines = shown().message->split(u'\n');
    // Five lines: the heading, the sender with the bank, the account, the phone and the total.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("ยืนยันอีกครั้งเพื่อส่งเข้าระบบ"));
}

TEST_F(TransferDisplayTest, PayloadHasItsKeysInOrderWithKeyboardsAndBanks) {
    openWizard();
    const platform::Json p = platform::jsonParse(
        wizard->transferPayload(QStringLiteral("bank"), QStringLiteral("ธนาคารกรุงไทย")));
    QStringList keys;
    for (const auto& [k, v] : p.items()) keys.append(QString::fromStdString(k));
    // The order is part of the check. A JSON type that sorted its keys would put bank first and
    // requestId last.
    EXPECT_EQ(keys, (QStringList{"requestId", "field", "value", "bank", "cardName", "nameKeyboard",
                                 "banks"}));
    EXPECT_EQ(p["requestId"], wizard->requestId().toStdString());
    EXPECT_EQ(p["field"], "bank");
    EXPECT_EQ(p["value"], "ธนาคารกรุงไทย");
    QStringList layouts;
    for (const auto& [k, v] : p["nameKeyboard"].items()) {
        layouts.append(QString::fromStdString(k));
        EXPECT_EQ(v.size(), 3u) << k;
    }
    // The layouts keep their order too; sorted by name, 123 would come first.
    EXPECT_EQ(layouts, (QStringList{"TH", "TH2", "EN", "EN2", "123"}));
    EXPECT_EQ(p["nameKeyboard"]["TH"][0], "ๆไำพะัีรนยบล");
    EXPECT_EQ(p["nameKeyboard"]["TH2"][2], "ฆฅฃจขคุู็๊๋์ํ");
    EXPECT_EQ(p["nameKeyboard"]["123"][0], "1234567890");
    EXPECT_EQ(p["nameKeyboard"]["123"][2], "๐๑๒๓๔๕๖๗๘๙");
    ASSERT_EQ(p["banks"].size(), 13u);
    EXPECT_EQ(p["banks"][1], "ธนาคารกสิกรไทย");
    EXPECT_EQ(p["banks"][12], "อื่น ๆ");
}

TEST_F(TransferDisplayTest, TypingANameOnTheCardStepShowsItWithTheMaskedId) {
    openWizard();
    walkTo(Step::insertCard);
    EXPECT_EQ(shown().message,
              QStringLiteral("อ่านบัตรประชาชน\nเสียบบัตรประชาชน แล้วกดยอมรับเพื่ออ่านข้อมูล"));
    // The id is complete before the name is typed, so each snapshot below carries its mask:
    // 1101700203451 keeps the first digit and the last two, giving 1-xxxx-xxxxx-51.
    fill("xfer_nid", QString::fromLatin1(kNid));
    QLineEdit* name = field("xfer_name");
    QString typed;
    for (const QChar c : QStringLiteral("สมชาย")) {
        typed.append(c);
        // Counted before each key, so that every single character must cause a push of its own and
        // not just the finished name.
        const qsizetype before = bridge().pushes.size();
        typeKeys(name, QString(c));
        EXPECT_GT(bridge().pushes.size(), before);
        EXPECT_EQ(shown().message, QStringLiteral("อ่านบัตรประชาชน\nอ่านบัตรแล้ว\n") + typed +
                                       QStringLiteral("\nเลขบัตร 1-xxxx-xxxxx-51"));
        EXPECT_EQ(shown().memberName, typed);
    }
}

TEST_F(TransferDisplayTest, ABankAnswerFromTheListIsChosenAndOneOutsideIsDropped) {
    openWizard();
    walkTo(Step::bank);
    answer(Step::bank, QStringLiteral("ธนาคารเอ็กซ์"), wizard->requestId());
    tick();
    EXPECT_EQ(wizard->step(), Step::bank);
    EXPECT_EQ(wizard->bank(), QStringLiteral("ธนาคารกรุงไทย"));
    // A refused reply is also removed from the store; if it stayed, each later poll would meet it
    // again.
    EXPECT_FALSE(customer().storedReply());

    answer(Step::bank, QStringLiteral("ธนาคารกสิกรไทย"), wizard->requestId());
    tick();
    EXPECT_EQ(wizard->bank(), QStringLiteral("ธนาคารกสิกรไทย"));
    EXPECT_EQ(wizard->step(), Step::accountNo);
    EXPECT_FALSE(wizard->replyInFlight());
}

TEST_F(TransferDisplayTest, AnAnswerToAQuestionTheStaffChangedMeanwhileIsDropped) {
    openWizard();
    walkTo(Step::accountNo);
    fill("xfer_account_no", QStringLiteral("123456"));
    // Kept from before the staff types on. The id changes with the entry, so an answer that
    // carries this one can be told from an answer to the question now shown.
    const QString asked = wizard->requestId();
    answer(Step::accountNo, QStringLiteral("999999999"), asked);
    // The store is held before the tick, so the poll picks up the reply but cannot finish with it.
    // That leaves a gap in which the staff can change the field.
    holdStore(engine);
    tick();
    ASSERT_TRUE(wizard->replyInFlight());
    // The staff types one more digit while the display answers.
    typeKeys(field("xfer_account_no"), QStringLiteral("7"));
    EXPECT_NE(wizard->requestId(), asked);
    EXPECT_EQ(shownRequestId(), wizard->requestId());
    EXPECT_EQ(payloadShown()["value"], "1234567");
    // The held reply now runs to its end. Its id is the old one, so the field must keep 1234567
    // and not turn into 999999999.
    engine.prefs->faults().releaseWrites();
    step();
    EXPECT_EQ(field("xfer_account_no")->text(), QStringLiteral("1234567"));
    EXPECT_EQ(wizard->step(), Step::accountNo);
    EXPECT_FALSE(wizard->replyInFlight());

    // An answer to the current question fills the field and moves on.
    answer(Step::accountNo, QStringLiteral("12345678901234567890"), wizard->requestId());
    tick();
    // All 20 digits arrive, although typing into this field stops at 15. The limit on keys does
    // not apply to an answer from the display.
    EXPECT_EQ(field("xfer_account_no")->text(), QStringLiteral("12345678901234567890"));
    EXPECT_EQ(wizard->step(), Step::accountName);
}

TEST_F(TransferDisplayTest, APhoneAnswerNeedsNineDigits) {
    openWizard();
    walkTo(Step::phone);
    // Eight digits are one short of the nine needed. A phone reply carries no request id, so its
    // length is what decides here.
    customer().submitPhone(QStringLiteral("08123456"));
    tick();
    EXPECT_EQ(wizard->step(), Step::phone);
    EXPECT_TRUE(field("xfer_phone")->text().isEmpty());
    customer().submitPhone(QStringLiteral("0812345678"));
    tick();
    EXPECT_EQ(field("xfer_phone")->text(), QStringLiteral("0812345678"));
    EXPECT_EQ(wizard->step(), Step::bank);
}

TEST_F(TransferDisplayTest, AnAmountAnswerMovesToTheReviewWithItsSummary) {
    editSettings([](ShopSettings& s) {
        // An amount of 1500 falls in the tier up to 5000, so the fee is 20. With VAT included, the
        // tax is 20 × 7 / 107 = 1.31 and 18.69 is left before it, so the customer pays 1500 + 20 =
        // 1520.
        s.serviceFees.transferTiers = {{5000, 20}};
        s.serviceFees.transferVatEnabled = true;
        s.serviceFees.feesIncludeVat = true;
        s.vatRate = 0.07;
    });
    openWizard();
    walkTo(Step::amount);
    answer(Step::amount, QStringLiteral("1500"), wizard->requestId());
    tick();
    ASSERT_EQ(wizard->step(), Step::review);
    const CustomerDisplaySnapshot& s = shown();
    EXPECT_EQ(s.mode, CustomerDisplayMode::serviceConsent);
    EXPECT_EQ(s.message,
              QStringLiteral("ตรวจสอบข้อมูล แล้วกดยอมรับ\nสมชาย ใจดี · ธนาคารกรุงไทย\n"
                             "บช. 1234567890 · สมหญิง ใจดี\nเบอร์ 0812345678\nรวมรับ 1,520"));
    EXPECT_EQ(s.totalHint, 1520);
    EXPECT_EQ(s.promoTotal, 1520);
    ASSERT_EQ(s.lines.size(), 3);
    EXPECT_EQ(s.lines[0].listPrice, 1500);
    EXPECT_NEAR(s.lines[1].listPrice, 18.69, 1e-9);
    EXPECT_EQ(s.lines[2].name, QStringLiteral("VAT ค่าบริการ"));
    EXPECT_NEAR(s.lines[2].listPrice, 1.31, 1e-9);
    EXPECT_NEAR(*s.vatAmount, 1.31, 1e-9);
}

TEST_F(TransferDisplayTest, ConsentRepliesAcceptOrCancel) {
    openWizard();
    customer().submitConsent(true);
    tick();
    EXPECT_EQ(wizard->step(), Step::insertCard);

    // No card reader is set up here and none is needed, as walkTo() types the name and id on its
    // way.
    walkTo(Step::confirmAgain);
    customer().submitConsent(false);
    tick();
    step();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(TransferDisplayTest, AnAcceptGivenBeforeTheCashiersTapDoesNotPassTheNextConsent) {
    openWizard();
    walkTo(Step::review);
    // The customer accepts the review while the cashier taps it too.
    customer().submitConsent(true);
    // No tick has run since the customer's accept, so it is still stored when the cashier's tap
    // moves the wizard on. Taken for the next consent, it would finish the transfer without the
    // customer having seen that question.
    press(wizard, "xfer_accept");
    ASSERT_EQ(wizard->step(), Step::confirmAgain);
    // Several polls run, so a leftover accept would be noticed even if the first poll missed it.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(wizard->step(), Step::confirmAgain);
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(closes, 0);

    // A fresh accept on the confirmation finishes.
    customer().submitConsent(true);
    tick();
    EXPECT_EQ(lines().size(), 2);
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace korvanta::testing
