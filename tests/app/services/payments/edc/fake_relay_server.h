#pragma once
// A fake card-terminal relay on 127.0.0.1: records every request (headers
// and body) and answers scripted replies per operation (200 {} when none is
// scripted), or leaves a request unanswered.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/json/json.h"
#include "support/loopback_http_server.h"

namespace korvanta::testing {

class FakeRelayServer {
public:
    using Reply = LoopbackHttpServer::Reply;

    FakeRelayServer();

    // Answers the next request of that operation.
    void script(const QString& operation, Reply reply);
    QUrl url() const;

    const std::vector<LoopbackHttpServer::Request>& requests() const { return http.requests(); }
    // The "operation" of each request, in order.
    QStringList operations() const;

    LoopbackHttpServer http;

private:
    QMap<QString, QList<Reply>> scripts_;
};

}  // namespace korvanta::testing
