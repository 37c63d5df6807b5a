#include "app/features/auth/join_shop_server_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_server_session.h"
#include "app/core/ui/fonts.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

using namespace korvanta;

namespace {

const QString kFp =
    QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");

TEST(ShopServerJoinRules, TheQrTextOrATypedAddressAndCodeAreRead) {
    const struct {
        const char* address;
        const char* code;
        const char* host;  // nullptr: refused
        int port;
        bool pinned;
    } cases[] = {
        {"korvanta-pair:?host=192.168.1.10&port=5433&code=12345678&fp=", "", "192.168.1.10", 5433,
         true},
        {"korvanta-pair:?host=192.168.1.10&port=5433&code=1234&fp=", "", nullptr, 0, false},
        {"korvanta-pair:?host=a;b&port=5433&code=12345678&fp=", "", nullptr, 0, false},
        {"192.168.1.10", "1234 5678", "192.168.1.10", 5432, false},
        {" shop-server.lan:6000 ", "12345678", "shop-server.lan", 6000, false},
        {"192.168.1.10:99999", "12345678", nullptr, 0, false},
        {"192.168.1.10; rm -rf", "12345678", nullptr, 0, false},
        {"", "12345678", nullptr, 0, false},
        {"192.168.1.10", "1234567", nullptr, 0, false},
        {"192.168.1.10", "abcdefgh", nullptr, 0, false},
        {"postgres://x:secret@192.168.1.10/korvanta", "12345678", nullptr, 0, false},
        {"postgres://korvanta_pair@192.168.1.10:5440/korvanta", "12345678", "192.168.1.10", 5440,
         false},
    };
    for (const auto& c : cases) {
        QString address = QString::fromLatin1(c.address);
        if (address.endsWith(QLatin1String("fp="))) address += kFp;
        SCOPED_TRACE(address.toStdString());
        if (!c.host) {
            EXPECT_THROW(ShopServer::readJoin(address, QString::fromLatin1(c.code)),
                         platform::ArgumentError);
            continue;
        }
        const ShopServerJoinTarget t = ShopServer::readJoin(address, QString::fromLatin1(c.code));
        EXPECT_EQ(t.host, QLatin1String(c.host));
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.code.size(), 8);
        EXPECT_EQ(t.fingerprint.size(), c.pinned ? 32 : 0);
        // Always an address the client takes, never with a password.
        EXPECT_NO_THROW(platform::PgCloudTarget::fromUri(t.uri));
    }
    EXPECT_EQ(ShopServer::fingerprintText(QByteArray::fromHex("0a1bff")),
              QStringLiteral("0A:1B:FF"));
}

TEST(ShopServerJoinRules, EveryFailureIsOneThaiLine) {
    using platform::CloudError;
    using platform::CloudErrorCode;
    const QString refused = platform::PgCloudServer::pairingRefusedMessage();
    EXPECT_EQ(
        JoinShopServerPage::failureText(CloudError(CloudErrorCode::PermissionDenied, refused)),
        refused);
    EXPECT_EQ(JoinShopServerPage::failureText(CloudError(
                  CloudErrorCode::InvalidArgument, platform::PgCloudServer::badTillNameMessage())),
              platform::PgCloudServer::badTillNameMessage());
    EXPECT_EQ(JoinShopServerPage::failureText(
                  CloudError(CloudErrorCode::Unavailable, QStringLiteral("cannot be reached"))),
              ShopServer::unreachableMessage());
    EXPECT_EQ(JoinShopServerPage::failureText(
                  CloudError(CloudErrorCode::InvalidArgument, QStringLiteral("not a postgres://"))),
              ShopServer::badAddressMessage());
    EXPECT_FALSE(JoinShopServerPage::failureText(
                     platform::StateError(QStringLiteral("a cloud is already up")))
                     .contains(QLatin1String("cloud")));
}

class JoinShopServerPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
        registerBundledFonts();
        registerJoinShopServerPage(*fx.ctx);
    }
    void TearDown() override {
        fx.settle();
        QApplication::processEvents();
        qunsetenv("KORVANTA_DATA_DIR");
    }
    JoinShopServerPage* open() {
        platform::Router& r = fx.ctx->providers().read(appRouterProvider);
        r.navigator()->resize(800, 900);
        r.navigator()->show();
        r.go(QLatin1String(JoinShopServerPage::kRoute));
        QApplication::processEvents();
        return qobject_cast<JoinShopServerPage*>(r.currentPage());
    }
    void set(JoinShopServerPage* page, const char* name, const QString& text) {
        page->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
    }
    bool settleUntil(const std::function<bool()>& done, int ms = 15000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            fx.time.advance(5);
            fx.settle();
        }
        return done();
    }

    QTemporaryDir data;
    korvanta::testing::EngineFixture fx;
};

TEST_F(JoinShopServerPageTest, BadInputAndAnUnreachableServerSayWhyInThaiAndKeepNothing) {
    JoinShopServerPage* page = open();
    ASSERT_NE(page, nullptr);
    set(page, "join_address", QStringLiteral("192.168.1.10"));
    set(page, "join_code", QStringLiteral("123"));
    page->submit();
    EXPECT_EQ(page->errorText(), QStringLiteral("กรุณากรอกรหัสจับคู่ 8 หลัก"));

    set(page, "join_pairing_text", QStringLiteral("korvanta-pair:?host=x"));
    page->submit();
    EXPECT_EQ(page->errorText(), QStringLiteral("ข้อความจาก QR จับคู่ไม่ถูกต้อง กรุณาสแกนใหม่"));

    // Nothing listens on port 1: the certificate cannot be read.
    set(page, "join_pairing_text", QString());
    set(page, "join_address", QStringLiteral("127.0.0.1:1"));
    set(page, "join_code", QStringLiteral("12345678"));
    bool asked = false;
    page->setConfirmFingerprint([&asked](QWidget*, QString) -> QCoro::Task<bool> {
        asked = true;
        co_return true;
    });
    page->submit();
    EXPECT_TRUE(page->busy());
    ASSERT_TRUE(settleUntil([&] { return !page->busy(); }));
    EXPECT_EQ(page->errorText(), ShopServer::unreachableMessage());
    EXPECT_FALSE(asked);
    EXPECT_FALSE(platform::PgShopServerAddress::load(data.path()).has_value());
    EXPECT_EQ(cloudClient(*fx.ctx), nullptr);
}

}  // namespace
