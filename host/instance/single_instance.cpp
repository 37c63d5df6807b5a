/*
 * Settles at start-up whether this process serves a data folder or passes the start to one that
 * already does. claim() turns the folder into a socket path, tries to reach a listener there and
 * listens itself when nobody answers. From then on serve() reads each connection and turns a
 * complete activate line into activationRequested(), which needs a running event loop.
 */
#include "host/instance/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

#include "app/domain/build_settings.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {
constexpr int kConnectMs = 500;
const QByteArray kActivate = QByteArrayLiteral("activate");
}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::serve);
}

QString SingleInstance::socketPath(const QString& dataFolder) {
    QDir().mkpath(dataFolder);
    // Links are resolved, so two spellings of one folder reach the same socket. The result is
    // empty when the folder does not exist, hence the fallback.
    QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    if (canonical.isEmpty()) canonical = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    // Sixteen hex digits keep the path short, as Unix limits the length of a socket's path.
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) dir = QDir::tempPath();
    return dir + u'/' + QString::fromLatin1(settings::kApplicationId) + u'-' +
           QString::fromLatin1(hash) + QStringLiteral(".sock");
}

bool SingleInstance::handOver(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMs)) return false;
    socket.write(kActivate + '\n');
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectMs);
    return true;
}

bool SingleInstance::listen(const QString& path) { return server_.listen(path); }

SingleInstance::Outcome SingleInstance::claim(const QString& dataFolder) {
    const QString path = socketPath(dataFolder);
    if (handOver(path)) return Outcome::handedOver;
    if (listen(path)) return Outcome::first;
    // Another start may have won the race to listen.
    if (handOver(path)) return Outcome::handedOver;
    platform::debugLog(QStringLiteral("single instance: stale socket removed"));
    QLocalServer::removeServer(path);
    if (listen(path)) return Outcome::first;
    platform::debugLog(QStringLiteral("single instance: cannot listen: ") + server_.errorString());
    return Outcome::first;
}

void SingleInstance::serve() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Connected before read() runs below, since that call may already end the connection.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<SingleInstance> self(this);
        const auto read = [self, socket] {
            // A message may come in pieces, so each socket carries its own partial bytes.
            QByteArray got = socket->property("got").toByteArray();
            // At most one byte over the limit is taken: with 60 held, 5 more may be read, and 65
            // marks the message as too long.
            got += socket->read(kMaxMessage + 1 - got.size());
            socket->setProperty("got", got);
            if (got.size() > kMaxMessage) {
                socket->abort();
                return;
            }
            const qsizetype end = got.indexOf('\n');
            if (end < 0) return;
            if (got.left(end) == kActivate && self) Q_EMIT self->activationRequested();
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, socket, read);
        // Bytes that came before readyRead was connected would raise no new signal.
        read();
    }
}

}  // namespace korvanta
