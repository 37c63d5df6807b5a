/*
 * Turns one non-blocking libpq connection into awaitable calls. A call queues its SQL with a
 * Pending; sendNext() sends one request at a time, onSocket() gathers the rows, and finish() puts
 * the Pending in an ordered delivery queue from which deliver() resumes the waiting coroutine. The
 * connection moves from Connecting through Setup to Ready, and a broken one ends in lost(), which
 * fails everything asked and arms a reconnect. This state is used on the event loop's thread, and
 * only the decoding of documents is handed to workers. Pairing opens short-lived connections of
 * its own under a separate login.
 */
#include "platform/cloud/pg/pg_cloud_server.h"

#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <coroutine>
#include <deque>
#include <map>
#include <mutex>

#include "platform/async/workers.h"
#include "platform/cloud/cloud_query_eval.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/pg/pg_cloud_value.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta::platform {

// ---- the target --------------------------------------------------------------

namespace {

[[noreturn]] void badUri(const QString& why) {
    // The URI itself is not repeated: it may hold what should not be logged.
    throw CloudError(CloudErrorCode::InvalidArgument,
                     QStringLiteral("Bad PostgreSQL cloud address: %1").arg(why));
}

// Nothing is looked up here: apart from "localhost", a name that happens to resolve to this
// machine counts as remote. A host starting with a slash is a Unix socket folder and so is local.
bool isLoopback(const QString& host) {
    if (host.startsWith(QLatin1Char('/')) || host == QLatin1String("localhost")) return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

}  // namespace

bool PgCloudTarget::isPgUri(const QString& text) {
    return text.startsWith(QLatin1String("postgres://")) ||
           text.startsWith(QLatin1String("postgresql://"));
}

// Takes the address apart, then checks the parts, and throws InvalidArgument on the first thing
// wrong. Unknown options are refused rather than skipped, so a misspelt sslmode cannot go
// unnoticed.
PgCloudTarget PgCloudTarget::fromUri(const QString& uri) {
    if (!isPgUri(uri)) badUri(QStringLiteral("not a postgres:// address"));
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid()) badUri(QStringLiteral("not a valid address"));
    // "user:@host" has an empty password that QUrl does not report.
    const QString authority =
        uri.mid(uri.indexOf(QLatin1String("://")) + 3).section(QLatin1Char('/'), 0, 0);
    // The last @ ends the user part. In "user:@host" the text before it holds a colon and is
    // refused, while the colon of a port stands after the @ and is left alone.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (!url.password().isEmpty() || (at >= 0 && authority.left(at).contains(QLatin1Char(':'))))
        badUri(QStringLiteral("a password does not belong in the address"));
    PgCloudTarget t;
    t.login = url.userName();
    t.host = url.host();
    t.port = url.port(5432);
    // Drops the leading slash: "/main" gives "main". With no path the name stays empty and fails
    // the pattern below.
    t.database = url.path().mid(1);
    const QUrlQuery query(url);
    // A repeated option overwrites the earlier one, except host: it is taken only while no host is
    // known, so a second one falls through to the refusal.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("sslmode"))
            t.sslMode = value;
        else if (key == QLatin1String("sslrootcert"))
            t.sslRootCert = value;
        else if (key == QLatin1String("application_name"))
            t.applicationName = value;
        else if (key == QLatin1String("host") && t.host.isEmpty() &&
                 value.startsWith(QLatin1Char('/')))
            t.host = value;  // a Unix socket folder
        else
            badUri(QStringLiteral("unknown option \"%1\"").arg(key.left(40)));
    }
    static const QRegularExpression name(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,63}")));
    if (!name.match(t.login).hasMatch()) badUri(QStringLiteral("no valid login"));
    if (!name.match(t.database).hasMatch()) badUri(QStringLiteral("no valid database"));
    if (t.host.isEmpty()) badUri(QStringLiteral("no host"));
    static const QRegularExpression modes(QRegularExpression::anchoredPattern(
        QStringLiteral("disable|allow|prefer|require|verify-ca|verify-full")));
    if (!t.sslMode.isEmpty() && !modes.match(t.sslMode).hasMatch())
        badUri(QStringLiteral("unknown sslmode"));
    // Must come after the options are read, because the host may come from one of them. On
    // loopback a given mode is kept. Elsewhere a missing mode becomes verify-full, and a weaker
    // one is refused instead of being quietly raised.
    if (isLoopback(t.host)) {
        if (t.sslMode.isEmpty()) t.sslMode = QStringLiteral("prefer");
    } else {
        // Off this machine the server must prove who it is.
        if (!t.sslMode.isEmpty() && t.sslMode != QLatin1String("verify-full"))
            badUri(QStringLiteral("TLS with sslmode=verify-full is required off loopback"));
        t.sslMode = QStringLiteral("verify-full");
    }
    return t;
}

// ---- the connection ------------------------------------------------------------

namespace {

// The rows of one answer as text. A cell without a value is SQL NULL, which differs from an empty
// string. at() throws on a missing row, a missing column or a NULL, so callers can parse its
// result directly; a column that may be NULL has to be read from rows.
struct Reply {
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    const QByteArray& at(size_t r, size_t c = 0) const {
        if (r >= rows.size() || c >= rows[r].size() || !rows[r][c])
            throw CloudError(CloudErrorCode::Internal,
                             QStringLiteral("Cloud server: short answer"));
        return *rows[r][c];
    }
};

// One call's answer, shared by the request on the connection's side and the awaiter on the
// caller's side. The awaiters look at error first. A document answer that went through a worker
// ends in docs, and its reply is then only an emptied shell.
struct Pending {
    std::optional<Reply> reply;
    std::optional<CloudError> error;
    // Stays empty when the caller never suspended, as when a call fails at once. deliver() then
    // only counts the call off.
    std::coroutine_handle<> waiter;
    // Set by the caller before the answer comes: the rows are documents
    // (path, body, version, updated).
    bool documents = false;
    bool decoding = false;  // on a worker; the answers after it wait
    std::optional<std::vector<CloudServerDocument>> docs;
};

CloudServerDocument documentOf(const Reply& r, size_t row);

// Every row as a document, the rows split among the workers; the first
// failure is rethrown.
std::vector<CloudServerDocument> documentsOf(const Reply& r) {
    // Sized beforehand, so each chunk writes only to its own positions and the vector needs no
    // lock. The mutex guards the failure alone.
    std::vector<CloudServerDocument> out(r.rows.size());
    std::mutex failed;
    std::optional<CloudError> failure;
    forEachChunk(qsizetype(r.rows.size()), [&](qsizetype from, qsizetype to) {
        try {
            for (qsizetype i = from; i < to; ++i) out[size_t(i)] = documentOf(r, size_t(i));
        } catch (const CloudError& e) {
            std::lock_guard lock(failed);
            // The first in time is kept, which need not be the lowest row. Other chunks run on
            // regardless, and their results are dropped.
            if (!failure) failure = e;
        }
    });
    if (failure) throw *failure;
    return out;
}

// One statement to send, with a missing parameter meaning SQL NULL. The simple form exists because
// libpq's call with parameters accepts a single statement only, and the setup sends a batch.
struct Request {
    QByteArray sql;
    std::vector<std::optional<QByteArray>> params;
    std::shared_ptr<Pending> pending;  // null: part of the connection's setup
    bool simple = false;               // several statements, no parameters
};

// Maps an SQLSTATE to the error callers see. Its first two characters are the class, so whole
// classes go by prefix and single states by full match: 57014, a cancelled query, is
// DeadlineExceeded, while 57P01, a server shutdown, is Unavailable. A state not listed becomes
// Internal.
CloudErrorCode codeForState(const QByteArray& state) {
    if (state == "40001" || state == "40P01") return CloudErrorCode::Aborted;
    if (state == "42501") return CloudErrorCode::PermissionDenied;
    if (state == "28000" || state == "28P01") return CloudErrorCode::Unauthenticated;
    if (state == "P0002") return CloudErrorCode::NotFound;
    if (state == "57014") return CloudErrorCode::DeadlineExceeded;
    if (state.startsWith("22") || state.startsWith("54")) return CloudErrorCode::InvalidArgument;
    if (state.startsWith("53")) return CloudErrorCode::ResourceExhausted;
    if (state.startsWith("08") || state.startsWith("57P")) return CloudErrorCode::Unavailable;
    return CloudErrorCode::Internal;
}

// Matches the whole name, and only lower-case hex after the "k". onSetupReply() relies on this to
// put a name between quotes in a LISTEN without escaping it.
const QRegularExpression& channelName() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("k[0-9a-f]{48}")));
    return re;
}

}  // namespace

// The connection's whole state. At most one request is with the server at a time, held in
// inFlight, and the others wait in queue. conn is null while Down and also while Connecting until
// the host name is resolved, so code that reaches libpq tests it first. Shared ownership lets a
// posted notice keep the object alive while observers run.
struct PgCloudServer::Impl : std::enable_shared_from_this<PgCloudServer::Impl> {
    enum class Phase { Down, Connecting, Setup, Ready };

    PgCloudTarget target;
    PgCloudServerOptions options;
    QObject context;  // owns the timers and notifiers; posted work dies with it
    PGconn* conn = nullptr;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    int socket = -1;
    Phase phase = Phase::Down;
    // What observers were last told, as opposed to phase. It starts as Online, so a first
    // connection that succeeds causes no notice and a first failure does.
    CloudServerState state = CloudServerState::Online;
    std::deque<Request> queue;
    std::optional<Request> inFlight;
    std::optional<QByteArray> failedState;  // the first error of the reply being read
    QByteArray failedMessage;
    Reply reply;
    QTimer deadline;
    QTimer reconnect;
    // The wait before the next attempt. lost() doubles it, and a finished till setup puts it back
    // to the first value.
    qint64 backoffMs = 0;
    std::map<quint64, Observer> observers;
    quint64 nextObserver = 1;
    int callsOpen = 0;
    int lookup = -1;  // a host lookup under way
    // The highest version a notification has carried. It never goes down.
    quint64 heard = 0;
    // The highest version returned for a commit that had writes.
    quint64 committed = 0;

    Impl(PgCloudTarget t, PgCloudServerOptions o) : target(std::move(t)), options(std::move(o)) {
        deadline.setSingleShot(true);
        reconnect.setSingleShot(true);
        backoffMs = options.reconnectFirstMs;
    }

    ~Impl() { closeConnection(); }

    // ---- posting: answers and notices never run inside our own handlers ----

    void post(std::function<void()> fn) {
        // Queued even on the same thread, so the function runs on a later turn, and it is dropped
        // if context is destroyed first.
        QMetaObject::invokeMethod(&context, std::move(fn), Qt::QueuedConnection);
    }

    // Answers reach their callers in the order they came, one per turn of
    // the loop, each counted open until its caller has run on (the tests'
    // harness waits for callsOpen to reach 0). Documents are read on the
    // workers first, whatever their size: ten tills' listeners re-reading
    // after every sale would otherwise spend a quarter of the loop on it.
    // The answers after them wait for them.
    std::deque<std::shared_ptr<Pending>> delivery;

    // The place in the queue is taken before any decoding starts, which keeps the order of
    // arrival. An answer without rows skips the worker, as there is nothing to decode.
    void finish(const std::shared_ptr<Pending>& p) {
        delivery.push_back(p);
        if (p->documents && p->reply && !p->reply->rows.empty()) decodeOnWorker(p);
        post([this] { deliver(); });
    }

    void decodeOnWorker(const std::shared_ptr<Pending>& p) {
        p->decoding = true;
        // The rows move into an object of their own, so the worker never touches the Pending that
        // the loop thread reads.
        auto reply = std::make_shared<Reply>(std::move(*p->reply));
        using Read = std::pair<std::vector<CloudServerDocument>, std::optional<CloudError>>;
        runOnWorker(
            &context,
            [reply]() -> Read {
                try {
                    return {documentsOf(*reply), std::nullopt};
                } catch (const CloudError& e) {
                    // The failure travels back as a value and becomes the Pending's error, so the
                    // caller meets it like a server error.
                    return {{}, e};
                }
            },
            [this, p](Read read) {
                if (read.second)
                    p->error = std::move(read.second);
                else
                    p->docs = std::move(read.first);
                p->decoding = false;
                deliver();
            });
    }

    // Hands over at most one answer. If the first is still being decoded it returns, and the end
    // of that decoding calls it again. With A decoding and B already done, nothing happens until A
    // is ready; then A is delivered and a turn is posted for B. A surplus call finds the queue
    // empty and does nothing.
    void deliver() {
        if (delivery.empty() || delivery.front()->decoding) return;
        const std::shared_ptr<Pending> p = delivery.front();
        delivery.pop_front();
        --callsOpen;
        // Posted first: the caller may destroy this object, and its posts with it.
        if (!delivery.empty()) post([this] { deliver(); });
        // The handle is cleared before it is resumed, so it cannot be resumed twice. No member may
        // be used after this line, because the caller may have destroyed the object.
        if (auto h = std::exchange(p->waiter, {})) h.resume();
    }

    void succeed(Request& r, Reply value) {
        if (!r.pending) return;
        r.pending->reply = std::move(value);
        finish(r.pending);
    }

    // Only records the error and queues the delivery. No caller runs inside, so lost() can walk
    // its queue without it changing underneath. Setup requests have no Pending and are passed
    // over.
    void fail(Request& r, CloudErrorCode code, const QString& message) {
        if (!r.pending) return;
        r.pending->error.emplace(code, message);
        finish(r.pending);
    }

    // The new state can be read at once, while observers hear of it on a later turn, and only when
    // it really changed.
    void setState(CloudServerState s) {
        if (state == s) return;
        state = s;
        notify([s](const Observer& o) {
            if (o.stateChanged) o.stateChanged(s);
        });
    }

    void notify(std::function<void(const Observer&)> fn) {
        post([weak = weak_from_this(), fn] {
            // Keeps the object alive for the whole walk, as an observer may let go of the server.
            auto self = weak.lock();
            if (!self) return;
            // An observer may remove others: look each up again.
            std::vector<quint64> ids;
            for (const auto& [id, o] : self->observers) ids.push_back(id);
            for (const quint64 id : ids)
                if (auto it = self->observers.find(id); it != self->observers.end()) {
                    // Copied because the observer may remove itself while it runs. One added
                    // during the walk is not called, since the ids were gathered before.
                    const Observer o = it->second;
                    fn(o);
                }
        });
    }

    // ---- calls ----

    std::shared_ptr<Pending> call(QByteArray sql, std::vector<std::optional<QByteArray>> params) {
        auto p = std::make_shared<Pending>();
        ++callsOpen;
        Request r{std::move(sql), std::move(params), p, false};
        // While Down a call fails without waiting for the reconnect, though its answer still comes
        // through the loop. While Connecting or in Setup it waits in the queue and goes out once
        // Ready.
        if (phase == Phase::Down) {
            fail(r, CloudErrorCode::Unavailable,
                 QStringLiteral("The shop cloud server cannot be reached"));
            return p;
        }
        queue.push_back(std::move(r));
        sendNext();
        return p;
    }

    // Sends the first waiting request if the connection is free. It may be called at any time, as
    // it does nothing when there is no work or no way to send. During Setup only a request without
    // a Pending passes, so callers' requests cannot overtake the setup.
    void sendNext() {
        if (inFlight || !conn || queue.empty()) return;
        if (phase != Phase::Ready && !(phase == Phase::Setup && !queue.front().pending)) return;
        inFlight = std::move(queue.front());
        queue.pop_front();
        failedState.reset();
        reply = {};
        int sent = 0;
        if (inFlight->simple) {
            sent = PQsendQuery(conn, inFlight->sql.constData());
        } else {
            // The pointers refer to the parameters inside inFlight, which stays in place during
            // the call. A null pointer is SQL NULL. Types are left to the server, and both
            // parameters and results travel as text.
            std::vector<const char*> values;
            for (const auto& v : inFlight->params) values.push_back(v ? v->constData() : nullptr);
            sent = PQsendQueryParams(conn, inFlight->sql.constData(), int(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
        }
        // inFlight is already set, so lost() fails this request along with the queued ones.
        if (!sent) return lost(CloudErrorCode::Unavailable);
        // The time counts from sending to the last result. Waiting in the queue is not included.
        deadline.start(int(options.callTimeoutMs));
        flush();
    }

    // PQflush gives 1 while data is left to send and 0 when all is out. The write notifier is on
    // only in the first case: a socket is writable nearly all the time, so it would otherwise fire
    // without end.
    void flush() {
        const int r = PQflush(conn);
        if (r < 0) return lost(CloudErrorCode::Unavailable);
        writeNotifier->setEnabled(r == 1);
    }

    // ---- connecting ----

    // libpq resolves a host name with a blocking call: resolve it here first
    // (Qt asks in the background) and hand libpq the address, keeping the
    // name for TLS's check of the certificate.
    void start() {
        // Clears the remains of the last attempt, so the constructor and the reconnect timer can
        // both begin here.
        closeConnection();
        phase = Phase::Connecting;
        // One limit for the lookup and the handshake together. connected() stops it.
        deadline.start(int(options.connectTimeoutMs));
        // A socket folder or a numeric address needs no lookup, and the empty string tells open()
        // to pass no hostaddr.
        if (target.host.startsWith(QLatin1Char('/')) || !QHostAddress(target.host).isNull())
            return open(QString());
        lookup = QHostInfo::lookupHost(target.host, &context, [this](const QHostInfo& info) {
            lookup = -1;
            // An answer that belongs to an attempt already given up is ignored.
            if (phase != Phase::Connecting || conn) return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                debugLog(QStringLiteral("shop cloud host not found"));
                return lost(CloudErrorCode::Unavailable);
            }
            open(info.addresses().constFirst().toString());
        });
    }

    void open(const QString& address) {
        const QByteArray hostaddr = address.toUtf8();
        const QByteArray host = target.host.toUtf8(), port = QByteArray::number(target.port),
                         db = target.database.toUtf8(), user = target.login.toUtf8(),
                         ssl = target.sslMode.toUtf8(), root = target.sslRootCert.toUtf8(),
                         app = (target.applicationName.isEmpty() ? QStringLiteral("korvanta")
                                                                 : target.applicationName)
                                   .toUtf8();
        // Keywords, never a connection string: no value is parsed again.
        std::vector<const char*> keys{
            "host", "port", "dbname", "user", "sslmode", "application_name", "client_encoding"};
        // Each value stands at the same position as its key. The pointers lead into the local byte
        // arrays above, which must live until PQconnectStartParams has read them.
        std::vector<const char*> values{
            host.constData(), port.constData(), db.constData(), user.constData(),
            ssl.constData(),  app.constData(),  "UTF8"};
        if (!hostaddr.isEmpty()) {
            keys.push_back("hostaddr");
            values.push_back(hostaddr.constData());
        }
        if (!root.isEmpty()) {
            keys.push_back("sslrootcert");
            values.push_back(root.constData());
        }
        if (!options.password.isEmpty()) {
            keys.push_back("password");
            values.push_back(options.password.constData());
        }
        // libpq finds the end of both arrays by the null pointer.
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn = PQconnectStartParams(keys.data(), values.data(), 0);
        if (!conn || PQstatus(conn) == CONNECTION_BAD || PQsetnonblocking(conn, 1) != 0)
            return connectFailed();
        watchSocket();
        if (!readNotifier) return connectFailed();
        // As if PQconnectPoll had asked for writing.
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(true);
    }

    // Keeps the notifiers on libpq's current socket. While connecting, libpq may close one socket
    // and open another, for instance to try again without TLS under "prefer", so the descriptor is
    // compared after each poll. Without a valid socket both notifiers are left null, which the
    // callers take as a failed connection.
    void watchSocket() {
        const int fd = PQsocket(conn);
        if (fd == socket && readNotifier) return;
        delete readNotifier;
        delete writeNotifier;
        readNotifier = writeNotifier = nullptr;
        socket = fd;
        if (fd < 0) return;
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, &context);
        writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, &context);
        QObject::connect(readNotifier, &QSocketNotifier::activated, &context,
                         [this] { onSocket(); });
        QObject::connect(writeNotifier, &QSocketNotifier::activated, &context,
                         [this] { onSocket(); });
    }

    // Moves the handshake on by one step, then waits for just the direction libpq asked for. The
    // socket is checked between the two, since the poll may have replaced it and the notifiers
    // with it.
    void continueConnect() {
        const PostgresPollingStatusType r = PQconnectPoll(conn);
        watchSocket();
        if (!readNotifier) return connectFailed();
        switch (r) {
            case PGRES_POLLING_READING:
                readNotifier->setEnabled(true);
                writeNotifier->setEnabled(false);
                return;
            case PGRES_POLLING_WRITING:
                readNotifier->setEnabled(false);
                writeNotifier->setEnabled(true);
                return;
            case PGRES_POLLING_OK:
                return connected();
            default:
                return connectFailed();
        }
    }

    void connected() {
        deadline.stop();
        readNotifier->setEnabled(true);
        writeNotifier->setEnabled(false);
        phase = Phase::Setup;
        // Without a till session there are no channels to listen on, so waiting calls go out
        // straight away.
        if (!options.tillSession) {
            phase = Phase::Ready;
            setState(CloudServerState::Online);
            return sendNext();
        }
        // The shop's channels, then LISTEN on them.
        queue.push_front(Request{"SELECT korvanta.channels()", {}, nullptr, false});
        sendNext();
    }

    // Handles the two setup answers, told apart by the SQL that was sent. The first lists the
    // channels and leads to a batch of LISTENs; the answer to that batch makes the connection
    // Ready.
    void onSetupReply(const Request& r) {
        if (!r.sql.startsWith("SELECT korvanta.channels()")) {
            phase = Phase::Ready;
            // Reset only after the whole setup. A server that takes the login but fails the setup
            // still meets growing waits.
            backoffMs = options.reconnectFirstMs;
            setState(CloudServerState::Online);
            return;
        }
        QByteArray text = reply.at(0);
        // Strips the braces of PostgreSQL's array text: "{a,b}" becomes "a,b" and gives two names.
        // "{}" gives one empty name, which fails the pattern, so an empty channel list ends the
        // connection.
        text = text.mid(1, text.size() - 2);
        QByteArray listen;
        for (const QByteArray& name : text.split(',')) {
            if (!channelName().match(QString::fromLatin1(name)).hasMatch())
                return lost(CloudErrorCode::Internal);
            listen += "LISTEN \"" + name + "\";";
        }
        listen += "SELECT korvanta.hello();";
        // onSocket() sends it when it has finished reading. Calls stay held back until its answer,
        // so LISTEN is in force before the first of them runs.
        queue.push_front(Request{listen, {}, nullptr, true});
    }

    void connectFailed() {
        // Read before lost(), which closes the connection and frees the message with it.
        const QString message = conn ? QString::fromUtf8(PQerrorMessage(conn)) : QString();
        // A refused login is the till's own problem, not the network's.
        // (A revoked till's login may no longer sign in.)
        const bool refused = message.contains(QLatin1String("authentication failed")) ||
                             message.contains(QLatin1String("does not exist")) ||
                             message.contains(QLatin1String("not permitted to log in")) ||
                             message.contains(QLatin1String("no password supplied"));
        debugLog(QStringLiteral("shop cloud connection failed (%1)")
                     .arg(refused ? QStringLiteral("login refused") : QStringLiteral("network")));
        // "password authentication failed" ends as Unauthenticated and a plain network error as
        // Unavailable. In both cases lost() arms another attempt.
        lost(refused ? CloudErrorCode::Unauthenticated : CloudErrorCode::Unavailable);
    }

    // Can be called in any phase and more than once. The notifiers go before PQfinish closes their
    // descriptor, since the system may give that number to another file. The phase is left for the
    // caller to set.
    void closeConnection() {
        deadline.stop();
        if (lookup >= 0) QHostInfo::abortHostLookup(lookup);
        lookup = -1;
        delete readNotifier;
        delete writeNotifier;
        readNotifier = writeNotifier = nullptr;
        socket = -1;
        if (conn) PQfinish(conn);
        conn = nullptr;
    }

    // The connection is gone: what was asked fails, and a new one is tried later.
    void lost(CloudErrorCode inFlightCode) {
        closeConnection();
        phase = Phase::Down;
        // Only the request that was sent can have timed out. With one in flight and two queued, a
        // timeout gives one DeadlineExceeded and two Unavailable. Other codes go to all of them
        // alike.
        const CloudErrorCode rest = inFlightCode == CloudErrorCode::DeadlineExceeded
                                        ? CloudErrorCode::Unavailable
                                        : inFlightCode;
        const QString text = inFlightCode == CloudErrorCode::DeadlineExceeded
                                 ? QStringLiteral("The shop cloud server did not answer in time")
                                 : QStringLiteral("The shop cloud server cannot be reached");
        if (inFlight) fail(*inFlight, inFlightCode, text);
        inFlight.reset();
        while (!queue.empty()) {
            fail(queue.front(), rest, text);
            queue.pop_front();
        }
        setState(CloudServerState::Unavailable);
        // The current wait is used first and doubled afterwards. With a first wait of 500 and a
        // maximum of 3000 the attempts follow after 500, 1000, 2000, 3000 and again 3000 ms.
        reconnect.start(int(backoffMs));
        backoffMs = std::min(backoffMs * 2, options.reconnectMaxMs);
    }

    // ---- reading ----

    void onSocket() {
        if (!conn) return;
        if (phase == Phase::Connecting) return continueConnect();
        // Unsent data is pushed on whichever notifier fired. flush() may lose the connection,
        // hence the second test of conn.
        if (writeNotifier->isEnabled()) {
            flush();
            if (!conn) return;
        }
        if (!PQconsumeInput(conn)) return lost(CloudErrorCode::Unavailable);
        // PQgetResult would block while libpq is busy, so it is asked only when it is not. A null
        // result marks the end of a query, and only then can the next one be sent.
        while (inFlight && !PQisBusy(conn)) {
            PGresult* res = PQgetResult(conn);
            if (!res) {
                completeInFlight();
                // The end of a setup request may have closed the connection.
                if (!conn) return;
                continue;
            }
            collect(res);
            PQclear(res);
        }
        // Notifications arrive with any input, also when no call is running. The payload is copied
        // before the memory is freed, and one that is not a number is ignored.
        while (PGnotify* n = PQnotifies(conn)) {
            bool ok = false;
            const quint64 version = QByteArray(n->extra).toULongLong(&ok);
            PQfreemem(n);
            if (ok) heard = std::max(heard, version);
            if (ok)
                notify([version](const Observer& o) {
                    if (o.changed) o.changed(version);
                });
        }
        // Tested last, so answers and notifications that came in before the server closed are
        // still used.
        if (PQstatus(conn) == CONNECTION_BAD) return lost(CloudErrorCode::Unavailable);
        sendNext();
    }

    // Adds one result to the reply being read. A batch gives several results, and their rows pile
    // up in the same reply.
    void collect(PGresult* res) {
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(res); ++r) {
                auto& row = reply.rows.emplace_back();
                for (int c = 0; c < PQnfields(res); ++c)
                    row.push_back(PQgetisnull(res, r, c)
                                      ? std::nullopt
                                      : std::optional<QByteArray>(QByteArray(
                                            PQgetvalue(res, r, c), PQgetlength(res, r, c))));
            }
        } else if (st != PGRES_COMMAND_OK && !failedState) {
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            failedState = QByteArray(state ? state : "08000");
            const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
            failedMessage = primary ? QByteArray(primary) : QByteArray();
        }
    }

    // Ends the request once its last result is read. It is moved out of inFlight first, which
    // frees the connection for the next request.
    void completeInFlight() {
        deadline.stop();
        Request r = std::move(*inFlight);
        inFlight.reset();
        if (!r.pending) {
            if (failedState) {
                const CloudErrorCode code = codeForState(*failedState);
                debugLog(QStringLiteral("shop cloud setup refused (%1)")
                             .arg(QString::fromLatin1(*failedState)));
                // A setup error loses the connection, and only a refused login keeps its own code.
                // State 42501 is PermissionDenied for an ordinary call but Unavailable here.
                return lost(code == CloudErrorCode::Unauthenticated ? code
                                                                    : CloudErrorCode::Unavailable);
            }
            try {
                onSetupReply(r);
            } catch (const CloudError&) {
                // Reply::at() throws when the setup answer has no row or a NULL, and that is
                // treated as a lost connection.
                return lost(CloudErrorCode::Unavailable);
            }
            return;
        }
        if (failedState) {
            fail(r, codeForState(*failedState), QString::fromUtf8(failedMessage));
        } else {
            succeed(r, std::move(reply));
        }
        reply = {};
    }
};

// ---- the interface ---------------------------------------------------------------

namespace {

// Suspends the caller until deliver() resumes it. A call that failed at once is ready already and
// does not suspend. The reply is moved out, so a Pending can be awaited only once.
struct Awaiter {
    std::shared_ptr<Pending> p;
    bool await_ready() const noexcept { return p->reply || p->error; }
    void await_suspend(std::coroutine_handle<> h) noexcept { p->waiter = h; }
    Reply await_resume() {
        if (p->error) throw *p->error;
        return std::move(*p->reply);
    }
};

// The documents of a query's answer, read on the workers when it was large.
struct DocumentsAwaiter {
    std::shared_ptr<Pending> p;
    bool await_ready() const noexcept { return p->reply || p->error || p->docs; }
    void await_suspend(std::coroutine_handle<> h) noexcept { p->waiter = h; }
    std::vector<CloudServerDocument> await_resume() {
        if (p->error) throw *p->error;
        // Must be tested before the reply, whose rows were moved to the worker: reading those
        // would give an empty list. An answer with no rows has no docs and takes the path below.
        if (p->docs) return std::move(*p->docs);
        std::vector<CloudServerDocument> out;
        out.reserve(p->reply->rows.size());
        for (size_t i = 0; i < p->reply->rows.size(); ++i) out.push_back(documentOf(*p->reply, i));
        return out;
    }
};

// Reads the columns by position, so each SELECT that ends here must list path, body, version and
// updated in this order, none of them NULL. It also runs on workers and uses nothing but its
// arguments.
CloudServerDocument documentOf(const Reply& r, size_t row) {
    CloudServerDocument d;
    d.path = QString::fromUtf8(r.at(row, 0));
    d.exists = true;
    d.data = pg::decodeCloudMap(r.at(row, 1));
    d.version = r.at(row, 2).toULongLong();
    d.updateTime = pg::parseCloudTime(QString::fromLatin1(r.at(row, 3)));
    return d;
}

Json parseReply(const QByteArray& text) {
    // A malformed answer becomes a CloudError, so callers have one kind of error to handle.
    try {
        return jsonParseUtf8(text);
    } catch (const FormatError&) {
        throw CloudError(CloudErrorCode::Internal, QStringLiteral("Cloud server: bad answer"));
    }
}

bool isIdField(const QString& f) { return f == QLatin1String(kCloudDocumentIdField); }

// A field path as the server's segments, each escaped as map keys are.
Json fieldPath(const QString& dotted) {
    // "price.net" gives ["price","net"].
    Json segments = Json::array();
    for (const QString& s : dotted.split(QLatin1Char('.')))
        segments.push_back(pg::escapeCloudKey(s).toStdString());
    return segments;
}

// Encoded to text and parsed again, so the value can be nested in a larger Json.
Json storedValue(const CloudValue& v) { return jsonParseUtf8(pg::encodeCloudValue(v)); }

// The full order the query runs in, as cloud_query evaluates it: the first
// range filter's field when none is given, and the id last.
std::vector<CloudOrder> effectiveOrders(const CloudQueryShape& q) {
    // With no orders and a range filter on "total" the result is total ascending, then id
    // ascending. An order of "created" descending gets the id descending as well. With neither, it
    // is the id alone, ascending.
    std::vector<CloudOrder> orders = q.orders;
    if (orders.empty())
        for (const auto& f : q.filters)
            if (f.op != CloudFilterOp::Equal) {
                orders.push_back(CloudOrder{f.field, CloudDirection::Ascending});
                break;
            }
    // The id settles ties, so a cursor points to exactly one place. If the caller already ends
    // with it, nothing is added.
    if (orders.empty() || !isIdField(orders.back().field)) {
        const CloudDirection d =
            orders.empty() ? CloudDirection::Ascending : orders.back().direction;
        orders.push_back(CloudOrder{QString::fromLatin1(kCloudDocumentIdField), d});
    }
    return orders;
}

const char* opName(CloudFilterOp op) {
    for (const auto& [o, name] : kCloudFilterOpNames)
        if (o == op) return name;
    return "==";
}

const char* writeKind(CloudWrite::Kind k) {
    switch (k) {
        case CloudWrite::Kind::Set:
            return "set";
        case CloudWrite::Kind::Merge:
            return "merge";
        case CloudWrite::Kind::Update:
            return "update";
        case CloudWrite::Kind::Delete:
            return "delete";
    }
    return "set";
}

}  // namespace

PgCloudServer::PgCloudServer(PgCloudTarget target, PgCloudServerOptions options)
    : d(std::make_shared<Impl>(std::move(target), std::move(options))) {
    // The timers get a plain pointer. A shared one would be held by connections on the object's
    // own context, and the object would never be destroyed.
    Impl* impl = d.get();
    QObject::connect(&d->deadline, &QTimer::timeout, &d->context, [impl] {
        // After connecting, a timeout costs the whole connection, so a late answer cannot be taken
        // for the next call's.
        impl->lost(impl->phase == Impl::Phase::Connecting ? CloudErrorCode::Unavailable
                                                          : CloudErrorCode::DeadlineExceeded);
    });
    QObject::connect(&d->reconnect, &QTimer::timeout, &d->context, [impl] { impl->start(); });
    // Started here and not in Impl's constructor, where weak_from_this() is still empty and a
    // notice would be lost. The constructor returns before the connection stands, and calls made
    // meanwhile wait in the queue.
    d->start();
}

PgCloudServer::~PgCloudServer() = default;

QCoro::Task<CloudServerDocument> PgCloudServer::get(QString path) {
    cloud_path::requireDocument(path);
    const Reply r = co_await Awaiter{
        d->call("SELECT path, body, version, updated FROM korvanta.get($1)", {path.toUtf8()})};
    // No row means there is no such document: the answer carries the path, and the rest keeps its
    // defaults.
    if (r.rows.empty()) {
        CloudServerDocument missing;
        missing.path = path;
        co_return missing;
    }
    co_return documentOf(r, 0);
}

// Sends the filters, the full order and the cursor as JSON, after checking the shape locally. A
// missing limit or start-after goes as SQL NULL.
QCoro::Task<std::vector<CloudServerDocument>> PgCloudServer::query(CloudQueryShape shape) {
    cloud_query::validate(shape);
    Json filters = Json::array();
    for (const auto& f : shape.filters) {
        Json j = Json::object();
        if (isIdField(f.field))
            j["id"] = true;
        else
            j["f"] = fieldPath(f.field);
        j["op"] = opName(f.op);
        j["v"] = storedValue(f.value);
        filters.push_back(std::move(j));
    }
    const auto orders = effectiveOrders(shape);
    Json orderJson = Json::array();
    // Gets one value for each order, in the same sequence: ordered by "total", it holds the stored
    // total and then the id.
    Json cursor = Json::array();
    for (const auto& o : orders) {
        Json j = Json::object();
        if (isIdField(o.field)) {
            j["id"] = true;
            if (shape.startAfter) cursor.push_back(shape.startAfter->id.toStdString());
        } else {
            j["f"] = fieldPath(o.field);
            if (shape.startAfter) {
                const CloudValue* v = shape.startAfter->data.findPath(o.field);
                // Leaving the value out would shift the later ones against their orders, so the
                // query is refused.
                if (!v)
                    throw CloudError(CloudErrorCode::InvalidArgument,
                                     QStringLiteral("The start-after document has no value for "
                                                    "an ordered field"));
                cursor.push_back(storedValue(*v));
            }
        }
        j["d"] = o.direction == CloudDirection::Descending ? "desc" : "asc";
        orderJson.push_back(std::move(j));
    }
    std::optional<QByteArray> limit;
    if (shape.limit) limit = QByteArray::number(*shape.limit);
    std::optional<QByteArray> after;
    if (shape.startAfter) after = QByteArray::fromStdString(jsonDumpUtf8(Json{{"v", cursor}}));
    std::shared_ptr<Pending> pending =
        d->call("SELECT path, body, version, updated FROM korvanta.query($1, $2, $3, $4, $5)",
                {shape.collectionPath.toUtf8(), QByteArray::fromStdString(jsonDumpUtf8(filters)),
                 QByteArray::fromStdString(jsonDumpUtf8(orderJson)), limit, after});
    // Set after call() has returned and still in time, because rows are read only on a later
    // socket event.
    pending->documents = true;
    co_return co_await DocumentsAwaiter{std::move(pending)};
}

QCoro::Task<CloudChangedServerPage> PgCloudServer::changedIn(CloudChangedQuery query) {
    cloud_query::validateChanged(query);
    std::optional<QByteArray> afterVersion;
    std::optional<QByteArray> afterId;
    // Version and id are one position: both are sent, or both are NULL.
    if (query.startAfter) {
        afterVersion = QByteArray::number(query.startAfter->first);
        afterId = query.startAfter->second.toUtf8();
    }
    std::shared_ptr<Pending> pending =
        d->call("SELECT path, body, version, updated FROM korvanta.changed_in($1, $2, $3, $4, $5)",
                {query.collectionPath.toUtf8(), QByteArray::number(query.afterVersion),
                 afterVersion, afterId, QByteArray::number(query.limit)});
    pending->documents = true;
    std::vector<CloudServerDocument> docs = co_await DocumentsAwaiter{std::move(pending)};
    // The last row carries the head version under an empty path.
    if (docs.empty() || !docs.back().path.isEmpty())
        throw CloudError(CloudErrorCode::Internal, QStringLiteral("Cloud server: bad answer"));
    CloudChangedServerPage page;
    // Three rows are two documents and the head. A page without changes still has the head row, so
    // an empty answer counts as bad.
    page.headVersion = docs.back().version;
    docs.pop_back();
    page.docs = std::move(docs);
    co_return page;
}

// Checks every write before anything is sent, so one bad write keeps the whole batch back.
QCoro::Task<CloudCommitResult> PgCloudServer::commit(CloudCommitRequest request) {
    if (request.writes.size() > size_t(CloudWriteBatch::kMaxWrites))
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A batch holds at most 500 writes"));
    QByteArray writes = "[";
    for (size_t i = 0; i < request.writes.size(); ++i) {
        const CloudWrite& w = request.writes[i];
        LocalCloudBackend::validateWrite(w);
        // Only a Set holds the whole document. The final size of a merge or an update depends on
        // what is stored, which is not known here.
        if (w.kind == CloudWrite::Kind::Set) {
            const qint64 size = cloudDocumentSize(w.path, w.data);
            if (size > kCloudMaxDocumentBytes)
                throw CloudError(
                    CloudErrorCode::InvalidArgument,
                    QStringLiteral("Document \"%1\" cannot be written because its size (%2 bytes) "
                                   "exceeds the maximum allowed size of %3 bytes.")
                        .arg(w.path)
                        .arg(size)
                        .arg(kCloudMaxDocumentBytes));
        }
        if (i) writes += ',';
        // Built as text because encodeCloudMap() already returns text, which then needs no second
        // parsing. A delete carries no data.
        writes += "{\"op\":\"";
        writes += writeKind(w.kind);
        writes += "\",\"path\":" + pg::encodeJsonText(w.path);
        if (w.kind != CloudWrite::Kind::Delete) writes += ",\"data\":" + pg::encodeCloudMap(w.data);
        writes += '}';
    }
    writes += ']';
    Json reads = Json::array();
    for (const auto& r : request.reads)
        reads.push_back(Json{{"path", r.path.toStdString()}, {"version", r.version}});
    const Reply r =
        co_await Awaiter{d->call("SELECT korvanta.commit($1, $2, $3, $4)",
                                 {request.clientId.toUtf8(), QByteArray::number(request.sequence),
                                  writes, QByteArray::fromStdString(jsonDumpUtf8(reads))})};
    const Json j = parseReply(r.at(0));
    CloudCommitResult result;
    result.version = j.value("version", quint64(0));
    result.alreadyApplied = j.value("applied", false);
    // A commit of reads alone writes nothing, so its version is not counted. The maximum keeps the
    // value from going back.
    if (!request.writes.empty()) d->committed = std::max(d->committed, result.version);
    for (const Json& w : j.value("written", Json::array())) {
        CloudServerDocument doc;
        doc.path = QString::fromStdString(w.value("path", std::string()));
        doc.exists = w.value("exists", false);
        // A deleted document comes back with its path only and exists false.
        if (doc.exists) {
            doc.data = pg::decodeCloudMap(w.at("body"));
            doc.version = w.value("version", quint64(0));
            doc.updateTime =
                pg::parseCloudTime(QString::fromStdString(w.value("updated", std::string())));
        }
        result.written.push_back(std::move(doc));
    }
    co_return result;
}

QCoro::Task<CloudChanges> PgCloudServer::changesSince(quint64 version) {
    const Reply r = co_await Awaiter{
        d->call("SELECT korvanta.changes_since($1)", {QByteArray::number(version)})};
    const Json j = parseReply(r.at(0));
    CloudChanges out;
    // A key missing from the answer reads as false, zero or no changes.
    out.pruned = j.value("pruned", false);
    out.headVersion = j.value("head", quint64(0));
    for (const Json& c : j.value("changes", Json::array()))
        out.changes.push_back(CloudChange{c.value("version", quint64(0)),
                                          QString::fromStdString(c.value("path", std::string()))});
    co_return out;
}

CloudServerState PgCloudServer::state() const { return d->state; }

quint64 PgCloudServer::addObserver(Observer observer) {
    const quint64 id = d->nextObserver++;
    d->observers.emplace(id, std::move(observer));
    return id;
}

void PgCloudServer::removeObserver(quint64 id) { d->observers.erase(id); }

// ---- tills and pairing -----------------------------------------------------------

QString PgCloudServer::pairingRefusedMessage() { return QStringLiteral("รหัสจับคู่ไม่ถูกต้องหรือหมดอายุ"); }

QString PgCloudServer::badTillNameMessage() { return QStringLiteral("ชื่อเครื่องไม่ถูกต้อง"); }

// Accepts only the exact form and gives nothing for all else, without saying what was wrong. The
// data stands in the query alone, so a host or a path in the URL itself is refused.
std::optional<PgPairingInvite> PgPairingInvite::parse(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("korvanta-pair") || !url.host().isEmpty() ||
        !url.path().isEmpty())
        return std::nullopt;
    const QUrlQuery q(url);
    // At most 1 + 251 + 1 = 253 characters, with a letter or digit at both ends. An IPv6 address
    // does not match, as it contains colons.
    static const QRegularExpression host(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?")));
    static const QRegularExpression code(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{8}")));
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
    // Refuses unknown keys. A missing key is caught below, where its empty value fails the pattern
    // or the number.
    for (const auto& item : q.queryItems())
        if (item.first != QLatin1String("host") && item.first != QLatin1String("port") &&
            item.first != QLatin1String("code") && item.first != QLatin1String("fp"))
            return std::nullopt;
    PgPairingInvite out;
    out.host = q.queryItemValue(QStringLiteral("host"));
    out.code = q.queryItemValue(QStringLiteral("code"));
    const QString fp = q.queryItemValue(QStringLiteral("fp"));
    bool ok = false;
    out.port = q.queryItemValue(QStringLiteral("port")).toInt(&ok);
    if (!host.match(out.host).hasMatch() || !code.match(out.code).hasMatch() ||
        !hex.match(fp).hasMatch() || !ok || out.port < 1 || out.port > 65535)
        return std::nullopt;
    // 64 hex digits make 32 bytes, the length certificateMatches() asks for.
    out.fingerprint = QByteArray::fromHex(fp.toLatin1());
    return out;
}

QByteArray PgCloudServer::certificateSha256(const QByteArray& pem) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    // Exactly one certificate is accepted; a bundle or unreadable text gives an empty result. The
    // digest covers the binary form, so line breaks in the PEM text do not change it.
    if (certs.size() != 1 || certs.front().isNull()) return {};
    return certs.front().digest(QCryptographicHash::Sha256);
}

bool PgCloudServer::certificateMatches(const QByteArray& pem, const QByteArray& sha256) {
    // The length is tested first: an empty expected value would otherwise equal the empty result
    // of an unreadable certificate.
    return sha256.size() == 32 && certificateSha256(pem) == sha256;
}

QCoro::Task<QByteArray> PgCloudServer::fetchServerCertificate(PgCloudTarget server) {
    server.login = QStringLiteral("korvanta_pair");
    PgCloudServerOptions options;
    options.tillSession = false;
    // Lives in the coroutine until the answer is there and closes its connection when the
    // coroutine ends.
    PgCloudServer pairing(std::move(server), options);
    const Reply r = co_await Awaiter{pairing.d->call("SELECT korvanta.certificate()", {})};
    co_return r.at(0);
}

QCoro::Task<PgPairingCode> PgCloudServer::makePairingCode(bool asOwner) {
    const Reply r =
        co_await Awaiter{d->call("SELECT code, expires_at FROM korvanta.make_pairing_code($1)",
                                 {QByteArray(asOwner ? "true" : "false")})};
    co_return PgPairingCode{QString::fromLatin1(r.at(0, 0)),
                            pg::parseCloudTime(QString::fromLatin1(r.at(0, 1)))};
}

QCoro::Task<std::vector<PgTillEntry>> PgCloudServer::listTills() {
    const Reply r = co_await Awaiter{
        d->call("SELECT login, name, owner, last_seen, revoked FROM korvanta.list_tills()", {})};
    std::vector<PgTillEntry> out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        PgTillEntry t;
        t.login = QString::fromUtf8(r.at(i, 0));
        t.name = QString::fromUtf8(r.at(i, 1));
        t.owner = r.at(i, 2) == "t";
        // last_seen may be NULL, on which at() would throw, so the cell is read directly and
        // lastSeen keeps its default.
        if (r.rows[i].size() > 3 && r.rows[i][3])
            t.lastSeen = pg::parseCloudTime(QString::fromLatin1(*r.rows[i][3]));
        t.revoked = r.at(i, 4) == "t";
        out.push_back(std::move(t));
    }
    co_return out;
}

QCoro::Task<void> PgCloudServer::revokeTill(QString login) {
    // The answer's content is not used, but a refusal still throws from the await.
    co_await Awaiter{d->call("SELECT korvanta.revoke_till($1)", {login.toUtf8()})};
}

QCoro::Task<PgTillIdentity> PgCloudServer::whoAmI() {
    const Reply r = co_await Awaiter{
        d->call("SELECT shop, owner, session_user::text FROM korvanta.whoami()", {})};
    PgTillIdentity me;
    me.shop = QString::fromUtf8(r.at(0, 0));
    me.owner = r.at(0, 1) == "t";
    me.login = QString::fromUtf8(r.at(0, 2));
    // An empty shop is Unauthenticated, while a missing row or a NULL is an Internal error from
    // at().
    if (me.shop.isEmpty())
        throw CloudError(CloudErrorCode::Unauthenticated, QStringLiteral("no till identity"));
    co_return me;
}

QCoro::Task<PgTillLogin> PgCloudServer::redeemPairingCode(PgCloudTarget server, QString code,
                                                          QString tillName) {
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{8}")));
    static const QRegularExpression control(QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}]"));
    // Lets the code be typed in groups: "1234 5678" becomes "12345678".
    code.remove(QLatin1Char(' '));
    tillName = tillName.trimmed();
    if (tillName.isEmpty() || tillName.size() > 60 || tillName.contains(control))
        throw CloudError(CloudErrorCode::InvalidArgument, badTillNameMessage());
    // A malformed code gives the same error as one the server refuses, without opening a
    // connection.
    if (!digits.match(code).hasMatch())
        throw CloudError(CloudErrorCode::PermissionDenied, pairingRefusedMessage());
    server.login = QStringLiteral("korvanta_pair");
    PgCloudServerOptions options;
    options.tillSession = false;
    PgCloudServer pairing(std::move(server), options);
    const Reply r = co_await Awaiter{
        pairing.d->call("SELECT status, login, password FROM korvanta.redeem_pairing_code($1, $2)",
                        {code.toUtf8(), tillName.toUtf8()})};
    const QByteArray& status = r.at(0, 0);
    if (status != "ok") {
        // Its kind only: the code is never logged.
        debugLog(QStringLiteral("pairing refused (%1)").arg(QString::fromLatin1(status)));
        throw CloudError(CloudErrorCode::PermissionDenied, pairingRefusedMessage());
    }
    // Login and password are read only after "ok", so a refusal may leave them NULL.
    co_return PgTillLogin{QString::fromUtf8(r.at(0, 1)), r.at(0, 2)};
}

QCoro::Task<std::optional<QByteArray>> PgCloudServer::callForText(
    QByteArray sql, std::vector<std::optional<QByteArray>> params) {
    const Reply r = co_await Awaiter{d->call(std::move(sql), std::move(params))};
    // No row and a NULL cell both come back as nullopt, so the caller cannot tell them apart.
    if (r.rows.empty() || r.rows[0].empty()) co_return std::nullopt;
    co_return r.rows[0][0];
}

int PgCloudServer::callsInFlight() const { return d->callsOpen; }

// Asks for the real phase. state() may say Online before the first connection has been made.
bool PgCloudServer::connected() const { return d->phase == Impl::Phase::Ready; }

quint64 PgCloudServer::heardVersion() const { return d->heard; }

quint64 PgCloudServer::committedVersion() const { return d->committed; }

}  // namespace korvanta::platform
