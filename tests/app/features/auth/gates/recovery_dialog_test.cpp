/*
 * Drives the shop password recovery dialog through its named widgets, with a scripted Google
 * sign-in and recovery call behind it, and checks what it sends, shows and returns. The fixture
 * starts the dialog as a coroutine and keeps its outcome, then waits for the dialog to appear so a
 * test can type and press. The fake is shared by the test and the service callbacks, so changing
 * its fields between presses changes the next answer. The outcome is done only after the dialog
 * closes, so tests ending in a refusal press cancel before finish().
 */
#include "app/features/auth/recovery_dialog.h"

#include <QCheckBox>
#include <QRegularExpression>

#include "gate_test_support.h"

namespace korvanta {
namespace {

using testing::GateTest;

const QString kInvalid =
    QStringLiteral("ตรวจรหัสร้าน รหัสผ่านใหม่อย่างน้อย 8 ตัวให้ตรงกัน และ PIN เจ้าของร้านเดิม");
const QString kFailed = QStringLiteral(
    "ตั้งรหัสผ่านไม่สำเร็จ ตรวจ Google ของเจ้าของร้าน PIN เดิม และ OTP หากเปิด 2FA แล้วลองใหม่ "
    "ร้านที่ยังไม่เปิดการกู้บัญชีต้องตั้งค่าจากเครื่องเดิมก่อน");

// Arguments of one recoverPassword call. Rejected calls are recorded too, so a test can compare
// the operation ids of a failed attempt and its retry.
struct RecoverCall {
    ShopPasswordLoginMode mode;
    QString password, operationId, pin, store, code;
};

// Stand-ins for the Google sign-in and the cloud recovery call.
struct FakeRecovery {
    // Starts equal to the uid in google, because the dialog refuses to go on when the signed-in
    // cloud user and the Google result differ.
    QString uid = QStringLiteral("google-uid-1");
    std::optional<SocialAuthResult> google =
        SocialAuthResult{QStringLiteral("google"), QStringLiteral("owner@example.com"),
                         std::nullopt, QStringLiteral("google-uid-1")};
    // Set: the sign-in waits for it.
    std::optional<platform::Completer<void>> holdGoogle;
    int googleCalls = 0;
    std::vector<RecoverCall> calls;
    // Number of coming recovery calls that throw, counted down by each; 2 means two rejections and
    // then a success.
    int failNext = 0;
    // After a successful call the cloud user becomes this principal.
    QString principal = QStringLiteral("shop_abc_1");

    // Each callback holds self, so the fake lives as long as the services. The sign-in coroutine
    // reads self through its closure, so the returned struct has to outlive a sign-in that is
    // still waiting.
    ShopPasswordRecoveryServices services(std::shared_ptr<FakeRecovery> self) {
        ShopPasswordRecoveryServices s;
        s.signInWithGoogleForRecovery = [self]() -> QCoro::Task<std::optional<SocialAuthResult>> {
            ++self->googleCalls;
            if (self->holdGoogle) co_await self->holdGoogle->future();
            auto copy = self->google;
            co_return copy;
        };
        s.currentUid = [self]() { return self->uid; };
        s.recoverPassword = [self](ShopPasswordCheck check, ShopPasswordLoginMode mode,
                                   QString password, QString operationId, QString pin,
                                   QString store,
                                   QString code) -> QCoro::Task<ShopPasswordSession> {
            EXPECT_TRUE(check());
            self->calls.push_back({mode, password, operationId, pin, store, code});
            if (self->failNext > 0) {
                --self->failNext;
                throw ShopPasswordAuthException(QStringLiteral("rejected"));
            }
            // Switches the cloud user before the session is returned, since the dialog then
            // compares the current uid with the session's principal.
            self->uid = self->principal;
            ShopPasswordSession session;
            session.storeId = store;
            session.principalUid = self->principal;
            session.credentialVersion = QStringLiteral("v1");
            session.loginMode = mode;
            co_return session;
        };
        return s;
    }
};

class RecoveryDialogTest : public GateTest {
protected:
    // The default id is in the 66 form, which the dialog sends on as 0812345678.
    ShopPasswordRecoveryDialog* open(QString storeId = QStringLiteral("66812345678")) {
        outcome = start(showShopPasswordRecoveryDialog(
            home, [this] { return allowed; }, storeId, fake->services(fake)));
        return waitDialog<ShopPasswordRecoveryDialog>();
    }
    void fill(QWidget* d, const QString& password = QStringLiteral("new-pass-1"),
              const QString& pin = "1234", const QString& code = "") {
        type(d, "recovery_owner_pin", pin);
        type(d, "recovery_new_password", password);
        type(d, "recovery_confirm_password", password);
        type(d, "recovery_otp", code);
    }
    std::shared_ptr<FakeRecovery> fake = std::make_shared<FakeRecovery>();
    bool allowed = true;
    std::shared_ptr<testing::Outcome<std::optional<ShopPasswordSession>>> outcome;
};

TEST_F(RecoveryDialogTest, RefusesBadInputWithOneTextAndCallsNothing) {
    auto* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "recovery_store_id")->text(), QStringLiteral("66812345678"));
    struct Case {
        const char* what;
        QString store, password, confirm, pin, code;
    };
    const QString ok = QStringLiteral("abcdefgh");
    // Each case breaks one rule and keeps the others. The tab and DEL passwords are 9 characters
    // long and confirmed, so only the control character can refuse them; 7 and 129 lie one outside
    // the 8 to 128 range.
    const Case cases[] = {
        {"7 characters", "0812345678", "abcdefg", "abcdefg", "1234", ""},
        {"129 characters", "0812345678", QString(129, 'a'), QString(129, 'a'), "1234", ""},
        {"a tab", "0812345678", "abcd\tefgh", "abcd\tefgh", "1234", ""},
        {"a DEL", "0812345678", QString("abcdefgh") + QChar(0x7F),
         QString("abcdefgh") + QChar(0x7F), "1234", ""},
        {"not confirmed", "0812345678", ok, "abcdefgX", "1234", ""},
        {"not a mobile id", "0212345678", ok, ok, "1234", ""},
        {"3-digit PIN", "0812345678", ok, ok, "123", ""},
        {"5-digit code", "0812345678", ok, ok, "1234", "12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(d, "recovery_store_id", c.store);
        type(d, "recovery_new_password", c.password);
        type(d, "recovery_confirm_password", c.confirm);
        type(d, "recovery_owner_pin", c.pin);
        type(d, "recovery_otp", c.code);
        press(d, "recover_shop_password");
        EXPECT_EQ(d->errorText(), kInvalid);
        EXPECT_FALSE(d->busy());
    }
    EXPECT_EQ(fake->googleCalls, 0);
    // 8 and 128 characters pass.
    EXPECT_TRUE(ShopPasswordRecoveryDialog::inputValid("0812345678", ok, ok, "1234", ""));
    // Upper ends: a 128-character password, a 12-digit PIN and a 6-digit code. The empty code
    // above shows that the OTP is optional.
    EXPECT_TRUE(ShopPasswordRecoveryDialog::inputValid(
        "0812345678", QString(128, 'x'), QString(128, 'x'), "123456789012", "123456"));
    press(d, "recovery_cancel");
    EXPECT_EQ(finish(outcome), std::nullopt);
}

TEST_F(RecoveryDialogTest, ASuccessfulRecoveryClosesWithTheSession) {
    auto* d = open();
    ASSERT_NE(d, nullptr);
    fill(d, QStringLiteral("new-pass-1"), "1234", "123456");
    press(d, "recover_shop_password");
    const std::optional<ShopPasswordSession> session = finish(outcome);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->principalUid, QStringLiteral("shop_abc_1"));
    ASSERT_EQ(fake->calls.size(), 1u);
    const RecoverCall& call = fake->calls[0];
    EXPECT_EQ(call.mode, ShopPasswordLoginMode::password);
    EXPECT_EQ(call.store, QStringLiteral("0812345678"));
    EXPECT_EQ(call.password, QStringLiteral("new-pass-1"));
    EXPECT_EQ(call.pin, QStringLiteral("1234"));
    EXPECT_EQ(call.code, QStringLiteral("123456"));
    // A random UUID in lower case without braces: the third group starts with version digit 4, the
    // fourth with variant digit 8, 9, a or b.
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
            .match(call.operationId)
            .hasMatch())
        << call.operationId.toStdString();
}

TEST_F(RecoveryDialogTest, ARetryWithoutEditsReusesTheOperationIdAndAnEditForgetsIt) {
    fake->failNext = 2;
    auto* d = open();
    ASSERT_NE(d, nullptr);
    fill(d);
    press(d, "recover_shop_password");
    runFor(100);
    EXPECT_EQ(d->errorText(), kFailed);
    EXPECT_FALSE(d->busy());
    press(d, "recover_shop_password");
    runFor(100);
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[1].operationId, fake->calls[0].operationId);

    // The switch is an edit: the error goes, the next attempt has a new id
    // and asks for the PIN at the next login.
    child<QCheckBox>(d, "recovery_ordinary_login")->setChecked(false);
    EXPECT_EQ(d->errorText(), QString());
    // The id is dropped by the edit itself, and a new one is made at the next submit.
    EXPECT_EQ(d->operationId(), std::nullopt);
    press(d, "recover_shop_password");
    ASSERT_TRUE(finish(outcome));
    ASSERT_EQ(fake->calls.size(), 3u);
    EXPECT_NE(fake->calls[2].operationId, fake->calls[0].operationId);
    EXPECT_EQ(fake->calls[2].mode, ShopPasswordLoginMode::passwordPin);
}

TEST_F(RecoveryDialogTest, WhileBusyEverythingIsLockedAndACancelledGoogleSignInSaysNothing) {
    // Has to be set before the press: the sign-in then stays suspended and the dialog stays busy
    // until the completer is completed below.
    fake->holdGoogle.emplace();
    fake->google.reset();
    auto* d = open();
    ASSERT_NE(d, nullptr);
    fill(d);
    press(d, "recover_shop_password");
    EXPECT_TRUE(d->busy());
    for (const char* name : {"recovery_store_id", "recovery_owner_pin", "recovery_new_password",
                             "recovery_confirm_password", "recovery_ordinary_login", "recovery_otp",
                             "recovery_cancel", "recover_shop_password"})
        EXPECT_FALSE(child<QWidget>(d, name)->isEnabled()) << name;
    // Closing by the navigator must be refused as well, or the route could go while the sign-in
    // still runs.
    EXPECT_EQ(nav->maybePopRoute(nav->currentRoute()), platform::PopOutcome::refused);
    press(d, "recover_shop_password");
    EXPECT_EQ(fake->googleCalls, 1);

    // The held sign-in now returns none, as google was reset; the dialog unlocks without an error
    // and does not reach the recovery call.
    fake->holdGoogle->complete();
    runFor(50);
    EXPECT_FALSE(d->busy());
    EXPECT_EQ(d->errorText(), QString());
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_TRUE(child<QWidget>(d, "recovery_cancel")->isEnabled());
    press(d, "recovery_cancel");
    EXPECT_EQ(finish(outcome), std::nullopt);
}

TEST_F(RecoveryDialogTest, IdentityMismatchesFailWithTheGeneralText) {
    struct Case {
        const char* what;
        QString provider, resultUid, currentUid;
    };
    // In the empty uid case both ids are empty, so comparing them would succeed; the emptiness
    // itself has to be refused.
    const Case cases[] = {
        {"apple result", "apple", "google-uid-1", "google-uid-1"},
        {"empty uid", "google", "", ""},
        {"another cloud user", "google", "google-uid-1", "someone-else"},
    };
    auto* d = open();
    ASSERT_NE(d, nullptr);
    fill(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->google->provider = c.provider;
        fake->google->uid = c.resultUid;
        fake->uid = c.currentUid;
        press(d, "recover_shop_password");
        runFor(50);
        EXPECT_EQ(d->errorText(), kFailed);
    }
    EXPECT_TRUE(fake->calls.empty());
    press(d, "recovery_cancel");
    EXPECT_EQ(finish(outcome), std::nullopt);
}

TEST_F(RecoveryDialogTest, NoResultWhenNoLongerAllowedOrThePrincipalIsNotSignedIn) {
    // The cloud user after the call is not the session's principal.
    fake->principal = QStringLiteral("shop_abc_1");
    auto services = fake->services(fake);
    auto recover = services.recoverPassword;
    // The inner call runs to its end at once, since it awaits nothing and QCoro tasks start
    // eagerly. It sets uid to the principal, and the line after it overwrites that before the
    // dialog looks.
    services.recoverPassword = [recover, f = fake](ShopPasswordCheck check,
                                                   ShopPasswordLoginMode mode, QString a, QString b,
                                                   QString c, QString d, QString e) {
        auto task = recover(std::move(check), mode, a, b, c, d, e);
        f->uid = QStringLiteral("someone-else");
        return task;
    };
    outcome = start(showShopPasswordRecoveryDialog(
        home, [this] { return allowed; }, "0812345678", services));
    auto* d = waitDialog<ShopPasswordRecoveryDialog>();
    ASSERT_NE(d, nullptr);
    fill(d);
    press(d, "recover_shop_password");
    runFor(50);
    // The recovery call succeeded, yet the dialog stays open, unlocked and without an error text
    // rather than hand out a session of another user.
    EXPECT_FALSE(outcome->done);
    EXPECT_FALSE(d->busy());
    EXPECT_EQ(d->errorText(), QString());

    // A dialog whose caller check turned false cannot submit.
    allowed = false;
    // Puts the matching Google uid back, so only the withdrawn permission can stop this press; the
    // count of 1 is from the first attempt.
    fake->uid = QStringLiteral("google-uid-1");
    type(d, "recovery_otp", "");
    press(d, "recover_shop_password");
    runFor(50);
    EXPECT_EQ(fake->googleCalls, 1);
    EXPECT_FALSE(child<QWidget>(d, "recover_shop_password")->isEnabled());
    press(d, "recovery_cancel");
    EXPECT_EQ(finish(outcome), std::nullopt);
}

}  // namespace
}  // namespace korvanta
