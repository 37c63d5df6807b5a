// The public pages of a till on a shop server go through the public door:
// the share viewer gets a share without its protected fields and the whole
// share only with the right password; the member sign-up page shows the
// shop's branding and files a new request document.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QThread>

#include "app/core/cloud_bootstrap.h"
#include "app/features/share/accounting_share_viewer_page.h"
#include "app/features/share/member_join_page.h"
#include "app/services/tax/accounting_share_store.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/cloud/pg/pg_public_door.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/cloud/pg/pg_till_credentials.h"
#include "platform/json/json.h"
#include "platform/secure/secure_credential_store.h"
#include "support/screen_test.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

using namespace korvanta;
using namespace korvanta::platform;
using korvanta::testing::sharedCluster;

namespace public_door {
namespace {

const QString kShop = QString::fromLatin1(korvanta::testing::kShopA);
const QString kPassword = QStringLiteral("abcd1234");

QString loopbackUri(const QString& login) {
    return QStringLiteral("postgres://%1@127.0.0.1:%2/postgres?sslmode=disable")
        .arg(login)
        .arg(sharedCluster().port());
}

// The pairing and public logins are trusted on loopback, as the set-up
// script has them.
void trustDoorsOnLoopback() {
    static bool done = false;
    if (done) return;
    QFile hba(sharedCluster().dataDir() + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::ReadWrite));
    QByteArray rest = hba.readAll();
    for (const char* login : {"korvanta_pair", "korvanta_web"}) {
        const QByteArray line = QByteArray("host all ") + login + " 127.0.0.1/32 trust\n";
        if (!rest.contains(line)) rest = line + rest;
    }
    hba.seek(0);
    hba.write(rest);
    hba.close();
    sharedCluster().connect("postgres")->must("SELECT pg_reload_conf()");
    QThread::msleep(300);
    done = true;
}

class PublicDoorPages : public korvanta::testing::ScreenTest {
public:
    void SetUp() override {
        ScreenTest::SetUp();
        trustDoorsOnLoopback();
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
        qunsetenv("KORVANTA_CLOUD");
        // The server's clock decides whether a share is open.
        engine.time.setNow(DateTime::fromMillis(QDateTime::currentMSecsSinceEpoch(), true));
        auto owner = sharedCluster().connect(korvanta::testing::kTillA);
        const QString code = QString::fromStdString(
            owner->must("SELECT code FROM korvanta.make_pairing_code(false)").at(0));
        const PgTillLogin login = wait(PgCloudServer::redeemPairingCode(
            PgCloudTarget::fromUri(loopbackUri(QStringLiteral("korvanta_pair"))), code,
            QStringLiteral("หน้าร้าน")));
        PgTillCredentials credentials(engine.secrets.get(), data.path());
        wait(credentials.save(login));
        PgShopServerAddress::save(data.path(), loopbackUri(login.login));
        ASSERT_TRUE(wait(initializeCloud(*engine.ctx)));
        ASSERT_NE(cloudClient(*engine.ctx)->publicDoor, nullptr);
    }
    void TearDown() override {
        ScreenTest::TearDown();
        qunsetenv("KORVANTA_DATA_DIR");
    }

    // Real sockets, the worker pool and virtual time move together.
    bool until(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            engine.time.advance(2);
            engine.settle();
        }
        return done();
    }
    template <typename T>
    T wait(QCoro::Task<T> task) {
        auto out = std::make_shared<std::optional<platform::detail::Stored<T>>>();
        auto error = std::make_shared<std::exception_ptr>();
        auto done = std::make_shared<bool>(false);
        [](QCoro::Task<T> t, auto out, auto error, auto done) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(t);
                    out->emplace();
                } else {
                    out->emplace(co_await std::move(t));
                }
            } catch (...) {
                *error = std::current_exception();
            }
            *done = true;
        }(std::move(task), out, error, done);
        if (!until([&] { return *done; })) throw std::runtime_error("no answer");
        if (*error) std::rethrow_exception(*error);
        if constexpr (!std::is_void_v<T>) return std::move(**out);
    }
    std::string onServer(const std::string& sql, const QString& path) {
        return sharedCluster().connect("postgres")->must(sql, {path.toStdString()}).at(0);
    }
    template <typename W>
    W* show(W* page) {
        placeInWindow(page);
        showWindow(390, 844);
        return page;
    }

    QTemporaryDir data;
};

TEST_F(PublicDoorPages, TheViewerGetsAShareWithoutItsProtectedFieldsAndOpensItOnlyWithThePassword) {
    AccountingShareStore& shares = engine.ctx->providers().read(accountingShareStoreProvider);
    AccountingShareRequest r;
    r.storeId = kShop;
    r.shopName = QStringLiteral("ร้านประตูหน้า");
    r.taxId = QStringLiteral("0105555012345");
    r.password = kPassword;
    // Open for a few hours of the shop's local time: read as UTC, these
    // zone-less times would open the share only hours later.
    r.sendAt = engine.time.now().addSecs(-2 * 3600);
    r.expiresAt = engine.time.now().addSecs(3 * 3600);
    PurchaseTaxEntry bought;
    bought.id = QStringLiteral("pt1");
    bought.storeId = kShop;
    bought.invoiceDate = engine.time.now().addDays(-2);
    bought.supplierName = QStringLiteral("บริษัท ทองดีค้าส่ง");
    bought.invoiceNo = QStringLiteral("IV-1");
    bought.amountExVat = 1000;
    bought.vatAmount = 70;
    r.purchases = {bought};
    const AccountingShare made = wait(shares.create(r));
    const QString path = QStringLiteral("accountingShares/") + made.token;
    ASSERT_TRUE(until([&] {
        return sharedCluster()
                   .connect("postgres")
                   ->must("SELECT count(*) FROM korvanta.documents WHERE path = $1",
                          {path.toStdString()})
                   .at(0) == "1";
    })) << "the share was not published";
    const std::optional<AccountingShare> opened = AccountingShareStore::openShare(made, kPassword);
    ASSERT_TRUE(opened && !opened->purchaseTaxCsv.isEmpty());

    // What the door gives by token holds none of the protected fields.
    const std::optional<Json> bare = wait(cloudClient(*engine.ctx)->publicDoor->share(made.token));
    ASSERT_TRUE(bare);
    for (const char* field :
         {"passwordHash", "salesReceiptsCsv", "salesLinesCsv", "purchaseTaxCsv", "note"})
        EXPECT_FALSE(bare->contains(field)) << field;

    auto* page = show(new AccountingShareViewerPage(*engine.ctx, made.token));
    ASSERT_TRUE(until([&] { return !page->loading(); }));
    ASSERT_TRUE(page->share());
    EXPECT_EQ(page->share()->shopName, r.shopName);
    EXPECT_TRUE(page->share()->passwordHash.isEmpty());
    EXPECT_TRUE(page->share()->purchaseTaxCsv.isEmpty());

    const auto unlockWith = [&](const QString& password) {
        type(page, "share_viewer_password", password);
        page->unlock();
        until([&] { return !page->unlocking(); });
    };
    unlockWith(QStringLiteral("abcd1235"));
    EXPECT_FALSE(page->unlocked());
    EXPECT_EQ(page->message().value_or(QString()), QStringLiteral("รหัสผ่านไม่ถูกต้อง"));

    unlockWith(kPassword);
    ASSERT_TRUE(page->unlocked()) << page->message().value_or(QString()).toStdString();
    EXPECT_EQ(page->share()->purchaseTaxCsv, opened->purchaseTaxCsv);
}

TEST_F(PublicDoorPages, TheSignUpPageShowsTheBrandingAndFilesANewRequestThroughTheDoor) {
    const QString brandingPath = QStringLiteral("shopMemberBranding/") + kShop;
    wait(cloudClient(*engine.ctx)
             ->database->doc(brandingPath)
             .set(Json{{"storeId", kShop.toStdString()},
                       {"shopName", "ร้านประตูหน้า"},
                       {"memberLogoBase64", ""}}));

    auto* page = show(new MemberJoinPage(*engine.ctx, kShop, std::nullopt));
    ASSERT_TRUE(until([&] { return !page->state().loading; }));
    EXPECT_EQ(page->state().shopName.value_or(QString()), QStringLiteral("ร้านประตูหน้า"));

    type(page, "member_join_name", QStringLiteral("คุณสมหญิง"));
    type(page, "member_join_phone", QStringLiteral("081-234 5678"));
    press(page, "member_join_submit");
    ASSERT_TRUE(until([&] { return !page->state().submitting; }));
    ASSERT_TRUE(page->state().member) << page->state().error.value_or(QString()).toStdString();
    const QString path = QStringLiteral("shopMemberJoins/") + page->state().member->id;
    EXPECT_EQ(onServer("SELECT shop FROM korvanta.documents WHERE path = $1", path),
              kShop.toStdString());
    EXPECT_EQ(onServer("SELECT body->>'phone' FROM korvanta.documents WHERE path = $1", path),
              "0812345678");
    EXPECT_EQ(onServer("SELECT body->>'name' FROM korvanta.documents WHERE path = $1", path),
              "คุณสมหญิง");
}

}  // namespace
}  // namespace public_door
