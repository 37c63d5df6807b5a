#pragma once
// Plain HTTP requests: one request (method, URL, headers, body, time-out) is
// answered with the status, headers and body the server gave, whatever the
// status. Failures without an answer raise PlatformError with a code:
//   "timeout"   no answer within the request's time-out; the request is
//               aborted and its connection closed;
//   "network"   refused, reset, unknown host, TLS failure, ...;
//   "cancelled" the request's cancellation fired, or the client ended;
//   "too-large" the body passed the request's limit (by its Content-Length
//               or by the bytes read): reading stops there and the
//               connection is closed.
// Error messages never carry the URL or the body: both may hold secrets.
//
// The client sends no cookies and keeps none, never answers an
// authentication challenge and never follows a redirect (a 3xx is an
// answer like any other). Credentials travel only in headers the caller sets.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/errors/errors.h"

namespace korvanta::platform {

class EngineContext;
class Timers;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The first value of a header by case-insensitive name, or none.
std::optional<QByteArray> httpHeader(const HttpHeaders& headers, const QByteArray& name);

// Cancels the requests that carry it (copies share one state). A request
// started after cancel() fails at once.
class HttpCancellation {
public:
    HttpCancellation();
    void cancel();
    bool isCancelled() const;
    // fn runs once, on cancel(); the returned id removes it.
    quint64 onCancel(std::function<void()> fn) const;
    void removeListener(quint64 id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

inline constexpr qint64 kHttpDefaultTimeoutMs = 30000;
// The limit of a service's JSON reply (the card relay, the cloud functions):
// their own texts are far smaller.
inline constexpr qint64 kHttpServiceReplyMaxBytes = 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    qint64 timeoutMs = kHttpDefaultTimeoutMs;
    std::optional<HttpCancellation> cancellation;
    // The most body bytes taken; none reads whatever comes.
    std::optional<qint64> maxBodyBytes;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const {
        return httpHeader(headers, name);
    }
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;

    static const char* const kTimeout;    // "timeout"
    static const char* const kNetwork;    // "network"
    static const char* const kCancelled;  // "cancelled"
    static const char* const kTooLarge;   // "too-large"
};

// The client over QNetworkAccessManager. One per engine: its manager keeps
// the engine's connections. Time-outs run on the given timers.
class NetworkHttpClient : public HttpClient {
public:
    explicit NetworkHttpClient(Timers& timers);
    ~NetworkHttpClient() override;
    NetworkHttpClient(const NetworkHttpClient&) = delete;
    NetworkHttpClient& operator=(const NetworkHttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The engine's client: the one installed with ctx.set<HttpClient>(...),
// else a NetworkHttpClient on the engine's timers, made on first use.
HttpClient& engineHttpClient(EngineContext& ctx);

}  // namespace korvanta::platform
