// The owner's page on a till joined to the throw-away shop server as an
// owner's till: it lists the shop's tills, makes a code with its pairing
// QR, and revokes another till after asking.
#include <QLabel>
#include <QTemporaryDir>

#include "../settings/settings_page_test_support.h"
#include "app/core/shop_server_session.h"
#include "app/features/admin/shop_server/shop_server_page.h"
#include "app/features/admin/shop_server/shop_server_tills_model.h"
#include "tests/app/core/cloud_pg/pairing_test_support.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

namespace korvanta {
namespace {

using korvanta::testing::sharedCluster;

// Built on each call because the port is known only from the running cluster. It carries no
// password; SetUp arranges for the pairing login to be let in without one.
QString loopback() {
    return QStringLiteral("postgres://korvanta_pair@127.0.0.1:%1/postgres?sslmode=disable")
        .arg(sharedCluster().port());
}

class ShopServerOwnerPageTest : public testing::SettingsPageTest {
public:
    // Points the app's data at a directory of this test, so the joined till leaves nothing behind
    // for other tests, and clears a cloud choice that may come from the outer environment.
    void SetUp() override {
        SettingsPageTest::SetUp();
        korvanta::testing::trustPairingLoginOnLoopback();
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
        qunsetenv("KORVANTA_CLOUD");
    }
    // The base goes first, so whatever it closes still finds the data directory set.
    void TearDown() override {
        SettingsPageTest::TearDown();
        qunsetenv("KORVANTA_DATA_DIR");
    }
    // Waits on real sockets to the server, which the engine's own runUntil is not used for here.
    bool drive(const std::function<bool()>& done) {
        return korvanta::testing::driveSockets(engine, done);
    }
    template <typename T>
    T await(QCoro::Task<T> task) {
        return korvanta::testing::awaitSockets(engine, std::move(task));
    }
    // A code of shop A's owner's till, redeemed for a till of the given kind.
    ShopServerJoinTarget code(bool owner) {
        // Connected as till A, so the server makes the code in that till's name and for its shop.
        auto till = sharedCluster().connect(korvanta::testing::kTillA);
        const std::string sql = std::string("SELECT code FROM korvanta.make_pairing_code(") +
                                (owner ? "true" : "false") + ")";
        ShopServerJoinTarget t =
            ShopServer::readJoin(QStringLiteral("127.0.0.1:%1").arg(sharedCluster().port()),
                                 QString::fromStdString(till->must(sql).at(0)));
        // Replaces the address readJoin worked out with the cluster's loopback one, which connects
        // without TLS.
        t.uri = loopback();
        return t;
    }
    QTemporaryDir data;
};

// The order matters: this app joins as an owner's till first, then a second till is paired, and
// only then is the page opened on a shop that has something to revoke.
TEST_F(ShopServerOwnerPageTest, TheOwnerListsTillsMakesACodeWithItsQrAndRevokesAnotherTill) {
    const QByteArray pem = korvanta::testing::keepServerCertificate();
    ASSERT_FALSE(pem.isEmpty());
    ShopServerJoinTarget mine = code(true);
    mine.fingerprint = ShopServer::certificateSha256(pem);
    await(ShopServer::join(*engine.ctx, mine, QStringLiteral("เครื่องเจ้าของ 2")));
    // Another till of the shop, to be revoked.
    const ShopServerJoinTarget other = code(false);
    // Redeemed directly and not through ShopServer::join, so this app stays joined as the owner's
    // till and the second login exists only on the server.
    const platform::PgTillLogin second = await(platform::PgCloudServer::redeemPairingCode(
        platform::PgCloudTarget::fromUri(other.uri), other.code, QStringLiteral("หลังร้าน")));

    signIn(owner);
    publish(shop());
    ShopServerPage* page = open<ShopServerPage>([this] { return new ShopServerPage(*engine.ctx); });
    ShopServerTillsModel* model = page->tills();
    // Looks a till up by login, since its place in the list is not known. -1 while it is not
    // listed.
    const auto rowOf = [&](const QString& login) {
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->tills()[size_t(i)].login == login) return i;
        return -1;
    };
    ASSERT_TRUE(drive([&] { return !page->loading() && rowOf(second.login) >= 0; }));
    // isVisibleTo asks whether the widget would show along with the page, whatever the state of
    // the window.
    EXPECT_TRUE(child<QWidget>(page, "shop_server_make_code")->isVisibleTo(page));
    EXPECT_FALSE(child<QWidget>(page, "shop_server_refused")->isVisibleTo(page));
    EXPECT_EQ(child<QLabel>(page, "shop_server_state")->text(), QStringLiteral("เชื่อมต่ออยู่"));
    EXPECT_EQ(child<QLabel>(page, "shop_server_shop")->text(),
              QStringLiteral("ร้าน: ") + QLatin1String(korvanta::testing::kShopA));
    const int row = rowOf(second.login);
    EXPECT_EQ(model->index(row).data().toString(), QStringLiteral("หลังร้าน"));
    EXPECT_TRUE(model->index(row).data(ShopServerTillsModel::RevocableRole).toBool());

    page->makeCode();
    QLabel* digits = child<QLabel>(page, "shop_server_code");
    // The code comes from the server, so the label stays empty until the reply is in.
    ASSERT_TRUE(drive([&] { return !digits->text().isEmpty(); }));
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4} [0-9]{4}")))
            .match(digits->text())
            .hasMatch());
    EXPECT_TRUE(child<QLabel>(page, "shop_server_code_expiry")
                    ->text()
                    .startsWith(QStringLiteral("ใช้ได้ถึง ")));
    EXPECT_FALSE(child<QLabel>(page, "shop_server_code_qr")->pixmap().isNull());

    // Refusing the question revokes nothing; agreeing revokes.
    page->revoke(row);
    QDialog* ask = waitDialog();
    ASSERT_NE(ask, nullptr);
    click(ask, "shop-server-revoke-dialog-no");
    // Refusing sends nothing to wait for, so it is enough that the dialog closes and the page is
    // no longer busy.
    runUntil([&] { return !dialogOpen() && !page->busy(); });
    // A connection of its own to the server's table, so the checks do not rest on what the page's
    // model claims.
    auto admin = sharedCluster().connect("postgres");
    const auto revoked = [&] {
        return admin
                   ->must("SELECT revoked::text FROM korvanta.tills WHERE login = $1",
                          {second.login.toStdString()})
                   .at(0) == "true";
    };
    EXPECT_FALSE(revoked());
    page->revoke(row);
    ask = waitDialog();
    ASSERT_NE(ask, nullptr);
    click(ask, "shop-server-revoke-dialog-yes");
    // The row is looked up again on every pass because the list may be reloaded after the revoke;
    // a till that is missing for a moment counts as not yet done.
    ASSERT_TRUE(drive([&] {
        const int r = rowOf(second.login);
        return r >= 0 && model->tills()[size_t(r)].revoked;
    }));
    EXPECT_TRUE(revoked());
    // A revoked till stays listed but no longer offers to be revoked.
    EXPECT_FALSE(
        model->index(rowOf(second.login)).data(ShopServerTillsModel::RevocableRole).toBool());
    // Saves a picture of the window to the path in the variable, for looking at by hand; without
    // it nothing is written.
    if (qEnvironmentVariableIsSet("KORVANTA_SHOT"))
        page->window()->grab().save(qEnvironmentVariable("KORVANTA_SHOT"));
}

}  // namespace
}  // namespace korvanta
