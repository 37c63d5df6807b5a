/*
 * Tests the dialog that asks for the owner PIN and a six-digit code, and the gate that asks for an
 * authenticator code. A dialog is started as a pending outcome, driven through its named fields
 * and buttons, and its answer is read once it closes. The input rules are also checked without a
 * window, through the static accept and inputValid functions. Codes for the gate are computed from
 * a fresh secret and the engine's clock.
 */
#include <QLabel>

#include "app/features/auth/recovery_dialog.h"
#include "app/features/auth/totp_gate.h"
#include "app/features/common/shop_password_factor_dialog.h"
#include "app/services/auth/totp.h"
#include "gate_test_support.h"
#include "support/whole_text.h"

namespace korvanta {
namespace {

using testing::GateTest;

class FactorDialogTest : public GateTest {
protected:
    // Returns while the dialog is still open; its answer arrives later in outcome. Each call
    // replaces outcome, so finish one dialog before opening the next.
    ShopPasswordFactorDialog* open(ShopPasswordFactorOptions options) {
        outcome = start(showShopPasswordFactorDialog(home, options));
        return waitDialog<ShopPasswordFactorDialog>();
    }
    std::shared_ptr<testing::Outcome<std::optional<ShopPasswordFactors>>> outcome;
};

TEST_F(FactorDialogTest, NoFlagsAnswersNoneWithoutShowingAnything) {
    auto out = start(showShopPasswordFactorDialog(home, {false, false, false}));
    EXPECT_EQ(finish(out), std::nullopt);
    // One route is the home page alone, so no dialog was pushed on the way to the empty answer.
    EXPECT_EQ(nav->routes().size(), 1);
}

TEST_F(FactorDialogTest, FieldsAndTextsFollowTheFlags) {
    struct Case {
        // In order: ask for the PIN, require the code, allow the code. {true, false, true}
        // therefore shows both fields but labels the code as needed only with 2FA.
        ShopPasswordFactorOptions flags;
        bool pinField, codeField;
        const char* codeLabel;
        const char* instruction;
        const char* refusal;
    };
    const Case cases[] = {
        {{false, true, false},
         false,
         true,
         "OTP 6 หลัก",
         "กรอก OTP 6 หลักจากแอปยืนยันตัวตน",
         "กรอก OTP 6 หลัก"},
        {{true, true, false},
         true,
         true,
         "OTP 6 หลัก",
         "กรอก PIN เจ้าของร้านเดิมและ OTP 6 หลักจากแอปยืนยันตัวตน",
         "กรอก PIN เจ้าของร้าน 4–12 หลัก และ OTP 6 หลัก"},
        {{true, false, true},
         true,
         true,
         "OTP 6 หลัก (ถ้าเปิด 2FA)",
         "ใช้ PIN เจ้าของร้านเดิม หากเปิด 2FA ให้กรอก OTP จากแอปยืนยันตัวตนด้วย",
         "กรอก PIN เจ้าของร้าน 4–12 หลัก และ OTP 6 หลักถ้าเปิด 2FA"},
        {{true, false, false},
         true,
         false,
         "",
         "กรอก PIN เจ้าของร้านเดิม",
         "กรอก PIN เจ้าของร้าน 4–12 หลัก"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        auto* dialog = open(c.flags);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>("shop_password_factors_instruction")->text(),
                  QString(c.instruction));
        EXPECT_EQ(dialog->findChild<QLineEdit*>("shop_password_owner_pin") != nullptr, c.pinField);
        auto* code = dialog->findChild<QLineEdit*>("shop_password_otp");
        ASSERT_EQ(code != nullptr, c.codeField);
        if (code) {
            EXPECT_EQ(dialog->findChild<QLabel*>("shop_password_otp_label")->text(),
                      QString(c.codeLabel));
            EXPECT_EQ(code->echoMode(), QLineEdit::Normal);
            // A five-digit code is refused whatever the flags.
            code->setText("12345");
        }
        if (c.pinField) {
            auto* pin = dialog->findChild<QLineEdit*>("shop_password_owner_pin");
            EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
            // Beside a code field the PIN is valid, so the refusal must come from the five-digit
            // code. Alone, "123" is one digit short of the minimum and causes the refusal itself.
            pin->setText(c.codeField ? "1234" : "123");
        }
        press(dialog, "shop_password_factors_continue");
        EXPECT_EQ(dialog->errorText(), QString(c.refusal));
        // A refusal keeps the dialog open with its message; only Continue with valid input or
        // Cancel ends it.
        EXPECT_FALSE(outcome->done);
        press(dialog, "shop_password_factors_cancel");
        EXPECT_EQ(finish(outcome), std::nullopt);
    }
}

TEST_F(FactorDialogTest, AcceptanceRules) {
    struct Case {
        ShopPasswordFactorOptions flags;
        const char* pin;
        const char* code;
        // Empty means refused, which differs from an accepted answer holding an empty PIN and no
        // code.
        std::optional<ShopPasswordFactors> expected;
    };
    // The PIN is tried at its limits: four and twelve digits pass, three do not. An optional code
    // may be left out but not half typed: "" passes and "12345" is refused.
    const Case cases[] = {
        // Optional code only: empty passes as {PIN empty, code none}.
        {{false, false, true}, "", "", ShopPasswordFactors{"", std::nullopt}},
        {{false, false, true}, "", "12345", std::nullopt},
        {{false, true, false}, "", "", std::nullopt},
        {{false, true, false}, "", "123456", ShopPasswordFactors{"", QString("123456")}},
        {{true, false, true}, "1234", "", ShopPasswordFactors{"1234", std::nullopt}},
        {{true, false, true},
         "123456789012",
         "654321",
         ShopPasswordFactors{"123456789012", QString("654321")}},
        {{true, false, true}, "123", "", std::nullopt},
        {{true, true, false}, "1234", "", std::nullopt},
        // A PIN not asked for is not sent.
        {{false, true, false}, "9999", "123456", ShopPasswordFactors{"", QString("123456")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pin) + "/" + c.code);
        EXPECT_EQ(ShopPasswordFactorDialog::accept(c.flags, c.pin, c.code), c.expected);
    }
}

// Holds the factor dialog and the recovery dialog to the same rule, so a stray character at the
// edge of a PIN or code is refused by both and not trimmed away.
TEST(OwnerFactorRules, PinAndCodeAreWholeTexts) {
    const QString pin = QStringLiteral("1234");
    const QString code = QStringLiteral("654321");
    const QString password = QStringLiteral("password1");
    const auto factorsAccept = [](const QString& p, const QString& c) {
        return ShopPasswordFactorDialog::accept({true, true, false}, p, c).has_value();
    };
    const auto recoveryAccepts = [&](const QString& p, const QString& c) {
        // The same password is given twice, as entry and repetition, so only the PIN and the code
        // can decide the result.
        return ShopPasswordRecoveryDialog::inputValid(QStringLiteral("0812345678"), password,
                                                      password, p, c);
    };
    for (const auto& accepts : std::vector<std::function<bool(const QString&, const QString&)>>{
             factorsAccept, recoveryAccepts}) {
        // The plain pair has to pass first; otherwise the refusals below could have some other
        // cause.
        EXPECT_TRUE(accepts(pin, code));
        for (const QString& form : testing::strayEdgeForms(pin))
            EXPECT_FALSE(accepts(form, code)) << testing::visible(form);
        for (const QString& form : testing::strayEdgeForms(code))
            EXPECT_FALSE(accepts(pin, form)) << testing::visible(form);
    }
}

TEST_F(FactorDialogTest, EnterMovesFromPinToCodeAndSubmitsFromTheCode) {
    auto* dialog = open({true, true, false});
    ASSERT_NE(dialog, nullptr);
    auto* pin = child<QLineEdit>(dialog, "shop_password_owner_pin");
    // The field stops at twelve digits and takes digits only.
    pin->setFocus();
    // Thirteen digits go in and twelve stay, the longest PIN that accept allows.
    pin->setText("1234567890123");
    EXPECT_EQ(pin->text().size(), 12);
    pin->setText("4321");
    // The code is still empty, so Enter in the PIN field must not end the dialog.
    enter(dialog, "shop_password_owner_pin");
    EXPECT_FALSE(outcome->done);
    type(dialog, "shop_password_otp", "246810");
    enter(dialog, "shop_password_otp");
    EXPECT_EQ(finish(outcome), (ShopPasswordFactors{"4321", QString("246810")}));
}

class TotpGateTest : public GateTest {
protected:
    QString secret = Totp::generateSecret();
};

TEST_F(TotpGateTest, AcceptsTheCurrentAndPreviousStepButNotTwoStepsAgo) {
    const platform::DateTime now = engine.time.nowUtc();
    // Steps last 30 seconds, so going back 60 lands exactly two steps earlier, wherever in its
    // step the current time falls.
    const QString twoAgo = Totp::codeAt(secret, now.addSecs(-60));
    const QString previous = Totp::codeAt(secret, now.addSecs(-30));
    // Codes of a random secret can coincide by chance, about once in a million. The refusal below
    // would then contradict the acceptance, so the test stops here.
    ASSERT_NE(twoAgo, previous);

    auto out = start(showTotpGate(home, secret));
    auto* dialog = waitDialog<TotpGateDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* code = child<QLineEdit>(dialog, "totp_gate_code");
    EXPECT_EQ(code->maxLength(), 6);
    code->setText(twoAgo);
    press(dialog, "totp_gate_confirm");
    EXPECT_EQ(dialog->errorText(), QStringLiteral("รหัสไม่ถูกต้องหรือหมดอายุ"));
    EXPECT_FALSE(out->done);
    // Typed into the same dialog, which also shows that one wrong code does not lock the gate.
    code->setText(previous);
    enter(dialog, "totp_gate_code");
    EXPECT_TRUE(finish(out));
}

TEST_F(TotpGateTest, AnUnreadableSecretAcceptsNoCodeAndCancelAnswersFalse) {
    // "!" is not a Base32 character, so there is no key to compute a code from. The gate must then
    // refuse the input as it would a wrong code, with the same message.
    auto out = start(showTotpGate(home, QStringLiteral("!!")));
    auto* dialog = waitDialog<TotpGateDialog>();
    ASSERT_NE(dialog, nullptr);
    type(dialog, "totp_gate_code", "123456");
    press(dialog, "totp_gate_confirm");
    EXPECT_EQ(dialog->errorText(), QStringLiteral("รหัสไม่ถูกต้องหรือหมดอายุ"));
    press(dialog, "totp_gate_cancel");
    EXPECT_FALSE(finish(out));
}

}  // namespace
}  // namespace korvanta
