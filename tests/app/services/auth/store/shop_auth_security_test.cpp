/*
 * Exercises the account security of ShopAuthStore: password changes, two-factor enrolment,
 * cloud-held passwords and the unlinking of a social login. The tests start from a freshly
 * registered shop, run store operations through the fixture f, and then compare the error text,
 * the account in memory and what was written to preferences or the keychain. Several tests open a
 * second engine over the same stored data, which shows what survives a restart. Order matters
 * within a test, since later steps rely on the password, secret or fault setting left by earlier
 * ones.
 */
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/totp.h"
#include "platform/json/json.h"
#include "platform/secure/secure_credential_store.h"
#include "store_test_support.h"

using namespace korvanta;
using namespace korvanta::storetest;
using platform::Json;

namespace {

const QString kSaveFailed = QStringLiteral("บันทึกบัญชีร้านไม่ได้ กรุณาลองใหม่");
// The permission guard that the store's operations take as an argument. This one grants; a guard
// returning false yields the owner-only error.
const auto yes = [] { return true; };

// Registers kShop before each test. Its password at that point is "abcd", which the tests use as
// the current password.
class SecurityTest : public StoreTest {
protected:
    void SetUp() override {
        load();
        registerShop();
    }
    // Computes the code for the fixture's current time, so a test needs just the secret to produce
    // a code the store accepts.
    QString code(const QString& secret) { return Totp::codeAt(secret, f.time.nowUtc()); }
    // Runs both halves of enrolment. beginTotpEnroll leaves a pending secret, and
    // confirmTotpEnroll turns two-factor on once it gets a code made from that secret. The secret
    // is returned because disabling needs a fresh code from it.
    QString enrolConfirmed() {
        const QString secret = f.run(store().beginTotpEnroll(yes, kShop));
        f.run(store().confirmTotpEnroll(yes, code(secret), kShop));
        return secret;
    }
    // A restart: another engine over the same stored data.
    bool signsInAfterRestart(const QString& password) {
        // The new store must hydrate before the login, so the answer depends on what was persisted
        // and not on the memory of the first engine.
        korvanta::testing::EngineFixture again(f, "restart");
        ShopAuthStore& s = again.ctx->get<ShopAuthStore>();
        again.run(s.hydrate());
        return bool(again.run(s.loginWithPassword(password, kShop)));
    }
};

}  // namespace

TEST_F(SecurityTest, ChangePasswordRules) {
    // The length and sameness rules apply to the trimmed text. "abc " has four characters but
    // counts as three, and " abcd " equals the current password once its spaces are gone. All of
    // these attempts fail, so "abcd" is still valid for the successful change below.
    struct Case {
        QString current, next;
        const char* message;
    } cases[] = {
        {QStringLiteral("wrong"), QStringLiteral("efgh"), "รหัสผ่านปัจจุบันไม่ถูกต้อง"},
        {QStringLiteral("abcd"), QStringLiteral("abc "), "รหัสผ่านใหม่ต้องอย่างน้อย 4 ตัว"},
        {QStringLiteral("abcd"), QStringLiteral(" abcd "), "รหัสผ่านใหม่ต้องต่างจากรหัสเดิม"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(f, store().changePassword(yes, c.current, c.next, kShop)),
                  QString::fromUtf8(c.message))
            << c.message;
    EXPECT_EQ(errorOf(f, store().changePassword(yes, QStringLiteral("abcd"), QStringLiteral("efgh"),
                                                kOther)),
              QStringLiteral("ไม่พบบัญชีร้าน"));

    // The new password is stored trimmed as well: " efgh " is set, and "efgh" signs in.
    f.run(store().changePassword(yes, QStringLiteral("abcd"), QStringLiteral(" efgh "), kShop));
    EXPECT_TRUE(f.run(store().loginWithPassword(QStringLiteral("efgh"), kShop)));
    EXPECT_FALSE(f.run(store().loginWithPassword(QStringLiteral("abcd"), kShop)));
    EXPECT_TRUE(signsInAfterRestart(QStringLiteral("efgh")));
}

TEST_F(SecurityTest, RefusedWriteBackFailsAndKeepsThePreviousAccount) {
    // Enrolment begins while writes still work, so the confirmation below has a pending secret and
    // can fail for no reason but the refused write.
    const QString secret = f.run(store().beginTotpEnroll(yes, kShop));
    const auto before = store().byStoreId(kShop);
    f.prefs->faults().refuseWrites(kKey);

    EXPECT_EQ(errorOf(f, store().changePassword(yes, QStringLiteral("abcd"), QStringLiteral("efgh"),
                                                kShop)),
              kSaveFailed);
    // A failed save must leave the account in memory as it was; otherwise the running app would
    // accept a password that is gone after a restart.
    EXPECT_EQ(store().byStoreId(kShop), before);
    EXPECT_TRUE(f.run(store().loginWithPassword(QStringLiteral("abcd"), kShop)));

    EXPECT_EQ(errorOf(f, store().confirmTotpEnroll(yes, code(secret), kShop)), kSaveFailed);
    EXPECT_FALSE(store().byStoreId(kShop)->totpEnabled);

    f.prefs->faults().clear();
    // The same secret confirms now, which shows that the failed attempt did not use up the pending
    // enrolment.
    f.run(store().confirmTotpEnroll(yes, code(secret), kShop));
    f.prefs->faults().refuseWrites(kKey);
    EXPECT_EQ(errorOf(f, store().disableTotp(yes, code(secret), QStringLiteral("abcd"), kShop)),
              kSaveFailed);
    EXPECT_TRUE(store().byStoreId(kShop)->totpEnabled);

    f.prefs->faults().clear();
    // The refused change to "efgh" never reached storage, so "abcd" is still the password after a
    // restart. loginWithPassword returns true here even though two-factor is on.
    EXPECT_TRUE(signsInAfterRestart(QStringLiteral("abcd")));
    EXPECT_FALSE(signsInAfterRestart(QStringLiteral("efgh")));
}

TEST_F(SecurityTest, TotpEnrolment) {
    // Without a pending secret the error is about the missing secret, not about a wrong code.
    EXPECT_EQ(errorOf(f, store().confirmTotpEnroll(yes, QStringLiteral("000000"), kShop)),
              QStringLiteral("ยังไม่ได้สร้างรหัสลับ 2FA"));
    const QString first = f.run(store().beginTotpEnroll(yes, kShop));
    const QString second = f.run(store().beginTotpEnroll(yes, kShop));
    EXPECT_NE(first, second);  // a pending secret is replaced
    EXPECT_EQ(errorOf(f, store().confirmTotpEnroll(yes, code(first), kShop)),
              QStringLiteral("รหัส 2FA ไม่ถูกต้องหรือหมดอายุ"));
    // A pending secret does not count as enabled, so there is nothing to disable yet, even with a
    // valid code and password.
    EXPECT_EQ(errorOf(f, store().disableTotp(yes, code(second), QStringLiteral("abcd"), kShop)),
              QStringLiteral("ยังไม่ได้เปิด 2FA"));

    f.run(store().cancelTotpEnroll(yes, kShop));
    EXPECT_TRUE(store().byStoreId(kShop)->totpSecret.isEmpty());

    const QString secret = enrolConfirmed();
    EXPECT_TRUE(store().byStoreId(kShop)->totpEnabled);
    // Starting again would replace the secret in use, so a confirmed enrolment has to be disabled
    // first.
    EXPECT_EQ(errorOf(f, store().beginTotpEnroll(yes, kShop)),
              QStringLiteral("เปิด 2FA อยู่แล้ว — ปิดก่อนถ้าต้องการตั้งใหม่"));
    f.run(store().cancelTotpEnroll(yes, kShop));  // nothing to cancel once confirmed
    EXPECT_EQ(store().byStoreId(kShop)->totpSecret, secret);

    // Disabling needs both factors. This attempt has the wrong password with a valid code, and the
    // next has the right password with a five-digit code, so each message points to the factor
    // that failed.
    EXPECT_EQ(errorOf(f, store().disableTotp(yes, code(secret), QStringLiteral("nope"), kShop)),
              QStringLiteral("รหัสผ่านไม่ถูกต้อง"));
    EXPECT_EQ(errorOf(f, store().disableTotp(yes, QStringLiteral("12345"), QStringLiteral("abcd"),
                                             kShop)),
              QStringLiteral("รหัส 2FA ไม่ถูกต้องหรือหมดอายุ"));
    f.run(store().disableTotp(yes, code(secret), QStringLiteral("abcd"), kShop));
    EXPECT_FALSE(store().byStoreId(kShop)->totpEnabled);
    EXPECT_TRUE(store().byStoreId(kShop)->totpSecret.isEmpty());
    f.settle();
    EXPECT_EQ(storedAccounts(f)[kShop]["totpEnabled"], false);
}

TEST_F(SecurityTest, TheTwoFactorSecretLivesInTheKeychainNotInThePreferenceFile) {
    const QString entry = ShopAuthAccount::totpSecretEntry(kShop);
    const QString secret = enrolConfirmed();
    f.settle();
    // The key must be absent from the stored account, not merely empty.
    EXPECT_FALSE(storedAccounts(f)[kShop].contains("totpSecret"));
    EXPECT_EQ(f.secrets->entries().value(entry), secret);
    {
        // The restarted store gets the secret back although the stored list lacks it, so hydrate
        // has to join the list with the keychain entry. The inner scope ends this engine before
        // the first one writes again.
        korvanta::testing::EngineFixture again(f, "restart");
        ShopAuthStore& restarted = again.ctx->get<ShopAuthStore>();
        again.run(restarted.hydrate());
        EXPECT_EQ(restarted.byStoreId(kShop)->totpSecret, secret);
    }
    // Disabling also has to remove the keychain entry, or the secret would outlive the enrolment.
    f.run(store().disableTotp(yes, code(secret), QStringLiteral("abcd"), kShop));
    EXPECT_FALSE(f.secrets->entries().contains(entry));
}

TEST_F(SecurityTest, WithoutAKeychainTwoFactorCannotStartAndAnOlderSecretIsNotLost) {
    f.secrets->setUnavailable(true);
    // Enrolment fails at the start when the secret has nowhere to go, and no pending secret is
    // left on the account.
    EXPECT_EQ(errorOf(f, store().beginTotpEnroll(yes, kShop)),
              platform::KeychainCredentialStore::unavailableMessage());
    EXPECT_TRUE(store().byStoreId(kShop)->totpSecret.isEmpty());

    // A secret an older version kept in the stored list.
    const QString legacy = QStringLiteral("JBFHX9CSUMMI2IFV");
    Json list = Json::array();
    // The binding copies each account, so the edits do not touch what storedAccounts returned. The
    // changed copies are collected in list and seeded as the new stored data, while other accounts
    // pass through unaltered.
    for (auto [id, account] : storedAccounts(f)) {
        if (id == kShop) {
            account["totpSecret"] = legacy.toStdString();
            account["totpEnabled"] = true;
        }
        list.push_back(account);
    }
    seed(list);
    korvanta::testing::EngineFixture again(f, "restart");
    ShopAuthStore& restarted = again.ctx->get<ShopAuthStore>();
    again.run(restarted.hydrate());
    EXPECT_EQ(restarted.byStoreId(kShop)->totpSecret, legacy);
    // A password change rewrites the account while the keychain is unavailable. Dropping the
    // secret from the list at this point would lose the sole copy of it.
    again.run(restarted.changePassword(yes, QStringLiteral("abcd"), QStringLiteral("efgh"), kShop));
    EXPECT_EQ(storedAccounts(f)[kShop]["totpSecret"], legacy.toStdString());  // stays put

    f.secrets->setUnavailable(false);  // a keychain now: the secret moves at the next write
    // Changing the password back serves to cause another write. The current password is "efgh"
    // because of the change above.
    again.run(restarted.changePassword(yes, QStringLiteral("efgh"), QStringLiteral("abcd"), kShop));
    EXPECT_FALSE(storedAccounts(f)[kShop].contains("totpSecret"));
    EXPECT_EQ(f.secrets->entries().value(ShopAuthAccount::totpSecretEntry(kShop)), legacy);
}

TEST_F(SecurityTest, GuardsComeBeforeTheOperationsOwnRules) {
    const auto no = [] { return false; };
    const QString ownerOnly = QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้");
    EXPECT_EQ(
        errorOf(f, store().changePassword(no, QStringLiteral("x"), QStringLiteral("y"), kShop)),
        ownerOnly);
    EXPECT_EQ(errorOf(f, store().beginTotpEnroll(no, kShop)), ownerOnly);
    const QString demo = QLatin1String(settings::kDemoStoreId);
    // The guard grants here, so the refusal comes from the demo shop check, again ahead of the
    // password rules.
    EXPECT_EQ(
        errorOf(f, store().changePassword(yes, QStringLiteral("x"), QStringLiteral("y"), demo)),
        DemoShop::mutableAccountMessage());

    // A shop whose password the cloud holds refuses every local change.
    ShopPasswordSession session;
    session.storeId = kShop;
    session.principalUid = QStringLiteral("shop_p");
    session.credentialVersion = QStringLiteral("11111111-2222-4333-8444-555555555555");
    // Remembering a session for the shop is what marks its password as held by the cloud; the
    // local operations below are refused from then on.
    f.run(store().rememberPasswordSession(yes, session));
    const QString cloud =
        QStringLiteral("ร้านเปิดใช้รหัสข้ามเครื่องแล้ว ต้องเปลี่ยนความปลอดภัยผ่านระบบยืนยันรหัสร้าน");
    EXPECT_EQ(errorOf(f, store().changePassword(yes, QStringLiteral("abcd"), QStringLiteral("efgh"),
                                                kShop)),
              cloud);
    EXPECT_EQ(errorOf(f, store().beginTotpEnroll(yes, kShop)), cloud);
    // No enrolment is pending, so this call would otherwise report a missing secret. The cloud
    // check has to come before that.
    EXPECT_EQ(errorOf(f, store().confirmTotpEnroll(yes, QStringLiteral("1"), kShop)), cloud);
    EXPECT_EQ(errorOf(f, store().cancelTotpEnroll(yes, kShop)), cloud);
    EXPECT_EQ(
        errorOf(f, store().disableTotp(yes, QStringLiteral("1"), QStringLiteral("abcd"), kShop)),
        cloud);
}

TEST_F(SecurityTest, VerifiedCloudSecurityStoresTheNewLocalValues) {
    ShopPasswordSession session;
    session.storeId = kShop;
    session.principalUid = QStringLiteral("shop_p");
    session.credentialVersion = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const auto current = store().byStoreId(kShop);
    // Stores password, two-factor state and secret in one step. No session was remembered
    // beforehand, so this call itself has to mark the account as cloud-held, and the local hash
    // must match the new password.
    const auto updated = f.run(
        store().applyVerifiedPasswordSecurity(yes, current, session, QStringLiteral("newpassword"),
                                              true, QStringLiteral("JBFHX9CSUMMI2IFV")));
    EXPECT_TRUE(updated->cloudPasswordEnabled);
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("newpassword"), updated->passwordHash));
    EXPECT_TRUE(updated->totpEnabled);
    EXPECT_EQ(updated->totpSecret, QStringLiteral("JBFHX9CSUMMI2IFV"));
    EXPECT_EQ(storedAccounts(f)[kShop]["cloudPasswordPrincipalUid"], "shop_p");
}

TEST_F(SecurityTest, UnlinkShortcutNeedsThePasswordAndTheSameCloudUser) {
    f.run(store().linkSocial(std::nullopt, QStringLiteral("me@gmail.com"), kShop));
    // The bindings capture uid and switchUser by reference, so the test can change the signed-in
    // user between calls or during one.
    QString uid = QStringLiteral("u1");
    bool switchUser = false;
    ShopPasswordAuthBindings b;
    b.currentUid = [&] { return uid; };
    b.isDeviceOnly = [&](QString) -> QCoro::Task<bool> {
        // Changes the user in the middle of the operation: a uid read before this check is u1, and
        // one read after it is u2.
        if (switchUser) uid = QStringLiteral("u2");
        co_return true;
    };
    ShopPasswordAuthService service(f.ctx->timers(), b);

    EXPECT_EQ(errorOf(f, store().unlinkLocalSocialShortcut(yes, QStringLiteral("nope"),
                                                           SocialShortcut::google, service, kShop)),
              QStringLiteral("รหัสผ่านร้านปัจจุบันไม่ถูกต้อง"));
    switchUser = true;
    // The password is right and the guard grants, yet the unlink is refused with the owner error
    // because the user changed while it ran. The shortcut must still find the account afterwards.
    EXPECT_EQ(errorOf(f, store().unlinkLocalSocialShortcut(yes, QStringLiteral("abcd"),
                                                           SocialShortcut::google, service, kShop)),
              QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));
    EXPECT_TRUE(store().byGoogleEmail(QStringLiteral("me@gmail.com")));

    // uid stays u2, since nothing sets it back. The retry works because the user is the same from
    // start to end, not because it is the original one.
    switchUser = false;
    f.run(store().unlinkLocalSocialShortcut(yes, QStringLiteral("abcd"), SocialShortcut::google,
                                            service, kShop));
    const auto a = store().byStoreId(kShop);
    EXPECT_TRUE(a->googleEmail.isEmpty());
    // Besides clearing the address, the unlink records a flag, which is also written to storage.
    EXPECT_TRUE(a->googleLoginUnlinked);
    EXPECT_FALSE(store().byGoogleEmail(QStringLiteral("me@gmail.com")));
    EXPECT_EQ(storedAccounts(f)[kShop]["googleLoginUnlinked"], true);
}
