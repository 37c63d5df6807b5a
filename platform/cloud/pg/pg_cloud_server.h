#pragma once
// The shop cloud's PostgreSQL server behind the CloudServer interface: one
// connection of one till, on libpq's asynchronous API driven by the event
// loop of the thread the object lives on (socket notifiers; no thread ever
// blocks on the network). Calls go out one at a time in the order made; the
// same connection LISTENs on the shop's channels, whose notifications carry
// only the commit version. A lost connection fails what was in flight with
// "unavailable", says Unavailable and reconnects by itself with back-off; a
// call that gets no answer in time fails "deadline-exceeded" and the
// connection is made anew. A query's answer is read into values on the
// workers; answers still reach their callers in the order they came. Errors
// carry the contract's codes.
//
// Chosen by a URI "postgres://login@host[:port]/database[?sslmode=...]"
// that holds no password (the password comes from the till's secure store).
// Off loopback and Unix sockets TLS is required: sslmode=verify-full.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cloud/cloud_server.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {

struct PgCloudTarget {
    QString host;  // a name, an address, or a Unix socket folder ("/...")
    int port = 5432;
    QString database;
    QString login;
    QString sslMode;  // as libpq takes it
    QString sslRootCert;
    QString applicationName;
    // Throws CloudError invalid-argument: not a postgres URI, a password in
    // it, an unknown option, or TLS weaker than verify-full off loopback.
    static PgCloudTarget fromUri(const QString& uri);
    static bool isPgUri(const QString& text);
};

struct PgCloudServerOptions {
    QByteArray password;  // empty: none (a Unix socket's peer or trust rule)
    qint64 callTimeoutMs = 15000;
    qint64 connectTimeoutMs = 10000;
    qint64 reconnectFirstMs = 500;
    qint64 reconnectMaxMs = 30000;
    // False for a login that is no till (the pairing login): it neither
    // listens nor says hello.
    bool tillSession = true;
};

// A pairing code an owner's till made, to show with its expiry.
struct PgPairingCode {
    QString code;  // 8 digits
    DateTime expiresAt;
};

// What a pairing QR carries: "korvanta-pair:?host=H&port=N&code=C&fp=HEX",
// the fingerprint being the SHA-256 of the server certificate's DER form.
struct PgPairingInvite {
    QString host;
    int port = 5432;
    QString code;
    QByteArray fingerprint;  // 32 bytes
    // None for any other text.
    static std::optional<PgPairingInvite> parse(const QString& text);
};

// A till of the caller's shop, as its owner sees it.
struct PgTillEntry {
    QString login;
    QString name;
    bool owner = false;
    std::optional<DateTime> lastSeen;  // now while it is connected
    bool revoked = false;
};

// What a redeemed code gives a new till: its own login on the server. The
// password goes to the secure credential store only; never to a log line,
// an address or a screen.
struct PgTillLogin {
    QString login;
    QByteArray password;
};

// Who this connection's till is on the server.
struct PgTillIdentity {
    QString login;
    QString shop;
    bool owner = false;
};

class PgCloudServer final : public CloudServer {
public:
    // Starts connecting at once; calls made meanwhile wait for the connection.
    explicit PgCloudServer(PgCloudTarget target, PgCloudServerOptions options = {});
    ~PgCloudServer() override;
    PgCloudServer(const PgCloudServer&) = delete;
    PgCloudServer& operator=(const PgCloudServer&) = delete;

    QCoro::Task<CloudServerDocument> get(QString path) override;
    QCoro::Task<std::vector<CloudServerDocument>> query(CloudQueryShape shape) override;
    QCoro::Task<CloudCommitResult> commit(CloudCommitRequest request) override;
    QCoro::Task<CloudChanges> changesSince(quint64 version) override;
    QCoro::Task<CloudChangedServerPage> changedIn(CloudChangedQuery query) override;
    CloudServerState state() const override;
    quint64 addObserver(Observer observer) override;
    void removeObserver(quint64 id) override;

    // The owner's functions: refused (permission-denied) for a till that is
    // not an owner's, and for a till of another shop.
    QCoro::Task<PgPairingCode> makePairingCode(bool asOwner);
    QCoro::Task<std::vector<PgTillEntry>> listTills();
    // The till loses its login and its open sessions at once.
    QCoro::Task<void> revokeTill(QString login);
    // This till's shop and owner flag; unauthenticated for a revoked login.
    QCoro::Task<PgTillIdentity> whoAmI();

    // Redeems a code at the server through the pairing login (the target's
    // login is replaced). Every refusal (a wrong, used or expired code, or
    // too many tries) fails permission-denied with pairingRefusedMessage().
    static QCoro::Task<PgTillLogin> redeemPairingCode(PgCloudTarget server, QString code,
                                                      QString tillName);
    // The server's certificate (PEM) as the pairing login reads it, to be
    // checked with certificateMatches before it is trusted; the target's
    // login is replaced.
    static QCoro::Task<QByteArray> fetchServerCertificate(PgCloudTarget server);
    static bool certificateMatches(const QByteArray& pem, const QByteArray& sha256);
    // The SHA-256 of a PEM certificate's DER form; empty for anything else.
    static QByteArray certificateSha256(const QByteArray& pem);
    static QString pairingRefusedMessage();  // "รหัสจับคู่ไม่ถูกต้องหรือหมดอายุ"
    static QString badTillNameMessage();  // "ชื่อเครื่องไม่ถูกต้อง"

    // The first column of the first row of a call of one of the server's
    // fixed functions (the public door's); none for no row or NULL. Errors
    // carry the contract's codes.
    QCoro::Task<std::optional<QByteArray>> callForText(
        QByteArray sql, std::vector<std::optional<QByteArray>> params);

    // Calls made and not yet answered (the tests' harness waits for none).
    int callsInFlight() const;
    // Connected and listening (the first connection may still be under way
    // while state() says Online).
    bool connected() const;
    // The newest commit version this connection heard of by notification,
    // and the newest one its own commits that wrote something made.
    quint64 heardVersion() const;
    quint64 committedVersion() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

}  // namespace korvanta::platform
