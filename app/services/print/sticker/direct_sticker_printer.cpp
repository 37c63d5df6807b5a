/*
 * Sends a label PDF to a printer one page at a time. printPdf checks the settings, takes the busy
 * flag, then pulls one raster after another from a page stream, compares it with the label size,
 * fits and encodes it, and awaits the send over Bluetooth or through the byte writer before it
 * asks for the next page. The state sits behind a shared pointer, so copies of the printer share
 * the busy flag and a running print keeps it alive. A stop ends the run with a count; a failure
 * during the run is wrapped together with that count.
 */
#include "app/services/print/sticker/direct_sticker_printer.h"

#include <QBuffer>
#include <QImage>
#include <QPdfDocument>
#include <QPointer>
#include <cmath>
#include <cstdlib>

#include "app/services/print/escpos_transport.h"
#include "app/services/print/printer_host.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::StateError;

namespace {

// Rethrows the stored exception because that is how its type can be reached. A null cause, or one
// not derived from std::exception, ends at the general text below.
QString causeTextOf(const std::exception_ptr& cause) {
    try {
        if (cause) std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return platform::errorText(e);
    } catch (...) {
    }
    return QStringLiteral("พิมพ์ป้ายไม่สำเร็จ");
}

// Ties the flag to the scope, so it is cleared on return and on a throw alike. The flag must
// outlive the guard; printPdf holds the state in a local declared earlier, which is destroyed
// later.
struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};

// Renders page n only when asked for it, so one page's picture is held at
// a time.
class PdfPageStream : public StickerPageStream {
public:
    // Works on a member copy of the PDF, since the document goes on reading from the buffer after
    // loading. An unreadable file throws here, before a page is asked for.
    PdfPageStream(const QByteArray& pdf, int dpi) : bytes_(pdf), dpi_(dpi) {
        buffer_.setBuffer(&bytes_);
        buffer_.open(QIODevice::ReadOnly);
        doc_.load(&buffer_);
        if (doc_.status() != QPdfDocument::Status::Ready ||
            doc_.error() != QPdfDocument::Error::None)
            throw StateError(QStringLiteral("อ่านไฟล์ป้าย PDF ไม่สำเร็จ"));
    }
    std::optional<StickerRaster> next() override {
        if (page_ >= doc_.pageCount()) return std::nullopt;
        // The counter moves on before the page is rendered, so a page that throws is not tried
        // again by a later call.
        const int n = page_++;
        const QSizeF points = doc_.pagePointSize(n);
        // A PDF point is 1/72 inch. A 50 mm side is 141.73 points, which at 203 dpi gives 399.6
        // and so 400 dots.
        const QSize size(int(std::lround(points.width() * dpi_ / 72.0)),
                         int(std::lround(points.height() * dpi_ / 72.0)));
        // Checked before rendering so that an oversized page never gets its picture allocated. The
        // product is taken in 64 bits because two int sides could overflow.
        if (size.width() < 1 || size.height() < 1 ||
            qint64(size.width()) * size.height() > StickerRaster::kMaxDots)
            throw StateError(QStringLiteral("ขนาดภาพไม่ตรงกับขนาดป้ายที่ตั้งไว้"));
        QImage image = doc_.render(n, size);
        if (image.isNull()) throw StateError(QStringLiteral("อ่านไฟล์ป้าย PDF ไม่สำเร็จ"));
        image.convertTo(QImage::Format_RGBA8888);
        // fromRgba receives no row stride, so the rows must lie next to each other without
        // padding, four bytes a pixel.
        if (image.bytesPerLine() != qsizetype(image.width()) * 4)
            throw StateError(QStringLiteral("อ่านไฟล์ป้าย PDF ไม่สำเร็จ"));
        return StickerRaster::fromRgba(image.width(), image.height(), image.constBits(),
                                       image.sizeInBytes());
    }

private:
    // The order of these three members matters: they are destroyed in reverse, so the document
    // goes before the buffer it reads and the buffer before its bytes.
    QByteArray bytes_;
    QBuffer buffer_;
    QPdfDocument doc_{nullptr};
    int dpi_;
    int page_ = 0;
};

}  // namespace

// cause_ is declared before causeText_, so it is already set when its text is worked out. The
// message needs that text and is therefore filled in the body.
DirectStickerPrintException::DirectStickerPrintException(int sentLabels, std::exception_ptr cause)
    : Error(QString()),
      sentLabels_(sentLabels),
      cause_(std::move(cause)),
      causeText_(causeTextOf(cause_)) {
    // The count is put in before the cause is appended, so a percent sign in the cause text is not
    // taken for a placeholder.
    message_ = QStringLiteral("ส่งป้ายสำเร็จ %1 ป้าย · เกิดข้อผิดพลาด: ").arg(sentLabels_) + causeText_ +
               QStringLiteral("\nตรวจป้ายที่ออกแล้วก่อนสั่งพิมพ์ซ้ำ");
}

struct DirectStickerPrinter::State {
    // Not owned: the engine must outlive the printer and its running prints.
    platform::EngineContext* engine;
    BluetoothStickerPrinter bluetooth;
    StickerPageSource pages;
    StickerByteWriter writer;
    bool busy = false;
};

DirectStickerPrinter::DirectStickerPrinter(platform::EngineContext& engine,
                                           std::optional<BluetoothStickerPrinter> bluetooth,
                                           StickerPageSource pages, StickerByteWriter writer)
    : d_(std::make_shared<State>(
          State{&engine, bluetooth ? *bluetooth : BluetoothStickerPrinter(engine),
                pages ? std::move(pages) : StickerPageSource(&DirectStickerPrinter::pdfPages),
                std::move(writer)})) {
    // The default writer captures the engine pointer and not d_. Holding the state from inside its
    // own writer would form a cycle that is never freed.
    if (!d_->writer) {
        platform::EngineContext* ctx = &engine;
        d_->writer = [ctx](PrinterDeviceConfig device, QByteArray bytes) {
            return EscPosTransport::instance(*ctx).printBytes(std::move(bytes), std::move(device));
        };
    }
}

bool DirectStickerPrinter::supported(PrinterLinkType link) const {
    switch (link) {
        case PrinterLinkType::lan:
            return true;
        case PrinterLinkType::bluetooth:
            return d_->bluetooth.available();
        case PrinterLinkType::usb:
            return false;
    }
    return false;
}

bool DirectStickerPrinter::busy() const { return d_->busy; }

const BluetoothStickerPrinter& DirectStickerPrinter::bluetooth() const { return d_->bluetooth; }

// Rounds up so the canvas covers the whole side: 30 mm at 203 dpi is 239.8, so 240 dots.
int DirectStickerPrinter::targetDots(double mm, int dpi) { return int(std::ceil(mm * dpi / 25.4)); }

// Integer form of rounding up: at 203 dpi, 274 / 72 gives 3, plus 1 makes 4 dots.
int DirectStickerPrinter::toleranceDots(int dpi) { return (dpi + 71) / 72 + 1; }

std::unique_ptr<StickerPageStream> DirectStickerPrinter::pdfPages(const QByteArray& pdf, int dpi) {
    return std::make_unique<PdfPageStream>(pdf, dpi);
}

QCoro::Task<void> DirectStickerPrinter::writeBytes(PrinterDeviceConfig device,
                                                   QByteArray bytes) const {
    auto d = d_;
    co_await EscPosTransport::instance(*d->engine).printBytes(std::move(bytes), std::move(device));
}

namespace {

// What must hold before anything is sent; throws the Thai text to show.
void checkBeforeRun(const StickerPrinterConfig& config, const QByteArray& pdf,
                    const BluetoothStickerPrinter& bluetooth) {
    // The settings are checked before the link and the PDF, so the first problem in this order is
    // the one shown.
    StickerCommandEncoder::validate(config);
    const PrinterDeviceConfig& device = config.device;
    if (!device.enabled) throw StateError(QStringLiteral("เปิดใช้งานเครื่องพิมพ์สติกเกอร์ก่อน"));
    switch (device.linkType) {
        case PrinterLinkType::bluetooth:
            if (!bluetooth.available())
                throw StateError(QStringLiteral("บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น"));
            break;
        case PrinterLinkType::usb:
            throw StateError(QStringLiteral("พิมพ์ USB ตรงผ่านแอป APK บน Android เท่านั้น"));
        case PrinterLinkType::lan:
            if (device.host.trimmed().isEmpty() || printerHostError(device.host) ||
                printerPortError(device.port))
                throw StateError(QStringLiteral("ระบุ IP และพอร์ตเครื่องพิมพ์ให้ถูกต้อง"));
            break;
    }
    if (pdf.isEmpty()) throw StateError(QStringLiteral("ไม่มีข้อมูลป้ายสำหรับพิมพ์"));
}

}  // namespace

QCoro::Task<int> DirectStickerPrinter::printPdf(StickerPrinterConfig config, QByteArray pdf,
                                                StickerPrintJob* jobPtr) const {
    auto d = d_;
    const bool hasJob = jobPtr != nullptr;
    // Turns null when the job is destroyed, which can happen during a wait, so the job is tested
    // again before each use. hasJob tells that case from a run started without a job.
    QPointer<StickerPrintJob> job(jobPtr);
    // A job destroyed mid-run means nobody waits for the labels any more.
    const auto stopAsked = [&] { return hasJob && (!job || job->stopRequested()); };

    if (d->busy) throw StateError(QStringLiteral("กำลังส่งป้ายงานก่อนหน้า กรุณารอ"));
    if (stopAsked()) {
        if (job) job->stop();
        co_return 0;
    }
    try {
        checkBeforeRun(config, pdf, d->bluetooth);
    } catch (...) {
        if (job) job->fail(std::current_exception());
        throw;
    }

    // Nothing is awaited between the busy test and this line, so two calls on one thread cannot
    // both get past it.
    BusyGuard guard(d->busy);
    int sent = 0;
    bool stopped = false;
    std::exception_ptr failure;
    std::unique_ptr<StickerPageStream> pages;
    try {
        if (job) job->connecting();
        const auto [widthMm, heightMm] = config.pageSizeMm();
        const int targetW = targetDots(widthMm, config.dpi);
        const int targetH = targetDots(heightMm, config.dpi);
        const int tolerance = toleranceDots(config.dpi);
        const bool overBluetooth = config.device.linkType == PrinterLinkType::bluetooth;
        pages = d->pages(pdf, config.dpi);
        bool anyPage = false;
        for (;;) {
            // Asked once a label, before the page is rendered; a label already being sent is not
            // cut off by this test.
            if (stopAsked()) {
                stopped = true;
                break;
            }
            std::optional<StickerRaster> page = pages->next();
            if (!page) break;
            anyPage = true;
            // With a 50 mm side at 203 dpi, the target is 400 and pages of 396 to 404 dots pass.
            // fitCanvas then brings them to the exact size.
            if (std::abs(page->width() - targetW) > tolerance ||
                std::abs(page->height() - targetH) > tolerance)
                throw StateError(QStringLiteral("ขนาดภาพไม่ตรงกับขนาดป้ายที่ตั้งไว้"));
            QByteArray bytes =
                StickerCommandEncoder::encode(page->fitCanvas(targetW, targetH), config);
            // Frees the raster before the wait for the printer, as the encoded bytes are what is
            // still needed.
            page.reset();
            if (job) job->beginLabel();
            if (overBluetooth)
                co_await d->bluetooth.printBytes(config, std::move(bytes));
            else
                co_await d->writer(config.device, std::move(bytes));
            // Counted after the send has ended without an error, so the label that failed is not
            // part of the number reported.
            ++sent;
            if (hasJob) {
                if (job) job->completeLabel();
                // Lets the progress card redraw between labels.
                co_await platform::delay(d->engine->timers(), 0);
            }
        }
        if (!stopped) {
            // Thrown inside the try so that an empty document is reported like other failures of
            // the run, with a count of 0.
            if (!anyPage) throw StateError(QStringLiteral("ไม่พบหน้าป้ายใน PDF"));
            if (job) job->finish();
        }
    } catch (const StickerPrintCancelled&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The document is released before the job hears the outcome.
    pages.reset();
    if (stopped) {
        if (job) job->stop();
        co_return sent;
    }
    if (failure) {
        if (job) job->fail(failure);
        // The job gets the original failure, the caller the wrapped one: if the third label fails,
        // it carries a count of 2.
        throw DirectStickerPrintException(sent, failure);
    }
    co_return sent;
}

}  // namespace korvanta
