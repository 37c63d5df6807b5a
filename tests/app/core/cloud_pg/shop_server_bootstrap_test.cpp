// The app's cloud start on a shop server: a till paired on the throw-away
// cluster keeps its login, starts its cloud from what it keeps, is signed in
// as its till of its shop, and what it writes reaches the server and
// another till's listener.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "app/core/cloud_bootstrap.h"
#include "platform/auth/till_login_auth.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/cloud/pg/pg_till_credentials.h"
#include "platform/secure/secure_credential_store.h"
#include "support/engine_fixture.h"
#include "tests/app/core/cloud_pg/pairing_test_support.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

using namespace korvanta;
using namespace korvanta::platform;
using korvanta::testing::EngineFixture;
using korvanta::testing::sharedCluster;

namespace {

bool driveUntil(EngineFixture& f, const std::function<bool()>& done) {
    return korvanta::testing::driveSockets(f, done);
}

template <typename T>
T drive(EngineFixture& f, QCoro::Task<T> task) {
    return korvanta::testing::awaitSockets(f, std::move(task));
}

QString loopbackUri(const QString& login) {
    return QStringLiteral("postgres://%1@127.0.0.1:%2/postgres?sslmode=disable")
        .arg(login)
        .arg(sharedCluster().port());
}

class ShopServerBootstrap : public ::testing::Test {
protected:
    void SetUp() override {
        korvanta::testing::trustPairingLoginOnLoopback();
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
        qunsetenv("KORVANTA_CLOUD");
    }
    void TearDown() override { qunsetenv("KORVANTA_DATA_DIR"); }

    // A new till of shop A, paired with a code of its owner's till, its
    // login and the server's address kept as the program keeps them.
    PgTillLogin pairAndKeep() {
        auto owner = sharedCluster().connect(korvanta::testing::kTillA);
        const QString code = QString::fromStdString(
            owner->must("SELECT code FROM korvanta.make_pairing_code(false)").at(0));
        PgTillLogin login = drive(f, PgCloudServer::redeemPairingCode(
                                         PgCloudTarget::fromUri(loopbackUri("korvanta_pair")), code,
                                         QStringLiteral("หน้าร้าน 2")));
        PgTillCredentials credentials(f.secrets.get(), data.path());
        drive(f, credentials.save(login));
        PgShopServerAddress::save(data.path(), loopbackUri(login.login));
        return login;
    }

    QTemporaryDir data;
    EngineFixture f;
};

TEST_F(ShopServerBootstrap, APairedTillStartsSignedInAndItsWritesReachTheServerAndAnotherTill) {
    const PgTillLogin till = pairAndKeep();

    const CloudOptions options = CloudOptions::current();
    ASSERT_EQ(options.kind, CloudOptions::Kind::Postgres);
    ASSERT_TRUE(drive(f, initializeCloud(*f.ctx, options)));
    CloudClient* client = cloudClient(*f.ctx);
    ASSERT_NE(client, nullptr);

    // Signed in as the till, claiming its shop, without any other sign-in.
    ASSERT_EQ(client->auth->currentUid(), till.login);
    const IdTokenResult token = drive(f, client->auth->idToken(false));
    EXPECT_EQ(token.claims.value("shopId", std::string()), korvanta::testing::kShopA);
    EXPECT_FALSE(token.claims.value("tillOwner", true));
    EXPECT_EQ(token.signInProvider, QLatin1String(kTillLoginSignInProvider));
    EXPECT_FALSE(token.token.contains(QString::fromUtf8(till.password)));

    // Another till of the shop listens on the document before it exists.
    PgCloudTarget other = PgCloudTarget::fromUri(loopbackUri(korvanta::testing::kTillA));
    other.host = sharedCluster().socketDir();
    LocalCloudDatabase otherDb(std::make_shared<PgCloudServer>(other), f.time);
    const QString path =
        QStringLiteral("shopSales/%1/receipts/joined-1").arg(korvanta::testing::kShopA);
    std::optional<CloudDocumentSnapshot> heard;
    CloudListenerRegistration reg = otherDb.listenDocument(
        path,
        [&](const CloudDocumentSnapshot& s) {
            if (s.exists && !s.hasPendingWrites) heard = s;
        },
        [](const CloudError&) {});

    drive(f, client->database->write(
                 CloudWrite{CloudWrite::Kind::Set, path, CloudMap{{"totalSatang", 12500}}}));

    auto admin = sharedCluster().connect("postgres");
    EXPECT_EQ(
        admin->must("SELECT shop FROM korvanta.documents WHERE path = $1", {path.toStdString()})
            .at(0),
        korvanta::testing::kShopA);

    ASSERT_TRUE(driveUntil(f, [&] { return heard.has_value(); })) << "the listener heard nothing";
    ASSERT_NE(heard->field(QStringLiteral("totalSatang")), nullptr);
    EXPECT_EQ(*heard->field(QStringLiteral("totalSatang")), CloudValue(12500));
    reg.remove();
}

TEST_F(ShopServerBootstrap, ARevokedTillStartsSignedOut) {
    const PgTillLogin till = pairAndKeep();
    auto owner = sharedCluster().connect(korvanta::testing::kTillA);
    owner->must("SELECT korvanta.revoke_till($1)", {till.login.toStdString()});

    ASSERT_TRUE(drive(f, initializeCloud(*f.ctx, CloudOptions::current())));
    EXPECT_TRUE(cloudClient(*f.ctx)->auth->currentUid().isEmpty());
}

TEST_F(ShopServerBootstrap, JoiningWithACodeKeepsTheLoginAndStartsSignedInToTheShop) {
    auto owner = sharedCluster().connect(korvanta::testing::kTillA);
    const QString code = QString::fromStdString(
        owner->must("SELECT code FROM korvanta.make_pairing_code(false)").at(0));
    // A wrong code is refused in Thai and keeps nothing.
    const QString wrong =
        code == QLatin1String("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
    try {
        drive(f, joinShopServer(*f.ctx, loopbackUri(QStringLiteral("anyone")), wrong,
                                QStringLiteral("หน้าร้าน 3")));
        ADD_FAILURE() << "a wrong code joined";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.message(), PgCloudServer::pairingRefusedMessage());
    }
    EXPECT_FALSE(PgShopServerAddress::load(data.path()).has_value());
    EXPECT_EQ(cloudClient(*f.ctx), nullptr);

    EXPECT_EQ(drive(f, joinShopServer(*f.ctx, loopbackUri(QStringLiteral("anyone")), code,
                                      QStringLiteral("หน้าร้าน 3"))),
              QLatin1String(korvanta::testing::kShopA));
    const std::optional<QString> kept = PgShopServerAddress::load(data.path());
    ASSERT_TRUE(kept.has_value());
    const QString login = cloudClient(*f.ctx)->auth->currentUid();
    EXPECT_TRUE(kept->contains(login + QLatin1Char('@'))) << kept->toStdString();
    PgTillCredentials credentials(f.secrets.get(), data.path());
    const std::optional<PgTillLogin> saved = drive(f, credentials.load());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->login, login);
    EXPECT_FALSE(kept->contains(QString::fromUtf8(saved->password)));
}

TEST_F(ShopServerBootstrap, AnAddressHoldingAPasswordIsRefusedWithANotice) {
    for (const char* uri :
         {"postgres://till:secret@127.0.0.1/postgres", "postgres://till:@127.0.0.1/postgres"}) {
        const CloudOptions options = CloudOptions::parse(QString::fromLatin1(uri));
        EXPECT_EQ(options.kind, CloudOptions::Kind::Invalid) << uri;
        EXPECT_EQ(options.notice, CloudOptions::passwordInUriNotice()) << uri;
    }
    qputenv("KORVANTA_CLOUD", "postgres://till:secret@127.0.0.1/postgres");
    EXPECT_FALSE(drive(f, initializeCloud(*f.ctx)));
    qunsetenv("KORVANTA_CLOUD");
    EXPECT_EQ(cloudClient(*f.ctx), nullptr);
    EXPECT_EQ(AttestationStatus::current(*f.ctx).message, CloudOptions::passwordInUriNotice());
}

}  // namespace
