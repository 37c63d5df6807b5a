/*
 * Checks the change-password card for a device-only shop, a shop enrolled in the cloud, and a shop
 * that the cloud calls enrolled while the device does not. A test seeds the account and signs the
 * owner in before openCard(), since the account decides which form appears. fill() and submit()
 * then play the user, and submit() returns the notice the attempt ended with. answerFor is the
 * fake cloud's reply and calls holds what was sent to it.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "app/features/admin/security/change_password_card.h"
#include "app/features/common/shop_password_factor_dialog.h"
#include "security_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;
using platform::Json;

namespace {

const QString kMismatch = QStringLiteral("รหัสผ่านใหม่กับยืนยันไม่ตรงกัน");
// Stands for a cloud password that is too short as well as for a permission-denied reply; the text
// does not tell which factor was wrong.
const QString kGeneric = QStringLiteral("เปลี่ยนรหัสผ่านไม่สำเร็จ ตรวจรหัสเดิม PIN และ OTP แล้วลองใหม่");
const QString kChanged = QStringLiteral("เปลี่ยนรหัสผ่านร้านแล้ว");

// Keeps the card of the running test, so the helpers work on the one openCard() pushed last.
class ChangePasswordTest : public SecurityTest {
public:
    ChangePasswordCard* openCard() { return card = pushCard<ChangePasswordCard>(); }
    void fill(const QString& current, const QString& next, const QString& confirmation) {
        type(card, "change_password_current", current);
        type(card, "change_password_new", next);
        type(card, "change_password_confirm", confirmation);
    }
    // Submits and answers the notice it ended with (factors: the PIN typed
    // into the factor dialog when one opens; none cancels it).
    QString submit(std::optional<QString> factorPin = std::nullopt) {
        // Takes down the notice of the attempt before, so the text returned at the end belongs to
        // this attempt.
        host->hideCurrentSnackBar();
        QApplication::processEvents();
        card->submit();
        // Two ways to stop: the card has finished, or a factor dialog is up and waits for an
        // answer while the card may still be busy.
        waitFor([&] { return !card->isBusy() || dialogOpen(); }, 400);
        // Looks for the dialog when one is open, so an attempt refused on the card goes straight
        // on.
        if (auto* factors = dialogOpen() ? waitDialog<ShopPasswordFactorDialog>(50) : nullptr) {
            if (factorPin) {
                type(factors, "shop_password_owner_pin", *factorPin);
                press(factors, "shop_password_factors_continue");
            } else {
                press(factors, "shop_password_factors_cancel");
            }
        }
        // Both must hold: the dialog can close while the cloud call behind it is still running.
        waitFor([&] { return !card->isBusy() && !dialogOpen(); }, 600);
        runFor(30);
        return notice();
    }
    // Order is current, new, confirmation, so fields()[1] is the new password.
    QStringList fields() const {
        QStringList out;
        for (const char* name :
             {"change_password_current", "change_password_new", "change_password_confirm"})
            out << card->findChild<QLineEdit*>(QString::fromLatin1(name))->text();
        return out;
    }

    ChangePasswordCard* card = nullptr;
};

}  // namespace

TEST_F(ChangePasswordTest, LocalFormTrimsTheNewPasswordAndKeepsTheStoreRules) {
    seedShop();
    signIn(owner);
    deviceOnly = true;
    openCard();
    EXPECT_FALSE(card->cloudForm());
    EXPECT_EQ(child<QLabel>(card, "change_password_hint")->text(), QStringLiteral("อย่างน้อย 4 ตัว"));
    EXPECT_FALSE(shown(card, QStringLiteral("security_ordinary_login")));

    // The shop password is "abcd". "ab " trims to two characters and is too short; " abcd" and
    // "abcd " agree once trimmed but equal the current password; the third pair differs in its
    // last letter; the last row has a good new password and a wrong current one.
    struct Case {
        QString current, next, confirmation;
        const char* notice;
    } cases[] = {
        {kShopPassword, QStringLiteral("ab "), QStringLiteral("ab"), "รหัสผ่านใหม่ต้องอย่างน้อย 4 ตัว"},
        {kShopPassword, QStringLiteral(" abcd"), QStringLiteral("abcd "),
         "รหัสผ่านใหม่ต้องต่างจากรหัสเดิม"},
        {kShopPassword, QStringLiteral("efgh"), QStringLiteral("efgi"), "รหัสผ่านใหม่กับยืนยันไม่ตรงกัน"},
        {QStringLiteral("wrong"), QStringLiteral("efgh"), QStringLiteral("efgh"),
         "รหัสผ่านปัจจุบันไม่ถูกต้อง"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        fill(c.current, c.next, c.confirmation);
        EXPECT_EQ(submit(), QString::fromUtf8(c.notice));
        EXPECT_EQ(noticeMs(), 4000);
        // A refused attempt leaves the fields as typed, spaces included, so the user can correct
        // them.
        EXPECT_EQ(fields(), (QStringList{c.current, c.next, c.confirmation}));
    }

    // The spaces are cut before the password is stored: eight typed characters become "wxyz", and
    // the login below succeeds with those four.
    fill(kShopPassword, QStringLiteral("  wxyz  "), QStringLiteral("  wxyz  "));
    EXPECT_EQ(submit(), kChanged);
    EXPECT_EQ(fields(), (QStringList{QString(), QString(), QString()}));
    EXPECT_TRUE(engine.run(accounts().loginWithPassword(QStringLiteral("wxyz"), kSecShop)));
    EXPECT_TRUE(calls.empty());  // a device-only shop asks no cloud
    // Refused passwords must stay out of the log just like the accepted one.
    expectNothingLogged({QStringLiteral("wxyz"), QStringLiteral("efgh"), QStringLiteral("wrong")});
}

TEST_F(ChangePasswordTest, EyeShowsAndHidesAllThreeFields) {
    seedShop();
    signIn(owner);
    openCard();
    // Reads the fields afresh at each call. Comparing with a list of three also fails if the card
    // gains or loses a line edit.
    const auto modes = [&] {
        QList<QLineEdit::EchoMode> out;
        for (auto* e : card->findChildren<QLineEdit*>()) out << e->echoMode();
        return out;
    };
    EXPECT_EQ(modes(), QList<QLineEdit::EchoMode>(3, QLineEdit::Password));
    card->findChild<QAction*>(QStringLiteral("change_password_eye"))->trigger();
    EXPECT_EQ(modes(), QList<QLineEdit::EchoMode>(3, QLineEdit::Normal));
    card->findChild<QAction*>(QStringLiteral("change_password_eye"))->trigger();
    EXPECT_EQ(modes(), QList<QLineEdit::EchoMode>(3, QLineEdit::Password));
}

TEST_F(ChangePasswordTest, LocalShopTheCloudKnowsAsEnrolledIsRefused) {
    seedShop();
    signIn(owner);
    // The seeded account is not marked as enrolled, but the cloud says the shop is. The card has
    // to believe the cloud.
    answerFor = [](const QString&, const Json& data) {
        return Json{{"storeId", data["storeId"]}, {"cloudPasswordEnabled", true}};
    };
    openCard();
    fill(kShopPassword, QStringLiteral("wxyz"), QStringLiteral("wxyz"));
    EXPECT_EQ(submit(),
              QStringLiteral("ร้านนี้เปิดใช้รหัสข้ามเครื่องแล้ว กรุณาออกแล้วเข้าด้วยรหัสร้านและรหัสผ่านอีกครั้ง "
                             "ก่อนเปลี่ยนความปลอดภัย"));
    // The old password still opens the shop, so the refusal changed nothing on the device.
    EXPECT_TRUE(engine.run(accounts().loginWithPassword(kShopPassword, kSecShop)));
}

TEST_F(ChangePasswordTest, CloudFormUsesTheTextAsTypedAndMapsCloudFailures) {
    ShopAuthAccount cloud = account();
    // Set before seeding, because the card picks its cloud form from the stored account.
    cloud.cloudPasswordEnabled = true;
    seedShop(cloud);
    signIn(owner);
    openCard();
    EXPECT_TRUE(card->cloudForm());
    EXPECT_EQ(child<QLabel>(card, "change_password_hint")->text(),
              QStringLiteral("อย่างน้อย 8 ตัว ไม่ตัดช่องว่าง"));
    shot(QStringLiteral("security_change_password_cloud"));

    // A leading space is part of a cloud password.
    fill(kShopPassword, QStringLiteral(" newpass12"), QStringLiteral("newpass12"));
    EXPECT_EQ(submit(), kMismatch);

    // The password alone needs eight characters: refused before any call.
    child<QCheckBox>(card, "security_ordinary_login")->setChecked(true);
    fill(kShopPassword, QStringLiteral("short77"), QStringLiteral("short77"));
    // The PIN is there in case a factor dialog opens. That calls stays empty shows the
    // seven-character password was refused on the device.
    EXPECT_EQ(submit(kOwnerPin), kGeneric);
    EXPECT_TRUE(calls.empty());

    // A cancelled factor dialog ends silently.
    child<QCheckBox>(card, "security_ordinary_login")->setChecked(false);
    fill(kShopPassword, QStringLiteral("newpass12"), QStringLiteral("newpass12"));
    // Without a PIN submit() presses cancel; an empty string means no notice came up.
    EXPECT_EQ(submit(std::nullopt), QString());
    EXPECT_FALSE(card->isBusy());

    // The reason in the details decides the notice, not the code "internal". The change may
    // already be in force, so the user is told to sign in with the new password before trying
    // again.
    answerFor = [](const QString&, const Json&) -> Json {
        throw platform::CallableError(QStringLiteral("internal"), {},
                                      Json{{"reason", "security_update_may_have_completed"}});
    };
    // No fill() is needed: the cancelled attempt left its text in the fields, and this one sends
    // it.
    EXPECT_EQ(submit(kOwnerPin),
              QStringLiteral("การตั้งค่าอาจเปลี่ยนแล้ว กรุณาเข้าสู่ระบบด้วยรหัสผ่านใหม่และ OTP "
                             "ปัจจุบันก่อนลองอีกครั้ง"));
    ASSERT_EQ(callsNamed("updateShopPasswordSecurity"), 1);
    // Refers into calls, so it is read to the end before the next submit adds a call.
    const Json& sent = calls.back().data;
    EXPECT_EQ(sent["newPassword"], "newpass12");
    EXPECT_EQ(sent["ownerPin"], "1234");
    // The login mode is left out while the ordinary login box is unticked; the next test ticks it
    // and finds "password" there.
    EXPECT_FALSE(sent.contains("loginMode"));

    answerFor = [](const QString&, const Json&) -> Json {
        throw platform::CallableError(QStringLiteral("permission-denied"));
    };
    EXPECT_EQ(submit(kOwnerPin), kGeneric);
    EXPECT_EQ(fields()[1], QStringLiteral("newpass12"));
    expectNothingLogged({QStringLiteral("newpass12"), QStringLiteral("short77"), kOwnerPin});
}

TEST_F(ChangePasswordTest, CloudChangeCanDropThePinAndIsMirroredOnTheDevice) {
    ShopAuthAccount cloud = account();
    cloud.cloudPasswordEnabled = true;
    seedShop(cloud);
    signIn(owner);
    // Derived from store and credential version, so the uid in the reply fits the two other values
    // sent with it.
    const QString principal = ShopPasswordAuthService::principalUidFor(kSecShop, kVersion);
    const Json session{{"storeId", platform::jsonText(kSecShop)},
                       {"principalUid", platform::jsonText(principal)},
                       {"credentialVersion", platform::jsonText(kVersion)},
                       {"totpEnabled", false},
                       {"profile", {{"shopName", "ร้านทดสอบ"}, {"ownerName", "สมชาย"}}},
                       {"ownerStaff", {{"id", "st_owner"}, {"name", "สมชาย"}}},
                       {"loginMode", "password"}};
    answerFor = [&](const QString& name, const Json&) {
        Json reply = session;
        // The update's reply adds a token to sign in with; other calls get the plain session, as a
        // check after the change would.
        if (name == QLatin1String("updateShopPasswordSecurity"))
            reply["customToken"] = platform::jsonText(principal);
        return reply;
    };
    openCard();
    child<QCheckBox>(card, "security_ordinary_login")->setChecked(true);
    fill(kShopPassword, QStringLiteral("new pass 12"), QStringLiteral("new pass 12"));
    EXPECT_EQ(submit(kOwnerPin), kChanged);
    ASSERT_EQ(callsNamed("updateShopPasswordSecurity"), 1);
    // front() and not back(): the update goes out first and further calls may follow it.
    EXPECT_EQ(calls.front().data["loginMode"], "password");
    EXPECT_EQ(fields(), (QStringList{QString(), QString(), QString()}));
    // Success clears the three texts but leaves the chosen login mode standing.
    EXPECT_TRUE(child<QCheckBox>(card, "security_ordinary_login")->isChecked());
    const ShopAuthAccountPtr after = accounts().byStoreId(kSecShop);
    // The device's own hash now matches the new password with its inner spaces, so the cloud
    // change reached the local account too.
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("new pass 12"), after->passwordHash));
    EXPECT_EQ(after->cloudPasswordPrincipalUid, principal);
    expectNothingLogged({QStringLiteral("new pass 12"), kOwnerPin});
}
