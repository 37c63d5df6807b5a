/*
 * Serves scripted HTTP replies on a loopback port from within the test's own event loop. Incoming
 * bytes pile up per connection until read() can cut out a whole request, which it logs and answers
 * from the queue, else from the handler, else with an empty JSON object. A reply leaves in one
 * write or, when it is streamed, piece by piece as the socket drains. Requests move on while
 * events are processed, which pumpUntil does as it waits for a condition.
 */
#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace korvanta::testing {

bool pumpUntil(const std::function<bool()>& cond, int wallMs) {
    QDeadlineTimer deadline(wallMs);
    // Wakes the wait below now and then, so the deadline is seen.
    QTimer wake;
    wake.start(20);
    while (!cond()) {
        // Asks once more at the deadline, so a result from the last round of events still counts.
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents() does not carry out deleteLater(), so closed sockets would linger through
        // the wait without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Names match in any case and the first match wins. An empty value is not the same as a missing
// header, which gives nullopt.
std::optional<QByteArray> LoopbackHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// Keeps repeated keys in their order: ?id=1&id=2 gives "1" and "2" for id.
QStringList LoopbackHttpServer::Request::queryValues(const QString& key) const {
    QStringList out;
    for (const auto& [k, v] : query)
        if (k == key) out.append(v);
    return out;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::json(int status, const QByteArray& body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = body;
    return r;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::hanging() {
    Reply r;
    r.hang = true;
    return r;
}

// The socket pointer turns null when the socket is deleted, so it is tested before use. Once
// hanging is set, the connection gets no further replies.
struct LoopbackHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool hanging = false;
};

LoopbackHttpServer::LoopbackHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    server_.close();
    for (auto& c : connections_)
        if (c->socket) {
            // abort() can emit disconnected at once; cutting the link first keeps that lambda from
            // running during destruction.
            c->socket->disconnect(this);
            c->socket->abort();
        }
}

quint16 LoopbackHttpServer::port() const { return server_.serverPort(); }

QString LoopbackHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const {
    return QUrl(baseUrl() + pathAndQuery);
}

void LoopbackHttpServer::enqueue(Reply reply) { queue_.push_back(std::move(reply)); }

void LoopbackHttpServer::setHandler(std::function<Reply(const Request&)> handler) {
    handler_ = std::move(handler);
}

// count is compared with everything in requests_, not just with what arrives during this call.
bool LoopbackHttpServer::waitForRequests(int count, int wallMs) {
    return pumpUntil([&] { return int(requests_.size()) >= count; }, wallMs);
}

// Binds a port the system picks and lets it go, so connecting to it is refused as long as nothing
// else takes it.
quint16 LoopbackHttpServer::refusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        socket->setParent(this);
        connections_.push_back(c);
        // The lambda holds the state weakly, so the signal connection does not prolong its life.
        std::weak_ptr<Connection> weak = c;
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto conn = weak.lock()) read(conn);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++closed_;
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::read(const std::shared_ptr<Connection>& c) {
    if (!c->socket) return;
    c->buffer.append(c->socket->readAll());
    // One readyRead may bring several requests or a part of one. Whole ones are handled in turn,
    // and a partial one stays in the buffer for the next call.
    for (;;) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        Request r;
        // value() gives an empty array for a missing part, so a short request line leaves fields
        // empty instead of reading out of range.
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        r.method = start.value(0);
        r.target = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            r.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": with end at 120 and a length of 10, 134 bytes are
        // needed. Nothing has been removed yet, so the headers are simply parsed again later.
        if (c->buffer.size() < end + 4 + length) return;
        r.body = c->buffer.mid(end + 4, length);
        c->buffer.remove(0, end + 4 + length);
        // A host is put in front so that QUrl can split a bare path. path and query are stored
        // decoded, while target keeps the raw form.
        const QUrl parsed(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(r.target));
        r.path = parsed.path(QUrl::FullyDecoded);
        r.query = QUrlQuery(parsed).queryItems(QUrl::FullyDecoded);
        requests_.push_back(r);
        // The request is logged already, but it uses up no queued reply.
        if (c->hanging) continue;
        const Reply reply = replyFor(r);
        if (reply.hang) {
            c->hanging = true;
            continue;
        }
        write(c->socket, reply);
    }
}

LoopbackHttpServer::Reply LoopbackHttpServer::replyFor(const Request& request) {
    // A queued reply serves one request, from whichever connection it comes.
    if (!queue_.empty()) {
        Reply r = queue_.front();
        queue_.erase(queue_.begin());
        return r;
    }
    if (handler_) return handler_(request);
    return Reply::json(200, "{}");
}

void LoopbackHttpServer::stream(QTcpSocket* socket, const Reply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // Without a length the client learns the end of the body from the close, which the lambda
    // below performs.
    if (reply.announceLength)
        out += "Content-Length: " + QByteArray::number(reply.streamedBytes) + "\r\n\r\n";
    else
        out += "Connection: close\r\n\r\n";
    socket->write(out);
    // Shared, because the connected copy of the lambda and the local one must count down the same
    // number.
    auto left = std::make_shared<qint64>(reply.streamedBytes);
    const bool close = !reply.announceLength;
    QPointer<QTcpSocket> guarded(socket);
    auto more = [guarded, left, close] {
        constexpr qint64 kPiece = 64 * 1024;
        static const QByteArray piece(kPiece, 'x');
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState) return;
        // Refills while less than 256 KiB is unsent, so a large body does not sit in memory as a
        // whole.
        while (*left > 0 && guarded->bytesToWrite() < 4 * kPiece) {
            const qint64 n = std::min(*left, kPiece);
            guarded->write(piece.constData(), n);
            *left -= n;
        }
        if (*left == 0 && close && guarded->bytesToWrite() == 0) guarded->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The first call fills the socket's buffer; from then on bytesWritten triggers the refills.
    more();
}

void LoopbackHttpServer::write(QTcpSocket* socket, const Reply& reply) {
    // A streamed reply sends filler and leaves reply.body out.
    if (reply.streamedBytes > 0) {
        stream(socket, reply);
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    out += reply.body;
    socket->write(out);
}

}  // namespace korvanta::testing
