/*
 * Fills in the shop registration page the way a user would, key by key, and follows the result
 * through the engine's stores. The router's navigator serves as the window; open() goes to the
 * page, fill() types a Form, a click submits, and runFor() lets the work finish on virtual time.
 * Success is then read back from the accounts, the staff roster and the shop registry, and by the
 * move to the login page; a refusal keeps the page open with its message and leaves no account or
 * registry entry. The last test checks how the email is taken from the route's extra value.
 */
#include "app/features/auth/register_shop_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVariantMap>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/platform/platform_store.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_cells.h"
#include "platform/json/json.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::platform::Ref;

namespace {

// Typing goes through the field's validator and formatter like keys do.
void type(QLineEdit* edit, const QString& text) {
    // setText() would skip the validator, so each character is sent as its own key press; the
    // event's text carries it and the key code stays 0.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

void pressEnter(QLineEdit* edit) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
}

// A form that passes as it stands; tests change the fields they are about. The empty email is not
// typed, so a prefilled one is kept.
struct Form {
    QString shop = QStringLiteral("ร้านป้าแดง");
    QString owner = QStringLiteral("สมชาย ใจดี");
    QString phone = QStringLiteral("+66 81-234-5678");
    QString email;
    QString password = QStringLiteral("secret1");
    QString confirm = QStringLiteral("secret1");
    QString pin = QStringLiteral("1234");
};

// The default phone in its stored form: "+66 81-234-5678" loses its blank and hyphens, and +66
// becomes 0. This number is also the shop's id.
const QString kStore = QStringLiteral("0812345678");

class RegisterShopPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        registerRegisterShopPage(*fx.ctx);
    }
    // Lets started work and posted events finish while the engine still exists; fx is destroyed
    // after this.
    void TearDown() override {
        fx.settle();
        QApplication::processEvents();
    }

    platform::Router& router() { return fx.ctx->providers().read(appRouterProvider); }
    // Null when the router ended on some other page, so check the result before using it.
    RegisterShopPage* open(std::any extra = {}) {
        auto& r = router();
        r.navigator()->resize(800, 1000);
        r.navigator()->show();
        r.go(QStringLiteral("/register-shop"), std::move(extra));
        QApplication::processEvents();
        return qobject_cast<RegisterShopPage*>(r.currentPage());
    }
    QLineEdit* field(RegisterShopPage* page, const char* name) {
        return page->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    // Typing adds to what a field already holds, so this expects empty fields, apart from an email
    // it skips.
    void fill(RegisterShopPage* page, const Form& f) {
        type(field(page, "register_shop_name"), f.shop);
        type(field(page, "register_owner_name"), f.owner);
        type(field(page, "register_phone"), f.phone);
        if (!f.email.isEmpty()) type(field(page, "register_email"), f.email);
        type(field(page, "register_password"), f.password);
        type(field(page, "register_confirm"), f.confirm);
        type(field(page, "register_owner_pin"), f.pin);
    }
    PosButton* submitButton(RegisterShopPage* page) {
        return page->findChild<PosButton*>(QStringLiteral("register_submit"));
    }
    // Rounds of 10 ms: finish ready work, advance the clock, then deliver Qt events. runFor(500)
    // makes 50 rounds, and 25 would be rounded up to 30 ms. Small steps let work that starts a new
    // wait partway go on within the same call.
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) {
            fx.settle();
            fx.time.advance(10);
            QApplication::processEvents();
        }
    }
    QString where() { return router().location(); }
    ShopAuthStore& accounts() { return fx.ctx->providers().read(shopAuthStoreProvider); }
    PlatformStore& registry() { return fx.ctx->providers().read(platformStoreProvider); }
    std::optional<PlatformShop> registered(const QString& id) {
        for (const PlatformShop& s : registry().shops())
            if (s.id == id) return s;
        return std::nullopt;
    }
    QList<PlatformBranch> branchesOf(const QString& id) {
        QList<PlatformBranch> out;
        for (const PlatformBranch& b : registry().branches())
            if (b.shopId == id) out.append(b);
        return out;
    }
    // Empty both without a notice host and without a current notice, so a missing notice shows up
    // as a text mismatch.
    QString noticeText() {
        auto* host = PosNoticeHost::forWindow(router().navigator()->window());
        return host && host->current() ? host->current()->text : QString();
    }

    korvanta::testing::EngineFixture fx;
};

TEST_F(RegisterShopPageTest, RegistersADeviceOnlyShopWithItsOwnerAndGoesBackToLogin) {
    // The registry record is best effort: a refused write changes nothing here.
    fx.prefs->faults().refuseWrites(QStringLiteral("korvanta_platform_"));
    RegisterShopPage* page =
        open(QVariantMap{{QStringLiteral("email"), QStringLiteral("Owner@Example.com")}});
    ASSERT_NE(page, nullptr);
    // The extra's email is taken over with its capitals; fill() below skips the email, so it
    // stays.
    EXPECT_EQ(field(page, "register_email")->text(), QStringLiteral("Owner@Example.com"));
    fill(page, Form{});
    // A country code, spaces and hyphens can be typed.
    EXPECT_EQ(field(page, "register_phone")->text(), QStringLiteral("+66 81-234-5678"));

    submitButton(page)->click();
    // Checked before any virtual time passes: the click itself sets the busy state, and the
    // disabled button takes no second click meanwhile.
    EXPECT_TRUE(page->busy());
    EXPECT_EQ(submitButton(page)->text(), QStringLiteral("กำลังสมัคร…"));
    EXPECT_FALSE(submitButton(page)->isEnabled());

    runFor(500);
    EXPECT_EQ(where(), "/login");
    EXPECT_EQ(noticeText(), QStringLiteral("เปิดร้านบนเครื่องนี้สำเร็จ · รหัสร้าน = 0812345678"));
    // Registering does not sign anyone in; the owner still has to log in.
    EXPECT_EQ(fx.ctx->providers().read(sessionProvider), nullptr);

    const ShopAuthAccountPtr account = accounts().byStoreId(kStore);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->shopName, QStringLiteral("ร้านป้าแดง"));
    EXPECT_EQ(account->ownerName, QStringLiteral("สมชาย ใจดี"));
    // Logging in proves more than comparing fields: the stored hash must fit the typed password
    // under the normalized number.
    EXPECT_TRUE(fx.run(accounts().loginWithPassword(QStringLiteral("secret1"), kStore)));
    EXPECT_TRUE(fx.run(fx.ctx->get<LocalShopCloudScope>().isDeviceOnly(kStore)));

    StaffStore& staff = fx.ctx->providers().read(staffStoreProvider);
    const QList<ShopStaff> roster = staff.forStore(kStore);
    ASSERT_EQ(roster.size(), 1);
    EXPECT_EQ(roster.first().role, StaffRole::owner);
    EXPECT_EQ(roster.first().name, QStringLiteral("สมชาย ใจดี"));
    EXPECT_TRUE(fx.run(staff.verifyPin(QStringLiteral("1234"), roster.first().id, kStore)));

    runFor(100);
    EXPECT_TRUE(registered(kStore));
    // The shop is in the registry's list but its key was not written, so the planted refusal
    // really took place.
    EXPECT_FALSE(fx.prefs->containsKey(QLatin1String(PlatformStore::kShopsKey)));
    // From here writes work again, so the refusal of the second try cannot come from the planted
    // fault.
    fx.prefs->faults().clear();

    // The same number again is refused; the page stays usable.
    page = open();
    ASSERT_NE(page, nullptr);
    fill(page, Form{});
    submitButton(page)->click();
    runFor(500);
    EXPECT_EQ(where(), "/register-shop");
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(submitButton(page)->isEnabled());
    EXPECT_EQ(submitButton(page)->text(), QStringLiteral("เปิดร้านบนเครื่องนี้"));
    EXPECT_EQ(page->errorText(), QStringLiteral("เบอร์นี้สมัครเปิดร้านแล้ว"));
    auto* line = page->findChild<QLabel*>(QStringLiteral("register_error"));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("เบอร์นี้สมัครเปิดร้านแล้ว"));
}

TEST_F(RegisterShopPageTest, RecordsTheNewShopWithItsHeadOfficeInTheRegistry) {
    RegisterShopPage* page = open();
    ASSERT_NE(page, nullptr);
    Form f;
    f.email = QStringLiteral("owner@example.com");
    fill(page, f);
    submitButton(page)->click();
    runFor(600);
    EXPECT_EQ(where(), "/login");

    const std::optional<PlatformShop> shop = registered(kStore);
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop->name, QStringLiteral("ร้านป้าแดง"));
    EXPECT_EQ(shop->ownerName, QStringLiteral("สมชาย ใจดี"));
    EXPECT_EQ(shop->phone, kStore);
    EXPECT_EQ(shop->email, QStringLiteral("owner@example.com"));
    const QList<PlatformBranch> branches = branchesOf(kStore);
    ASSERT_EQ(branches.size(), 1);
    EXPECT_TRUE(branches.first().isHeadquarters);
    EXPECT_EQ(branches.first().code, QStringLiteral("00000"));
}

TEST_F(RegisterShopPageTest, RefusalsShowTheirMessageAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Form&)> edit;
        QString error;
    };
    // Each case breaks a valid form, so the message can be tied to it. The landline 021234567 has
    // nine digits where ten are needed. The three-digit PIN can be typed, because the field sets
    // an upper limit of six digits and the lower one of four is left to the submit.
    const Case cases[] = {
        {"mismatch before a bad PIN",
         [](Form& f) {
             // Two faults at once: the mismatch is the one reported, so it is checked before the
             // PIN.
             f.confirm = QStringLiteral("secret2");
             f.pin = QStringLiteral("12");
         },
         QStringLiteral("รหัสผ่านไม่ตรงกัน")},
        {"three-digit PIN", [](Form& f) { f.pin = QStringLiteral("123"); },
         QStringLiteral("กำหนด PIN เจ้าของร้านเป็นตัวเลข 4–6 หลัก")},
        {"landline", [](Form& f) { f.phone = QStringLiteral("021234567"); },
         QStringLiteral("เบอร์โทรไม่ถูกต้อง (ต้องเป็นมือถือ 10 หลัก)")},
        {"short password", [](Form& f) { f.password = f.confirm = QStringLiteral("abc"); },
         QStringLiteral("รหัสผ่านอย่างน้อย 4 ตัว")},
        {"no shop name", [](Form& f) { f.shop = QStringLiteral("   "); },
         QStringLiteral("กรุณาระบุชื่อร้าน")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterShopPage* page = open();
        ASSERT_NE(page, nullptr);
        Form f;
        c.edit(f);
        fill(page, f);
        submitButton(page)->click();
        runFor(300);
        EXPECT_EQ(where(), "/register-shop");
        EXPECT_EQ(page->errorText(), c.error);
        EXPECT_FALSE(page->busy());
        EXPECT_FALSE(accounts().byStoreId(kStore));
        EXPECT_FALSE(registered(kStore));
        // Leaves the route so that the next open() enters it again; fill() would add to the text
        // of a page that stayed.
        router().go(QStringLiteral("/login"));
    }
}

TEST_F(RegisterShopPageTest, FieldsKeysAndLinks) {
    RegisterShopPage* page = open();
    ASSERT_NE(page, nullptr);
    QLineEdit* pin = field(page, "register_owner_pin");
    QLineEdit* phone = field(page, "register_phone");
    QLineEdit* password = field(page, "register_password");
    QLineEdit* confirm = field(page, "register_confirm");

    // The PIN takes digits only, at most six, always hidden.
    type(pin, QStringLiteral("12a3456789"));
    // The a is dropped, and with six digits in, 7, 8 and 9 are refused.
    EXPECT_EQ(pin->text(), QStringLiteral("123456"));
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
    // The phone takes digits, "+", blanks and "-" only.
    type(phone, QStringLiteral("08x1.2 3-4+"));
    // The x and the dot are dropped. The characters are limited here, not their order, so a
    // trailing + passes; the number itself is judged on submit.
    EXPECT_EQ(phone->text(), QStringLiteral("0812 3-4+"));
    EXPECT_EQ(phone->placeholderText(),
              QStringLiteral("เช่น ") + QLatin1String(settings::kDemoStoreId));

    // The eye shows and hides both passwords, never the PIN.
    auto* eye = password->findChild<QAction*>(QStringLiteral("register_password_eye"));
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
    eye->trigger();
    EXPECT_FALSE(page->passwordsHidden());
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
    eye->trigger();
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);

    // The done key of the confirmation submits.
    type(password, QStringLiteral("abcd"));
    type(confirm, QStringLiteral("abce"));
    // The shop name is empty and the phone is no valid number, yet the mismatch is reported: it is
    // checked ahead of both. The message is there without any virtual time passing.
    pressEnter(confirm);
    EXPECT_EQ(page->errorText(), QStringLiteral("รหัสผ่านไม่ตรงกัน"));

    // Back and the login link both lead to the login page.
    page->findChild<PosChromeAppBar*>()->backButton()->button()->click();
    EXPECT_EQ(where(), "/login");
    page = open();
    page->findChild<PosButton*>(QStringLiteral("register_login_link"))->click();
    EXPECT_EQ(where(), "/login");
}

TEST(RegisterShopEmailTest, TheEmailComesFromAMapExtraOnly) {
    // A QVariantMap and a JSON object both count as maps. A null value, the key googleEmail alone,
    // a bare string or an empty any give an empty string and no error.
    const std::pair<std::any, QString> cases[] = {
        {QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.co")}},
         QStringLiteral("a@b.co")},
        {QVariantMap{{QStringLiteral("email"), QVariant()}}, QString()},
        {QVariantMap{{QStringLiteral("googleEmail"), QStringLiteral("g@b.co")}}, QString()},
        {platform::Json{{"email", "j@b.co"}}, QStringLiteral("j@b.co")},
        {platform::Json{{"email", nullptr}}, QString()},
        {QStringLiteral("a@b.co"), QString()},
        {std::any(), QString()},
    };
    for (const auto& [extra, expected] : cases)
        EXPECT_EQ(RegisterShopPage::emailFromExtra(extra), expected);
}

}  // namespace
