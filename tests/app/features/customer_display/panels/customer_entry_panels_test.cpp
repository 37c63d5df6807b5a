// The display's entry panels on a display engine with its real bridge: what
// each key does, and the reply each writes (read back from the store).

#include "app/features/customer_display/panels/customer_entry_panels.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/core/ui/pos_button.h"
#include "panel_fixture.h"
#include "platform/prefs/preference_store.h"

namespace korvanta::testing {

namespace {

using MemberPhonePadTest = PanelTest;

TEST_F(MemberPhonePadTest, KeepsTenDigitsAndSendsOnlyFromNineThenLocks) {
    auto* pad = place(new MemberPhonePad(*engine.ctx, QStringLiteral("  ")));
    shot(QStringLiteral("phone-pad-fresh"));
    EXPECT_EQ(pad->titleText(), QStringLiteral("พิมพ์เบอร์โทรศัพท์ของคุณ"));
    // Eleven digits are typed and the pad stops at ten, so the closing 9 is dropped.
    typeKeys(QStringLiteral("phone-key-"), QStringLiteral("08123456789"));
    EXPECT_EQ(pad->digits(), QStringLiteral("0812345678"));
    // Two deletes take the ten digits down to eight, one short of the nine that the confirm key
    // needs.
    for (int i = 0; i < 2; ++i) press(QStringLiteral("phone-key-ลบ"));
    press(QStringLiteral("phone-key-ตกลง"));
    EXPECT_FALSE(pad->isSent()) << "eight digits are not sent";
    EXPECT_FALSE(reply());

    // The eight digits left are 08123456, so this 7 makes 081234567, the shortest number that is
    // sent.
    press(QStringLiteral("phone-key-7"));
    press(QStringLiteral("phone-key-ตกลง"));
    EXPECT_TRUE(pad->isSent());
    const auto sent = reply();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["type"], "memberPhone");
    EXPECT_EQ((*sent)["phone"], "081234567");
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("phone-sent"))->isVisible());
    shot(QStringLiteral("phone-pad-sent"));
    // After the send each button in the window is disabled, so the customer can't change or repeat
    // the number.
    for (PosButton* key : window->findChildren<PosButton*>()) EXPECT_FALSE(key->isEnabled());
}

using ConsentPanelTest = PanelTest;

// The first line is the title and the rest is the body. A blank first line gives the default title
// rather than moving "ข้อ 1" up, the body loses its closing space and newline, and a text with
// nothing after the title has no body instead of an empty one.
TEST_F(ConsentPanelTest, TitleAndBodyFromTheLines) {
    const struct {
        QString text, title;
        std::optional<QString> body;
    } cases[] = {
        {QStringLiteral("ขอความยินยอม"), QStringLiteral("ขอความยินยอม"), std::nullopt},
        {QStringLiteral(" \nข้อ 1\nข้อ 2 \n"), QStringLiteral("แจ้งความเป็นส่วนตัว"),
         QStringLiteral("ข้อ 1\nข้อ 2")},
        {QString(), QStringLiteral("แจ้งความเป็นส่วนตัว"), std::nullopt},
    };
    for (const auto& c : cases) {
        ConsentPanel panel(*engine.ctx, c.text);
        EXPECT_EQ(panel.titleText(), c.title) << c.text.toStdString();
        EXPECT_EQ(panel.bodyText(), c.body) << c.text.toStdString();
    }
}

TEST_F(ConsentPanelTest, AnswersOnce) {
    auto* panel = place(new ConsentPanel(
        *engine.ctx, QStringLiteral("แจ้งความเป็นส่วนตัว\nร้านเก็บเบอร์โทรและชื่อเพื่อทำรายการนี้เท่านั้น")));
    shot(QStringLiteral("consent"));
    // Looked up before the answer, because button() reports a failure for a button that isn't
    // shown, and the later click must not depend on what the panel shows by then.
    PosButton* accept = button(QStringLiteral("consent-accept"));
    press(QStringLiteral("consent-decline"));
    const auto first = reply();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "consent");
    EXPECT_EQ((*first)["accepted"], false);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("consent-result"))->text(),
              QStringLiteral("ไม่ยอมรับ — ยกเลิกรายการ"));
    // The store keeps the first reply until it is removed. Without this line the check below would
    // read the old answer and could not tell whether the second press wrote one.
    engine.prefs->remove(QString::fromLatin1(kCustomerDisplayReplyKey));
    accept->click();
    EXPECT_FALSE(reply()) << "a second press writes nothing";
    EXPECT_FALSE(panel->isAccepted());
}

using TopupEntryTest = PanelTest;

// The steps are 0 for the network, 1 for the phone and 2 for the amount. The walk goes forward,
// back to the start and forward again before sending, to show that each step keeps its value until
// the one reply is written.
TEST_F(TopupEntryTest, WalksTheStepsAndSendsOnce) {
    auto* panel = place(new TopupEntryPanel(*engine.ctx));
    EXPECT_EQ(panel->step(), 0);
    shot(QStringLiteral("topup-network"));
    // The first network is marked as current before anything is pressed, while the step is still
    // 0.
    EXPECT_TRUE(button(QStringLiteral("topup-network-AIS"))->property("current").toBool());
    press(QStringLiteral("topup-network-True"));
    EXPECT_EQ(panel->headingText(), QStringLiteral("เบอร์ที่ต้องการเติม · True"));

    typeKeys(QStringLiteral("topup-key-"), QStringLiteral("08123456"));
    press(QStringLiteral("topup-key-ถัดไป"));
    EXPECT_EQ(panel->step(), 1) << "eight digits stay on the phone step";
    // Eight digits plus 789 would be eleven. The 7 and the 8 fill the number to ten and the 9 is
    // ignored.
    typeKeys(QStringLiteral("topup-key-"), QStringLiteral("789"));
    EXPECT_EQ(panel->phone(), QStringLiteral("0812345678"));
    shot(QStringLiteral("topup-phone"));
    press(QStringLiteral("topup-key-ถัดไป"));
    EXPECT_EQ(panel->step(), 2);

    PosButton* send = button(QStringLiteral("topup-send"));
    // Delete on an empty amount leaves it empty.
    press(QStringLiteral("topup-key-ลบ"));
    EXPECT_EQ(panel->amount(), QString());
    press(QStringLiteral("topup-key-0"));
    EXPECT_FALSE(send->isEnabled()) << "amount 0";
    // A preset replaces what was typed, here the 0, while a digit key adds to it: 500 and then 0
    // gives 5000.
    press(QStringLiteral("topup-preset-500"));
    press(QStringLiteral("topup-key-0"));
    EXPECT_EQ(panel->amount(), QStringLiteral("5000"));
    shot(QStringLiteral("topup-amount"));
    // 5000 and 99 make the six digits 500099, so the 00 key that follows has no room and changes
    // nothing.
    typeKeys(QStringLiteral("topup-key-"), QStringLiteral("99"));
    press(QStringLiteral("topup-key-00"));
    EXPECT_EQ(panel->amount(), QStringLiteral("500099")) << "six digits take no more";

    // Values survive going back; an 8-digit phone disables the send.
    press(QStringLiteral("topup-back-phone"));
    // Two deletes cut the phone from ten digits to eight. Choosing the network again leads back to
    // the phone step with those eight still there.
    press(QStringLiteral("topup-key-ลบ"));
    press(QStringLiteral("topup-key-ลบ"));
    press(QStringLiteral("topup-back-network"));
    press(QStringLiteral("topup-network-True"));
    EXPECT_EQ(panel->phone(), QStringLiteral("08123456"));
    // 78 restores the ten digits, so the next key passes again and the amount step still holds
    // 500099.
    typeKeys(QStringLiteral("topup-key-"), QStringLiteral("78"));
    press(QStringLiteral("topup-key-ถัดไป"));
    EXPECT_EQ(panel->amount(), QStringLiteral("500099"));
    // The preset overwrites the full six digits, and the added 0 makes the 5000 that is sent.
    press(QStringLiteral("topup-preset-500"));
    press(QStringLiteral("topup-key-0"));

    press(QStringLiteral("topup-send"));
    const auto sent = reply();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["type"], "topup");
    EXPECT_EQ((*sent)["network"], "True");
    EXPECT_EQ((*sent)["phone"], "0812345678");
    // The reply carries the amount as a number; only the summary text has the comma in 5,000.
    EXPECT_EQ((*sent)["amount"], 5000);
    EXPECT_EQ(panel->summaryText(), QStringLiteral("True · 0812345678\nเติม 5,000 บาท"));
    shot(QStringLiteral("topup-sent"));
    // After the send neither back button nor the send button is shown, so the walk can't be
    // resumed and sent a second time.
    for (const char* back : {"topup-back-phone", "topup-back-network", "topup-send"})
        for (PosButton* b : window->findChildren<PosButton*>(QString::fromLatin1(back)))
            EXPECT_FALSE(b->isVisibleTo(window.get())) << back;
}

TEST_F(TopupEntryTest, AnEightDigitPhoneKeepsSendDisabled) {
    // Reached by going back after the amount: the phone step let nine through.
    auto* panel = place(new TopupEntryPanel(*engine.ctx));
    press(QStringLiteral("topup-network-AIS"));
    // Nine digits are enough to leave the phone step. The single delete after coming back leaves
    // eight, which must disable the send although the amount of 50 is already valid.
    typeKeys(QStringLiteral("topup-key-"), QStringLiteral("081234567"));
    press(QStringLiteral("topup-key-ถัดไป"));
    press(QStringLiteral("topup-preset-50"));
    press(QStringLiteral("topup-back-phone"));
    press(QStringLiteral("topup-key-ลบ"));
    EXPECT_EQ(panel->step(), 1);
    // Found with findChild and not with button(), because the panel is on the phone step and
    // button() accepts only a button that is shown.
    EXPECT_FALSE(window->findChild<PosButton*>(QStringLiteral("topup-send"))->isEnabled());
}

}  // namespace
}  // namespace korvanta::testing
