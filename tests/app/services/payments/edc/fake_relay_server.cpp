/*
 * Picks the reply for a request by the operation named in its body, with a separate first-in,
 * first-out queue for each operation.
 */
#include "fake_relay_server.h"

namespace korvanta::testing {

namespace {

// A body that is not a JSON object gives an empty name instead of an error, so the request is
// still answered and listed.
QString operationOf(const QByteArray& body) {
    const std::optional<platform::Json> json = platform::jsonTryParse(QString::fromUtf8(body));
    if (!json || !json->is_object()) return {};
    return platform::json::textOr(*json, "operation");
}

}  // namespace

FakeRelayServer::FakeRelayServer() {
    // The handler captures this, so the object must stay at its address while the server can call
    // it.
    http.setHandler([this](const LoopbackHttpServer::Request& request) {
        QList<Reply>& queue = scripts_[operationOf(request.body)];
        if (queue.isEmpty()) return Reply::json(200, "{}");
        return queue.takeFirst();
    });
}

void FakeRelayServer::script(const QString& operation, Reply reply) {
    scripts_[operation].append(std::move(reply));
}

QUrl FakeRelayServer::url() const { return http.url(QStringLiteral("/rivaVizuApi")); }

QStringList FakeRelayServer::operations() const {
    QStringList out;
    for (const auto& r : http.requests()) out << operationOf(r.body);
    return out;
}

}  // namespace korvanta::testing
