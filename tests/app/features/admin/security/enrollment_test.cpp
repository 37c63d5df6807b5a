/*
 * Tests the card that offers cloud enrolment of the shop password and the dialog it opens. The
 * dialog checks password, owner PIN and, with two-factor on, a code against the local account,
 * then asks for a social sign-in, and then calls the cloud. A test seeds the account, signs in and
 * opens the card before openDialog(); attempt() plays one try. Failures show as error text in the
 * open dialog, while success closes it and marks the local account, which the card then follows.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "app/core/ui/pos_button.h"
#include "app/features/admin/security/shop_password_enrollment_card.h"
#include "app/services/auth/totp.h"
#include "security_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;
using platform::Json;

namespace {

// One text for a wrong password, PIN or code and for a roster with two owners; it belongs to the
// checks made before any sign-in.
const QString kProofFailed = QStringLiteral("ตรวจรหัสผ่าน PIN เจ้าของร้าน และ OTP เดิมให้ถูกต้อง");
// Belongs to the later steps: the sign-in is not by the right user, or the cloud call fails.
const QString kEnrollFailed =
    QStringLiteral("เปิดใช้ไม่สำเร็จ ตรวจบัญชี Google / Apple ของเจ้าของร้านและการเชื่อมต่อ แล้วลองใหม่");
// Shared by the seeded account and code(), so the test computes the same codes the dialog expects.
const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

class EnrollmentTest : public SecurityTest {
public:
    ShopPasswordEnrollmentCard* openCard() { return card = pushCard<ShopPasswordEnrollmentCard>(); }
    // Gives null when no dialog shows up in time, so callers assert on it before use.
    EnrollmentDialog* openDialog() {
        press(card, "shop_password_enroll");
        return waitDialog<EnrollmentDialog>(200);
    }
    // Types the three texts and presses Google; waits until it settled.
    void attempt(EnrollmentDialog* d, const QString& password, const QString& pin,
                 const QString& code = {}) {
        type(d, "enrollment_password", password);
        type(d, "enrollment_owner_pin", pin);
        // Without two-factor the dialog has no code field, so there is nothing to type into.
        if (!code.isEmpty()) type(d, "enrollment_otp", code);
        // Success destroys the dialog and leaves d dangling; the wait below looks through this
        // guard instead.
        QPointer<EnrollmentDialog> alive(d);
        // The error of the attempt before goes, so the wait sees this one's.
        d->findChild<QLabel*>(QStringLiteral("enrollment_error"))->hide();
        d->submit(true);
        // Ends when the dialog is gone or idle with an error. A cancelled sign-in gives neither
        // and would use up the whole wait, so the test for it calls submit() itself.
        waitFor([&] { return !alive || (!alive->isBusy() && !alive->errorText().isEmpty()); }, 400);
        runFor(30);
    }
    // The enrolment reply of the fake cloud.
    void cloudEnrolls(bool totp = false) {
        // totp is captured by value because the answer runs long after this helper has returned.
        answerFor = [totp](const QString& name, const Json& data) -> Json {
            // Calls by another name fail, so an enrolment that depended on a further call would
            // show up as an error.
            if (name != QLatin1String("enrollShopPassword"))
                throw platform::CallableError(QStringLiteral("not-found"));
            // The reply repeats the store it was asked about and derives the uid from it, so the
            // two agree.
            const QString store = platform::qstr(data["storeId"].get<std::string>());
            return Json{
                {"storeId", platform::jsonText(store)},
                {"status", "enrolled"},
                {"principalUid",
                 platform::jsonText(ShopPasswordAuthService::principalUidFor(store, kVersion))},
                {"credentialVersion", platform::jsonText(kVersion)},
                {"totpEnabled", totp}};
        };
    }
    // Uses the engine's clock and not the system's, to stay in step with the code under test.
    QString code() const { return Totp::codeAt(kSecret, engine.time.nowUtc()); }

    ShopPasswordEnrollmentCard* card = nullptr;
};

}  // namespace

TEST_F(EnrollmentTest, CardFollowsTheLocalAccount) {
    using State = ShopPasswordEnrollmentCard::State;
    const QString partner = QLatin1String(settings::kPartnerStoreId);
    ShopAuthAccount enrolled = account(QStringLiteral("0811111111"));
    enrolled.cloudPasswordEnabled = true;
    ShopAuthAccount noHash = account(QStringLiteral("0822222222"));
    noHash.passwordHash.clear();
    seedAccounts({account(), enrolled, noHash, account(partner)});
    ShopStaff boss;
    boss.id = QStringLiteral("st_owner");
    boss.role = StaffRole::owner;
    // The partner shop has an account with a password and is hidden all the same; the demo shop is
    // hidden with no account seeded. An account without a hash keeps the card visible but takes
    // the button away.
    struct Case {
        QString storeId;
        State state;
        bool button;
    } cases[] = {
        {kSecShop, State::ready, true},
        {QStringLiteral("0811111111"), State::enrolled, false},
        {QStringLiteral("0822222222"), State::noLocalPassword, false},
        {partner, State::hidden, false},
        {DemoShop::storeId(), State::hidden, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storeId.toStdString());
        signIn(boss, c.storeId);  // not in any roster: the session's own role counts
        openCard();
        EXPECT_EQ(card->state(), c.state);
        EXPECT_EQ(card->isVisibleTo(window.get()), c.state != State::hidden);
        EXPECT_EQ(shown(card, QStringLiteral("shop_password_enroll")), c.button);
        if (c.state == State::noLocalPassword)
            EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("shop_password_enrollment_state"))
                            ->text()
                            .contains(QStringLiteral("ลืมรหัสผ่านร้าน")));
        // Each case gets a new card, built after its own sign-in.
        nav->pop();
        runFor(30);
    }
}

TEST_F(EnrollmentTest, LocalProofMustHoldBeforeAnythingIsSent) {
    seedShop();
    signIn(owner);
    openCard();
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    // The seeded account has no two-factor, so the dialog does not ask for a code.
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("enrollment_otp")), nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "enrollment_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(d, "enrollment_owner_pin")->echoMode(), QLineEdit::Password);
    // "abce" differs from the shop password "abcd" in its last letter. The second row shows that
    // the dialog does not trim: one trailing space is enough to fail.
    struct Case {
        const char* what;
        QString password, pin;
    } cases[] = {
        {"wrong password", QStringLiteral("abce"), kOwnerPin},
        {"password with a space", kShopPassword + QLatin1Char(' '), kOwnerPin},
        {"wrong PIN", kShopPassword, QStringLiteral("9999")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog stays open after a failed proof, so the three tries share it.
        attempt(d, c.password, c.pin);
        EXPECT_EQ(d->errorText(), kProofFailed);
    }
    nav->pop();
    runFor(50);

    // Two active owners never pass.
    member(QStringLiteral("st_owner2"), StaffRole::owner);
    runFor(30);
    d = openDialog();
    ASSERT_NE(d, nullptr);
    // Password and PIN are right this time; the second owner alone makes the proof fail.
    attempt(d, kShopPassword, kOwnerPin);
    EXPECT_EQ(d->errorText(), kProofFailed);
    // Covers all four tries: none got as far as the sign-in, let alone the cloud.
    EXPECT_EQ(socialSignIns, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(EnrollmentTest, EnrolsWithoutTwoFactorAndMarksTheAccount) {
    seedShop();
    signIn(owner);
    openCard();
    cloudEnrolls();
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    shot(QStringLiteral("security_enrollment_dialog"), d);
    // A second guard besides the one in attempt(), as the test must not touch d after a successful
    // try.
    QPointer<EnrollmentDialog> alive(d);
    attempt(d, kShopPassword, kOwnerPin);
    EXPECT_TRUE(alive.isNull());
    ASSERT_EQ(callsNamed("enrollShopPassword"), 1);
    const Json& sent = calls.back().data;
    // Without two-factor the request says so outright and adds that this was confirmed, instead of
    // leaving the part out.
    EXPECT_EQ(sent["totp"], (Json{{"enabled", false}, {"disabledConfirmed", true}}));
    EXPECT_EQ(sent["password"], "abcd");
    EXPECT_EQ(sent["ownerPin"], "1234");
    EXPECT_EQ(sent["ownerStaff"]["id"], "st_owner");
    EXPECT_TRUE(accounts().byStoreId(kSecShop)->cloudPasswordEnabled);
    runFor(30);
    // The same card, not reopened, shows the new state once the account has changed.
    EXPECT_EQ(card->state(), ShopPasswordEnrollmentCard::State::enrolled);
    expectNothingLogged({kShopPassword, kOwnerPin});
}

TEST_F(EnrollmentTest, LocalCodeIsCheckedFirstAndSentWithTheSecret) {
    ShopAuthAccount a = account();
    a.totpEnabled = true;
    a.totpSecret = kSecret;
    seedShop(a);
    signIn(owner);
    openCard();
    cloudEnrolls(true);
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->findChild<QLineEdit*>(QStringLiteral("enrollment_otp")), nullptr);
    // Picks a code that is sure to be wrong: should the current one happen to be 000000, 111111 is
    // typed instead.
    const QString wrong =
        code() == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    attempt(d, kShopPassword, kOwnerPin, wrong);
    EXPECT_EQ(d->errorText(), kProofFailed);
    EXPECT_TRUE(calls.empty());

    // Kept in a variable, so the request is compared with the very code typed and not with one
    // computed later, when another may be due.
    const QString right = code();
    attempt(d, kShopPassword, kOwnerPin, right);
    ASSERT_EQ(callsNamed("enrollShopPassword"), 1);
    EXPECT_EQ(calls.back().data["totp"], (Json{{"enabled", true},
                                               {"secret", platform::jsonText(kSecret)},
                                               {"code", platform::jsonText(right)}}));
}

TEST_F(EnrollmentTest, CancelledSignInLeavesTheDialogAsItWas) {
    seedShop();
    signIn(owner);
    openCard();
    // Holds the sign-in open until the test completes it, which gives time to look at the busy
    // dialog.
    platform::Completer<std::optional<SocialAuthResult>> window;
    services().signInWithGoogle = [&]() -> QCoro::Task<std::optional<SocialAuthResult>> {
        co_return co_await window.future();
    };
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    type(d, "enrollment_password", kShopPassword);
    type(d, "enrollment_owner_pin", kOwnerPin);
    d->submit(true);
    ASSERT_TRUE(waitFor([&] { return d->isBusy(); }, 400));
    for (const char* name : {"enrollment_google", "enrollment_apple", "enrollment_close",
                             "enrollment_password", "enrollment_owner_pin"})
        EXPECT_FALSE(child<QWidget>(d, name)->isEnabled()) << name;
    EXPECT_EQ(child<PosButton>(d, "enrollment_google")->text(), QStringLiteral("กำลังยืนยัน…"));
    // Neither Escape nor a pop of the navigator may close the dialog while the sign-in is running.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &escape);
    nav->maybePop();
    runFor(30);
    EXPECT_EQ(dialogOnTop(), d);

    // An empty answer means the user gave up. The dialog becomes usable again without an error and
    // with the password still there.
    window.complete(std::nullopt);
    runFor(30);
    EXPECT_EQ(dialogOnTop(), d);
    EXPECT_FALSE(d->isBusy());
    EXPECT_TRUE(d->errorText().isEmpty());
    EXPECT_EQ(child<QLineEdit>(d, "enrollment_password")->text(), kShopPassword);
    EXPECT_TRUE(calls.empty());
}

TEST_F(EnrollmentTest, RetriesShareTheDialogsOperationId) {
    seedShop();
    signIn(owner);
    openCard();
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    // No cloud answer is set here, so each try passes the local proof and the sign-in, reaches the
    // cloud and fails there.
    attempt(d, kShopPassword, kOwnerPin);
    EXPECT_EQ(d->errorText(), kEnrollFailed);
    attempt(d, kShopPassword, kOwnerPin);
    EXPECT_EQ(d->errorText(), kEnrollFailed);
    ASSERT_EQ(callsNamed("enrollShopPassword"), 2);
    // The id belongs to the dialog and not to the try, so both requests carry the same one; the
    // dialog opened afterwards brings a new one.
    EXPECT_EQ(calls[0].data["operationId"], calls[1].data["operationId"]);
    EXPECT_EQ(platform::qstr(calls[0].data["operationId"].get<std::string>()), d->operationId());

    press(d, "enrollment_close");
    runFor(50);
    EnrollmentDialog* again = openDialog();
    ASSERT_NE(again, nullptr);
    attempt(again, kShopPassword, kOwnerPin);
    ASSERT_EQ(callsNamed("enrollShopPassword"), 3);
    EXPECT_NE(calls[2].data["operationId"], calls[0].data["operationId"]);
}

TEST_F(EnrollmentTest, SignedInCloudUserMustBeTheOneWhoConfirmed) {
    seedShop();
    signIn(owner);
    openCard();
    cloudEnrolls();
    // The cloud would accept the enrolment. The changed uid alone stops the try, before anything
    // is sent and with the account left unmarked.
    signInAnswer->uid = QStringLiteral("someone-else");
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    attempt(d, kShopPassword, kOwnerPin);
    EXPECT_EQ(d->errorText(), kEnrollFailed);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(accounts().byStoreId(kSecShop)->cloudPasswordEnabled);
}

TEST_F(EnrollmentTest, ARewrittenAccountReplacesTheForm) {
    seedShop();
    signIn(owner);
    openCard();
    EnrollmentDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(shown(d, QStringLiteral("enrollment_google")));
    EXPECT_FALSE(shown(d, QStringLiteral("enrollment_changed")));
    // A new shop name is enough: the form gives way although password and PIN are the same as when
    // the dialog opened.
    engine.run(accounts().updateShopProfile(QStringLiteral("ร้านใหม่"), kSecShop));
    runFor(30);
    EXPECT_FALSE(shown(d, QStringLiteral("enrollment_google")));
    EXPECT_TRUE(shown(d, QStringLiteral("enrollment_changed")));
}
