/*
 * Keeps a till's link to its shop server and reacts when the server refuses the till. An address
 * or QR text goes through readJoin to join, which stores the link and starts watch; watch then
 * runs askWhoAmI at once and again whenever the connection becomes unavailable. The revoked and
 * joined flags in the engine's providers are the shared state: markRevoked sets the first, while
 * join and leave reset both. Work that outlives an await checks an alive token before it touches
 * the engine again.
 */
#include "app/core/shop_server_session.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/cloud/pg/pg_till_credentials.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using namespace platform;

namespace {

QString inData(const QString& dataDir, const char* name) {
    return QDir(dataDir).filePath(QLatin1String(name));
}

QString pairUri(const QString& host, int port) {
    QUrl url;
    url.setScheme(QStringLiteral("postgres"));
    url.setUserName(QStringLiteral("korvanta_pair"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + QLatin1String(ShopServer::kDatabase));
    return url.toString();
}

// Per engine: the connection being watched for a revoked login.
struct ShopServerWatch {
    // Shared ownership keeps the server alive until the destructor has taken its observer off.
    std::shared_ptr<PgCloudServer> server;
    // Zero means no observer is registered.
    quint64 observer = 0;
    // True while an askWhoAmI loop runs, so a burst of state changes does not start several loops.
    bool asking = false;
    // Coroutines and the observer hold weak handles to this. They also hold a plain engine
    // pointer, which they may use only while the handle is still alive.
    AliveToken alive;
    ~ShopServerWatch() {
        if (server && observer) server->removeObserver(observer);
    }
};

// The stored connection counts only if it belongs to the current cloud client. One left from a
// replaced client gives null, as does having no client.
std::shared_ptr<PgCloudServer> connectionOf(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    const ShopServerConnection* c = ctx.find<ShopServerConnection>();
    return client && c && c->client == client ? c->server : nullptr;
}

// The flag is tested and set before the sign-out starts, so repeated refusals give one notice and
// one sign-out. The sign-out is detached, so callers do not wait for it.
void markRevoked(EngineContext& ctx) {
    ProviderContainer& cells = ctx.providers();
    if (cells.read(shopServerRevokedProvider)) return;
    debugLog(QStringLiteral("shop server refused this till's login (revoked); running local-only"));
    cells.set(shopServerRevokedProvider, true);
    cells.set(tillFlashMessageProvider, std::optional<QString>(ShopServer::revokedNotice()));
    if (CloudClient* client = cloudClient(ctx))
        detach(client->auth->signOut(), QStringLiteral("shop server sign-out"));
}

// Whether the server refuses the kept login, on a connection of its own: the
// engine's connection fails calls at once while it is down, so it cannot
// tell a refused login from a lost network.
QCoro::Task<bool> loginRefused(EngineContext& ctx) {
    const CloudOptions options = CloudOptions::current();
    if (options.kind != CloudOptions::Kind::Postgres) co_return false;
    PgCloudTarget target;
    try {
        target = PgCloudTarget::fromUri(options.path);
    } catch (const std::exception&) {
        co_return false;
    }
    PgCloudServerOptions probeOptions;
    // The probe only asks for an identity, so it is opened without a till session.
    probeOptions.tillSession = false;
    {
        PgTillCredentials credentials(&secureStoreOf(ctx), dataDirectory());
        const std::optional<PgTillLogin> kept = co_await credentials.load();
        // With no kept login there is nothing the server could refuse.
        if (!kept) co_return false;
        target.login = kept->login;
        probeOptions.password = kept->password;
    }
    PgCloudServer probe(std::move(target), std::move(probeOptions));
    try {
        co_await probe.whoAmI();
    } catch (const CloudError& e) {
        // Only these two codes count as a refusal. Any other failure, such as a lost network,
        // answers false, and askWhoAmI goes on waiting.
        co_return e.is(CloudErrorCode::Unauthenticated) || e.is(CloudErrorCode::PermissionDenied);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("shop server login check failed (%1)").arg(errorTypeName(e)));
    }
    co_return false;
}

// Asks until the server answers or refuses this till, waiting longer each
// time while it cannot be reached.
QCoro::Task<void> askWhoAmI(EngineContext* ctx, AliveToken::Weak alive) {
    ShopServerWatch& watch = ctx->get<ShopServerWatch>();
    if (watch.asking) co_return;
    watch.asking = true;
    qint64 waitMs = 1000;
    while (true) {
        const std::optional<PgTillIdentity> me = co_await ShopServer::whoAmI(*ctx);
        // The engine may have gone during the await, so the token is tested before ctx is used,
        // here and after the awaits below.
        if (!alive) co_return;
        // Stops on an identity, on a connection that no longer exists, or when whoAmI itself has
        // already marked the till revoked.
        if (me || !connectionOf(*ctx) || ctx->providers().read(shopServerRevokedProvider)) break;
        const bool refused = co_await loginRefused(*ctx);
        if (!alive) co_return;
        if (refused) {
            markRevoked(*ctx);
            break;
        }
        co_await delay(ctx->timers(), waitMs);
        if (!alive) co_return;
        // The waits run 1, 2, 4, 8, 16 and 32 seconds, then stay at 60, because doubling 32000
        // gives 64000, which is over the cap.
        waitMs = std::min<qint64>(waitMs * 2, 60000);
    }
    ctx->get<ShopServerWatch>().asking = false;
}

}  // namespace

std::optional<ShopServerLink> ShopServer::link(const QString& dataDir) {
    const std::optional<QString> uri = PgShopServerAddress::load(dataDir);
    if (!uri) return std::nullopt;
    const PgCloudTarget target = PgCloudTarget::fromUri(*uri);
    ShopServerLink out;
    out.host = target.host;
    out.port = target.port;
    out.login = target.login;
    // A certificate path in the address is not enough: the file must still exist for the link to
    // count as pinned.
    out.pinned = !target.sslRootCert.isEmpty() && QFile::exists(target.sslRootCert);
    QFile name(inData(dataDir, kTillNameFile));
    // The name is optional. If the file cannot be opened, tillName stays empty and the link is
    // still returned.
    if (name.open(QIODevice::ReadOnly)) out.tillName = QString::fromUtf8(name.read(512)).trimmed();
    return out;
}

ShopServerJoinTarget ShopServer::readJoin(const QString& addressOrQr, const QString& code) {
    const QString text = addressOrQr.trimmed();
    ShopServerJoinTarget out;
    // QR text carries its own code and fingerprint, so the code argument is ignored on this path.
    if (text.startsWith(QLatin1String("korvanta-pair:"))) {
        const std::optional<PgPairingInvite> invite = PgPairingInvite::parse(text);
        if (!invite) throw ArgumentError(QStringLiteral("ข้อความจาก QR จับคู่ไม่ถูกต้อง กรุณาสแกนใหม่"));
        out.host = invite->host;
        out.port = invite->port;
        out.code = invite->code;
        out.fingerprint = invite->fingerprint;
        out.uri = pairUri(out.host, out.port);
        return out;
    }
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{8}")));
    // Spaces and hyphens may group the digits: "1234-5678" becomes "12345678". The pattern is
    // anchored, so a ninth digit fails. The code is checked before the address, so its error comes
    // first when both are bad.
    QString typed = code;
    typed.remove(QLatin1Char(' '));
    typed.remove(QLatin1Char('-'));
    if (!digits.match(typed).hasMatch())
        throw ArgumentError(QStringLiteral("กรุณากรอกรหัสจับคู่ 8 หลัก"));
    out.code = typed;
    if (PgCloudTarget::isPgUri(text)) {
        PgCloudTarget target;
        try {
            target = PgCloudTarget::fromUri(text);
        } catch (const std::exception&) {
            throw ArgumentError(badAddressMessage());
        }
        out.host = target.host;
        out.port = target.port;
        out.uri = text;
        return out;
    }
    static const QRegularExpression hostPort(QRegularExpression::anchoredPattern(
        QStringLiteral("([A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?)(:([0-9]{1,5}))?")));
    const QRegularExpressionMatch m = hostPort.match(text);
    if (!m.hasMatch()) throw ArgumentError(badAddressMessage());
    out.host = m.captured(1);
    // Without a port the server's usual 5432 is used. At most five digits match, so toInt cannot
    // overflow, but 0 and 99999 get this far and are refused by the range check.
    out.port = m.captured(4).isEmpty() ? 5432 : m.captured(4).toInt();
    if (out.port < 1 || out.port > 65535) throw ArgumentError(badAddressMessage());
    out.uri = pairUri(out.host, out.port);
    return out;
}

QString ShopServer::fingerprintText(const QByteArray& sha256) {
    // The bytes 0x0A 0xFF become "0A:FF"; the 32 bytes of a SHA-256 give 95 characters.
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QByteArray ShopServer::certificateSha256(const QByteArray& pem) {
    return PgCloudServer::certificateSha256(pem);
}

QCoro::Task<QByteArray> ShopServer::fetchCertificate(QString uri) {
    PgCloudTarget target = PgCloudTarget::fromUri(uri);
    // Nothing is trusted yet: the person compares what comes back.
    if (target.sslMode == QLatin1String("verify-full")) target.sslMode = QStringLiteral("require");
    co_return co_await PgCloudServer::fetchServerCertificate(std::move(target));
}

QCoro::Task<QString> ShopServer::join(EngineContext& ctx, ShopServerJoinTarget target,
                                      QString tillName) {
    const QString name = tillName.trimmed();
    // If this throws, nothing below runs, so a failed join changes neither the name file nor the
    // flags.
    const QString shop =
        co_await joinShopServer(ctx, target.uri, target.code, name, target.fingerprint);
    const QString dataDir = dataDirectory();
    // QSaveFile replaces the old file only on commit, so a failed write leaves the earlier name
    // whole. A failure is just logged, because the join itself has already succeeded.
    QSaveFile file(inData(dataDir, kTillNameFile));
    if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8()) < 0 || !file.commit())
        debugLog(QStringLiteral("shop server till name not written"));
    ProviderContainer& cells = ctx.providers();
    // Must be cleared before watch: a flag left from an earlier revocation would silence the
    // observer and end askWhoAmI's retries.
    cells.set(shopServerRevokedProvider, false);
    cells.set(shopServerJoinedProvider, true);
    watch(ctx);
    co_return shop;
}

QCoro::Task<void> ShopServer::leave(EngineContext& ctx) {
    const QString dataDir = dataDirectory();
    {
        PgTillCredentials credentials(&secureStoreOf(ctx), dataDir);
        co_await credentials.forget();
    }
    PgShopServerAddress::forget(dataDir);
    QFile::remove(inData(dataDir, kCertificateFile));
    QFile::remove(inData(dataDir, kTillNameFile));
    // A connection is found only when the cloud client exists, so cloudClient can be dereferenced
    // here. The cache is dropped before the sign-out.
    if (server(ctx)) {
        // What this till read of the shop goes with it.
        if (auto* db = dynamic_cast<LocalCloudDatabase*>(cloudClient(ctx)->database.get()))
            db->dropCache();
        // Signed out: the program runs as with no cloud sign-in.
        co_await cloudClient(ctx)->auth->signOut();
    }
    debugLog(QStringLiteral("left the shop server; running local-only"));
    ProviderContainer& cells = ctx.providers();
    cells.set(shopServerJoinedProvider, false);
    cells.set(shopServerRevokedProvider, false);
}

PgCloudServer* ShopServer::server(EngineContext& ctx) { return connectionOf(ctx).get(); }

QCoro::Task<std::optional<PgTillIdentity>> ShopServer::whoAmI(EngineContext& ctx) {
    // The local shared pointer keeps the connection alive through the await, even if the engine
    // lets go of it.
    std::shared_ptr<PgCloudServer> connection = connectionOf(ctx);
    if (!connection) co_return std::nullopt;
    EngineContext* engine = &ctx;
    const AliveToken::Weak alive = ctx.get<ShopServerWatch>().alive.weak();
    try {
        PgTillIdentity me = co_await connection->whoAmI();
        co_return me;
    } catch (const CloudError& e) {
        // markRevoked needs the engine, so a call that fails after the engine is gone just answers
        // nullopt.
        if (!alive) co_return std::nullopt;
        if (e.is(CloudErrorCode::Unauthenticated) || e.is(CloudErrorCode::PermissionDenied))
            markRevoked(*engine);
        else
            debugLog(QStringLiteral("shop server who-am-i failed (%1)")
                         .arg(QString::fromLatin1(cloudErrorCodeName(e.errorCode()))));
    }
    co_return std::nullopt;
}

void ShopServer::watch(EngineContext& ctx) {
    // The kept address alone marks the till as joined, even when there is no connection to watch.
    if (link(dataDirectory())) ctx.providers().set(shopServerJoinedProvider, true);
    std::shared_ptr<PgCloudServer> connection = connectionOf(ctx);
    if (!connection) return;
    ShopServerWatch& w = ctx.get<ShopServerWatch>();
    // Calling again with the same connection does nothing. With a new one, the observer moves over
    // and the check runs again.
    if (w.server == connection) return;
    if (w.server && w.observer) w.server->removeObserver(w.observer);
    w.server = connection;
    ctx.providers().set(shopServerJoinedProvider, true);
    EngineContext* engine = &ctx;
    const AliveToken::Weak alive = w.alive.weak();
    PgCloudServer::Observer observer;
    observer.stateChanged = [engine, alive](CloudServerState state) {
        // Only the loss of the connection starts a check; other state changes are ignored.
        if (!alive || state != CloudServerState::Unavailable) return;
        if (engine->providers().read(shopServerRevokedProvider)) return;
        detach(askWhoAmI(engine, alive), QStringLiteral("shop server check"));
    };
    w.observer = w.server->addObserver(std::move(observer));
    detach(askWhoAmI(engine, alive), QStringLiteral("shop server check"));
}

QString ShopServer::revokedNotice() {
    return QStringLiteral("เครื่องนี้ถูกเพิกถอนจากเซิร์ฟเวอร์ร้าน ตอนนี้ทำงานแบบไม่ใช้คลาวด์ ข้อมูลยังอยู่ในเครื่อง");
}

QString ShopServer::certificateMismatchMessage() {
    return QStringLiteral("ใบรับรองของเซิร์ฟเวอร์ไม่ตรงกับ QR จับคู่ ไม่ได้เชื่อมต่อ");
}

// Used for readJoin's three address failures: a URI that does not parse, a malformed host and a
// port out of range.
QString ShopServer::badAddressMessage() {
    return QStringLiteral("ที่อยู่เซิร์ฟเวอร์ร้านไม่ถูกต้อง เช่น 192.168.1.10 หรือ 192.168.1.10:5432");
}

QString ShopServer::unreachableMessage() {
    return QStringLiteral("ติดต่อเซิร์ฟเวอร์ร้านไม่ได้ กรุณาตรวจที่อยู่และเครือข่ายแล้วลองอีกครั้ง");
}

QString ShopServer::notOwnerMessage() {
    return QStringLiteral("เฉพาะเจ้าของร้านบนเครื่องของเจ้าของร้านเท่านั้นที่ดูและจัดการเครื่องได้");
}

}  // namespace korvanta
