#include "app/features/auth/login_page.h"

#include <QAction>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>

#include "app/features/auth/privacy/account_privacy_page.h"
#include "app/features/auth/staff_pin_gate.h"
#include "login_test_support.h"

namespace korvanta {
namespace {

using testing::accountFor;
using testing::LoginTest;

void sendMouse(QWidget* w, QEvent::Type type) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void typeKeys(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

class LoginPageTest : public LoginTest {
protected:
    // Taps the version label once `gapMs` after the previous tap.
    void tapVersion(qint64 gapMs) {
        engine.time.advance(gapMs);
        QLabel* version = child<QLabel>(page(), "login_version");
        sendMouse(version, QEvent::MouseButtonPress);
        sendMouse(version, QEvent::MouseButtonRelease);
        QApplication::processEvents();
    }
    QStringList navigations;
    void recordNavigations() {
        QObject::connect(page(), &LoginPage::navigating, page(),
                         [this](const QString& location) { navigations << location; });
    }
};

TEST_F(LoginPageTest, WelcomePanelJoinsTheCardFromAThousandPixels) {
    open(999, 800);
    EXPECT_EQ(child<QLabel>(page(), "login_version")->text(), QStringLiteral("v1.1.3"));
    QWidget* welcome = child<QWidget>(page(), "login_welcome");
    QWidget* card = child<QWidget>(page(), "login_card");
    EXPECT_FALSE(welcome->isVisible());
    EXPECT_TRUE(card->isVisible());
    EXPECT_LE(card->width(), LoginPage::kCardMaxWidth);

    window->resize(1000, 800);
    for (int i = 0; i < 3; ++i) step();
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(welcome->x(), 0);
    EXPECT_NEAR(welcome->width(), 500, 1);
    // The card stays centred in the right half.
    QWidget* viewport = child<QScrollArea>(page(), "login_scroll")->viewport();
    const QRect inPage(card->mapTo(page(), QPoint(0, 0)), card->size());
    const QRect half(viewport->mapTo(page(), QPoint(0, 0)), viewport->size());
    EXPECT_GE(inPage.left(), 500);
    EXPECT_GE(half.left(), 500);
    EXPECT_NEAR(inPage.center().x(), half.center().x(), 1);

    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty()) {
        for (const QSize size : {QSize(1280, 800), QSize(800, 1000)}) {
            window->resize(size);
            for (int i = 0; i < 3; ++i) step();
            window->grab().save(
                QDir(QString::fromLocal8Bit(dir))
                    .filePath(
                        QStringLiteral("login_%1x%2.png").arg(size.width()).arg(size.height())));
        }
    }
}

TEST_F(LoginPageTest, SevenQuickTapsOnTheVersionOpenTheBackOfficePath) {
    open();
    recordNavigations();
    struct Case {
        const char* what;
        std::vector<qint64> gaps;  // before each tap
        bool opens;
    };
    const Case cases[] = {
        {"six quick taps", {0, 300, 300, 300, 300, 300}, false},
        {"seven taps each within 2 s", {0, 1900, 2000, 1000, 10, 10, 2000}, true},
        {"a pause over 2 s restarts the count",
         {0, 100, 100, 2001, 100, 100, 100, 100, 100},
         false},
        {"seven after the restart", {2500, 100, 100, 100, 100, 100, 100}, true},
    };
    for (const Case& c : cases) {
        navigations.clear();
        engine.time.advance(5000);  // a fresh series
        for (qint64 gap : c.gaps) tapVersion(gap);
        for (int i = 0; i < 3; ++i) step();
        EXPECT_EQ(navigations, c.opens ? QStringList{"/superadmin/login"} : QStringList{})
            << c.what;
        // Signed out, the back-office path leads back here.
        EXPECT_EQ(router->location(), QStringLiteral("/login")) << c.what;
        ASSERT_TRUE(page()) << c.what;
    }

    // A long press opens it at once.
    navigations.clear();
    QLabel* version = child<QLabel>(page(), "login_version");
    sendMouse(version, QEvent::MouseButtonPress);
    engine.time.advance(LoginPage::kLongPressMs);
    sendMouse(version, QEvent::MouseButtonRelease);
    EXPECT_EQ(navigations, QStringList{"/superadmin/login"});
}

TEST_F(LoginPageTest, EditingTheStoreIdClearsTheErrorAndTheGoogleOffer) {
    seed({accountFor(QStringLiteral("0822222222"), QString())});
    services().isEnrolled = [](QString) -> QCoro::Task<bool> { co_return false; };
    open();
    type(page(), "login_store_id", QStringLiteral("0822222222"));
    type(page(), "login_password", QStringLiteral("secret99"));
    press(page(), "login_submit");
    runUntil([&] { return page()->errorText().has_value(); });
    ASSERT_TRUE(page()->googleOffer());
    QWidget* offer = child<QWidget>(page(), "login_google_pin");
    QWidget* error = child<QWidget>(page(), "login_error");
    EXPECT_TRUE(offer->isVisibleTo(page()));
    EXPECT_TRUE(error->isVisibleTo(page()));
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty()) {
        for (int i = 0; i < 30; ++i) step();  // the scroll to the offer
        window->grab().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("login_offer.png")));
    }

    // Editing the password keeps them; the store id does not.
    type(page(), "login_password", QStringLiteral("other"));
    EXPECT_TRUE(page()->errorText().has_value());
    typeKeys(child<QLineEdit>(page(), "login_store_id"), QStringLiteral("3"));
    EXPECT_EQ(page()->errorText(), std::nullopt);
    EXPECT_FALSE(page()->googleOffer());
    EXPECT_FALSE(offer->isVisibleTo(page()));
    EXPECT_FALSE(error->isVisibleTo(page()));
}

TEST_F(LoginPageTest, StoreIdTakesOnlyDigitsPlusSpacesAndHyphens) {
    open();
    auto* field = child<QLineEdit>(page(), "login_store_id");
    field->setFocus();
    typeKeys(field, QStringLiteral("+66 8a1-bc2"));
    EXPECT_EQ(field->text(), QStringLiteral("+66 81-2"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("0990009364"));
}

TEST_F(LoginPageTest, PasswordEyeTogglesTheObscuredText) {
    open();
    auto* field = child<QLineEdit>(page(), "login_password");
    auto* eye = page()->findChild<QAction*>(QStringLiteral("login_password_eye"));
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("แสดงรหัสผ่าน"));
    eye->trigger();
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("ซ่อนรหัสผ่าน"));
    eye->trigger();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
}

TEST_F(LoginPageTest, WhileBusyOnlyThePrivacyLinkAndTheVersionStayEnabled) {
    open();
    press(page(), "login_demo");
    ASSERT_NE(waitDialog<StaffPinSheet>(), nullptr);
    ASSERT_TRUE(page()->busy());
    for (const char* name : {"login_store_id", "login_password", "login_recover", "login_submit",
                             "login_register", "login_demo", "login_google", "login_apple",
                             "login_remembered_owner", "login_google_pin"})
        EXPECT_FALSE(child<QWidget>(page(), name)->isEnabled()) << name;
    for (const char* name : {"login_privacy", "login_version"})
        EXPECT_TRUE(child<QWidget>(page(), name)->isEnabled()) << name;
    EXPECT_EQ(child<QAbstractButton>(page(), "login_submit")->text(), QStringLiteral("กำลังเข้า…"));

    // A second press while busy starts nothing.
    page()->submitPassword();
    page()->startDemo();
    step();
    EXPECT_TRUE(qobject_cast<StaffPinSheet*>(nav()->currentRoute()->widget()));

    // Cancelling the gate leaves the page idle, without a line.
    press(nav()->currentRoute()->widget(), "staff_pin_cancel");
    runUntil([&] { return !page()->busy(); });
    EXPECT_EQ(page()->errorText(), std::nullopt);
    EXPECT_TRUE(child<QWidget>(page(), "login_submit")->isEnabled());
    EXPECT_EQ(child<QAbstractButton>(page(), "login_submit")->text(), QStringLiteral("เข้าขาย"));
}

TEST_F(LoginPageTest, PrivacyAndRegisterOpenOnTopOfTheLoginPage) {
    open();
    // The privacy page is pushed as a page of its own, not by route.
    press(page(), "login_privacy");
    ASSERT_TRUE(runUntil([&] { return nav()->findChild<AccountPrivacyPage*>() != nullptr; }));
    EXPECT_EQ(router->location(), QStringLiteral("/login"));
    EXPECT_TRUE(nav()->pop());
    step();

    press(page(), "login_register");
    ASSERT_TRUE(runUntil([&] { return router->location() == QStringLiteral("/register-shop"); }));
    // The login page is still under it.
    EXPECT_GE(nav()->findChildren<LoginPage*>().size(), 1);
}

}  // namespace
}  // namespace korvanta
