// The shop server's set-up script, run twice against a cluster of its own
// (not the system's: no packages, no service, no timer).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "pg_cluster.h"

using namespace korvanta::testing;

namespace {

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
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

QString captured(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern).match(text).captured(1);
}

}  // namespace

TEST(ShopServerScript, RunsTwiceAndItsCodeMakesAnOwnerTillThatSignsInOverTls) {
    PgCluster cluster(PgCluster::Setup::Bare);
    const ScriptRun first = runScript(cluster);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    const ScriptRun second = runScript(cluster);
    ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();

    const QString codePattern = QStringLiteral("code for shop 0844444444: ([0-9]{8}) ");
    const QString fpPattern =
        QStringLiteral("Certificate SHA-256: ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})");
    const QString code = captured(second.output, codePattern);
    ASSERT_FALSE(code.isEmpty()) << second.output.toStdString();
    EXPECT_NE(captured(first.output, codePattern), code);
    // The certificate is made once: the fingerprint a till pinned stays.
    EXPECT_FALSE(captured(first.output, fpPattern).isEmpty());
    EXPECT_EQ(captured(first.output, fpPattern), captured(second.output, fpPattern));

    auto admin = std::make_unique<PgSession>(cluster.conninfo("postgres") + " dbname=shopsrv");
    EXPECT_EQ(admin->must("SELECT count(*) FROM korvanta_migrations").at(0), "5");
    EXPECT_EQ(admin->must("SHOW ssl").at(0), "on");
    QFile hba(cluster.dataDir() + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::ReadOnly));
    EXPECT_EQ(hba.readAll().count("# BEGIN korvanta shop server"), 1);

    auto pair = std::make_unique<PgSession>(cluster.conninfo("korvanta_pair") + " dbname=shopsrv");
    const auto r = pair->must("SELECT * FROM korvanta.redeem_pairing_code($1, 'เครื่องแรก')",
                              {code.toStdString()});
    ASSERT_EQ(r.at(0), "ok");
    PgSession till(cluster.tcpConninfo(r.at(0, 1), r.at(0, 2), "shopsrv") + " sslmode=require");
    EXPECT_EQ(till.must("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()").at(0), "t");
    EXPECT_EQ(till.must("SELECT owner FROM korvanta.list_tills() WHERE login = session_user").at(0),
              "t");
}
