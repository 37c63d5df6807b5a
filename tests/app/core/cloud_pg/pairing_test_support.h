#pragma once
// Pairing against the shared throw-away cluster as the set-up script leaves
// a shop server: the pairing login trusted on loopback, and a certificate
// kept on the server for new tills to pin.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "tests/platform/cloud_pg/pg_cluster.h"

namespace korvanta::testing {

inline void trustPairingLoginOnLoopback() {
    static bool done = false;
    if (done) return;
    QFile hba(sharedCluster().dataDir() + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::ReadWrite));
    const QByteArray rest = hba.readAll();
    hba.seek(0);
    hba.write("host all korvanta_pair 127.0.0.1/32 trust\n" + rest);
    hba.close();
    sharedCluster().connect("postgres")->must("SELECT pg_reload_conf()");
    QThread::msleep(300);
    done = true;
}

// A fresh self-signed certificate (PEM), stored as the server's; empty when
// openssl fails.
inline QByteArray keepServerCertificate() {
    static QByteArray pem;
    if (!pem.isEmpty()) return pem;
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=test shop server"), QStringLiteral("-keyout"),
                   dir.filePath(QStringLiteral("k.pem")), QStringLiteral("-out"),
                   dir.filePath(QStringLiteral("c.pem"))});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return {};
    QFile file(dir.filePath(QStringLiteral("c.pem")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    pem = file.readAll();
    sharedCluster()
        .connect("postgres")
        ->must(
            "INSERT INTO korvanta.server_certificate(pem) VALUES ($1) "
            "ON CONFLICT (singleton) DO UPDATE SET pem = EXCLUDED.pem",
            {pem.toStdString()});
    return pem;
}

}  // namespace korvanta::testing
