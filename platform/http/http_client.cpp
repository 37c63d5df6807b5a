/*
 * Sends HTTP requests over Qt's network manager and turns each into one awaited answer or an
 * error. send() checks the request, starts the reply and shares a Flight between the reply's
 * signals, a timer and an optional cancellation. Whichever ends the flight first completes it, and
 * handlers that come later find it completed. With a body limit the bytes are collected as they
 * arrive, so that a body that is too large can be stopped early.
 */
#include "platform/http/http_client.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/async/async.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {

const char* const HttpClient::kTimeout = "timeout";
const char* const HttpClient::kNetwork = "network";
const char* const HttpClient::kCancelled = "cancelled";
const char* const HttpClient::kTooLarge = "too-large";

std::optional<QByteArray> httpHeader(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// ---- cancellation ------------------------------------------------------------

struct HttpCancellation::State {
    bool cancelled = false;
    // Ids start at 1, which leaves 0 free to mean "no listener" in Flight.
    quint64 next = 1;
    std::map<quint64, std::function<void()>> listeners;
};

HttpCancellation::HttpCancellation() : state_(std::make_shared<State>()) {}

void HttpCancellation::cancel() {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // The listeners are moved out before they run, so one that adds or removes a listener cannot
    // disturb this loop. The flag is already set, so a nested cancel() returns at once.
    auto listeners = std::move(state_->listeners);
    state_->listeners.clear();
    for (auto& [id, fn] : listeners) fn();
}

bool HttpCancellation::isCancelled() const { return state_->cancelled; }

// A listener added after cancel() is stored but not run, so send() tests isCancelled() before it
// gets here.
quint64 HttpCancellation::onCancel(std::function<void()> fn) const {
    const quint64 id = state_->next++;
    state_->listeners.emplace(id, std::move(fn));
    return id;
}

void HttpCancellation::removeListener(quint64 id) const { state_->listeners.erase(id); }

// ---- network client ------------------------------------------------------------

namespace {

PlatformError httpError(const char* code, const QString& message) {
    return PlatformError(QString::fromLatin1(code), message);
}

// Errors that leave no complete answer behind: the transport's own and the
// protocol failures. The others only name the HTTP status of an answer.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int e = int(error);
    // Qt numbers connection and proxy errors below 200 and errors about content from 201. A 404,
    // reported as ContentNotFoundError (203), is therefore an answer, while a connection closed by
    // the host (2) is not.
    return (e >= 1 && e <= 199) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

QString errorName(QNetworkReply::NetworkError error) {
    // The enum's name is used because Qt's own error string can contain the URL. A value without a
    // name gives its number.
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(error));
    return key ? QString::fromLatin1(key) : QString::number(int(error));
}

// One request in flight. Whoever ends it first (answer, time-out,
// cancellation, the client ending) completes it; the others find it done.
struct Flight {
    Completer<HttpResponse> done;
    // Becomes null when Qt deletes the reply, so fail() cannot abort a deleted one.
    QPointer<QNetworkReply> reply;
    Timers* timers = nullptr;
    TimerId timer = 0;
    std::optional<HttpCancellation> cancellation;
    quint64 cancelListener = 0;
    // With a body limit the body is taken as it arrives, so no more than
    // the limit is ever held.
    std::optional<qint64> maxBody;
    QByteArray body;

    // May run more than once for a flight: the ids are set to 0, so a second run does nothing.
    void release() {
        if (timer) timers->cancel(timer);
        timer = 0;
        if (cancellation && cancelListener) cancellation->removeListener(cancelListener);
        cancelListener = 0;
    }
    // Ends the flight with an error and drops the request and its connection.
    void fail(const PlatformError& error) {
        release();
        // The error is set before abort(), because abort() emits finished at once. That handler
        // must find the flight completed, or it would report the abort itself as a network
        // failure.
        done.completeError(error);
        if (reply) reply->abort();
    }
};

HttpResponse responseOf(QNetworkReply& reply, Flight& flight) {
    HttpResponse out;
    out.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.headers = reply.rawHeaderPairs();
    // With a limit, the earlier bytes are already in the flight and the reply holds only those not
    // yet taken.
    out.body = flight.maxBody ? std::move(flight.body) + reply.readAll() : reply.readAll();
    return out;
}

PlatformError tooLarge(qint64 limit) {
    return httpError(HttpClient::kTooLarge, QStringLiteral("body larger than %1 bytes").arg(limit));
}

constexpr qint64 kReadBufferBytes = 256 * 1024;

// Stops a body at the limit: at its announced length, else while it is read.
void watchBodyLimit(QNetworkReply* reply, const std::shared_ptr<Flight>& flight) {
    // Only called with maxBody set. The buffer set below has room for one byte past a small limit,
    // so an excess can show: a limit of 1000 gives 1001 bytes, and one of 1 MiB gives the 262144
    // of kReadBufferBytes.
    const qint64 limit = *flight->maxBody;
    // Qt's network thread otherwise buffers whatever arrives, however large, while the loop is
    // busy.
    reply->setReadBufferSize(std::clamp<qint64>(limit + 1, 1, kReadBufferBytes));
    // Weak, so these handlers do not prolong the flight; send() and its own handlers hold it.
    std::weak_ptr<Flight> weak = flight;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, reply, limit] {
        auto f = weak.lock();
        if (!f || f->done.isCompleted()) return;
        bool ok = false;
        const qint64 announced =
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // Without a readable length header ok stays false, and the limit is enforced by the bytes
        // read below.
        if (ok && announced > limit) f->fail(tooLarge(limit));
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [weak, reply, limit] {
        auto f = weak.lock();
        if (!f || f->done.isCompleted()) return;
        // With a limit of 1000 and 900 bytes held there is room for 100: 100 more are taken, 101
        // end the flight.
        const qint64 room = limit - f->body.size();
        if (reply->bytesAvailable() > room) {
            f->body.clear();
            f->fail(tooLarge(limit));
            return;
        }
        // One block for the whole body: growing by copies would hold two near the limit.
        if (f->body.isEmpty()) {
            bool ok = false;
            const qint64 announced =
                reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            // The announced length is capped at the limit, and without one the whole limit is
            // reserved.
            f->body.reserve(ok && announced >= 0 ? std::min(announced, limit) : limit);
        }
        f->body += reply->readAll();
    });
}

}  // namespace

struct NetworkHttpClient::Impl {
    // Not owned. Each flight copies this pointer and cancels its timer through it, so the timers
    // must outlive the requests.
    Timers* timers;
    // Deleted before the client's other members: its replies go with it.
    std::unique_ptr<QNetworkAccessManager> manager;
};

NetworkHttpClient::NetworkHttpClient(Timers& timers) : d_(std::make_unique<Impl>()) {
    d_->timers = &timers;
    d_->manager = std::make_unique<QNetworkAccessManager>();
    d_->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NetworkHttpClient::~NetworkHttpClient() = default;

// A refused request throws before anything is sent. As this is a coroutine, the caller sees the
// error when it awaits the task.
QCoro::Task<HttpResponse> NetworkHttpClient::send(HttpRequest request) {
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ArgumentError(QStringLiteral("url: only http and https addresses are sent"));
    if (request.timeoutMs <= 0) throw ArgumentError(QStringLiteral("timeoutMs: must be positive"));
    if (request.maxBodyBytes && *request.maxBodyBytes < 0)
        throw ArgumentError(QStringLiteral("maxBodyBytes: must not be negative"));
    if (request.cancellation && request.cancellation->isCancelled())
        throw httpError(kCancelled, QStringLiteral("request cancelled"));

    QNetworkRequest net(request.url);
    for (const auto& [name, value] : request.headers) net.setRawHeader(name, value);
    net.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    net.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    net.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    net.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Neither reads from nor writes to a cache, so the answer comes over the network.
    net.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    net.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    QNetworkReply* reply = nullptr;
    const QByteArray method = request.method.toUpper();
    // get() takes no body, so a GET with one goes out as a custom request. The method was put in
    // capitals above, so "get" matches too. HEAD leaves a body unsent.
    if (method == "GET" && request.body.isEmpty())
        reply = d_->manager->get(net);
    else if (method == "HEAD")
        reply = d_->manager->head(net);
    else
        reply = d_->manager->sendCustomRequest(net, method, request.body);

    auto flight = std::make_shared<Flight>();
    flight->reply = reply;
    flight->timers = d_->timers;
    flight->cancellation = request.cancellation;
    flight->maxBody = request.maxBodyBytes;
    if (flight->maxBody) watchBodyLimit(reply, flight);
    const qint64 limit = request.timeoutMs;
    std::weak_ptr<Flight> weak = flight;
    // The callback holds the flight weakly, so a pending timer does not keep it alive.
    flight->timer = d_->timers->singleShot(limit, [weak, limit] {
        if (auto f = weak.lock()) {
            // This timer has fired, so its id is cleared first and release() does not cancel it
            // again.
            f->timer = 0;
            f->fail(httpError(kTimeout, QStringLiteral("no answer within %1 ms").arg(limit)));
        }
    });
    if (flight->cancellation)
        flight->cancelListener = flight->cancellation->onCancel([weak] {
            if (auto f = weak.lock()) {
                // cancel() has already taken this listener out of its list, so there is nothing
                // left to remove.
                f->cancelListener = 0;
                f->fail(httpError(kCancelled, QStringLiteral("request cancelled")));
            }
        });

    // The strong capture keeps the flight alive as long as the reply can still signal.
    QObject::connect(reply, &QNetworkReply::finished, reply, [flight, reply] {
        flight->release();
        reply->deleteLater();
        // True after fail(), whose abort() leads here: the waiter has its error, and only the
        // cleanup above was left to do.
        if (flight->done.isCompleted()) return;
        const QNetworkReply::NetworkError error = reply->error();
        // A status alone does not prove a complete answer. If the connection drops in mid-body the
        // status is valid, but the error is a transport one and the result is "network".
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (answered && !isTransportError(error)) {
            HttpResponse response = responseOf(*reply, *flight);
            // Catches bytes that no readyRead handler has counted: with a limit of 1000, 990 held
            // and 20 still in the reply make 1010, which is too large.
            if (flight->maxBody && response.body.size() > *flight->maxBody)
                flight->done.completeError(tooLarge(*flight->maxBody));
            else
                flight->done.complete(std::move(response));
        } else
            flight->done.completeError(
                httpError(kNetwork, QStringLiteral("request failed: ") + errorName(error)));
    });
    // The manager ends with the client and takes its replies along. The
    // waiter resumes on a later turn, never inside that destructor.
    QObject::connect(reply, &QObject::destroyed, [flight] {
        // A finished request has completed by the time its reply is deleted and stops here. What
        // goes on is a request whose reply was deleted while still running.
        if (flight->done.isCompleted()) return;
        // Takes the timer and the listener away now, so neither can complete the flight before the
        // queued error does.
        flight->release();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [flight] {
                flight->done.completeError(httpError(kCancelled, QStringLiteral("client ended")));
            },
            Qt::QueuedConnection);
    });

    // Nothing after this wait reads the client's members, and the frame holds its own share of the
    // flight, so the task can outlive the client.
    co_return co_await flight->done;
}

// The returned reference relies on ctx holding the client, since the local pointer ends with this
// function.
HttpClient& engineHttpClient(EngineContext& ctx) {
    if (HttpClient* existing = ctx.find<HttpClient>()) return *existing;
    auto client = std::make_shared<NetworkHttpClient>(ctx.timers());
    ctx.set<HttpClient>(client);
    return *client;
}

}  // namespace korvanta::platform
