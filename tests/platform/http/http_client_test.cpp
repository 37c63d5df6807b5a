/*
 * Drives the network client against a loopback server over real connections, while time-outs run
 * on a virtual clock. Tests queue replies, send requests and then compare the answer with what the
 * server recorded. Two ways of waiting are used: awaitReal for a finished answer, and startTask
 * with pumpUntil where the test must act while a request is open. The last tests cover how engines
 * share or replace their client.
 */
#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "support/loopback_http_server.h"

using namespace korvanta::platform;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

// Members are destroyed in reverse order, so the client goes before the server and the clock it
// was used with.
class HttpClientTest : public ::testing::Test {
protected:
    VirtualTimeSource time;
    LoopbackHttpServer server;
    NetworkHttpClient client{time};

    // Sets only the address and leaves the rest at its defaults; the method then goes out as GET.
    HttpRequest get(const QString& path) {
        HttpRequest r;
        r.url = server.url(path);
        return r;
    }
    // Rethrowing is how the type behind an exception_ptr can be examined. The pointer must not be
    // null, so callers use it only once a failure is known.
    QString codeOf(std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const PlatformError& p) {
            return p.code();
        } catch (...) {
        }
        return QStringLiteral("(other)");
    }
    // Turns the outcome into one text to compare. An answer of whatever status gives "(answered)",
    // so an unexpected success shows up as a mismatch.
    QString failureCode(HttpRequest request) {
        try {
            awaitReal(client.send(std::move(request)));
        } catch (...) {
            return codeOf(std::current_exception());
        }
        return QStringLiteral("(answered)");
    }
};

}  // namespace

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndAnswersAnyStatusWithItsBody) {
    // Replies go out in the order they were queued: 201 to the post, 404 to the second request and
    // 503 to the third.
    server.enqueue(Reply::json(201, R"({"ok":true})"));
    server.enqueue(Reply::json(404, R"({"message":"none"})"));
    server.enqueue(Reply::json(503, ""));

    HttpRequest post = get(QStringLiteral("/fn?a=1&b=x%20y"));
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}, {"X-Trace", "abc"}};
    post.body = R"({"q":"ราคา"})";
    const HttpResponse first = awaitReal(client.send(post));
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, QByteArray(R"({"ok":true})"));
    // Headers are found regardless of case, both here and in the server's record of "X-Trace"
    // below.
    EXPECT_EQ(first.header("content-type").value_or(""), "application/json; charset=utf-8");

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, QStringLiteral("/fn"));
    // The escaped %20 in the address reaches the server as a space, so it was not escaped a second
    // time.
    EXPECT_EQ(seen.queryValues(QStringLiteral("b")), QStringList{QStringLiteral("x y")});
    EXPECT_EQ(seen.header("x-trace").value_or(""), "abc");
    EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(seen.body, post.body);

    EXPECT_EQ(awaitReal(client.send(get(QStringLiteral("/missing")))).status, 404);
    const HttpResponse failed = awaitReal(client.send(get(QStringLiteral("/down"))));
    EXPECT_EQ(failed.status, 503);
    EXPECT_TRUE(failed.body.isEmpty());
    EXPECT_EQ(server.requests()[1].method, "GET");
}

TEST_F(HttpClientTest, ATimeOutAbortsTheRequestAndClosesItsConnection) {
    server.enqueue(Reply::hanging());
    HttpRequest request = get(QStringLiteral("/slow"));
    request.timeoutMs = 20000;
    auto pending = startTask(client.send(request));
    // The request must have reached the server before the clock moves, so that the time-out meets
    // an open exchange.
    ASSERT_TRUE(server.waitForRequests(1));

    // 19999 ms is 1 ms short of the request's limit, and the next step reaches 20000 exactly.
    time.advance(19999);
    EXPECT_FALSE(pending->done);
    time.advance(1);
    // The clock jumps, but the abort still has to pass through the event loop.
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(codeOf(pending->error), QStringLiteral("timeout"));
    EXPECT_TRUE(pumpUntil([&] { return server.closedConnections() == 1; }));

    // The client goes on with a fresh connection.
    EXPECT_EQ(awaitReal(client.send(get(QStringLiteral("/next")))).status, 200);
}

TEST_F(HttpClientTest, FailuresWithoutAnAnswerCarryTheirCode) {
    HttpRequest refused;
    refused.url =
        QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(LoopbackHttpServer::refusedPort()));
    EXPECT_EQ(failureCode(refused), QStringLiteral("network"));

    HttpCancellation cancellation;
    server.enqueue(Reply::hanging());
    HttpRequest slow = get(QStringLiteral("/slow"));
    // The request takes a copy of the handle, and cancelling the original still reaches it.
    slow.cancellation = cancellation;
    auto pending = startTask(client.send(slow));
    ASSERT_TRUE(server.waitForRequests(1));
    cancellation.cancel();
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(codeOf(pending->error), QStringLiteral("cancelled"));
    // A cancelled handle stops later requests before they leave.
    EXPECT_EQ(failureCode(slow), QStringLiteral("cancelled"));
    // Still only the first slow request: the one sent with the cancelled handle never arrived.
    EXPECT_EQ(server.requests().size(), 1u);

    HttpRequest file;
    file.url = QUrl(QStringLiteral("file:///etc/hostname"));
    // An address that is not for HTTP counts as a caller's mistake and throws ArgumentError, not a
    // failure with a network code.
    EXPECT_THROW(awaitReal(client.send(file)), ArgumentError);
}

TEST_F(HttpClientTest, ABodyPastItsLimitFailsAndItsConnectionCloses) {
    const struct {
        // Each size comes twice, with its length announced and without, since a limit that trusted
        // only the announced length would miss the second kind.
        qint64 bytes;
        bool announced;
        bool answered;
    } cases[] = {
        {1000, true, true},       {1000, false, true},        // exactly the limit
        {1001, true, false},      {1001, false, false},       // one byte over
        {8LL << 20, true, false}, {8LL << 20, false, false},  // far over
    };
    // Each case answers at its own path: a request the network layer sends again on a new
    // connection (the server closed the last one) gets its own reply, not the next case's.
    std::map<QString, Reply> byPath;
    server.setHandler([&byPath](const LoopbackHttpServer::Request& request) {
        const auto it = byPath.find(request.path);
        return it != byPath.end() ? it->second : Reply::json(404, "{}");
    });
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.announced ? " announced" : " read"));
        Reply r;
        r.streamedBytes = c.bytes;
        r.announceLength = c.announced;
        // Numbers the paths from /body/0 to /body/5, one for each case.
        const QString path = QStringLiteral("/body/") + QString::number(n++);
        byPath[path] = r;
        HttpRequest request = get(path);
        request.maxBodyBytes = 1000;
        // The server's count grows over the cases, so each one compares with the value from before
        // its own request.
        const int closed = server.closedConnections();
        if (c.answered) {
            const HttpResponse answer = awaitReal(client.send(request));
            EXPECT_EQ(answer.body, QByteArray(c.bytes, 'x'));
        } else {
            // The code is the same whether the length was announced or was only found while
            // reading.
            EXPECT_EQ(failureCode(request), QStringLiteral("too-large"));
            // Reading stopped: the client dropped the connection (a small body
            // may have been taken whole before the check).
            if (c.bytes > 1 << 20)
                EXPECT_TRUE(pumpUntil([&] { return server.closedConnections() > closed; }));
        }
    }
    // Without a limit the whole body is read.
    Reply big;
    big.streamedBytes = 3LL << 20;
    // A queued reply goes ahead of the handler, which would answer this unknown path with a 404
    // and a short body.
    server.enqueue(big);
    EXPECT_EQ(awaitReal(client.send(get(QStringLiteral("/whole")))).body.size(), 3LL << 20);
    HttpRequest negative = get(QStringLiteral("/x"));
    // A negative limit is an error, not a way to ask for no limit; leaving the field alone does
    // that.
    negative.maxBodyBytes = -1;
    EXPECT_THROW(awaitReal(client.send(negative)), ArgumentError);
}

TEST_F(HttpClientTest, NoCookiesNoCredentialsAndNoRedirects) {
    Reply cookie = Reply::json(200, "{}");
    cookie.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("session=s1; Path=/")));
    server.enqueue(cookie);
    Reply challenge = Reply::json(401, "{}");
    challenge.headers.append(
        qMakePair(QByteArray("WWW-Authenticate"), QByteArray(R"(Basic realm="x")")));
    server.enqueue(challenge);
    Reply moved = Reply::json(302, "");
    moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    server.enqueue(moved);

    awaitReal(client.send(get(QStringLiteral("/a"))));
    // The 401 comes back to the caller as an ordinary answer, with no second try.
    EXPECT_EQ(awaitReal(client.send(get(QStringLiteral("/b")))).status, 401);
    const HttpResponse redirect = awaitReal(client.send(get(QStringLiteral("/c"))));
    EXPECT_EQ(redirect.status, 302);

    // Exactly three requests arrived, so neither the challenge nor the redirect to /elsewhere
    // caused another. The loop then shows that the cookie set by the first answer was not sent
    // back.
    ASSERT_EQ(server.requests().size(), 3u);
    for (const auto& r : server.requests()) {
        EXPECT_FALSE(r.header("Cookie").has_value());
        EXPECT_FALSE(r.header("Authorization").has_value());
    }
}

TEST(EngineHttpClient, OnePerEngineAndAnInstalledOneWins) {
    VirtualTimeSource time;
    EngineContext first(time);
    EngineContext second(time, {}, QStringLiteral("second"));
    HttpClient& a = engineHttpClient(first);
    EXPECT_EQ(&a, &engineHttpClient(first));
    // Both engines use the same clock, yet each gets its own client.
    EXPECT_NE(&a, &engineHttpClient(second));

    EngineContext third(time, {}, QStringLiteral("third"));
    auto installed = std::make_shared<NetworkHttpClient>(time);
    // The client is installed before the engine is first asked for one, and the lookup returns
    // that same object.
    third.set<HttpClient>(installed);
    EXPECT_EQ(&engineHttpClient(third), installed.get());
}

TEST(EngineHttpClient, ARequestInFlightWhenItsClientEndsFailsCancelled) {
    VirtualTimeSource time;
    LoopbackHttpServer server;
    server.enqueue(Reply::hanging());
    auto client = std::make_unique<NetworkHttpClient>(time);
    HttpRequest r;
    r.url = server.url(QStringLiteral("/slow"));
    auto pending = startTask(client->send(r));
    ASSERT_TRUE(server.waitForRequests(1));
    // Destroys the client while the server still holds its reply back. The waiting task must end
    // with an error and not stay open for good.
    client.reset();
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    try {
        std::rethrow_exception(pending->error);
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("cancelled"));
    }
    // Its time-out timer went with it.
    time.advance(kHttpDefaultTimeoutMs);
}
