#pragma once
// Finished printer bytes to a printer on the shop's network: raw TCP, port
// 9100 by default, no handshake and no status read back. EscPosTransport is
// the one entry for sending to a configured device and refuses the links
// this platform cannot serve; LanEscPosService runs at most one job per
// printer and answers reachability probes. Both live in the engine.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "app/domain/models/printer_config.h"
#include "app/services/print/printer_probe_result.h"
#include "platform/errors/errors.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// A failure of the connection itself, sorted the way the cashier's message
// needs it.
class PrinterSocketError : public platform::Error {
public:
    enum class Kind { refused, unreachable, timedOut, other };
    PrinterSocketError(Kind kind, QString message) : Error(std::move(message)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// One TCP connection to a printer as a print job or a probe sees it. Each
// wait completes or fails on its own (PrinterSocketError); the caller bounds
// it with the engine's timers. Destroying the connection drops it.
class PrinterConnection {
public:
    virtual ~PrinterConnection() = default;
    virtual QCoro::Task<void> open(QString host, int port) = 0;
    // Completes once chunk was handed to the network; an empty chunk once
    // nothing is left to hand over.
    virtual QCoro::Task<void> send(QByteArray chunk) = 0;
    virtual QCoro::Task<void> close() = 0;
    // Drops the connection at once; waits pending or to come fail.
    virtual void abort() noexcept = 0;
};

using PrinterConnectionFactory = std::function<std::unique_ptr<PrinterConnection>()>;

// The production connection, over QTcpSocket.
std::unique_ptr<PrinterConnection> makeTcpPrinterConnection();

// Every wait of a job or a probe; tests shorten them.
struct LanPrintTimings {
    static constexpr qint64 kConnectTimeoutMs = 4000;
    static constexpr qint64 kJobGuardMs = 180000;
    static constexpr qint64 kFlushTimeoutMs = 30000;
    static constexpr qint64 kChunkPauseMs = 20;
    static constexpr qint64 kClosePauseMs = 120;
    static constexpr qint64 kCloseTimeoutMs = 4000;
    static constexpr qint64 kProbeFlushTimeoutMs = 4000;
    static constexpr int kChunkBytes = 2048;

    qint64 connectMs = kConnectTimeoutMs;
    qint64 guardMs = kJobGuardMs;
    qint64 flushMs = kFlushTimeoutMs;
    qint64 chunkPauseMs = kChunkPauseMs;
    qint64 closePauseMs = kClosePauseMs;
    qint64 closeMs = kCloseTimeoutMs;
    qint64 probeFlushMs = kProbeFlushTimeoutMs;
    int chunkBytes = kChunkBytes;
};

class LanEscPosService {
public:
    explicit LanEscPosService(platform::EngineContext& ctx);
    ~LanEscPosService();
    LanEscPosService(const LanEscPosService&) = delete;
    LanEscPosService& operator=(const LanEscPosService&) = delete;

    // The engine's one service.
    static LanEscPosService& instance(platform::EngineContext& ctx);

    // Queues the bytes (copied at once) behind the printer's previous job
    // (whatever its outcome) and any probe of it in flight; completes when
    // this job is done. Empty bytes complete at once without connecting.
    // Failures are StateErrors with the Thai text to show.
    QCoro::Task<void> printBytes(QByteArray bytes, PrinterDeviceConfig device);
    // Never fails. Answers `checking` while a job for the printer is queued
    // or running; probes asked for at once share one connection attempt.
    QCoro::Task<PrinterProbeResult> probe(PrinterDeviceConfig device);

    // The port when above 0, else 9100 (one above 65535 is refused, never
    // narrowed to another printer's port).
    static int resolvePort(const PrinterDeviceConfig& device);

    void setTimings(LanPrintTimings timings);
    void setConnectionFactory(PrinterConnectionFactory factory);

private:
    struct State;
    std::shared_ptr<State> d_;
};

class EscPosTransport {
public:
    explicit EscPosTransport(platform::EngineContext& ctx);
    static EscPosTransport& instance(platform::EngineContext& ctx);

    // Completes when the bytes were written and the connection closed; fails
    // with a StateError whose message is the Thai text to show.
    QCoro::Task<void> printBytes(QByteArray bytes, PrinterDeviceConfig device);

private:
    platform::EngineContext* ctx_;
};

}  // namespace korvanta
