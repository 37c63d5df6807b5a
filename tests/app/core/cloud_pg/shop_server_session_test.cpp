// A till joins the throw-away shop server the way the join screen does it:
// with the pairing QR's fingerprint the certificate is pinned, a wrong one
// keeps nothing; the owner's till lists the new till and revokes it, and the
// revoked till says once that it runs local-only; leaving forgets it all.
#include "app/core/shop_server_session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "platform/cloud/cloud_error.h"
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

namespace session_test {

using korvanta::testing::driveSockets;

template <typename T>
T await(EngineFixture& f, QCoro::Task<T> task) {
    return korvanta::testing::awaitSockets(f, std::move(task));
}

// The owner's till of shop A, on the cluster's socket.
std::shared_ptr<PgCloudServer> ownerTill() {
    PgCloudTarget t =
        PgCloudTarget::fromUri(QStringLiteral("postgres://%1@127.0.0.1:%2/postgres?sslmode=disable")
                                   .arg(QLatin1String(korvanta::testing::kTillA))
                                   .arg(sharedCluster().port()));
    t.host = sharedCluster().socketDir();
    return std::make_shared<PgCloudServer>(t);
}

class ShopServerSession : public ::testing::Test {
protected:
    void SetUp() override {
        korvanta::testing::trustPairingLoginOnLoopback();
        ASSERT_TRUE(data.isValid());
        qputenv("KORVANTA_DATA_DIR", data.path().toUtf8());
        qunsetenv("KORVANTA_CLOUD");
    }
    void TearDown() override { qunsetenv("KORVANTA_DATA_DIR"); }

    // A fresh code of the owner's till and the text of its pairing QR.
    ShopServerJoinTarget invite(const QByteArray& fingerprint) {
        const PgPairingCode made = await(f, owner->makePairingCode(false));
        ShopServerJoinTarget target = ShopServer::readJoin(
            QStringLiteral("127.0.0.1:%1").arg(sharedCluster().port()), made.code);
        // The throw-away cluster names its database "postgres".
        target.uri =
            QStringLiteral("postgres://korvanta_pair@127.0.0.1:%1/postgres?sslmode=disable")
                .arg(sharedCluster().port());
        target.fingerprint = fingerprint;
        return target;
    }
    bool nothingKept() {
        PgTillCredentials credentials(f.secrets.get(), data.path());
        return !PgShopServerAddress::load(data.path()) &&
               !QFile::exists(data.filePath(QLatin1String(ShopServer::kCertificateFile))) &&
               !await(f, credentials.load()) && cloudClient(*f.ctx) == nullptr;
    }

    QTemporaryDir data;
    EngineFixture f;
    std::shared_ptr<PgCloudServer> owner = ownerTill();
};

TEST_F(ShopServerSession, ACertificateThatDoesNotMatchTheQrKeepsNothing) {
    korvanta::testing::keepServerCertificate();
    const QByteArray wrong(32, '\x5a');
    try {
        await(f, ShopServer::join(*f.ctx, invite(wrong), QStringLiteral("หน้าร้าน 5")));
        ADD_FAILURE() << "a wrong fingerprint joined";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.message(), ShopServer::certificateMismatchMessage());
    }
    EXPECT_TRUE(nothingKept());
    EXPECT_FALSE(f.ctx->providers().read(shopServerJoinedProvider));
}

TEST_F(ShopServerSession, AJoinedTillIsListedThenRevokedAndRunsLocalOnly) {
    const QByteArray sha =
        ShopServer::certificateSha256(korvanta::testing::keepServerCertificate());
    ASSERT_EQ(sha.size(), 32);
    EXPECT_EQ(await(f, ShopServer::join(*f.ctx, invite(sha), QStringLiteral("หน้าร้าน 4"))),
              QLatin1String(korvanta::testing::kShopA));

    // Pinned: the certificate is kept and every later connection names it.
    const std::optional<ShopServerLink> link = ShopServer::link(data.path());
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(link->pinned);
    EXPECT_EQ(link->tillName, QStringLiteral("หน้าร้าน 4"));
    QFile root(data.filePath(QLatin1String(ShopServer::kCertificateFile)));
    ASSERT_TRUE(root.open(QIODevice::ReadOnly));
    EXPECT_TRUE(PgCloudServer::certificateMatches(root.readAll(), sha));
    EXPECT_EQ(root.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_TRUE(f.ctx->providers().read(shopServerJoinedProvider));
    const QString login = link->login;

    std::vector<PgTillEntry> tills = await(f, owner->listTills());
    const auto listed = std::find_if(tills.begin(), tills.end(),
                                     [&](const PgTillEntry& t) { return t.login == login; });
    ASSERT_NE(listed, tills.end());
    EXPECT_EQ(listed->name, QStringLiteral("หน้าร้าน 4"));
    EXPECT_FALSE(listed->owner);
    EXPECT_FALSE(listed->revoked);

    ProviderContainer& cells = f.ctx->providers();
    cells.set(tillFlashMessageProvider, std::optional<QString>());
    await(f, owner->revokeTill(login));
    ASSERT_TRUE(driveSockets(f, [&] { return cells.read(shopServerRevokedProvider); }))
        << "the revoked till never noticed";
    EXPECT_EQ(cells.read(tillFlashMessageProvider),
              std::optional<QString>(ShopServer::revokedNotice()));
    EXPECT_TRUE(driveSockets(f, [&] { return cloudClient(*f.ctx)->auth->currentUid().isEmpty(); }));
    // Said once.
    cells.set(tillFlashMessageProvider, std::optional<QString>());
    EXPECT_FALSE(await(f, ShopServer::whoAmI(*f.ctx)).has_value());
    EXPECT_EQ(cells.read(tillFlashMessageProvider), std::optional<QString>());

    tills = await(f, owner->listTills());
    for (const PgTillEntry& t : tills)
        if (t.login == login) EXPECT_TRUE(t.revoked);
}

TEST_F(ShopServerSession, LeavingForgetsTheLoginTheAddressAndTheCertificate) {
    const QByteArray sha =
        ShopServer::certificateSha256(korvanta::testing::keepServerCertificate());
    await(f, ShopServer::join(*f.ctx, invite(sha), QStringLiteral("หน้าร้าน 6")));
    ASSERT_TRUE(ShopServer::link(data.path()).has_value());

    await(f, ShopServer::leave(*f.ctx));
    PgTillCredentials credentials(f.secrets.get(), data.path());
    EXPECT_FALSE(PgShopServerAddress::load(data.path()).has_value());
    EXPECT_FALSE(await(f, credentials.load()).has_value());
    EXPECT_FALSE(QFile::exists(data.filePath(QLatin1String(ShopServer::kCertificateFile))));
    EXPECT_FALSE(QFile::exists(data.filePath(QLatin1String(ShopServer::kTillNameFile))));
    EXPECT_TRUE(cloudClient(*f.ctx)->auth->currentUid().isEmpty());
    EXPECT_FALSE(f.ctx->providers().read(shopServerJoinedProvider));
}

}  // namespace session_test
