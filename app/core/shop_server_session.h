#pragma once
// This till and the shop server it is joined to: what it keeps (the address,
// the pinned certificate, its own name), reading the typed or scanned way in,
// the owner's calls (codes, the list of tills, revoking), leaving the server,
// and noticing that the server revoked this till (it then runs local-only
// and says so once).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
class SecureCredentialStore;
}  // namespace korvanta::platform

namespace korvanta {

struct CloudClient;

// The shop server's connection behind the engine's cloud client (set when
// the client is made), for the till functions beside the documents.
struct ShopServerConnection {
    std::shared_ptr<platform::PgCloudServer> server;
    const CloudClient* client = nullptr;  // whose connection it is
};

// joinShopServer (cloud_bootstrap.h) pinning the server's certificate: it
// is fetched, must have this SHA-256 (of its DER form), and is kept as the
// root of trust of every later connection; a mismatch fails
// permission-denied with ShopServer::certificateMismatchMessage() and keeps
// nothing. An empty fingerprint pins nothing.
QCoro::Task<QString> joinShopServer(platform::EngineContext& ctx, QString serverUri, QString code,
                                    QString tillName, QByteArray fingerprint);
// The engine's secure credential store (the system's, made on first use).
platform::SecureCredentialStore& secureStoreOf(platform::EngineContext& ctx);

// True while this till keeps the address of a shop server.
inline const platform::StateProvider<bool> shopServerJoinedProvider{
    "shopServerJoined", [](platform::Ref&) { return false; }};
// True once the server refused this till's login (revoked).
inline const platform::StateProvider<bool> shopServerRevokedProvider{
    "shopServerRevoked", [](platform::Ref&) { return false; }};

struct ShopServerLink {
    QString host;
    int port = 5432;
    QString login;
    QString tillName;     // as this till named itself when it joined
    bool pinned = false;  // a certificate is kept as the root of trust
};

// What the join screen read: where the server is, the code, and the
// fingerprint of a pairing QR (empty for a typed address).
struct ShopServerJoinTarget {
    QString uri;  // "postgres://korvanta_pair@host:port/<db>"
    QString host;
    int port = 5432;
    QString code;
    QByteArray fingerprint;
};

struct ShopServer {
    static constexpr const char* kCertificateFile = "shop-server-root.crt";
    static constexpr const char* kTillNameFile = "shop-server-till-name";
    static constexpr const char* kDatabase = "korvanta";

    // The kept link, none when this till is not joined.
    static std::optional<ShopServerLink> link(const QString& dataDir);
    // A pairing QR's text, or a typed address ("host", "host:port", or a
    // "postgres://" address with no password) with a typed code. Throws
    // ArgumentError with a Thai message for bad input.
    static ShopServerJoinTarget readJoin(const QString& addressOrQr, const QString& code);
    // "AB:CD:…" of a SHA-256, as the set-up script prints it.
    static QString fingerprintText(const QByteArray& sha256);
    // The SHA-256 of a PEM certificate's DER form; empty for no certificate.
    static QByteArray certificateSha256(const QByteArray& pem);

    // The server's certificate as it sends it, read over an unverified TLS
    // connection, to be shown and compared before it is trusted.
    static QCoro::Task<QByteArray> fetchCertificate(QString uri);
    // Joins (joinShopServer), then keeps the till's name, says the till is
    // joined and watches for revocation. Answers the shop.
    static QCoro::Task<QString> join(platform::EngineContext& ctx, ShopServerJoinTarget target,
                                     QString tillName);
    // Forgets the login, the address, the certificate and the name; the
    // cloud is signed out and this till runs local-only. Its data stay.
    static QCoro::Task<void> leave(platform::EngineContext& ctx);

    // The connection of this engine's cloud, or null without a shop server.
    static platform::PgCloudServer* server(platform::EngineContext& ctx);
    // Who this till is; nullopt when unreachable. Marks it revoked when the
    // server refuses its login.
    static QCoro::Task<std::optional<platform::PgTillIdentity>> whoAmI(
        platform::EngineContext& ctx);
    // Watches the engine's shop server connection: when it is lost, or at
    // once, asks who this till is; a refusal marks the till revoked, signs
    // the cloud out and sets the till's one notice. Once per engine.
    static void watch(platform::EngineContext& ctx);

    static QString revokedNotice();  // shown once
    static QString certificateMismatchMessage();
    static QString badAddressMessage();
    static QString unreachableMessage();
    static QString notOwnerMessage();
};

}  // namespace korvanta
