#pragma once
// Pairing against the shared throw-away cluster as the set-up script leaves
// a shop server: the pairing login trusted on loopback, and a certificate
// kept on the server for new tills to pin.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "support/engine_fixture.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

namespace korvanta::testing {

// Drives the real sockets and the engine's virtual timers until done:
// 5 ms of virtual time a turn, or with slowdown N, virtual time at 1/N of
// real time (without the optimiser, on a busy machine, the client's own work
// on big answers must not eat the time limits meant for the network).
inline bool driveSockets(EngineFixture& f, const std::function<bool()>& done, int ms = 20000,
                         int slowdown = 0) {
    QElapsedTimer t;
    t.start();
    qint64 moved = 0;
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (slowdown > 0) {
            const qint64 due = t.elapsed() / slowdown;
            if (due > moved) f.time.advance(due - moved);
            moved = std::max(moved, due);
        } else {
            f.time.advance(5);
        }
        f.settle();
    }
    return done();
}

// The task's outcome, driving as above; throws what it threw.
template <typename T>
T awaitSockets(EngineFixture& f, QCoro::Task<T> task, int ms = 20000, int slowdown = 0) {
    struct Outcome {
        std::optional<platform::detail::Stored<T>> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto out = std::make_shared<Outcome>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                o->value.emplace();
            } else {
                o->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    if (!driveSockets(
            f, [&] { return out->done; }, ms, slowdown))
        throw std::runtime_error("no answer");
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

inline void trustPairingLoginOnLoopback() {
    static bool done = false;
    if (done) return;
    QFile hba(sharedCluster().dataDir() + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::ReadWrite));
    const QByteArray rest = hba.readAll();
    if (!rest.contains("korvanta_pair 127.0.0.1/32 trust")) {
        hba.seek(0);
        hba.write("host all korvanta_pair 127.0.0.1/32 trust\n" + rest);
    }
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
