// The shop server's set-up script, run twice against a cluster of its own
// (not the system's: no packages, no service, no timer).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "pg_cluster.h"
#include "platform/cloud/cloud_test_support.h"
#include "platform/cloud/pg/pg_cloud_server.h"

using namespace korvanta::testing;
using namespace korvanta::platform;

namespace {

// What one run of the set-up script left behind. The output holds standard output and error
// together, in the order they came, so a failed assertion can print the whole story.
struct ScriptRun {
    int exitCode = -1;
    QString output;
};

ScriptRun runScript(const PgCluster& cluster) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"),
            {PgCluster::sourceDir() + QStringLiteral("/scripts/shop-server.sh"),
             QStringLiteral("--no-install"), QStringLiteral("--no-service"),
             QStringLiteral("--pgdata"), cluster.dataDir(), QStringLiteral("--host"),
             cluster.socketDir(), QStringLiteral("--port"), QString::number(cluster.port()),
             QStringLiteral("--database"), QStringLiteral("shopsrv"), QStringLiteral("--listen"),
             QStringLiteral("127.0.0.1"), QStringLiteral("--shop"), QStringLiteral("0844444444")});
    if (!p.waitForFinished(180000)) p.kill();
    ScriptRun r;
    // QProcess gives a meaningful exit code only after a normal exit, so a crashed script is
    // reported as -1 and fails the check against 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// Gives the first capture group, so a pattern needs one, and an empty string when nothing matches.
// Two missed matches would compare equal, so test a capture for emptiness before comparing it with
// another.
QString captured(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern).match(text).captured(1);
}

// Runs the event loop until the task is done, in slices of up to 5 ms and for at most 20 s: the
// network answers it waits for arrive as events, so blocking here would hold them up.
template <typename T>
T awaited(QCoro::Task<T> task) {
    korvanta::platform::testing::Started<T> s(std::move(task));
    QElapsedTimer t;
    t.start();
    while (!s.done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return s.get();
}

}  // namespace

TEST(ShopServerScript, RunsTwiceAndItsCodeMakesAnOwnerTillThatSignsInOverTls) {
    PgCluster cluster(PgCluster::Setup::Bare);
    const ScriptRun first = runScript(cluster);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    // The second run finds the database, certificate and settings the first one made. The checks
    // below are mostly about what it must leave alone or must not add twice.
    const ScriptRun second = runScript(cluster);
    ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();

    // The space after the group makes the length exact: a longer row of digits does not match.
    const QString codePattern = QStringLiteral("code for shop 0844444444: ([0-9]{8}) ");
    // 31 pairs with a colon and one without make the 32 bytes of a SHA-256. The inner group does
    // not capture, so group 1 is the whole fingerprint.
    const QString fpPattern =
        QStringLiteral("Certificate SHA-256: ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})");
    const QString code = captured(second.output, codePattern);
    ASSERT_FALSE(code.isEmpty()) << second.output.toStdString();
    EXPECT_NE(captured(first.output, codePattern), code);
    // The certificate is made once: the fingerprint a till pinned stays.
    EXPECT_FALSE(captured(first.output, fpPattern).isEmpty());
    EXPECT_EQ(captured(first.output, fpPattern), captured(second.output, fpPattern));

    // When a libpq connection string names a keyword twice the last one counts, so this session
    // opens in shopsrv whatever conninfo() chose.
    auto admin = std::make_unique<PgSession>(cluster.conninfo("postgres") + " dbname=shopsrv");
    // A migration recorded again by the second run would raise this count.
    EXPECT_EQ(admin->must("SELECT count(*) FROM korvanta_migrations").at(0),
              PgCluster::migrationCount());
    EXPECT_EQ(admin->must("SHOW ssl").at(0), "on");
    QFile hba(cluster.dataDir() + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::ReadOnly));
    // One marker after two runs: the script's block was not appended a second time.
    EXPECT_EQ(hba.readAll().count("# BEGIN korvanta shop server"), 1);

    // The till's side: the link, the certificate checked against it and
    // pinned, the code redeemed over the verified connection.
    const auto invite =
        PgPairingInvite::parse(captured(second.output, QStringLiteral("Pairing link: (\\S+)")));
    ASSERT_TRUE(invite) << second.output.toStdString();
    EXPECT_EQ(invite->code, code);
    PgCloudTarget server;
    server.host = invite->host;
    server.port = invite->port;
    server.database = QStringLiteral("shopsrv");
    // No certificate is pinned yet, so this first contact asks for encryption only. The fetched
    // certificate must match the link's fingerprint before the code is sent.
    server.sslMode = QStringLiteral("require");
    const QByteArray pem = awaited(PgCloudServer::fetchServerCertificate(server));
    ASSERT_TRUE(PgCloudServer::certificateMatches(pem, invite->fingerprint));
    // A wrong fingerprint of the right length, 32 bytes, has to be refused too.
    EXPECT_FALSE(PgCloudServer::certificateMatches(pem, QByteArray(32, 'x')));
    QTemporaryDir dir;
    QFile pinned(dir.filePath(QStringLiteral("server.crt")));
    ASSERT_TRUE(pinned.open(QIODevice::WriteOnly));
    pinned.write(pem);
    // Closing flushes the certificate to disk, where the next connection reads it by name. The
    // folder goes away with dir, so dir has to outlive that connection.
    pinned.close();
    // From here libpq checks both the certificate, against the pinned file, and the host name in
    // it.
    server.sslMode = QStringLiteral("verify-full");
    server.sslRootCert = pinned.fileName();
    const PgTillLogin login =
        awaited(PgCloudServer::redeemPairingCode(server, invite->code, QStringLiteral("เครื่องแรก")));
    // Signs in with the login just issued, and over TCP, since PostgreSQL does not use TLS on a
    // Unix socket.
    PgSession till(
        cluster.tcpConninfo(login.login.toStdString(), login.password.toStdString(), "shopsrv") +
        " sslmode=require");
    // The server's own view of this very connection, rather than what the client asked for.
    EXPECT_EQ(till.must("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()").at(0), "t");
    EXPECT_EQ(till.must("SELECT owner FROM korvanta.list_tills() WHERE login = session_user").at(0),
              "t");
}
