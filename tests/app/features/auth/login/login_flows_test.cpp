#include "app/features/auth/login_flows.h"

#include <QLabel>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/features/auth/recovery_dialog.h"
#include "app/features/auth/staff_pin_gate.h"
#include "app/features/auth/totp_gate.h"
#include "app/features/common/shop_password_factor_dialog.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/auth/totp.h"
#include "login_test_support.h"

namespace korvanta {
namespace {

using testing::accountFor;
using testing::ClockIn;
using testing::LoginTest;

const QString kShop = QStringLiteral("0812345678");
const QString kPasswordFailed =
    QStringLiteral("เข้าสู่ระบบไม่สำเร็จ ตรวจรหัสร้าน รหัสผ่าน PIN และ OTP แล้วลองใหม่");

QStringList tiles(QWidget* sheet) {
    QStringList ids;
    for (QWidget* w : sheet->findChildren<QWidget*>())
        if (w->objectName().startsWith("staff_pin_tile_") && w->isVisibleTo(sheet))
            ids << w->objectName().mid(15);
    return ids;
}

class LoginFlowTest : public LoginTest {
protected:
    // Types the store id and password and presses "เข้าขาย".
    void submit(const QString& storeId, const QString& password) {
        type(page(), "login_store_id", storeId);
        type(page(), "login_password", password);
        press(page(), "login_submit");
    }
    // Picks staffId on the PIN sheet (the first tile when empty) and enters pin.
    void enterPin(const QString& pin, const QString& staffId = {}) {
        auto* sheet = waitDialog<StaffPinSheet>();
        ASSERT_NE(sheet, nullptr);
        step();
        const QStringList ids = tiles(sheet);
        ASSERT_FALSE(ids.isEmpty());
        sheet->select(staffId.isEmpty() ? ids.first() : staffId);
        type(sheet, "staff_pin_field", pin);
        press(sheet, "staff_pin_submit");
    }
    bool reachedBoot() {
        return runUntil([&] { return router->location() == QStringLiteral("/boot"); });
    }
    // Waits until the page is idle again.
    void settleIdle() {
        runUntil([&] { return page() && !page()->busy() && !dialogShown(); });
    }
    void signOut() {
        engine.ctx->providers().set(sessionProvider, SessionPtr());
        engine.ctx->providers().set(catalogReadyProvider, false);
        runUntil([&] { return router->location() == QStringLiteral("/login") && page(); });
    }
    std::optional<StoreSession> stored() {
        return engine.run(engine.ctx->get<SessionPersistence>().loadShop());
    }
};

TEST_F(LoginFlowTest, DemoShopOpensAPrivateStoreThroughTheDemoStaffPinGate) {
    open();
    press(page(), "login_demo");
    auto* sheet = waitDialog<StaffPinSheet>();
    ASSERT_NE(sheet, nullptr);
    step();
    EXPECT_EQ(tiles(sheet), QStringList({"st_demo_owner", "st_demo_admin", "st_demo_cashier"}));
    EXPECT_TRUE(page()->busy());

    sheet->select(QStringLiteral("st_demo_admin"));
    type(sheet, "staff_pin_field", QLatin1String(settings::kDemoCode));
    press(sheet, "staff_pin_submit");
    ASSERT_TRUE(reachedBoot());

    const SessionPtr first = session();
    ASSERT_TRUE(first);
    const QString daily = DemoShop::dailyStoreId(engine.time.nowUtc());
    EXPECT_EQ(first->storeId.size(), 38);
    EXPECT_TRUE(first->storeId.startsWith(daily)) << first->storeId.toStdString();
    EXPECT_TRUE(DemoShop::isIsolated(first->storeId));
    EXPECT_EQ(first->staffId, "st_demo_admin");
    EXPECT_EQ(first->staffRole, StaffRole::admin);
    EXPECT_TRUE(first->isAdmin);
    EXPECT_EQ(first->permissions, defaultStaffPermissions(StaffRole::admin));
    EXPECT_FALSE(engine.ctx->providers().read(catalogReadyProvider));
    EXPECT_EQ(stored(), *first);
    ASSERT_EQ(clockIns().size(), 1u);
    EXPECT_EQ(clockIns()[0], (ClockIn{true, first->staffName, first->storeId}));

    // A second demo login of the same day sells into another store.
    signOut();
    press(page(), "login_demo");
    enterPin(QLatin1String(settings::kDemoCode), QStringLiteral("st_demo_cashier"));
    ASSERT_TRUE(reachedBoot());
    ASSERT_TRUE(session());
    EXPECT_TRUE(session()->storeId.startsWith(daily));
    EXPECT_NE(session()->storeId, first->storeId);
    EXPECT_FALSE(session()->isAdmin);
    EXPECT_EQ(clockIns().back().isAdmin, false);
}

TEST_F(LoginFlowTest, RegisteredShopEntersWithItsPasswordAndTheOwnerPin) {
    ShopAuthStore::Registration form;
    form.phone = kShop;
    form.shopName = QStringLiteral("ร้านป้าแดง");
    form.ownerName = QStringLiteral("แดง");
    form.password = QStringLiteral("secret99");
    form.ownerPin = QStringLiteral("1357");
    engine.run(accounts().hydrate());
    ASSERT_TRUE(engine.run(accounts().registerShop(form)));
    open();

    submit(kShop, QStringLiteral("wrong-one"));
    settleIdle();
    EXPECT_EQ(page()->errorText(), QStringLiteral("เบอร์โทรหรือรหัสผ่านไม่ถูกต้อง"));
    EXPECT_FALSE(page()->googleOffer());
    EXPECT_FALSE(session());

    // The country-code form with separators is the same shop.
    submit(QStringLiteral("+66 81-234-5678"), QStringLiteral("secret99"));
    auto* sheet = waitDialog<StaffPinSheet>();
    ASSERT_NE(sheet, nullptr);
    step();
    // A wrong PIN keeps the sheet open.
    sheet->select(tiles(sheet).first());
    type(sheet, "staff_pin_field", QStringLiteral("2468"));
    press(sheet, "staff_pin_submit");
    step();
    EXPECT_EQ(sheet->errorText(), QStringLiteral("PIN ไม่ถูกต้อง"));
    type(sheet, "staff_pin_field", QStringLiteral("1357"));
    press(sheet, "staff_pin_submit");
    ASSERT_TRUE(reachedBoot());

    ASSERT_TRUE(session());
    EXPECT_EQ(session()->storeId, kShop);
    EXPECT_EQ(session()->storeName, QStringLiteral("ร้านป้าแดง"));
    EXPECT_EQ(session()->staffRole, StaffRole::owner);
    EXPECT_TRUE(session()->isAdmin);
    EXPECT_EQ(stored(), *session());
    ASSERT_EQ(clockIns().size(), 1u);
    EXPECT_EQ(clockIns()[0], (ClockIn{true, QStringLiteral("แดง"), kShop}));
}

TEST_F(LoginFlowTest, PasswordLoginFailuresShowTheirLine) {
    seed({accountFor(QStringLiteral("0822222222"), QString())});
    open();
    services().isEnrolled = [](QString) -> QCoro::Task<bool> { co_return false; };
    struct Case {
        const char* storeId;
        const char* password;
        QString error;
        bool googleOffer;
    };
    const Case cases[] = {
        // The cloud client refuses these before any network use.
        {"", "secret99", kPasswordFailed, false},
        {"12345", "secret99", kPasswordFailed, false},
        // No local account: the cloud path, which this device cannot reach.
        {"0899999999", "secret99", kPasswordFailed, false},
        {"0990009364", "0000", QStringLiteral("เบอร์โทรหรือรหัสผ่านไม่ถูกต้อง"), false},
        {"0822222222", "secret99",
         QStringLiteral("เครื่องนี้ยังไม่มีรหัสผ่านร้าน กรุณาเข้าด้วย Google ที่ผูกกับร้าน แล้วกรอก PIN เจ้าของเดิม"),
         true},
    };
    for (const Case& c : cases) {
        submit(QString::fromLatin1(c.storeId), QString::fromLatin1(c.password));
        settleIdle();
        EXPECT_EQ(page()->errorText(), c.error) << c.storeId;
        EXPECT_EQ(page()->googleOffer(), c.googleOffer) << c.storeId;
        EXPECT_EQ(child<QWidget>(page(), "login_google_pin")->isVisibleTo(page()), c.googleOffer)
            << c.storeId;
        EXPECT_FALSE(page()->busy());
        // What was typed stays.
        EXPECT_EQ(page()->passwordText(), QString::fromLatin1(c.password));
    }
    EXPECT_FALSE(session());
    EXPECT_TRUE(clockIns().empty());
}

TEST_F(LoginFlowTest, AShopEnrolledInTheCloudFactorIsNeverEnteredLocally) {
    seed({accountFor(kShop, QStringLiteral("secret99"))});
    open();
    int signIns = 0;
    services().isEnrolled = [](QString) -> QCoro::Task<bool> { co_return true; };
    services().signInWithPassword =
        [&signIns](ShopPasswordCheck, QString, QString, std::optional<QString>,
                   std::optional<QString>) -> QCoro::Task<ShopPasswordSession> {
        ++signIns;
        throw ShopPasswordAuthException(QStringLiteral("rejected"));
        co_return ShopPasswordSession{};
    };
    submit(kShop, QStringLiteral("secret99"));
    settleIdle();
    EXPECT_EQ(signIns, 1);
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(page()->errorText(), kPasswordFailed);
    EXPECT_FALSE(session());
}

TEST_F(LoginFlowTest, CloudFactorDialogCollectsTheOwnerPinForASecondSignIn) {
    ShopAuthAccount enrolled = accountFor(kShop, QStringLiteral("secret99"));
    enrolled.cloudPasswordEnabled = true;
    seed({enrolled});
    open();

    ShopPasswordSession proof;
    proof.storeId = kShop;
    proof.credentialVersion = QStringLiteral("3f0c8a52-1b7e-4c3d-9a51-0d2e8f6b7c41");
    proof.principalUid = ShopPasswordAuthService::principalUidFor(kShop, proof.credentialVersion);
    proof.shopName = QStringLiteral("ร้านคลาวด์");
    proof.ownerName = QStringLiteral("สมศรี");
    proof.ownerStaffId = QStringLiteral("st_owner");
    proof.ownerStaffName = QStringLiteral("สมศรี");

    QString uid;
    std::vector<std::optional<QString>> pins;
    services().passwordUid = [&uid] { return uid; };
    services().isEnrolled = [](QString) -> QCoro::Task<bool> {
        ADD_FAILURE() << "an account marked for the cloud factor goes to the cloud at once";
        co_return true;
    };
    services().signInWithPassword =
        [&](ShopPasswordCheck check, QString password, QString storeId, std::optional<QString> pin,
            std::optional<QString>) -> QCoro::Task<ShopPasswordSession> {
        EXPECT_TRUE(check());
        EXPECT_EQ(password, QStringLiteral("secret99"));
        EXPECT_EQ(storeId, kShop);
        pins.push_back(pin);
        if (!pin) throw ShopPasswordFactorsRequired(storeId, true, false);
        uid = proof.principalUid;
        const ShopPasswordSession answer = proof;  // co_return moves out of a named non-local
        co_return answer;
    };

    // Cancelling the dialog leaves the page idle without a line.
    submit(kShop, QStringLiteral("secret99"));
    auto* dialog = waitDialog<ShopPasswordFactorDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->showsCodeField());
    press(dialog, "shop_password_factors_cancel");
    settleIdle();
    EXPECT_EQ(page()->errorText(), std::nullopt);
    EXPECT_FALSE(session());

    press(page(), "login_submit");
    dialog = waitDialog<ShopPasswordFactorDialog>();
    ASSERT_NE(dialog, nullptr);
    type(dialog, "shop_password_owner_pin", QStringLiteral("4321"));
    press(dialog, "shop_password_factors_continue");
    ASSERT_TRUE(reachedBoot());

    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[2], QStringLiteral("4321"));
    ASSERT_TRUE(session());
    StoreSession expected;
    expected.storeId = kShop;
    expected.storeName = proof.shopName;
    expected.staffId = proof.ownerStaffId;
    expected.staffName = proof.ownerStaffName;
    expected.isAdmin = true;
    expected.staffRole = StaffRole::owner;
    expected.permissions = defaultStaffPermissions(StaffRole::owner);
    EXPECT_EQ(*session(), expected);
    ASSERT_EQ(clockIns().size(), 1u);
    EXPECT_EQ(clockIns()[0], (ClockIn{true, proof.ownerStaffName, kShop}));
    // The account now carries the cloud marks of the proof.
    ASSERT_TRUE(accounts().byStoreId(kShop));
    EXPECT_EQ(accounts().byStoreId(kShop)->cloudPasswordPrincipalUid, proof.principalUid);
}

TEST_F(LoginFlowTest, OneTimeCodeGateGuardsAnAccountWithTwoFactor) {
    ShopAuthAccount broken = accountFor(QStringLiteral("0811111111"), QStringLiteral("secret99"));
    broken.totpEnabled = true;  // no secret on this device
    ShopAuthAccount guarded = accountFor(kShop, QStringLiteral("secret99"));
    guarded.totpEnabled = true;
    guarded.totpSecret = Totp::generateSecret();
    seed({broken, guarded});
    open();
    services().isEnrolled = [](QString) -> QCoro::Task<bool> { co_return false; };
    services().prepareLegacyLogin = [](ShopPasswordCheck, QString) -> QCoro::Task<bool> {
        co_return false;
    };

    submit(QStringLiteral("0811111111"), QStringLiteral("secret99"));
    settleIdle();
    EXPECT_EQ(page()->errorText(), kPasswordFailed);

    submit(kShop, QStringLiteral("secret99"));
    auto* gate = waitDialog<TotpGateDialog>();
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(page()->errorText(), std::nullopt);
    press(gate, "totp_gate_cancel");
    settleIdle();
    EXPECT_EQ(page()->errorText(), std::nullopt);

    press(page(), "login_submit");
    gate = waitDialog<TotpGateDialog>();
    ASSERT_NE(gate, nullptr);
    type(gate, "totp_gate_code", Totp::codeAt(guarded.totpSecret, engine.time.nowUtc()));
    press(gate, "totp_gate_confirm");
    enterPin(QLatin1String(settings::kDefaultOwnerPin));
    ASSERT_TRUE(reachedBoot());
    EXPECT_EQ(session()->storeId, kShop);
}

TEST_F(LoginFlowTest, SocialSignInOnTheDemoIdIsRefusedBeforeAnything) {
    open();
    bool asked = false;
    services().signInWithGoogle = [&asked]() -> QCoro::Task<std::optional<SocialAuthResult>> {
        asked = true;
        co_return std::nullopt;
    };
    services().signInWithApple = services().signInWithGoogle;
    type(page(), "login_store_id", QLatin1String(settings::kDemoStoreId));
    for (const char* b : {"login_google", "login_apple"}) {
        press(page(), b);
        step();
        EXPECT_EQ(page()->errorText(), DemoShop::mutableAccountMessage()) << b;
        EXPECT_FALSE(page()->busy());
    }
    EXPECT_FALSE(asked);
}

SocialAuthResult socialResult(const QString& provider, const QString& email) {
    SocialAuthResult r;
    r.provider = provider;
    r.email = email;
    r.ownerName = QStringLiteral("นิด");
    r.uid = QStringLiteral("uid-") + provider;
    return r;
}

TEST_F(LoginFlowTest, GoogleWithoutALinkedShopNeedsTheStoreIdThenAsksTheRecovery) {
    open();
    services().signInWithGoogle = []() -> QCoro::Task<std::optional<SocialAuthResult>> {
        co_return socialResult(QStringLiteral("google"), QStringLiteral(" Owner@Example.com "));
    };
    services().cloudOwnerUid = [] { return QStringLiteral("uid-google"); };
    QStringList recovered;
    services().recoverShop = [&recovered](QString uid,
                                          QString store) -> QCoro::Task<VerifiedShopRecoveryProof> {
        recovered << uid + "@" + store;
        throw VerifiedShopRecoveryException(VerifiedShopRecoveryCode::ownerMismatch);
        co_return VerifiedShopRecoveryProof{};
    };

    press(page(), "login_google");
    settleIdle();
    EXPECT_EQ(page()->errorText(),
              QStringLiteral("กรอกรหัสร้าน 10 หลักก่อน แล้วกด Google อีกครั้งเพื่อเข้าร้านเดิม"));
    EXPECT_TRUE(recovered.isEmpty());

    type(page(), "login_store_id", kShop);
    press(page(), "login_google");
    settleIdle();
    EXPECT_EQ(recovered, QStringList{QStringLiteral("uid-google@") + kShop});
    EXPECT_EQ(page()->errorText(),
              QStringLiteral("ไม่พบสิทธิ์เจ้าของร้านสำหรับ Google นี้ กรุณาตรวจรหัสร้านและบัญชี Google"));
    EXPECT_FALSE(session());
}

TEST_F(LoginFlowTest, AppleWithoutALinkedShopOffersRegistration) {
    open();
    services().signInWithApple = []() -> QCoro::Task<std::optional<SocialAuthResult>> {
        co_return socialResult(QStringLiteral("apple"), QStringLiteral("nid@example.com"));
    };
    press(page(), "login_apple");
    QDialog* offer = waitDialog();
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->objectName(), "login_social_unlinked");
    EXPECT_FALSE(page()->busy());
    bool textShown = false;
    for (QLabel* l : offer->findChildren<QLabel*>())
        textShown |= l->text().startsWith(
            QStringLiteral("เข้า Apple สำเร็จแล้ว\nอีเมล: nid@example.com\n\nวิธีใช้:"));
    EXPECT_TRUE(textShown);

    std::any extra;
    QObject::connect(router, &platform::Router::locationChanged, page(),
                     [&](const QString&) { extra = router->state().extra; });
    press(offer, "login_social_unlinked_register");
    ASSERT_TRUE(runUntil([&] { return router->location() == QStringLiteral("/register-shop"); }));
    const auto map = platform::resultAs<QVariantMap>(router->state().extra);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->value("email").toString(), "nid@example.com");
    EXPECT_EQ(map->value("appleEmail").toString(), "nid@example.com");
    EXPECT_EQ(map->value("ownerName").toString(), QStringLiteral("นิด"));
    EXPECT_FALSE(map->contains("googleEmail"));
}

TEST_F(LoginFlowTest, AppleWithTheShopsIdAndPasswordLinksTheEmailAndEnters) {
    seed({accountFor(kShop, QStringLiteral("secret99"))});
    open();
    services().isEnrolled = [](QString) -> QCoro::Task<bool> { co_return false; };
    services().signInWithApple = []() -> QCoro::Task<std::optional<SocialAuthResult>> {
        co_return socialResult(QStringLiteral("apple"), QStringLiteral("nid@example.com"));
    };
    type(page(), "login_store_id", kShop);
    type(page(), "login_password", QStringLiteral("secret99"));
    press(page(), "login_apple");
    enterPin(QLatin1String(settings::kDefaultOwnerPin));
    ASSERT_TRUE(reachedBoot());
    EXPECT_EQ(session()->storeId, kShop);
    ASSERT_TRUE(accounts().byAppleEmail(QStringLiteral("nid@example.com")));
    EXPECT_EQ(accounts().byAppleEmail(QStringLiteral("nid@example.com"))->storeId, kShop);
}

TEST_F(LoginFlowTest, ResumingTheRememberedOwnerChecksTheOwnerBeforeAndAfter) {
    ShopAuthAccount linked = accountFor(kShop, QStringLiteral("secret99"));
    linked.googleRecoveryUid = QStringLiteral("uid-owner");
    seed({linked});
    QString cloudUid = QStringLiteral("uid-owner");
    services().cloudOwnerUid = [&cloudUid] { return cloudUid; };
    open();
    int resumes = 0;
    services().resumeGoogleOwner =
        [&](QString uid) -> QCoro::Task<std::optional<SocialAuthResult>> {
        ++resumes;
        EXPECT_EQ(uid, QStringLiteral("uid-owner"));
        co_return std::nullopt;
    };
    type(page(), "login_store_id", kShop);
    step();
    auto* resume = child<QWidget>(page(), "login_remembered_owner");
    ASSERT_TRUE(resume->isVisibleTo(page()));

    press(page(), "login_remembered_owner");
    settleIdle();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(page()->errorText(),
              QStringLiteral("ยังยืนยันบัญชี Google ไม่สำเร็จ กด Google เพื่อยืนยันอีกครั้ง"));

    // Another Google user signed in meanwhile: the button goes with it.
    cloudUid = QStringLiteral("someone-else");
    type(page(), "login_store_id", kShop + " ");
    EXPECT_FALSE(resume->isVisibleTo(page()));
    EXPECT_EQ(page()->errorText(), std::nullopt);
}

TEST_F(LoginFlowTest, RecoveryOpensItsDialogOnlyWithoutASession) {
    open();
    press(page(), "login_recover");
    auto* dialog = waitDialog<ShopPasswordRecoveryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(page()->busy());
    press(dialog, "recovery_cancel");
    settleIdle();
    EXPECT_FALSE(page()->busy());
    EXPECT_EQ(page()->errorText(), std::nullopt);

    // A session set elsewhere: recovery does nothing.
    QPointer<LoginPage> kept = page();
    StoreSession other;
    other.storeId = kShop;
    engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(other));
    engine.run(recoverShopPassword(kept));
    if (kept) EXPECT_FALSE(kept->busy());
    EXPECT_FALSE(dialogShown());
}

TEST(LoginTexts, SocialFailuresMapToTheirLines) {
    using Code = VerifiedShopRecoveryCode;
    const std::pair<std::exception_ptr, QString> cases[] = {
        {std::make_exception_ptr(platform::StateError(QStringLiteral("ข้อความเอง"))),
         QStringLiteral("ข้อความเอง")},
        {std::make_exception_ptr(VerifiedShopRecoveryException(Code::invalidStoreId)),
         QStringLiteral("กรอกรหัสร้านมือถือ 10 หลักให้ถูกต้อง")},
        {std::make_exception_ptr(VerifiedShopRecoveryException(Code::identityChanged)),
         QStringLiteral("กรุณาเข้า Google ของเจ้าของร้านอีกครั้ง")},
        {std::make_exception_ptr(VerifiedShopRecoveryException(Code::accessDisabled)),
         QStringLiteral("ร้านนี้ระงับการเข้าถึง กรุณาติดต่อผู้ดูแล")},
        {std::make_exception_ptr(ShopPasswordAuthException(QStringLiteral("actor_changed"))),
         QStringLiteral("เข้าสู่ระบบไม่สำเร็จ")},
        {std::make_exception_ptr(std::runtime_error("x")), QStringLiteral("เข้าสู่ระบบไม่สำเร็จ")},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(socialLoginError(error), text);
}

TEST(LoginTexts, RecoveredShopAccountDefaults) {
    VerifiedShopRecoveryProof proof;
    proof.storeId = kShop;
    const platform::DateTime now = platform::DateTime::utcOf(2026, 6, 1, 3, 0);
    const ShopAuthAccount unnamed = verifiedRecoveryAccount(proof, now);
    EXPECT_EQ(unnamed.shopName, QStringLiteral("ร้าน ") + kShop);
    EXPECT_EQ(unnamed.phone, kShop);
    EXPECT_EQ(unnamed.ownerName, QStringLiteral("เจ้าของร้าน"));
    EXPECT_TRUE(unnamed.passwordHash.isEmpty());
    EXPECT_TRUE(unnamed.staffRoster.isEmpty());
    EXPECT_EQ(unnamed.createdAt, now);
    proof.shopName = QStringLiteral("ร้านเดิม");
    EXPECT_EQ(verifiedRecoveryAccount(proof, now).shopName, QStringLiteral("ร้านเดิม"));
}

TEST_F(LoginFlowTest, ToolsSignInOpensTheDemoShopAsItsFirstStaffMember) {
    EXPECT_TRUE(engine.run(signInDemoForTools(*engine.ctx)));
    ASSERT_TRUE(session());
    EXPECT_TRUE(DemoShop::isIsolated(session()->storeId));
    EXPECT_EQ(session()->staffId, "st_demo_owner");
    EXPECT_EQ(session()->staffRole, StaffRole::owner);
    EXPECT_EQ(stored(), *session());
    EXPECT_FALSE(engine.ctx->providers().read(catalogReadyProvider));
    ASSERT_EQ(clockIns().size(), 1u);
}

}  // namespace
}  // namespace korvanta
