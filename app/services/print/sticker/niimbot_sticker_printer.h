#pragma once
// Label printing on NIIMBOT printers through the label-printer plug-in,
// which takes a picture of each label rather than printer commands. One
// operation at a time: busy and the count of unanswered plug-in calls refuse
// overlapping work instead of queueing it, and a call that ran out of time
// keeps the printer blocked until the plug-in really answers. Without the
// plug-in's native side (the desktop) the printer is unavailable. A handle:
// copies share one printer.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/niimbot_print/niimbot_print.h"
#include "app/services/print/printer_probe_result.h"
#include "app/services/print/sticker/niimbot_model_profile.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class StickerPrintJob;

struct NiimbotPrinterDevice {
    QString name;     // trimmed
    QString address;  // trimmed, in the case the plug-in reported

    bool operator==(const NiimbotPrinterDevice&) const = default;
};

// A label document's pages as PNG pictures, made only when asked for;
// nothing after the last page. Dropping the stream ends the work.
class NiimbotPageStream {
public:
    virtual ~NiimbotPageStream() = default;
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
};

using NiimbotPageSource =
    std::function<std::unique_ptr<NiimbotPageStream>(const QByteArray& pdf, int dpi)>;

class NiimbotStickerPrinter {
public:
    static constexpr qint64 kCallLimitMs = 45'000;
    static constexpr qint64 kPageLimitMs = 45'000;
    static constexpr qint64 kConnectionQueryLimitMs = 4'000;
    static constexpr qint64 kLabelLimitMs = 90'000;

    static inline const QString kAndroidOnly =
        QStringLiteral("NIIMBOT เชื่อมผ่านแอป APK บน Android เท่านั้น");
    static inline const QString kBusy = QStringLiteral("กำลังใช้งานเครื่องพิมพ์ กรุณารอสักครู่");

    // Available while the engine serves the plug-in's channel.
    explicit NiimbotStickerPrinter(platform::EngineContext& engine);
    // A given availability, plug-in and page source (pdfPages when empty).
    NiimbotStickerPrinter(platform::EngineContext& engine, NiimbotPrint plugin, bool available,
                          NiimbotPageSource pages = {});

    bool available() const;
    const std::optional<QString>& connectedAddress() const;
    bool busy() const;
    int pendingCalls() const;
    const NiimbotPrint& plugin() const;

    // Throws StateError "รุ่น NIIMBOT นี้ยังไม่รองรับ · เลือก B1, B21, B21S, B3S".
    static NiimbotModelProfile modelProfile(const QString& deviceName);
    // Against the named model; a blank name stands for B21S.
    static void validateSize(double widthMm, double heightMm, const QString& deviceName);

    // The labels the printer confirmed. Failures before the run are raised
    // unchanged; after it started, as "พิมพ์สำเร็จแล้ว <n> ป้าย · …". A stop
    // never raises. The job, when given, must outlive the call or be stopped.
    QCoro::Task<int> printPdf(PrinterDeviceConfig device, QByteArray pdf, double widthMm,
                              double heightMm, StickerPrintJob* job = nullptr) const;
    // Never fails.
    QCoro::Task<PrinterProbeResult> check(PrinterDeviceConfig device) const;
    QCoro::Task<QList<NiimbotPrinterDevice>> scan() const;
    QCoro::Task<void> disconnect() const;
    // Never fails; asks the plug-in only about the printer it connected.
    QCoro::Task<PrinterProbeResult> connectionStatus(PrinterDeviceConfig device) const;

    // The Thai text for a plug-in message where one applies.
    static QString friendlyMessage(const QString& message);
    // Each page rendered at dpi on a worker thread and encoded as PNG.
    // Throws StateError for a document that cannot be read.
    static std::unique_ptr<NiimbotPageStream> pdfPages(const QByteArray& pdf, int dpi);

    struct State;

private:
    std::shared_ptr<State> d_;
};

}  // namespace korvanta
