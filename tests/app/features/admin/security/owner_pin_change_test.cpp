/*
 * Tests the step that runs before a staff record with a new owner PIN is saved. The call answers
 * true for a shop the cloud does not hold and for a change the cloud confirmed, and false when it
 * is refused, cancelled or unconfirmed. start() runs it detached and returns once it has answered
 * or opened its dialog; fill() and confirm() then play the user. The result lands in answer, and
 * cloud() sets what the fake cloud replies.
 */
#include <QLabel>
#include <QLineEdit>

#include "app/features/admin/security/cloud_owner_pin_update.h"
#include "security_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;
using platform::Json;

namespace {

// Shown when the outcome is unknown, so it mentions the new PIN as well: the cloud may have
// changed it already.
const QString kNotConfirmed =
    QStringLiteral("ยังยืนยันผลเปลี่ยน PIN ไม่ได้ ตรวจการเชื่อมต่อ หากระบบเปลี่ยนแล้วให้ใช้ PIN ใหม่เข้าร้านอีกครั้ง");
// Shown inside the dialog, which stays open for another try.
const QString kRefused = QStringLiteral("กรอกรหัสผ่านร้าน PIN เดิม และ OTP ถ้าเปิด 2FA");
const QString kNewPin = QStringLiteral("8642");

class OwnerPinChangeTest : public SecurityTest {
public:
    void SetUp() override {
        SecurityTest::SetUp();
        // Needs the engine context, so it comes after the base class has set up.
        registerCloudOwnerPinUpdate(*engine.ctx);
        // A bare widget takes the place of the page that asks; the call gets it through a guarded
        // pointer.
        page = new QWidget;
        nav->pushPage(page);
        runFor(30);
    }
    ShopAuthAccount enrolledAccount() const {
        ShopAuthAccount a = account();
        a.cloudPasswordEnabled = true;
        return a;
    }
    // Starts the call for the signed-in session and the edited record.
    void start(const ShopStaff& edited) {
        // Without the reset a second start() in one test would find the earlier answer and stop
        // waiting at once.
        answer.reset();
        const StoreSession session = *engine.ctx->providers().read(sessionProvider);
        // The lambda captures nothing: it is a temporary, and its captures would be gone when the
        // coroutine resumes. Parameters are copied into the coroutine instead. out points into the
        // fixture, which therefore has to outlive the call.
        platform::detach(
            [](platform::EngineContext* ctx, StoreSession s, QPointer<QWidget> p, ShopStaff row,
               std::optional<bool>* out) -> QCoro::Task<void> {
                *out = co_await updateCloudOwnerPinBeforeStaffSave(*ctx, s, p, kNewPin, row);
            }(engine.ctx.get(), session, page, edited, &answer),
            QStringLiteral("owner PIN test"));
        waitFor([&] { return answer.has_value() || dialogOpen(); }, 400);
    }
    // The call to its end with no dialog (or a failed expectation).
    std::optional<bool> runWithoutDialog(const ShopStaff& edited) {
        // An unfinished call leaves the answer empty, which equals neither true nor false and
        // fails the caller's check.
        start(edited);
        EXPECT_FALSE(dialogOpen());
        return answer;
    }
    CloudPinChangeDialog* dialog() { return waitDialog<CloudPinChangeDialog>(50); }
    void fill(CloudPinChangeDialog* d, const QString& password, const QString& pin,
              const QString& code) {
        type(d, "cloud_pin_current_password", password);
        type(d, "cloud_pin_current_pin", pin);
        type(d, "cloud_pin_current_otp", code);
    }
    // For input the dialog accepts. Refused input gives no answer and would use up the whole wait,
    // so a test of that presses the button itself.
    void confirm(CloudPinChangeDialog* d) {
        press(d, "cloud_pin_change_confirm");
        waitFor([&] { return answer.has_value(); }, 600);
        runFor(30);
    }
    // The fake cloud: getShopPasswordMode by enrolled, the security change
    // confirmed for replyStore and replyOwner.
    void cloud(bool enrolled, QString replyStore = kSecShop,
               QString replyOwner = QStringLiteral("st_owner")) {
        // Derived from the store in the reply, so a reply for the wrong store is consistent in
        // itself and can be told apart by its store alone.
        const QString principal = ShopPasswordAuthService::principalUidFor(replyStore, kVersion);
        // Captures by value, since the answer is used after this helper has returned.
        answerFor = [=](const QString& name, const Json& data) -> Json {
            if (name == QLatin1String("getShopPasswordMode"))
                return Json{{"storeId", data["storeId"]}, {"cloudPasswordEnabled", enrolled}};
            Json reply{{"storeId", platform::jsonText(replyStore)},
                       {"principalUid", platform::jsonText(principal)},
                       {"credentialVersion", platform::jsonText(kVersion)},
                       {"totpEnabled", false},
                       {"profile", {{"shopName", "ร้านทดสอบ"}, {"ownerName", "สมชาย"}}},
                       {"ownerStaff", {{"id", platform::jsonText(replyOwner)}, {"name", "สมชาย"}}},
                       {"loginMode", "password_pin"}};
            // The change signs in with a token; the check after it reads the same.
            if (name == QLatin1String("updateShopPasswordSecurity"))
                reply["customToken"] = platform::jsonText(principal);
            return reply;
        };
    }

    QWidget* page = nullptr;
    std::optional<bool> answer;
};

}  // namespace

TEST(CloudPinChangeRules, PasswordPinAndCodeMustHaveTheirShapes) {
    const QString code = QStringLiteral("123456");
    // The rows mark out the limits: a password of 4 to 128 characters, a PIN of 4 to 12 digits,
    // and a code that is empty or has six. Each refused row breaks one field and keeps the others
    // valid. The Thai row has the right length, so it is the kind of digit that fails.
    struct Case {
        const char* what;
        QString password, pin, code;
        bool accepted;
    } cases[] = {
        {"all there", QStringLiteral("abcd"), QStringLiteral("1234"), code, true},
        {"no code", QStringLiteral("abcd"), QStringLiteral("123456789012"), QString(), true},
        {"spaces count", QStringLiteral("  a "), QStringLiteral("1234"), QString(), true},
        {"128 characters", QString(128, QLatin1Char('x')), QStringLiteral("1234"), code, true},
        {"3-character password", QStringLiteral("abc"), QStringLiteral("1234"), code, false},
        {"129 characters", QString(129, QLatin1Char('x')), QStringLiteral("1234"), code, false},
        {"3-digit PIN", QStringLiteral("abcd"), QStringLiteral("123"), code, false},
        {"13-digit PIN", QStringLiteral("abcd"), QStringLiteral("1234567890123"), code, false},
        {"Thai digits", QStringLiteral("abcd"), QStringLiteral("๑๒๓๔"), code, false},
        {"5-digit code", QStringLiteral("abcd"), QStringLiteral("1234"), QStringLiteral("12345"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto factors = CloudPinChangeDialog::accept(c.password, c.pin, c.code);
        ASSERT_EQ(factors.has_value(), c.accepted);
        // A refused row has no factors to look at.
        if (!factors) continue;
        // The password comes back as typed: "  a " counts as four characters and keeps its spaces.
        EXPECT_EQ(factors->password, c.password);
        // An empty code becomes no code at all, which is how the request later goes out without
        // totpCode.
        EXPECT_EQ(factors->totpCode,
                  c.code.isEmpty() ? std::nullopt : std::optional<QString>(c.code));
    }
}

TEST_F(OwnerPinChangeTest, ShopsTheCloudDoesNotHoldChangeThePinHereWithoutADialog) {
    const QString partner = QLatin1String(settings::kPartnerStoreId);
    seedAccounts({account(), account(partner)});
    owner = member(QStringLiteral("st_owner"), StaffRole::owner);
    // modeQuestions is how often the cloud is asked about enrolment. The demo, partner and
    // device-only shops are settled without asking; for the last row the local account says not
    // enrolled and the cloud has to confirm it.
    struct Case {
        const char* what;
        QString storeId;
        bool deviceOnly;
        int modeQuestions;
    } cases[] = {
        {"demo shop", DemoShop::storeId(), false, 0},
        {"partner shop", partner, false, 0},
        {"device-only shop", kSecShop, true, 0},
        {"not enrolled in the cloud", kSecShop, false, 1},
    };
    cloud(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the counts below are not sums over the earlier ones.
        calls.clear();
        deviceOnly = c.deviceOnly;
        signIn(owner, c.storeId);
        // The record is moved to the signed-in store, so that a mismatch of stores does not decide
        // the case.
        EXPECT_EQ(runWithoutDialog(owner.copyWithStoreId(c.storeId)), true);
        EXPECT_EQ(callsNamed("getShopPasswordMode"), c.modeQuestions);
        EXPECT_EQ(callsNamed("updateShopPasswordSecurity"), 0);
    }
}

TEST_F(OwnerPinChangeTest, OnlyTheSignedInOwnersOwnUnchangedRecordGetsTheDialog) {
    seedShop(enrolledAccount());
    const ShopStaff other = member(QStringLiteral("st_owner2"), StaffRole::owner);
    signIn(owner);
    EXPECT_EQ(runWithoutDialog(other), false);
    // Differs from the roster in its name alone, as if edited from an outdated copy.
    ShopStaff stale = owner;
    stale.name = QStringLiteral("ชื่อเก่า");
    EXPECT_EQ(runWithoutDialog(stale), false);
    // Both records were turned away before any question to the cloud, and without a notice.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(notice().isEmpty());
}

TEST_F(OwnerPinChangeTest, AnEnrolledShopSendsTheNewPinAndMirrorsTheConfirmedSecurity) {
    seedShop(enrolledAccount());
    signIn(owner);
    cloud(true);
    start(owner);
    CloudPinChangeDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(calls.empty());  // the account already says enrolled
    EXPECT_EQ(child<QLineEdit>(d, "cloud_pin_current_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(d, "cloud_pin_current_pin")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(d, "cloud_pin_current_otp")->echoMode(), QLineEdit::Normal);

    // A three-character password with the right PIN. The button is pressed directly because the
    // dialog must refuse and stay open.
    fill(d, QStringLiteral("abc"), kOwnerPin, QString());
    press(d, "cloud_pin_change_confirm");
    EXPECT_EQ(d->errorText(), kRefused);
    EXPECT_EQ(dialogOnTop(), d);

    // The same dialog takes the corrected password; the empty code is fine for a shop without
    // two-factor.
    fill(d, kShopPassword, kOwnerPin, QString());
    confirm(d);
    EXPECT_EQ(answer, true);
    ASSERT_EQ(callsNamed("updateShopPasswordSecurity"), 1);
    const Json& sent = callNamed("updateShopPasswordSecurity");
    EXPECT_EQ(sent["currentPassword"], "abcd");
    // ownerPin carries the PIN still in force, newOwnerPin the one to be set.
    EXPECT_EQ(sent["ownerPin"], "1234");
    EXPECT_EQ(sent["newOwnerPin"], "8642");
    EXPECT_FALSE(sent.contains("totpCode"));
    // The seeded account had no principal uid; it comes from the confirmed reply.
    EXPECT_EQ(accounts().byStoreId(kSecShop)->cloudPasswordPrincipalUid,
              ShopPasswordAuthService::principalUidFor(kSecShop, kVersion));
    expectNothingLogged({kShopPassword, kOwnerPin, kNewPin});
}

TEST_F(OwnerPinChangeTest, AChangeTheDeviceCannotConfirmEndsInTheNoticeAndFalse) {
    // The enrolment question unanswered: never a change on this device alone.
    seedShop();
    signIn(owner);
    // The account is not marked as enrolled and no cloud answer is set, so the question fails and
    // no dialog opens.
    EXPECT_EQ(runWithoutDialog(owner), false);
    EXPECT_EQ(notice(), kNotConfirmed);
    EXPECT_EQ(noticeMs(), 4000);

    // Confirmed for another store.
    host->hideCurrentSnackBar();
    // The local account still says not enrolled; it is the cloud's answer to the enrolment
    // question that brings up the dialog this time.
    cloud(true, QStringLiteral("0899999999"));
    start(owner);
    CloudPinChangeDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    fill(d, kShopPassword, kOwnerPin, QStringLiteral("123456"));
    confirm(d);
    EXPECT_EQ(answer, false);
    // The change did go out with its code. What fails is the reply, which names a store other than
    // the signed-in one.
    EXPECT_EQ(callNamed("updateShopPasswordSecurity")["totpCode"], "123456");
    EXPECT_EQ(notice(), kNotConfirmed);
    // A reply for another store must leave no trace in this shop's account.
    EXPECT_TRUE(accounts().byStoreId(kSecShop)->cloudPasswordPrincipalUid.isEmpty());
    expectNothingLogged({kShopPassword, kOwnerPin, kNewPin, QStringLiteral("123456")});
}

TEST_F(OwnerPinChangeTest, ACancelledDialogAnswersFalseWithoutANotice) {
    seedShop(enrolledAccount());
    signIn(owner);
    // No cloud answer is needed: the enrolled account opens the dialog without a question.
    start(owner);
    CloudPinChangeDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    press(d, "cloud_pin_cancel");
    waitFor([&] { return answer.has_value(); }, 300);
    EXPECT_EQ(answer, false);
    // Cancelling is the user's own choice, so unlike an unconfirmed change it brings no message.
    EXPECT_TRUE(notice().isEmpty());
    EXPECT_TRUE(calls.empty());
}
