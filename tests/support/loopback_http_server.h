#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request,
// answers with scripted replies (a queue, then a handler, then 200 "{}"),
// can leave requests unanswered, and counts the connections it saw close.
// It runs on the test's event loop; pumpUntil lets real socket events in
// without moving virtual time.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

class QTcpSocket;

namespace korvanta::testing {

// Processes real events (waiting for them) until cond holds or wallMs of
// wall-clock time passed; answers cond().
bool pumpUntil(const std::function<bool()>& cond, int wallMs = 5000);

// A task started now and looked at later (its value or its error).
template <typename T>
struct Started {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
std::shared_ptr<Started<T>> startTask(QCoro::Task<T> task) {
    auto out = std::make_shared<Started<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Started<T>> s) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value.emplace();
            } else {
                s->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), out);
    return out;
}

// Runs the task on real events (virtual time stands still) and answers its
// value or rethrows its error; throws when it does not end within wallMs.
template <typename T>
T awaitReal(QCoro::Task<T> task, int wallMs = 5000) {
    auto s = startTask(std::move(task));
    if (!pumpUntil([&] { return s->done; }, wallMs))
        throw std::runtime_error("task did not finish in time");
    if (s->error) std::rethrow_exception(s->error);
    if constexpr (!std::is_void_v<T>) return std::move(*s->value);
}

class LoopbackHttpServer : public QObject {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target;                     // as sent: path and query
        QString path;                          // decoded
        QList<QPair<QString, QString>> query;  // decoded, in order
        Headers headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray& name) const;
        QStringList queryValues(const QString& key) const;
    };

    struct Reply {
        int status = 200;
        Headers headers;
        QByteArray body;
        bool hang = false;  // never answer
        // Above 0: a body of this many filler bytes instead of `body`,
        // written piece by piece as the client reads, so the server never
        // holds it whole. Without a Content-Length the connection closes
        // after it.
        qint64 streamedBytes = 0;
        bool announceLength = true;

        static Reply json(int status, const QByteArray& body);
        static Reply hanging();
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    QUrl url(const QString& pathAndQuery) const;

    // Answered in order, one request each.
    void enqueue(Reply reply);
    // Answers what the queue does not.
    void setHandler(std::function<Reply(const Request&)> handler);

    const std::vector<Request>& requests() const { return requests_; }
    int closedConnections() const { return closed_; }
    bool waitForRequests(int count, int wallMs = 5000);

    // A port on 127.0.0.1 that nothing listens on (connections are refused).
    static quint16 refusedPort();

private:
    struct Connection;
    void accept();
    void read(const std::shared_ptr<Connection>& c);
    Reply replyFor(const Request& request);
    static void write(QTcpSocket* socket, const Reply& reply);
    static void stream(QTcpSocket* socket, const Reply& reply);

    QTcpServer server_;
    std::vector<Request> requests_;
    std::vector<Reply> queue_;
    std::function<Reply(const Request&)> handler_;
    std::vector<std::shared_ptr<Connection>> connections_;
    int closed_ = 0;
};

}  // namespace korvanta::testing
