/*
 * Checks how ESC/POS jobs reach a network printer: chunking, pauses, time limits, refusals,
 * queueing per printer and probing. The tests come in two groups, and both swap or wrap the
 * service's connection through its factory. The first group runs on virtual time against a
 * scripted connection that records what it is asked to do, so limits of 30 s or 180 s cost no real
 * waiting. The second uses the real clock and real sockets to a fake printer on the loopback,
 * driven by a polling wait over the Qt event loop. In both, state shared by pointer outlives the
 * connections, so a test can read it after the service has dropped them.
 */
#include "app/services/print/escpos_transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QThread>
#include <memory>

#include "app/services/print/cash_drawer_service.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "support/engine_fixture.h"
#include "support/fake_escpos_printer.h"

namespace korvanta {
namespace {

using platform::StateError;
using testing::FakeEscPosPrinter;

// Ends the message of a print job that failed once a connection was tried. Probe results and
// refusals made before connecting carry the same kind of text without it, so the expectations
// below add it only where it belongs.
const QString kHint = QStringLiteral(" · ตรวจสลิปหรือป้ายก่อนพิมพ์ซ้ำ");

// The port is taken unchecked, so tests can pass 0, -5 or 70000 and see how the service treats
// them.
PrinterDeviceConfig lan(QString host, int port = 9100) {
    PrinterDeviceConfig d;
    d.enabled = true;
    d.linkType = PrinterLinkType::lan;
    d.host = std::move(host);
    d.port = port;
    return d;
}

// The message of the task's StateError ("" when it succeeded).
template <typename Run>
QString failureOf(Run&& run) {
    // Only StateError is turned into text. Any other exception, such as the runtime_error of
    // wait(), passes through and fails the test instead of looking like a refusal.
    try {
        run();
    } catch (const StateError& e) {
        return e.message();
    }
    return QString();
}

// ---- a connection on virtual time ---------------------------------------------

struct Recorded {
    QList<std::pair<qint64, qsizetype>> sends;  // elapsed ms, chunk size
    // Stays -1 until close() is called, so a job that was cut off can be told from one that closed
    // its connection.
    qint64 closedAt = -1;
    int opened = 0;
    int destroyed = 0;
    // Both switches are read at each call, so a test can change them between jobs without
    // installing a new factory.
    bool hangOpen = false;
    qint64 sendTakesMs = 0;  // < 0: a send never completes
};

class RecordingConnection : public PrinterConnection {
public:
    RecordingConnection(std::shared_ptr<Recorded> r, platform::VirtualTimeSource& time)
        : r_(std::move(r)), time_(&time) {}
    // Fails the waits that never() left open, so a coroutine still suspended on one gets an error
    // instead of staying suspended after its connection is gone.
    ~RecordingConnection() override {
        ++r_->destroyed;
        for (auto& c : pending_)
            c.completeError(
                PrinterSocketError(PrinterSocketError::Kind::other, QStringLiteral("gone")));
    }
    QCoro::Task<void> open(QString, int) override {
        ++r_->opened;
        if (r_->hangOpen) return never();
        return done();
    }
    QCoro::Task<void> send(QByteArray chunk) override {
        // Noted before any waiting, so a chunk whose send is later cut off still counts. The 180 s
        // case relies on this for its eighth send.
        r_->sends.append({time_->elapsedMs(), chunk.size()});
        if (r_->sendTakesMs < 0) return never();
        if (r_->sendTakesMs > 0) return after(time_, r_->sendTakesMs);
        return done();
    }
    QCoro::Task<void> close() override {
        r_->closedAt = time_->elapsedMs();
        return done();
    }
    // Nothing to cut off here: open waits end in the destructor.
    void abort() noexcept override {}

private:
    static QCoro::Task<void> done() { co_return; }
    // Static, with the time source as a parameter, so the coroutine does not depend on this
    // object. The connection can be destroyed while the delay is still running, as happens when
    // the 180 s guard ends a job.
    static QCoro::Task<void> after(platform::Timers* timers, qint64 ms) {
        co_await platform::delay(*timers, ms);
    }
    // Stays pending: the caller's time limit ends the wait.
    QCoro::Task<void> never() {
        // The copy kept in pending_ is the handle by which the destructor ends this same wait.
        platform::Completer<void> c;
        pending_.append(c);
        return c.future().get();
    }
    std::shared_ptr<Recorded> r_;
    platform::VirtualTimeSource* time_;
    QList<platform::Completer<void>> pending_;
};

class LanServiceOnVirtualTime : public ::testing::Test {
protected:
    testing::EngineFixture fx;
    std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
    LanEscPosService& service() {
        // The service belongs to the context, so each call returns the same instance and sets the
        // factory anew. Connections made afterwards all report into rec.
        LanEscPosService& s = LanEscPosService::instance(*fx.ctx);
        s.setConnectionFactory(
            [this] { return std::make_unique<RecordingConnection>(rec, fx.time); });
        return s;
    }
    QString failure(QByteArray bytes, PrinterDeviceConfig device, qint64 stepMs = 10) {
        return failureOf([&] { fx.run(service().printBytes(std::move(bytes), device), stepMs); });
    }
};

TEST_F(LanServiceOnVirtualTime, ChunksOf2048WithPausesThenCloses) {
    const qint64 start = fx.time.elapsedMs();
    // 5000 bytes split into 2048 + 2048 + 904. Sends take no time here, so the times show the
    // pauses alone: 20 ms between chunks, giving 0, 20 and 40, then 120 ms after the last chunk
    // before close, at 160.
    fx.run(service().printBytes(QByteArray(5000, 'x'), lan(QStringLiteral("10.0.0.9"))));
    ASSERT_EQ(rec->sends.size(), 3);
    EXPECT_EQ(rec->sends[0], (std::pair<qint64, qsizetype>{start, 2048}));
    EXPECT_EQ(rec->sends[1], (std::pair<qint64, qsizetype>{start + 20, 2048}));
    EXPECT_EQ(rec->sends[2], (std::pair<qint64, qsizetype>{start + 40, 904}));
    EXPECT_EQ(rec->closedAt, start + 40 + 120);
    EXPECT_EQ(rec->opened, 1);
    EXPECT_EQ(rec->destroyed, 1);
}

TEST_F(LanServiceOnVirtualTime, TimeLimitsOfConnectFlushAndTheWholeJob) {
    // The spaces around the host are dropped in the expected messages, but its capitals are kept.
    const auto device = lan(QStringLiteral(" Printer.Local "), 9101);
    // A connect that never answers is a timed-out connection.
    rec->hangOpen = true;
    qint64 start = fx.time.elapsedMs();
    EXPECT_EQ(failure(QByteArray(10, 'x'), device),
              QStringLiteral("หมดเวลาเชื่อมต่อ Printer.Local:9101 \u2014 ตรวจ IP หรือไฟร์วอลล์") + kHint);
    EXPECT_NEAR(fx.time.elapsedMs() - start, 4000, 20);
    // A probe meets the same connect limit and gives the same text, without the hint about
    // printing again.
    EXPECT_EQ(fx.run(service().probe(device)),
              (PrinterProbeResult{
                  PrinterLinkStatus::offline,
                  QStringLiteral("หมดเวลาเชื่อมต่อ Printer.Local:9101 \u2014 ตรวจ IP หรือไฟร์วอลล์")}));
    rec->hangOpen = false;

    // A printer that never takes a chunk: cut off by the 30 s flush limit.
    rec->sendTakesMs = -1;
    start = fx.time.elapsedMs();
    EXPECT_EQ(failure(QByteArray(10, 'x'), device),
              QStringLiteral("หมดเวลาส่งข้อมูลไป Printer.Local:9101") + kHint);
    EXPECT_NEAR(fx.time.elapsedMs() - start, 30000, 20);

    // Every chunk slow but within its limit: the 180 s guard ends the job.
    rec->sendTakesMs = 25000;
    // The job cut off by the flush limit already recorded one send, which would spoil the count
    // below.
    rec->sends.clear();
    start = fx.time.elapsedMs();
    // 20 chunks at 25 s each would need 500 s, while each send stays under the 30 s flush limit.
    // The message is the same as for a flush timeout, so the elapsed time and the number of sends
    // are what show that the guard acted.
    EXPECT_EQ(failure(QByteArray(20 * 2048, 'x'), device, 1000),
              QStringLiteral("หมดเวลาส่งข้อมูลไป Printer.Local:9101") + kHint);
    EXPECT_LT(fx.time.elapsedMs() - start, 180000 + 25000);
    EXPECT_EQ(rec->sends.size(), 8);  // 7 × 25 s fit in 180 s, the 8th runs past
    // Holds over all the jobs and the probe above: a connection that timed out is released just
    // like one that finished.
    EXPECT_EQ(rec->destroyed, rec->opened);
}

TEST_F(LanServiceOnVirtualTime, PortsAndRefusalsBeforeAnyConnection) {
    // Zero and negative ports fall back to 9100, but one that is too large is kept as it is, so
    // that it can be refused with a message instead of silently becoming another port.
    const std::pair<int, int> ports[] = {
        {0, 9100}, {-5, 9100}, {70000, 70000}, {1, 1}, {9101, 9101}};
    for (const auto& [port, resolved] : ports)
        EXPECT_EQ(LanEscPosService::resolvePort(lan(QStringLiteral("h"), port)), resolved) << port;

    EscPosTransport& transport = EscPosTransport::instance(*fx.ctx);
    // Called for its effect only: it installs the recording factory, so the check that nothing was
    // opened has something to count.
    service();
    auto send = [&](QByteArray bytes, PrinterDeviceConfig device) {
        return failureOf([&] { fx.run(transport.printBytes(std::move(bytes), device)); });
    };
    PrinterDeviceConfig disabled = lan(QStringLiteral("10.0.0.9"));
    disabled.enabled = false;
    PrinterDeviceConfig bluetooth = lan(QStringLiteral("10.0.0.9"));
    bluetooth.linkType = PrinterLinkType::bluetooth;
    // The host is empty on purpose. The expected answer is still the USB one, so the link type has
    // to be judged before the host.
    PrinterDeviceConfig usb = lan(QString());
    usb.linkType = PrinterLinkType::usb;
    const QByteArray some(3, 'x');
    EXPECT_EQ(send(some, disabled), QStringLiteral("เครื่องพิมพ์ถูกปิดใช้งาน"));
    // An empty job to a disabled printer is still refused, so this check comes before the one for
    // empty data.
    EXPECT_EQ(send(QByteArray(), disabled), QStringLiteral("เครื่องพิมพ์ถูกปิดใช้งาน"));
    EXPECT_EQ(send(some, bluetooth), QStringLiteral("ยังไม่รองรับบลูทูธในแอปนี้"));
    EXPECT_EQ(send(some, usb), QStringLiteral("USB พิมพ์ได้เฉพาะบน Android"));
    EXPECT_EQ(send(some, lan(QStringLiteral("   "))), QStringLiteral("ยังไม่ได้ตั้ง IP เครื่องพิมพ์"));
    // With nothing to print the job succeeds even without a host: emptiness is judged before the
    // address.
    EXPECT_EQ(send(QByteArray(), lan(QString())), QString());
    EXPECT_EQ(send(QByteArray(), lan(QStringLiteral("10.0.0.9"))), QString());
    // Hosts and ports that could never be a printer are refused before any
    // connection, quoting at most 64 characters of the host.
    const QString longHost = QString(60, u'a') + QStringLiteral(".bcdefgh");
    // The second host fails on the semicolon, and its trailing newline is trimmed from the quote.
    // The third has 254 characters, one over the longest accepted below. The fourth fails on the
    // slash: longHost has 60 + 8 = 68 characters, so the quote is cut to 64 and ends in an
    // ellipsis.
    const struct {
        QString host;
        int port;
        QString refusal;
    } bad[] = {
        {QStringLiteral("10.0.0.9"), 70000, QStringLiteral("พอร์ตไม่ถูกต้อง (1–65535)")},
        {QStringLiteral("pr;nter\n"), 9100, QStringLiteral("IP หรือชื่อโฮสต์ไม่ถูกต้อง: pr;nter")},
        {QString(254, u'a'), 9100,
         QStringLiteral("IP หรือชื่อโฮสต์ไม่ถูกต้อง: ") + QString(64, u'a') + QChar(0x2026)},
        {longHost + QStringLiteral("/x"), 9100,
         QStringLiteral("IP หรือชื่อโฮสต์ไม่ถูกต้อง: ") + longHost.left(64) + QChar(0x2026)},
    };
    // The job, the probe and the settings field must agree on the wording, so all three are held
    // to the same string.
    for (const auto& b : bad) {
        EXPECT_EQ(send(some, lan(b.host, b.port)), b.refusal) << b.host.toStdString();
        EXPECT_EQ(fx.run(service().probe(lan(b.host, b.port))),
                  (PrinterProbeResult{PrinterLinkStatus::offline, b.refusal}));
        EXPECT_EQ(PrinterProbe::fieldError(lan(b.host, b.port)), b.refusal);
    }
    for (const char* good : {"192.168.1.50", "fe80::1", "Printer-2.local"})
        EXPECT_EQ(PrinterProbe::fieldError(lan(QString::fromUtf8(good), 9100)), std::nullopt);
    // The upper limits themselves are valid: 253 characters and port 65535.
    EXPECT_EQ(PrinterProbe::fieldError(lan(QString(253, u'a'), 65535)), std::nullopt);
    EXPECT_EQ(rec->opened, 0);
    // A blank host gets a different text from a probe than from a job, which says that no IP has
    // been set.
    EXPECT_EQ(
        fx.run(service().probe(lan(QStringLiteral(" ")))),
        (PrinterProbeResult{PrinterLinkStatus::offline, QStringLiteral("กรุณาระบุ IP หรือชื่อโฮสต์")}));
}

// ---- against a printer on the loopback ----------------------------------------

// Sends every connection to the fake printer whatever host it was given, and
// keeps a log of what the connections did.
struct ConnectionLog {
    QStringList events;
    int live = 0;
    // Highest number of connections open at once: 1 shows that jobs took turns, 2 that they
    // overlapped.
    int maxLive = 0;
    int opened = 0;
};

class LoggingConnection : public PrinterConnection {
public:
    // The id is the running count of connections, starting at 1. It is computed through log_, so
    // log_ has to stay declared before id_.
    LoggingConnection(std::shared_ptr<ConnectionLog> log, quint16 port)
        : log_(std::move(log)), id_(++log_->opened), port_(port) {}
    ~LoggingConnection() override {
        // A connection that was never opened was not counted as live, so it must not be
        // subtracted.
        if (live_) --log_->live;
        log_->events << QStringLiteral("gone %1").arg(id_);
    }
    QCoro::Task<void> open(QString host, int port) override {
        // Logs the host and port as the service passed them, before they are replaced by the
        // loopback address.
        log_->events << QStringLiteral("open %1 %2:%3").arg(id_).arg(host).arg(port);
        live_ = true;
        log_->maxLive = std::max(log_->maxLive, ++log_->live);
        return inner_->open(QStringLiteral("127.0.0.1"), port_);
    }
    QCoro::Task<void> send(QByteArray chunk) override { return inner_->send(std::move(chunk)); }
    QCoro::Task<void> close() override { return inner_->close(); }
    void abort() noexcept override { inner_->abort(); }

private:
    std::shared_ptr<ConnectionLog> log_;
    int id_;
    quint16 port_;
    bool live_ = false;
    std::unique_ptr<PrinterConnection> inner_ = makeTcpPrinterConnection();
};

class LanServiceOnLoopback : public ::testing::Test {
protected:
    // The order of these members matters: ctx is built on time, and service is looked up in ctx.
    platform::SystemTimeSource time;
    platform::EngineContext ctx{time};
    FakeEscPosPrinter printer;
    std::shared_ptr<ConnectionLog> log = std::make_shared<ConnectionLog>();
    LanEscPosService& service = LanEscPosService::instance(ctx);

    void SetUp() override {
        // These tests run on the real clock, so the pauses are shortened. The other limits keep
        // their defaults.
        LanPrintTimings fast;
        fast.chunkPauseMs = 1;
        fast.closePauseMs = 5;
        service.setTimings(fast);
    }
    // Needed only by tests that use made-up host names or read the log. The others connect
    // straight to printer.device().
    void redirect() {
        service.setConnectionFactory(
            [this] { return std::make_unique<LoggingConnection>(log, printer.port()); });
    }
    QString portText() const { return QString::number(printer.port()); }
};

// Runs the Qt event loop until the task is done, then returns its value or rethrows its error.
// Sockets and timers make progress only while events are processed, so simply blocking would hang.
// A task that misses the deadline throws runtime_error.
template <typename T>
T wait(QCoro::Task<T> task, int ms = 10000) {
    platform::SharedTask<T> shared(std::move(task));
    QDeadlineTimer deadline(ms);
    while (!shared.isDone() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!shared.isDone()) QThread::msleep(1);
    }
    if (!shared.isDone()) throw std::runtime_error("task did not finish in time");
    std::optional<platform::detail::Stored<T>> value;
    std::exception_ptr error;
    // The task is already done, so awaiting it does not suspend and this coroutine finishes before
    // the call returns. That is why value and error can be passed by reference and read right
    // after it.
    [](platform::SharedTask<T> s, std::optional<platform::detail::Stored<T>>& v,
       std::exception_ptr& e) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await s;
                v.emplace();
            } else {
                v.emplace(co_await s);
            }
        } catch (...) {
            e = std::current_exception();
        }
    }(shared, value, error);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

TEST_F(LanServiceOnLoopback, OneHostInAnyCaseOrSpacingIsOneQueue) {
    redirect();
    // Both jobs are started before either is waited for. Host names are matched without case or
    // outer spaces, and port 0 resolves to 9100, so the second has to queue behind the first.
    auto a = platform::SharedTask<void>(
        service.printBytes(QByteArray(6000, 'a'), lan(QStringLiteral(" PRN.Local "), 9100)));
    auto b = platform::SharedTask<void>(
        service.printBytes(QByteArray(100, 'b'), lan(QStringLiteral("prn.local"), 0)));
    wait(a.get());
    wait(b.get());
    EXPECT_EQ(log->maxLive, 1);
    EXPECT_EQ(log->events,
              (QStringList{QStringLiteral("open 1 PRN.Local:9100"), QStringLiteral("gone 1"),
                           QStringLiteral("open 2 prn.local:9100"), QStringLiteral("gone 2")}));
    // The service dropping a connection and the printer seeing it close are separate moments, so
    // wait for the printer before reading what it received.
    ASSERT_TRUE(printer.waitForClosed(2));
    EXPECT_EQ(printer.received(), (QList<QByteArray>{QByteArray(6000, 'a'), QByteArray(100, 'b')}));

    // Another printer does not wait.
    log->maxLive = 0;
    auto c = platform::SharedTask<void>(
        service.printBytes(QByteArray(6000, 'c'), lan(QStringLiteral("prn.local"))));
    // Both names lead to the same fake printer, but the queue goes by the configured host, so the
    // two connections may overlap.
    auto d = platform::SharedTask<void>(
        service.printBytes(QByteArray(6000, 'd'), lan(QStringLiteral("other.local"))));
    wait(c.get());
    wait(d.get());
    EXPECT_EQ(log->maxLive, 2);
}

TEST_F(LanServiceOnLoopback, ProbesShareAConnectionAndStandAsideForJobs) {
    redirect();
    const PrinterDeviceConfig device = printer.device();
    const PrinterProbeResult online{PrinterLinkStatus::online,
                                    QStringLiteral("เชื่อมต่อ LAN ได้ · 127.0.0.1:") + portText()};
    // Two probes at once: one connection, one answer.
    auto p1 = platform::SharedTask<PrinterProbeResult>(service.probe(device));
    auto p2 = platform::SharedTask<PrinterProbeResult>(service.probe(device));
    EXPECT_EQ(wait(p1.get()), online);
    EXPECT_EQ(wait(p2.get()), online);
    EXPECT_EQ(log->opened, 1);

    // A probe while a job is queued does not touch the printer.
    auto job = platform::SharedTask<void>(service.printBytes(QByteArray(3000, 'j'), device));
    EXPECT_EQ(
        wait(service.probe(device)),
        (PrinterProbeResult{PrinterLinkStatus::checking, QStringLiteral("กำลังใช้งานเครื่องพิมพ์")}));
    wait(job.get());
    // One connection for the shared probes and one for the job: the probe that answered "checking"
    // opened none.
    EXPECT_EQ(log->opened, 2);

    // A job queued while a probe runs starts after the probe's connection.
    log->events.clear();
    // Clearing the events does not reset the running count, so the next two connections are
    // numbered 3 and 4.
    auto probe = platform::SharedTask<PrinterProbeResult>(service.probe(device));
    auto later = platform::SharedTask<void>(service.printBytes(QByteArray(10, 'k'), device));
    EXPECT_EQ(wait(probe.get()), online);
    wait(later.get());
    ASSERT_EQ(log->events.size(), 4);
    EXPECT_TRUE(log->events[0].startsWith(QStringLiteral("open 3")));
    EXPECT_EQ(log->events[1], QStringLiteral("gone 3"));
    EXPECT_TRUE(log->events[2].startsWith(QStringLiteral("open 4")));
    // Every connection reached the printer; the probes' carried no byte.
    ASSERT_TRUE(printer.waitForClosed(4));
    // The printer also lists the probes' connections, as empty entries, so these are left out
    // before comparing.
    QList<QByteArray> jobs;
    for (const QByteArray& bytes : printer.received())
        if (!bytes.isEmpty()) jobs << bytes;
    EXPECT_EQ(jobs, (QList<QByteArray>{QByteArray(3000, 'j'), QByteArray(10, 'k')}));
}

TEST_F(LanServiceOnLoopback, ARefusedPortFailsEveryJobInTurn) {
    const PrinterDeviceConfig device = printer.device();
    printer.refuse();
    const QString refused = QStringLiteral("ปฏิเสธการเชื่อมต่อ 127.0.0.1:") + portText() +
                            QStringLiteral(" \u2014 ตรวจว่าเครื่องพิมพ์เปิดและพอร์ตถูก");
    // Both jobs are queued before the first fails. The second must get its own refusal instead of
    // being lost or left waiting.
    auto first = platform::SharedTask<void>(service.printBytes(QByteArray(10, 'x'), device));
    auto second = platform::SharedTask<void>(service.printBytes(QByteArray(10, 'y'), device));
    EXPECT_EQ(failureOf([&] { wait(first.get()); }), refused + kHint);
    EXPECT_EQ(failureOf([&] { wait(second.get()); }), refused + kHint);
    EXPECT_EQ(wait(service.probe(device)),
              (PrinterProbeResult{PrinterLinkStatus::offline, refused}));
}

TEST_F(LanServiceOnLoopback, APrinterThatNeverReadsIsCutOffAndTheQueueGoesOn) {
    LanPrintTimings t;
    t.chunkPauseMs = 0;
    t.closePauseMs = 5;
    t.flushMs = 300;
    service.setTimings(t);
    printer.stallNext(1);
    const PrinterDeviceConfig device = printer.device();
    // 8 MiB is 4096 chunks, meant to be far more than the socket buffers hold, so a send has to
    // wait for a printer that is not reading and runs into the 300 ms limit.
    auto big = platform::SharedTask<void>(service.printBytes(QByteArray(8 << 20, 'z'), device));
    auto next = platform::SharedTask<void>(service.printBytes(QByteArray(50, 'n'), device));
    EXPECT_EQ(failureOf([&] { wait(big.get(), 60000); }),
              QStringLiteral("หมดเวลาส่งข้อมูลไป 127.0.0.1:") + portText() + kHint);
    wait(next.get());
    ASSERT_TRUE(printer.waitForClosed(1));
    // Only the second job is listed as received, though two connections were accepted: the stalled
    // one adds no entry.
    EXPECT_EQ(printer.received(), QList<QByteArray>{QByteArray(50, 'n')});
    EXPECT_EQ(printer.accepted(), 2);
}

}  // namespace
}  // namespace korvanta
