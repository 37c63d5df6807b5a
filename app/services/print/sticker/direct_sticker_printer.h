#pragma once
// Prints a label PDF (one page a label) on a TSPL, ZPL, CPCL or ESC/POS
// label printer without the system dialog: each page is rendered at the
// printer's resolution, fitted to the label, encoded and sent on its own
// connection, over the network or Bluetooth, while the job counts what went
// out. One run at a time; a stop is honoured between labels.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/sticker/bluetooth_sticker_printer.h"
#include "app/services/print/sticker/sticker_raster.h"
#include "platform/errors/errors.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class StickerPrintJob;

// A document's pages, rendered only when asked for; dropping the stream
// ends the rendering.
class StickerPageStream {
public:
    virtual ~StickerPageStream() = default;
    // The next page; nothing after the last. Throws StateError for a page
    // that cannot be rendered.
    virtual std::optional<StickerRaster> next() = 0;
};

using StickerPageSource =
    std::function<std::unique_ptr<StickerPageStream>(const QByteArray& pdf, int dpi)>;
using StickerByteWriter = std::function<QCoro::Task<void>(PrinterDeviceConfig, QByteArray)>;

// A run that failed after it started; tells how many labels already went out.
class DirectStickerPrintException : public platform::Error {
public:
    DirectStickerPrintException(int sentLabels, std::exception_ptr cause);
    int sentLabels() const noexcept { return sentLabels_; }
    std::exception_ptr cause() const noexcept { return cause_; }
    // The cause as shown (platform::errorText): a state error is its message.
    const QString& causeText() const noexcept { return causeText_; }

private:
    int sentLabels_;
    std::exception_ptr cause_;
    QString causeText_;
};

class DirectStickerPrinter {
public:
    // Without a Bluetooth printer a new one on the engine's channel is used;
    // without a page source or writer, pdfPages and writeBytes.
    explicit DirectStickerPrinter(platform::EngineContext& engine,
                                  std::optional<BluetoothStickerPrinter> bluetooth = std::nullopt,
                                  StickerPageSource pages = {}, StickerByteWriter writer = {});

    bool supported(PrinterLinkType link) const;
    bool busy() const;
    const BluetoothStickerPrinter& bluetooth() const;

    // The number of labels sent. Before the run starts a failure is raised
    // unchanged (and recorded in the job); after, as a
    // DirectStickerPrintException. A stop never raises. The job, when given,
    // must outlive the call or be stopped; a job destroyed mid-run stops it.
    QCoro::Task<int> printPdf(StickerPrinterConfig config, QByteArray pdf,
                              StickerPrintJob* job = nullptr) const;

    // Each page rendered at dpi (page points × dpi / 72, rounded) and turned
    // into a raster, one page at a time.
    static std::unique_ptr<StickerPageStream> pdfPages(const QByteArray& pdf, int dpi);
    // One connection per label through the printer's queue.
    QCoro::Task<void> writeBytes(PrinterDeviceConfig device, QByteArray bytes) const;

    // Dots of a label side: ceil(mm × dpi / 25.4).
    static int targetDots(double mm, int dpi);
    // How far a rendered page may differ from the label: ceil(dpi / 72) + 1.
    static int toleranceDots(int dpi);

private:
    struct State;
    std::shared_ptr<State> d_;
};

}  // namespace korvanta
