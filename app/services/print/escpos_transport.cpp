/*
 * Sends finished print bytes to network printers over TCP and probes whether a printer answers. A
 * request is routed by its enabled flag and link type, then joins a queue per printer: each job
 * waits for the one before it and for a running probe, then connects, sends paced chunks and
 * closes. The job and probe maps sit in one shared state that running tasks keep alive. Socket
 * signals become awaitable open, send and close operations, one at a time. Jobs report failure by
 * throwing, probes by an offline result.
 */
#include "app/services/print/escpos_transport.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <algorithm>
#include <optional>

#include "app/services/print/printer_host.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::Completer;
using platform::SharedTask;
using platform::StateError;
using platform::TimeoutError;

namespace {

// Joined to the socket and timeout errors of a job, because chunks sent before the failure may
// already be on paper. Probes write nothing and go without it.
QString reprintHint() { return QStringLiteral(" · ตรวจสลิปหรือป้ายก่อนพิมพ์ซ้ำ"); }

QString hostPort(const QString& host, int port) {
    return quotedPrinterHost(host) + u':' + QString::number(port);
}

// The host and port checks every connection passes; none when they are sound.
std::optional<QString> targetError(const QString& host, int port) {
    // A host error wins, so the port is looked at only once the host passes.
    if (std::optional<QString> e = printerHostError(host)) return e;
    return printerPortError(port);
}

// Turns the error kind into advice the user can act on. Only the kind "other" leaves the switch,
// and its text ends with the socket's own message.
QString friendlySocketError(const QString& host, int port, const PrinterSocketError& error) {
    switch (error.kind()) {
        case PrinterSocketError::Kind::refused:
            return QStringLiteral("ปฏิเสธการเชื่อมต่อ ") + hostPort(host, port) +
                   QStringLiteral(" \u2014 ตรวจว่าเครื่องพิมพ์เปิดและพอร์ตถูก");
        case PrinterSocketError::Kind::unreachable:
            return QStringLiteral("หาเครื่องพิมพ์ไม่เจอ ") + quotedPrinterHost(host) +
                   QStringLiteral(" \u2014 ตรวจว่า Wi\u2011Fi / LAN เดียวกับแท็บเล็ต");
        case PrinterSocketError::Kind::timedOut:
            return QStringLiteral("หมดเวลาเชื่อมต่อ ") + hostPort(host, port) +
                   QStringLiteral(" \u2014 ตรวจ IP หรือไฟร์วอลล์");
        case PrinterSocketError::Kind::other:
            break;
    }
    return QStringLiteral("เชื่อม ") + hostPort(host, port) + QStringLiteral(" ไม่ได้ · ") +
           error.message();
}

// Names the queue a device belongs to. Host " Printer.Local " with port 0 gives
// "printer.local:9100", the same key as "printer.local" with port 9100, so both settings share one
// queue. A host name and its IP address give different keys.
QString key(const PrinterDeviceConfig& device) {
    return device.host.trimmed().toLower() + u':' +
           QString::number(LanEscPosService::resolvePort(device));
}

// Gives a connect timeout its own error kind, so the user reads about connecting. A TimeoutError
// left as it is means a later step ran out of time.
PrinterSocketError connectTimedOut() {
    return PrinterSocketError(PrinterSocketError::Kind::timedOut,
                              QStringLiteral("Connection timed out"));
}

// ---- the connection over QTcpSocket -----------------------------------------

class TcpPrinterConnection final : public PrinterConnection {
public:
    TcpPrinterConnection() : socket_(new QTcpSocket) {
        // Printers are on the shop's own network, never behind a proxy.
        socket_->setProxy(QNetworkProxy::NoProxy);
        // Each handler acts only for the operation it belongs to, so a late or unrelated signal
        // cannot complete another one.
        QObject::connect(socket_, &QAbstractSocket::connected, socket_, [this] {
            if (op_ == Op::connecting) succeed();
        });
        // The signal may report part of a chunk, so the send completes only when Qt's write buffer
        // is empty. That means the system has taken the bytes, not that they are printed.
        QObject::connect(socket_, &QIODevice::bytesWritten, socket_, [this] {
            if (op_ == Op::writing && socket_->bytesToWrite() == 0) succeed();
        });
        QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, [this] {
            if (op_ == Op::closing) succeed();
        });
        // Not tied to one operation: an error between two operations is kept in broken_ and fails
        // the next one.
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_,
                         [this](QAbstractSocket::SocketError e) { onError(e); });
    }
    ~TcpPrinterConnection() override { abort(); }

    // The operation is registered before connecting, so a signal raised inside connectToHost
    // already finds its waiter. The cast would wrap an unchecked port, for example 70000 to 4464,
    // so callers run targetError first.
    QCoro::Task<void> open(QString host, int port) override {
        QCoro::Task<void> wait = start(Op::connecting);
        if (socket_) socket_->connectToHost(host, quint16(port));
        return wait;
    }

    QCoro::Task<void> send(QByteArray chunk) override {
        // No signal would arrive for a write on an unconnected socket. Setting broken_ makes
        // start() below return a task that has already failed.
        if (!broken_ && socket_ && socket_->state() != QAbstractSocket::ConnectedState)
            broken_ = std::make_exception_ptr(PrinterSocketError(
                PrinterSocketError::Kind::other, QStringLiteral("Socket is not connected")));
        // An empty chunk with nothing buffered has no bytesWritten signal to wait for, so it
        // succeeds at once. With bytes still buffered, it waits for them to drain.
        if (!broken_ && chunk.isEmpty() && socket_->bytesToWrite() == 0) return done();
        QCoro::Task<void> wait = start(Op::writing);
        // A negative result means the socket refused the write, so the waiter just registered is
        // failed here.
        if (!chunk.isEmpty() && socket_ && socket_->write(chunk) < 0) fail(socketError());
        return wait;
    }

    QCoro::Task<void> close() override {
        // Already disconnected without an error, so no disconnected signal would follow.
        if (!broken_ && socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
            return done();
        QCoro::Task<void> wait = start(Op::closing);
        if (socket_) {
            socket_->disconnectFromHost();
            // disconnectFromHost may finish at once or wait for buffered bytes. If its signal
            // already completed the operation, op_ is none and this does nothing; if the socket is
            // still closing, the disconnected handler completes it later.
            if (op_ == Op::closing && socket_->state() == QAbstractSocket::UnconnectedState)
                succeed();
        }
        return wait;
    }

    // Drops the link at once and fails the waiting operation, if there is one. Further calls do
    // nothing, so the guard timer, the end of a job and the destructor may all call it. Operations
    // started afterwards fail with the stored error.
    void abort() noexcept override {
        if (!socket_) return;
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        // Handlers are detached first, so signals raised by the socket's own abort() cannot reach
        // succeed() or onError().
        socket->disconnect();
        socket->abort();
        // One of its own signals may be on the stack right now.
        socket->deleteLater();
        fail(std::make_exception_ptr(PrinterSocketError(PrinterSocketError::Kind::other,
                                                        QStringLiteral("Connection dropped"))));
    }

private:
    enum class Op { none, connecting, writing, closing };

    // Static and given its own copy of the completer, so a waiting task does not depend on this
    // object staying alive.
    static QCoro::Task<void> waitFor(Completer<void> completer) { co_await completer; }
    static QCoro::Task<void> done() { co_return; }

    // Completions are posted, so a waiter never resumes inside a socket
    // signal or inside abort().
    static void post(std::function<void()> fn) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn),
                                  Qt::QueuedConnection);
    }

    // Registers the single pending operation. Callers must let one end before starting the next: a
    // second start would overwrite pending_ and leave the first waiter with nothing to complete
    // it. Once broken_ is set, nothing is registered and the task fails with that error.
    QCoro::Task<void> start(Op op) {
        Completer<void> completer;
        if (broken_) {
            completer.completeError(broken_);
        } else {
            pending_ = completer;
            op_ = op;
        }
        return waitFor(completer);
    }

    void succeed() {
        // State is cleared before the completion is posted, so a second signal for the same
        // operation finds nothing left to complete.
        op_ = Op::none;
        if (!pending_) return;
        Completer<void> c = *pending_;
        pending_.reset();
        post([c]() mutable { c.complete(); });
    }

    void fail(std::exception_ptr error) {
        // The first error stays for the life of the connection; a later one does not replace it. A
        // connection is therefore used for one job or one probe and never reopened.
        if (!broken_) broken_ = error;
        op_ = Op::none;
        if (!pending_) return;
        Completer<void> c = *pending_;
        pending_.reset();
        post([c, error]() mutable { c.completeError(error); });
    }

    std::exception_ptr socketError() const {
        using E = QAbstractSocket::SocketError;
        // abort() sets socket_ to null, hence the checks here and for the message below.
        const E code = socket_ ? socket_->error() : E::UnknownSocketError;
        PrinterSocketError::Kind kind = PrinterSocketError::Kind::other;
        if (code == E::ConnectionRefusedError)
            kind = PrinterSocketError::Kind::refused;
        else if (code == E::NetworkError || code == E::HostNotFoundError)
            kind = PrinterSocketError::Kind::unreachable;
        else if (code == E::SocketTimeoutError)
            kind = PrinterSocketError::Kind::timedOut;
        return std::make_exception_ptr(
            PrinterSocketError(kind, socket_ ? socket_->errorString() : QString()));
    }

    void onError(QAbstractSocket::SocketError code) {
        // The printer closing its end while we close ours is a close.
        if (op_ == Op::closing && code == QAbstractSocket::RemoteHostClosedError) {
            succeed();
            return;
        }
        fail(socketError());
    }

    QTcpSocket* socket_;
    Op op_ = Op::none;
    std::optional<Completer<void>> pending_;
    std::exception_ptr broken_;
};

}  // namespace

std::unique_ptr<PrinterConnection> makeTcpPrinterConnection() {
    return std::make_unique<TcpPrinterConnection>();
}

// ---- the service ------------------------------------------------------------

struct LanEscPosService::State {
    platform::Timers* timers = nullptr;
    LanPrintTimings timings;
    PrinterConnectionFactory factory;
    // The latest job queued per printer key and the probe in flight; an entry
    // goes when its task ends and it is still the one stored.
    QHash<QString, SharedTask<void>> jobs;
    // Callers that probe the same printer meanwhile share this one task and its result.
    QHash<QString, SharedTask<PrinterProbeResult>> probes;

    std::shared_ptr<PrinterConnection> connect() const {
        return factory ? std::shared_ptr<PrinterConnection>(factory())
                       : std::shared_ptr<PrinterConnection>(makeTcpPrinterConnection());
    }

    // These are static and take the state as a shared_ptr, so each coroutine keeps it alive even
    // if the service is destroyed while it waits.
    static QCoro::Task<void> queue(std::shared_ptr<State> s, QByteArray bytes,
                                   PrinterDeviceConfig device);
    static QCoro::Task<void> runAfter(std::shared_ptr<State> s, SharedTask<void> previous,
                                      QString key, QByteArray bytes, PrinterDeviceConfig device);
    static QCoro::Task<void> printJob(std::shared_ptr<State> s, QByteArray bytes,
                                      PrinterDeviceConfig device);
    static QCoro::Task<void> transmit(platform::Timers* timers, LanPrintTimings t,
                                      PrinterConnection& connection, QByteArray bytes, QString host,
                                      int port, std::shared_ptr<bool> timedOut);
    static QCoro::Task<PrinterProbeResult> probe(std::shared_ptr<State> s,
                                                 PrinterDeviceConfig device);
    static QCoro::Task<PrinterProbeResult> probeOnce(std::shared_ptr<State> s,
                                                     PrinterDeviceConfig device);
};

QCoro::Task<void> LanEscPosService::State::queue(std::shared_ptr<State> s, QByteArray bytes,
                                                 PrinterDeviceConfig device) {
    // Nothing to send counts as success, without queueing or connecting.
    if (bytes.isEmpty()) co_return;
    const QString k = key(device);
    // An invalid task when the printer has no queue. Otherwise it is the last job in line, so jobs
    // A, B and C form a chain in call order.
    SharedTask<void> previous = s->jobs.value(k);
    // Our own copy: bytes over the caller's raw buffer, or shared with it,
    // cannot change under the job.
    bytes.detach();
    SharedTask<void> job(runAfter(s, previous, k, std::move(bytes), device));
    // Stored before anything else can run, so the next caller queues behind.
    s->jobs.insert(k, job);
    // The callback holds the state weakly, so it does not prolong the state's life.
    std::weak_ptr<State> weak = s;
    job.onDone([weak, k, job] {
        auto st = weak.lock();
        if (!st) return;
        auto it = st->jobs.find(k);
        // If B queued behind A, the entry is already B when A ends. Erasing it then would let the
        // next job start beside B.
        if (it != st->jobs.end() && it->sameAs(job)) st->jobs.erase(it);
    });
    co_await job;
}

QCoro::Task<void> LanEscPosService::State::runAfter(std::shared_ptr<State> s,
                                                    SharedTask<void> previous, QString k,
                                                    QByteArray bytes, PrinterDeviceConfig device) {
    if (previous.isValid() && !previous.isDone()) {
        // Waits for its end, not its result: its failure is its own caller's
        // and this job runs either way.
        Completer<void> ended;
        previous.onDone([ended]() mutable { ended.complete(); });
        co_await ended;
    }
    // Looked up after the wait for the previous job. While this job is in the map, probe() starts
    // no new probe for the key, so the two do not hold connections together.
    const SharedTask<PrinterProbeResult> probe = s->probes.value(k);
    if (probe.isValid() && !probe.isDone()) co_await probe;  // a probe never fails
    co_await printJob(s, std::move(bytes), device);
}

QCoro::Task<void> LanEscPosService::State::printJob(std::shared_ptr<State> s, QByteArray bytes,
                                                    PrinterDeviceConfig device) {
    const QString host = device.host.trimmed();
    if (host.isEmpty()) throw StateError(QStringLiteral("ยังไม่ได้ตั้ง IP เครื่องพิมพ์"));
    const int port = resolvePort(device);
    if (const std::optional<QString> error = targetError(host, port)) throw StateError(*error);
    // Copied when the job's turn comes: a change made while it queued applies, a change made while
    // it runs does not.
    const LanPrintTimings t = s->timings;
    platform::Timers* timers = s->timers;
    std::shared_ptr<PrinterConnection> connection = s->connect();
    auto timedOut = std::make_shared<bool>(false);
    // One limit over the whole job, from connecting to closing, on top of the limits of the single
    // steps. Many chunks that each stay within flushMs can still add up to more than guardMs.
    platform::ScopedTimer guard(*timers);
    std::weak_ptr<PrinterConnection> weakConnection = connection;
    guard.start(t.guardMs, [timedOut, weakConnection] {
        *timedOut = true;
        // Aborting fails the operation being awaited, so transmit wakes up. Between operations the
        // timedOut flag stops it instead.
        if (auto c = weakConnection.lock()) c->abort();
    });
    std::exception_ptr failure;
    try {
        co_await transmit(timers, t, *connection, std::move(bytes), host, port, timedOut);
    } catch (...) {
        // Kept for later, so the timer and connection are released the same way on success and on
        // failure.
        failure = std::current_exception();
    }
    guard.cancel();
    connection->abort();
    connection.reset();
    if (!failure) co_return;
    const QString timeoutText =
        QStringLiteral("หมดเวลาส่งข้อมูลไป ") + hostPort(host, port) + reprintHint();
    // Checked before the error itself, because the guard's abort shows up as a "Connection
    // dropped" socket error that would hide the real cause. A transmit that finished has already
    // returned as a success.
    if (*timedOut) throw StateError(timeoutText);
    try {
        // Errors of other types match neither handler and reach the caller unchanged.
        std::rethrow_exception(failure);
    } catch (const PrinterSocketError& e) {
        throw StateError(friendlySocketError(host, port, e) + reprintHint());
    } catch (const TimeoutError&) {
        throw StateError(timeoutText);
    }
}

QCoro::Task<void> LanEscPosService::State::transmit(platform::Timers* timers, LanPrintTimings t,
                                                    PrinterConnection& connection, QByteArray bytes,
                                                    QString host, int port,
                                                    std::shared_ptr<bool> timedOut) {
    // connection belongs to the job, which outlives this call.
    try {
        co_await platform::withTimeout(*timers, connection.open(host, port), t.connectMs);
    } catch (const TimeoutError&) {
        throw connectTimedOut();
    }
    // At least 1, since a step of 0 would never advance the loop.
    const qsizetype step = std::max(1, t.chunkBytes);
    // With 10 bytes and a step of 4, the offsets 0, 4 and 8 send 4, 4 and 2 bytes. The pause
    // follows the first two only, as 8 + 4 is past the end.
    for (qsizetype offset = 0; offset < bytes.size(); offset += step) {
        if (*timedOut) throw TimeoutError(t.guardMs);
        co_await platform::withTimeout(*timers, connection.send(bytes.mid(offset, step)),
                                       t.flushMs);
        if (offset + step < bytes.size()) co_await platform::delay(*timers, t.chunkPauseMs);
    }
    co_await platform::delay(*timers, t.closePauseMs);
    // The guard may have fired during the pause, when no operation was there to fail.
    if (*timedOut) throw TimeoutError(t.guardMs);
    co_await platform::withTimeout(*timers, connection.close(), t.closeMs);
}

QCoro::Task<PrinterProbeResult> LanEscPosService::State::probe(std::shared_ptr<State> s,
                                                               PrinterDeviceConfig device) {
    const QString k = key(device);
    // A queued or running job answers for the printer, so it is reported as busy without a second
    // connection.
    if (s->jobs.contains(k))
        co_return PrinterProbeResult{PrinterLinkStatus::checking,
                                     QStringLiteral("กำลังใช้งานเครื่องพิมพ์")};
    SharedTask<PrinterProbeResult> running = s->probes.value(k);
    if (!running.isValid() || running.isDone()) {
        running = SharedTask<PrinterProbeResult>(probeOnce(s, device));
        // A probe that ended without waiting, as with an empty host, is not stored and needs no
        // clean-up.
        if (!running.isDone()) {
            s->probes.insert(k, running);
            std::weak_ptr<State> weak = s;
            running.onDone([weak, k, running] {
                auto st = weak.lock();
                if (!st) return;
                auto it = st->probes.find(k);
                if (it != st->probes.end() && it->sameAs(running)) st->probes.erase(it);
            });
        }
    }
    co_return co_await running;
}

// Turns every failure of the connection attempt into an offline result. runAfter relies on this:
// it awaits the probe without a catch, so an error escaping here would fail a print job.
QCoro::Task<PrinterProbeResult> LanEscPosService::State::probeOnce(std::shared_ptr<State> s,
                                                                   PrinterDeviceConfig device) {
    const QString host = device.host.trimmed();
    if (host.isEmpty())
        co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                     QStringLiteral("กรุณาระบุ IP หรือชื่อโฮสต์")};
    const int port = resolvePort(device);
    if (const std::optional<QString> error = targetError(host, port))
        co_return PrinterProbeResult{PrinterLinkStatus::offline, *error};
    const LanPrintTimings t = s->timings;
    platform::Timers* timers = s->timers;
    std::shared_ptr<PrinterConnection> connection = s->connect();
    PrinterProbeResult result;
    try {
        try {
            co_await platform::withTimeout(*timers, connection->open(host, port), t.connectMs);
        } catch (const TimeoutError&) {
            throw connectTimedOut();
        }
        // Nothing is written: the flush only proves the link takes data.
        co_await platform::withTimeout(*timers, connection->send(QByteArray()), t.probeFlushMs);
        result = {PrinterLinkStatus::online,
                  QStringLiteral("เชื่อมต่อ LAN ได้ · ") + hostPort(host, port)};
    } catch (const PrinterSocketError& e) {
        result = {PrinterLinkStatus::offline, friendlySocketError(host, port, e)};
    } catch (const TimeoutError&) {
        result = {PrinterLinkStatus::offline,
                  QStringLiteral("หมดเวลาเชื่อมต่อ ") + hostPort(host, port) +
                      QStringLiteral(" \u2014 ตรวจ IP / Wi\u2011Fi เดียวกัน")};
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("printer probe failed: ") +
                           platform::errorTypeName(error));
        result = {PrinterLinkStatus::offline,
                  QStringLiteral("เชื่อม LAN ไม่สำเร็จ: ") + platform::errorText(error)};
    }
    connection->abort();
    co_return result;
}

LanEscPosService::LanEscPosService(platform::EngineContext& ctx) : d_(std::make_shared<State>()) {
    // A plain pointer, so the context's timers must outlive every job and probe still running.
    d_->timers = &ctx.timers();
}

// Does not cancel running jobs: they hold the state themselves and go on to their end.
LanEscPosService::~LanEscPosService() = default;

LanEscPosService& LanEscPosService::instance(platform::EngineContext& ctx) {
    return ctx.get<LanEscPosService>();
}

QCoro::Task<void> LanEscPosService::printBytes(QByteArray bytes, PrinterDeviceConfig device) {
    return State::queue(d_, std::move(bytes), std::move(device));
}

QCoro::Task<PrinterProbeResult> LanEscPosService::probe(PrinterDeviceConfig device) {
    return State::probe(d_, std::move(device));
}

// Zero and negative ports become 9100. Positive ones pass unchanged, however large, and are left
// to targetError.
int LanEscPosService::resolvePort(const PrinterDeviceConfig& device) {
    return device.port > 0 ? device.port : 9100;
}

void LanEscPosService::setTimings(LanPrintTimings timings) { d_->timings = timings; }

// Used from the next connection on. An empty factory brings back the TCP connection.
void LanEscPosService::setConnectionFactory(PrinterConnectionFactory factory) {
    d_->factory = std::move(factory);
}

// ---- routing ----------------------------------------------------------------

EscPosTransport::EscPosTransport(platform::EngineContext& ctx) : ctx_(&ctx) {}

EscPosTransport& EscPosTransport::instance(platform::EngineContext& ctx) {
    return ctx.get<EscPosTransport>();
}

// A disabled printer or an unsupported link throws before anything is queued; only LAN leaves the
// switch.
QCoro::Task<void> EscPosTransport::printBytes(QByteArray bytes, PrinterDeviceConfig device) {
    if (!device.enabled) throw StateError(QStringLiteral("เครื่องพิมพ์ถูกปิดใช้งาน"));
    switch (device.linkType) {
        case PrinterLinkType::lan:
            break;
        case PrinterLinkType::bluetooth:
            throw StateError(QStringLiteral("ยังไม่รองรับบลูทูธในแอปนี้"));
        case PrinterLinkType::usb:
            throw StateError(QStringLiteral("USB พิมพ์ได้เฉพาะบน Android"));
    }
    // The service's task holds its own state; nothing of this object is used
    // after the wait.
    co_await LanEscPosService::instance(*ctx_).printBytes(std::move(bytes), std::move(device));
}

}  // namespace korvanta
