/*
 * Exercises turning two-factor sign-in on and off from its card, both for accounts kept on the
 * device and for those with a cloud password. A test seeds accounts, signs an owner in, opens the
 * card and presses a button; it then fills the dialog that appears and waits until the card is no
 * longer busy. Results are read from the account store, the notice and the card's own state. Codes
 * come from the engine's clock, and QR pictures are decoded again to check the link they carry.
 * The cloud is played by answerFor, usually through cloudConfirms.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "app/core/ui/pos_button.h"
#include "app/features/admin/security/totp_2fa_card.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/totp.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "security_test_support.h"

// Last: ZXing defines macros (FormatError) that clash with our names.
#define ZX_USE_UTF8 1
#include "support/zxing_read.h"

using namespace korvanta;
using namespace korvanta::testing;
using platform::Json;

namespace {

const QString kTwoFactorOwnerOnly = QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้");
// The text for replies that contradict the request, whatever the mismatch was.
const QString kCloudGeneric = QStringLiteral("บันทึกไม่สำเร็จ ตรวจรหัสผ่าน PIN และ OTP แล้วลองใหม่");
// Fixed, so tests that start with device 2FA on can compute matching codes.
const QString kLongSecret = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");

// Helpers such as status and pressAndWait act on card, so openCard has to run first, and again
// after its page has been popped.
class TwoFactorTest : public SecurityTest {
public:
    Totp2faCard* openCard() { return card = pushCard<Totp2faCard>(); }
    QString status() const {
        return card->findChild<QLabel*>(QStringLiteral("totp_status"))->text();
    }
    // The cloud and device flags are set independently so that tests can make them disagree. A
    // secret is present only with the device flag.
    ShopAuthAccount cloudAccount(bool cloudTotp, bool localTotp = false,
                                 const QString& storeId = kSecShop) const {
        ShopAuthAccount a = account(storeId);
        a.cloudPasswordEnabled = true;
        a.cloudPasswordTotpEnabled = cloudTotp;
        a.totpEnabled = localTotp;
        if (localTotp) a.totpSecret = kLongSecret;
        return a;
    }
    // Returns null when no dialog of type D turns up in time, so callers assert on the result
    // before using it.
    template <typename D>
    D* pressAndWait(const char* button) {
        press(card, button);
        return waitDialog<D>(300);
    }
    // Uses the engine's clock and not the system's, so moving the test clock also makes a code
    // old.
    QString code(const QString& secret) const { return Totp::codeAt(secret, engine.time.nowUtc()); }
    // A code of six digits that is not the current one.
    QString wrongCode(const QString& secret) const {
        // For a current code of 482913 this gives 000000; only when the current code is 000000
        // itself does it give 111111.
        return code(secret) == QLatin1String("000000") ? QStringLiteral("111111")
                                                       : QStringLiteral("000000");
    }
    // Goes through waitFor because hash checks run on worker threads and need real time. The extra
    // 30 lets follow-up work finish. A timeout is not reported here; the expectations after the
    // call have to catch it.
    void settleAfter(const std::function<bool()>& done) {
        waitFor(done, 600);
        runFor(30);
    }
    // The text of the QR a label shows, read on a white ground.
    static QString qrText(QLabel* label) {
        const QPixmap shown = label->pixmap();
        QImage image(shown.size(), QImage::Format_RGB888);
        // A new QImage holds uninitialised pixels, so the ground must be painted before the pixmap
        // is drawn over it.
        image.fill(Qt::white);
        QPainter p(&image);
        p.drawPixmap(0, 0, shown);
        // Painting has to end before the pixels are read.
        p.end();
        // QImage pads each row to a multiple of four bytes, so the stride is passed along: 281
        // pixels take 843 bytes but the row is 844 long. Without it the rows would shift and the
        // code could not be read.
        const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                                    ZXing::ImageFormat::RGB, int(image.bytesPerLine()));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        // An unreadable picture gives an empty string, which fails the callers' checks on the
        // link.
        return r.isValid() ? QString::fromStdString(r.text()) : QString();
    }
    // The confirmed session the fake cloud answers a security change with.
    void cloudConfirms(std::function<bool(const Json&)> totpFlag,
                       QString ownerStaff = QStringLiteral("st_owner")) {
        // Also sent as the custom token. The fixture's sign-in takes the token as the uid, so
        // afterwards cloudUid equals the principalUid in the reply.
        const QString principal = ShopPasswordAuthService::principalUidFor(kSecShop, kVersion);
        // Shared because the stored function outlives this call. It remembers what the last update
        // set, so a later read reports the same state.
        const auto flag = std::make_shared<bool>(false);
        answerFor = [=](const QString& name, const Json& data) -> Json {
            const bool update = name == QLatin1String("updateShopPasswordSecurity");
            // totpFlag sees the data of updates only; for other calls the remembered flag is
            // repeated.
            if (update) *flag = totpFlag(data);
            Json reply{{"storeId", platform::jsonText(kSecShop)},
                       {"principalUid", platform::jsonText(principal)},
                       {"credentialVersion", platform::jsonText(kVersion)},
                       {"totpEnabled", *flag},
                       {"profile", {{"shopName", "ร้านทดสอบ"}, {"ownerName", "สมชาย"}}},
                       {"ownerStaff", {{"id", platform::jsonText(ownerStaff)}, {"name", "สมชาย"}}},
                       {"loginMode", "password_pin"}};
            // The change signs in with a token; the check after it reads the same.
            if (update) reply["customToken"] = platform::jsonText(principal);
            return reply;
        };
    }
    // The well-behaved cloud: it reports the flag it was asked to set. It needs the data of an
    // update, since it reads newTotp.
    static bool asked(const Json& data) { return data["newTotp"]["enabled"].get<bool>(); }
    // An owner of whichever store the session names.
    void signInOwnerOf(const QString& storeId) {
        ShopStaff boss;
        boss.id = QStringLiteral("st_owner");
        boss.name = QStringLiteral("สมชาย");
        boss.role = StaffRole::owner;
        signIn(boss, storeId);
    }
    // Defined next to the two tests that call it, one for each direction.
    void changeInCloud(bool on);

    Totp2faCard* card = nullptr;
};

}  // namespace

TEST_F(TwoFactorTest, CardShowsTheStateOfTheAccountsForm) {
    ShopAuthAccount localOn = account(QStringLiteral("0811111111"));
    localOn.totpEnabled = true;
    localOn.totpSecret = kLongSecret;
    seedAccounts({account(), localOn, cloudAccount(true, false, QStringLiteral("0822222222")),
                  cloudAccount(false, true, QStringLiteral("0833333333"))});
    // With a cloud password the cloud flag alone decides and the device flag is ignored, which the
    // two mixed cases show from both sides. Without one the device flag counts, and a missing
    // account reads as off.
    struct Case {
        const char* what;
        QString storeId;
        bool on;
        const char* picture;
    } cases[] = {
        {"local off", kSecShop, false, "security_2fa_card_off"},
        {"local on", QStringLiteral("0811111111"), true, "security_2fa_card_on"},
        {"cloud on, local off", QStringLiteral("0822222222"), true, nullptr},
        {"cloud off, local on", QStringLiteral("0833333333"), false, nullptr},
        {"no account", QStringLiteral("0844444444"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signInOwnerOf(c.storeId);
        openCard();
        EXPECT_EQ(card->showsOn(), c.on);
        EXPECT_EQ(status(),
                  c.on ? QStringLiteral("สถานะ: เปิดใช้งานแล้ว") : QStringLiteral("สถานะ: ยังไม่เปิด"));
        // The two buttons exclude each other: one is shown exactly when the other is not.
        EXPECT_EQ(shown(card, QStringLiteral("totp_disable")), c.on);
        EXPECT_EQ(shown(card, QStringLiteral("totp_enroll")), !c.on);
        if (c.picture) shot(QString::fromLatin1(c.picture), card);
        nav->pop();
        runFor(30);
    }
}

TEST_F(TwoFactorTest, BothButtonsAreInertWhileBusy) {
    // One account with 2FA off and one with it on, so each button gets its turn as the one that
    // started the run.
    seedAccounts({cloudAccount(false, false, QStringLiteral("0811111111")),
                  cloudAccount(true, false, QStringLiteral("0822222222"))});
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        signInOwnerOf(on ? QStringLiteral("0822222222") : QStringLiteral("0811111111"));
        openCard();
        const char* name = on ? "totp_disable" : "totp_enroll";
        auto* dialog = pressAndWait<CloudTotpDialog>(name);
        ASSERT_NE(dialog, nullptr);
        // The card stays busy for as long as its dialog is open, not just while something is being
        // sent.
        EXPECT_TRUE(card->isBusy());
        auto* button = child<PosButton>(card, name);
        EXPECT_FALSE(button->isEnabled());
        if (!on) EXPECT_EQ(button->text(), QStringLiteral("กำลังเตรียม…"));
        // Called directly, past the disabled button, because the methods have to refuse a second
        // run by themselves. The same dialog still being on top shows that neither opened another.
        card->enroll();
        card->disable();
        runFor(50);
        EXPECT_EQ(dialogOnTop(), dialog);
        press(dialog, "cloud_security_cancel");
        // Cancelling has to release the card, or its button would stay disabled.
        settleAfter([&] { return !card->isBusy(); });
        EXPECT_TRUE(child<PosButton>(card, name)->isEnabled());
        EXPECT_FALSE(dialogOpen());
        nav->pop();
        runFor(30);
    }
}

TEST_F(TwoFactorTest, LocalEnrolShowsTheLinkOfTheAccountAndConfirmsTheCode) {
    // Keeps the run off the cloud, which would throw here because answerFor is not set.
    deviceOnly = true;
    ShopAuthAccount withPhone = account();
    // Differs from the store id, so the label in the link shows which of the two was used.
    withPhone.phone = QStringLiteral("0899999999");
    ShopAuthAccount withoutPhone = account(QStringLiteral("0811111111"));
    // With no phone the label falls back to the store id.
    withoutPhone.phone.clear();
    seedAccounts({withPhone, withoutPhone});
    struct Case {
        const char* what;
        QString storeId;
        QString label;
    } cases[] = {
        {"phone", kSecShop, QStringLiteral("0899999999")},
        {"no phone", QStringLiteral("0811111111"), QStringLiteral("0811111111")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signInOwnerOf(c.storeId);
        openCard();
        auto* d = pressAndWait<TotpEnrollDialog>("totp_enroll");
        ASSERT_NE(d, nullptr);
        // The secret is already stored when the dialog opens, before any code was confirmed;
        // totpEnabled is what makes it count.
        const QString secret = accounts().byStoreId(c.storeId)->totpSecret;
        ASSERT_FALSE(secret.isEmpty());
        const QString link = qrText(child<QLabel>(d, "totp_enroll_qr"));
        EXPECT_TRUE(link.startsWith(QStringLiteral("otpauth://totp/"))) << link.toStdString();
        EXPECT_TRUE(link.contains(c.label));
        EXPECT_TRUE(link.contains(QStringLiteral("secret=") + secret));
        EXPECT_EQ(child<QLabel>(d, "totp_enroll_secret")->text(), Totp::formatSecret(secret));

        press(d, "totp_enroll_copy");
        // The dialog shows the formatted secret, but the clipboard gets the plain one.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), secret);
        EXPECT_EQ(notice(), QStringLiteral("คัดลอกรหัสลับแล้ว"));

        // A wrong code must leave the dialog open, so the right one can be typed into the same
        // form.
        type(d, "totp_enroll_code", wrongCode(secret));
        d->submit();
        EXPECT_EQ(d->errorText(), QStringLiteral("รหัสไม่ถูกต้องหรือหมดอายุ — ลองรหัสล่าสุดจากแอป"));
        EXPECT_EQ(dialogOnTop(), d);

        type(d, "totp_enroll_code", code(secret));
        d->submit();
        // Closing the dialog is not the end: the card still confirms the code and stores the
        // result, so wait for the card.
        settleAfter([&] { return !card->isBusy(); });
        EXPECT_FALSE(dialogOpen());
        EXPECT_EQ(notice(), QStringLiteral("เปิด 2FA แล้ว — ล็อกอินครั้งถัดไปต้องกรอกรหัส"));
        EXPECT_TRUE(accounts().byStoreId(c.storeId)->totpEnabled);
        EXPECT_TRUE(card->showsOn());
        expectNothingLogged({secret, code(secret)});
        nav->pop();
        runFor(30);
    }
    // Covers both rounds: a device-only enrolment makes no cloud call from start to end.
    EXPECT_TRUE(calls.empty());
}

TEST_F(TwoFactorTest, AnEnrolThatDoesNotEndInAGoodCodeLeavesNoPendingSecret) {
    deviceOnly = true;
    seedShop();
    signIn(owner);
    openCard();

    // Cancelled.
    auto* d = pressAndWait<TotpEnrollDialog>("totp_enroll");
    ASSERT_NE(d, nullptr);
    // Shows that there is a pending secret to remove; otherwise the empty one after the cancel
    // would prove nothing.
    EXPECT_FALSE(accounts().byStoreId(kSecShop)->totpSecret.isEmpty());
    press(d, "totp_enroll_cancel");
    settleAfter([&] { return !card->isBusy(); });
    EXPECT_EQ(notice(), QStringLiteral("ยกเลิกการตั้ง 2FA"));
    EXPECT_TRUE(accounts().byStoreId(kSecShop)->totpSecret.isEmpty());

    // Right in the dialog, two steps old by the confirm.
    d = pressAndWait<TotpEnrollDialog>("totp_enroll");
    ASSERT_NE(d, nullptr);
    type(d, "totp_enroll_code", code(accounts().byStoreId(kSecShop)->totpSecret));
    // Nothing may run the event loop between this and the clock change. The dialog accepts the
    // code at time T, and the card checks it again at T + 60 seconds, when it is too old.
    d->submit();
    // The clock moves on before the card's run goes on.
    engine.time.setNow(engine.time.nowUtc().addSecs(60));
    settleAfter([&] { return !card->isBusy(); });
    EXPECT_EQ(notice(), QStringLiteral("รหัส 2FA ไม่ถูกต้องหรือหมดอายุ"));
    const ShopAuthAccountPtr after = accounts().byStoreId(kSecShop);
    // A failed confirm has to clean up just as a cancel does.
    EXPECT_TRUE(after->totpSecret.isEmpty());
    EXPECT_FALSE(after->totpEnabled);
    EXPECT_FALSE(card->showsOn());
}

TEST_F(TwoFactorTest, SigningOutUnderTheEnrolDialogTurnsItIntoTheAccessChangedText) {
    deviceOnly = true;
    seedShop();
    signIn(owner);
    openCard();
    auto* d = pressAndWait<TotpEnrollDialog>("totp_enroll");
    ASSERT_NE(d, nullptr);
    const QString pending = accounts().byStoreId(kSecShop)->totpSecret;
    // Clears the session without touching the page, so the dialog is still open when the owner is
    // gone.
    engine.ctx->providers().set(sessionProvider, SessionPtr());
    runFor(30);
    // The open dialog changes in place, so d stays valid and the run still ends through its close
    // button.
    EXPECT_TRUE(d->showsAccessChanged());
    EXPECT_EQ(child<QLabel>(d, "totp_enroll_dialog_title")->text(),
              QStringLiteral("สิทธิ์หรือผู้ใช้เปลี่ยนแล้ว"));
    EXPECT_FALSE(shown(d, QStringLiteral("totp_enroll_code")));
    press(d, "owner_access_changed_close");
    settleAfter([&] { return !card->isBusy(); });
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(notice(), kTwoFactorOwnerOnly);
    // Nothing more: the pending secret waits for the next attempt.
    const ShopAuthAccountPtr after = accounts().byStoreId(kSecShop);
    EXPECT_EQ(after->totpSecret, pending);
    EXPECT_FALSE(after->totpEnabled);
}

TEST_F(TwoFactorTest, LocalDisableAsksThePasswordAndTheCode) {
    ShopAuthAccount a = account();
    a.totpEnabled = true;
    a.totpSecret = kLongSecret;
    // The account has no cloud password of its own, so disabling takes the device path, which
    // first asks the cloud whether the shop is enrolled there.
    seedShop(a);
    signIn(owner);
    openCard();

    // The cloud says the shop is enrolled elsewhere: no dialog.
    answerFor = [](const QString&, const Json&) -> Json {
        return Json{{"storeId", platform::jsonText(kSecShop)}, {"cloudPasswordEnabled", true}};
    };
    // The device's copy does not know of the enrolment, so the cloud's reply alone has to stop the
    // run before a dialog opens.
    card->disable();
    runFor(100);
    EXPECT_FALSE(dialogOpen());
    EXPECT_TRUE(notice().startsWith(QStringLiteral("ร้านนี้เปิดใช้รหัสข้ามเครื่องแล้ว")));

    // From here the cloud is not asked, so the enrolled reply still set in answerFor no longer
    // matters.
    deviceOnly = true;
    auto* d = pressAndWait<TotpDisableDialog>("totp_disable");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "totp_disable_password")->echoMode(), QLineEdit::Password);
    type(d, "totp_disable_password", QStringLiteral("wrong"));
    // The code is right and only the password is wrong, so the error can be traced to the
    // password.
    type(d, "totp_disable_code", code(kLongSecret));
    d->submit();
    // The password check needs real time. Waiting for the error text as well as for idle avoids
    // stopping before the check has reported.
    settleAfter([&] { return !d->isBusy() && !d->errorText().isEmpty(); });
    EXPECT_EQ(d->errorText(), QStringLiteral("รหัสผ่านไม่ถูกต้อง"));
    EXPECT_EQ(dialogOnTop(), d);

    // The dialog is deleted once it succeeds, so its end is watched through a QPointer and d is
    // not used after that.
    QPointer<TotpDisableDialog> alive(d);
    // Only the password is typed again; the code from the first try is still in its field.
    type(d, "totp_disable_password", kShopPassword);
    d->submit();
    settleAfter([&] { return !alive; });
    EXPECT_EQ(notice(), QStringLiteral("ปิด 2FA แล้ว"));
    const ShopAuthAccountPtr after = accounts().byStoreId(kSecShop);
    EXPECT_FALSE(after->totpEnabled);
    EXPECT_TRUE(after->totpSecret.isEmpty());
    EXPECT_FALSE(card->showsOn());
    expectNothingLogged({kShopPassword, kLongSecret, code(kLongSecret)});
}

void TwoFactorTest::changeInCloud(bool on) {
    {
        // Starts from the opposite state, so the change is a real one: on = true seeds an account
        // whose cloud flag is false.
        seedShop(cloudAccount(!on));
        signIn(owner);
        openCard();
        // Has to be in place before submit, since an unset answerFor means an unreachable cloud.
        cloudConfirms(&TwoFactorTest::asked);
        auto* d = pressAndWait<CloudTotpDialog>(on ? "totp_enroll" : "totp_disable");
        ASSERT_NE(d, nullptr);
        // The current code only while cloud 2FA is on; the QR only when turning on.
        EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("cloud_security_current_otp")) != nullptr,
                  !on);
        EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("cloud_security_qr")) != nullptr, on);
        EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("cloud_security_new_otp")) != nullptr,
                  on);
        shot(
            on ? QStringLiteral("security_cloud_2fa_on") : QStringLiteral("security_cloud_2fa_off"),
            d);
        // Stays empty when turning off, so the comparison with the stored secret below holds for
        // both directions: the new secret after on, none after off.
        QString secret;
        if (on) {
            secret = child<QLabel>(d, "cloud_security_secret")->text();
            EXPECT_TRUE(qrText(child<QLabel>(d, "cloud_security_qr")).contains(secret));
        }
        type(d, "cloud_security_password", kShopPassword);
        type(d, "cloud_security_pin", kOwnerPin);
        // Any six digits will do: the fake cloud does not compare the code with the secret, and
        // the dialog passes it on as typed.
        type(d, on ? "cloud_security_new_otp" : "cloud_security_current_otp",
             QStringLiteral("123456"));
        QPointer<CloudTotpDialog> alive(d);
        d->submit();
        // Both conditions are needed: the dialog goes away first or last, and the account is only
        // worth reading when the card's run is over.
        settleAfter([&] { return !alive && !card->isBusy(); });
        // Asserted, because without a call callNamed would return a null value and the checks
        // below would say little.
        ASSERT_EQ(callsNamed("updateShopPasswordSecurity"), 1);
        const Json& sent = callNamed("updateShopPasswordSecurity");
        // Compared as a whole object, so a stray field fails as well. Turning off carries an
        // explicit confirmation instead of a secret and code.
        EXPECT_EQ(sent["newTotp"], on ? (Json{{"enabled", true},
                                              {"secret", platform::jsonText(secret)},
                                              {"code", "123456"}})
                                      : (Json{{"enabled", false}, {"disabledConfirmed", true}}));
        // The current code travels separately from newTotp, and only when there is a 2FA to turn
        // off.
        EXPECT_EQ(sent.contains("totpCode"), !on);
        const ShopAuthAccountPtr after = accounts().byStoreId(kSecShop);
        EXPECT_EQ(after->cloudPasswordTotpEnabled, on);
        EXPECT_EQ(after->totpSecret, secret);
        EXPECT_EQ(card->showsOn(), on);
        // Skipped when turning off, where secret is empty: an empty string is found in every log
        // line and would fail the check.
        if (on) expectNothingLogged({kShopPassword, kOwnerPin, secret});
    }
}

TEST_F(TwoFactorTest, CloudChangeTurnsOnWithTheNewSecretAndMirrorsIt) { changeInCloud(true); }

TEST_F(TwoFactorTest, CloudChangeTurnsOffAndMirrorsIt) { changeInCloud(false); }

TEST_F(TwoFactorTest, CloudRefusalsStayInTheDialogAndLeaveTheDeviceAlone) {
    // Two replies that do not fit the request and one error that leaves the result open. Each has
    // to keep the dialog usable and the stored account untouched.
    struct Case {
        const char* what;
        std::function<void(TwoFactorTest&)> cloud;
        QString text;
    } cases[] = {
        {"reply with the other TOTP flag",
         [](TwoFactorTest& t) { t.cloudConfirms([](const Json& d) { return !asked(d); }); },
         kCloudGeneric},
        {"reply for another staff member",
         [](TwoFactorTest& t) {
             // The flag is right, but the reply names the cashier while the owner is signed in.
             t.cloudConfirms(&TwoFactorTest::asked, QStringLiteral("st_cash"));
         },
         kCloudGeneric},
        {"outcome unknown",
         [](TwoFactorTest& t) {
             t.answerFor = [](const QString&, const Json&) -> Json {
                 // Gets its own text because the change may have gone through: the user is told to
                 // sign in again before another try.
                 throw platform::CallableError(
                     QStringLiteral("aborted"), {},
                     Json{{"reason", "security_update_may_have_completed"}});
             };
         },
         QStringLiteral("การตั้งค่าอาจเปลี่ยนแล้ว กรุณาเข้าสู่ระบบด้วยรหัสผ่านและ OTP ปัจจุบันก่อนลองอีกครั้ง")},
    };
    seedShop(cloudAccount(false));
    signIn(owner);
    openCard();
    const ShopAuthAccountPtr before = accounts().byStoreId(kSecShop);
    auto* d = pressAndWait<CloudTotpDialog>("totp_enroll");
    ASSERT_NE(d, nullptr);
    type(d, "cloud_security_password", kShopPassword);
    type(d, "cloud_security_pin", kOwnerPin);
    type(d, "cloud_security_new_otp", QStringLiteral("654321"));
    // The same dialog is submitted three times without retyping, so each refusal must leave the
    // fields filled and the form ready.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.cloud(*this);
        d->submit();
        settleAfter([&] { return !d->isBusy(); });
        EXPECT_EQ(dialogOnTop(), d);
        EXPECT_EQ(d->errorText(), c.text);
        // Same pointer as before the first try: a refused change does not even rewrite the account
        // with equal data.
        EXPECT_EQ(accounts().byStoreId(kSecShop), before);
        EXPECT_EQ(child<QLineEdit>(d, "cloud_security_pin")->text(), kOwnerPin);
    }
    // Refusals do not end the card's run; only the cancel below does.
    EXPECT_TRUE(card->isBusy());
    press(d, "cloud_security_cancel");
    settleAfter([&] { return !card->isBusy(); });
    EXPECT_FALSE(card->showsOn());
}

TEST_F(TwoFactorTest, EnrolDialogPicture) {
    seedShop();
    signIn(owner);
    auto* page = new QWidget;
    nav->pushPage(page);
    // Built directly, without the card, so a fixed secret can be used and the picture does not
    // change with a random one. Nothing is stored on the account.
    auto* d = new TotpEnrollDialog(
        *engine.ctx, *engine.ctx->providers().read(sessionProvider), kLongSecret,
        PromptPayQr::toPng(Totp::otpauthUri(kSecShop, kLongSecret), 280));
    // openDialog finishes only when the dialog closes, which this test does not do, so waiting for
    // it would hang.
    platform::detach(authkit::openDialog(page, d, false), QStringLiteral("picture"));
    runFor(50);
    // Here the whole link is known in advance, so the decoded text is compared in full and not by
    // parts.
    EXPECT_EQ(qrText(child<QLabel>(d, "totp_enroll_qr")), Totp::otpauthUri(kSecShop, kLongSecret));
    shot(QStringLiteral("security_2fa_enroll_dialog"), d);
}
