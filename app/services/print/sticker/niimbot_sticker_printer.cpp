/*
 * Prints label PDFs on NIIMBOT printers through a plug-in, and scans, connects, disconnects and
 * reports the link. printPdf connects if needed, has a worker turn each page into a PNG, and hands
 * it to the plug-in as an image element, waiting for the answer before the next label. Plug-in
 * calls go through guarded, which limits the wait but keeps counting a call until it has ended.
 * The shared state holds that count, the busy flag and the address last connected; new work is
 * refused while the flag is set or a call is still open.
 */
#include "app/services/print/sticker/niimbot_sticker_printer.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "app/services/print/niimbot_print/niimbot_print_platform.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::StateError;

namespace {

const QString kUnsupportedModel = QStringLiteral("รุ่น NIIMBOT นี้ยังไม่รองรับ · เลือก B1, B21, B21S, B3S");
const QString kNotEnabled = QStringLiteral("ยังไม่ได้เปิดใช้งานเครื่อง NIIMBOT ที่รองรับบน Android");
const QString kQueryTimeout = QStringLiteral("หมดเวลาตรวจบลูทูธ กรุณารอหรือลองเปิดแอปใหม่");
const QString kDisconnectTimeout = QStringLiteral("หมดเวลาตัดการเชื่อมต่อ NIIMBOT");
const QString kConnectTimeout = QStringLiteral("หมดเวลาเชื่อมต่อ NIIMBOT กรุณารอหรือลองเปิดแอปใหม่");
const QString kScanTimeout = QStringLiteral("หมดเวลาค้นหา NIIMBOT กรุณารอหรือลองเปิดแอปใหม่");
// A label whose answer came too late may still have been printed, hence the advice to look at the
// labels first.
const QString kLabelTimeout =
    QStringLiteral("เครื่องพิมพ์ไม่ตอบกลับ กรุณารอหรือลองเปิดแอปใหม่ และตรวจป้ายที่ออกมาก่อนพิมพ์ซ้ำ");

// Takes upper-case hex digits and the whole text, so callers must trim and upper-case the address
// first.
const QRegularExpression& macPattern() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[0-9A-F]{2}:){5}[0-9A-F]{2}")));
    return re;
}

// The flag lives in the shared state. Coroutines using the guard keep a copy of that pointer in an
// earlier local, so the flag is still there when the guard clears it.
struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};

// A state error's message, else the error's text.
QString messageOf(std::exception_ptr error) {
    try {
        // Needs a non-null error, because rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        return e.message();
    } catch (...) {
    }
    return platform::errorText(error);
}

// One PDF document, loaded once; pages are rendered on a worker thread one
// at a time (the PDF library serialises its own calls).
class PdfPngPages final : public NiimbotPageStream {
public:
    // The document is loaded here, on the caller's thread, so an unreadable PDF throws when the
    // stream is created and not at the first page.
    PdfPngPages(const QByteArray& pdf, int dpi) : doc_(std::make_shared<Doc>(pdf)), dpi_(dpi) {}

    // No value means the pages have run out, while an empty byte array means a page that could not
    // be drawn. printPdf ends the loop on the first and fails on the second.
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (page_ >= doc_->pages) co_return std::nullopt;
        // Nothing of this object is touched after the wait: a stream dropped
        // on a time-out leaves the worker only the document it holds.
        auto doc = doc_;
        const int n = page_++;
        const int dpi = dpi_;
        QByteArray png =
            co_await platform::onWorker([doc, n, dpi] { return render(*doc, n, dpi); });
        co_return std::optional<QByteArray>(std::move(png));
    }

private:
    // Shared between the stream and a worker that may still be rendering. The page count is stored
    // once so that next() need not ask the document.
    struct Doc {
        explicit Doc(const QByteArray& pdf) : bytes(pdf) {
            buffer.setBuffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            doc.load(&buffer);
            if (doc.status() != QPdfDocument::Status::Ready ||
                doc.error() != QPdfDocument::Error::None)
                throw StateError(QStringLiteral("อ่านไฟล์ป้าย PDF ไม่สำเร็จ"));
            pages = doc.pageCount();
        }
        // Destroyed in reverse order: the document first, then the buffer it reads from, then the
        // bytes below it.
        QByteArray bytes;
        QBuffer buffer;
        QPdfDocument doc{nullptr};
        int pages = 0;
    };

    // An empty result for a page that cannot be drawn.
    static QByteArray render(Doc& doc, int n, int dpi) {
        const QSizeF points = doc.doc.pagePointSize(n);
        const QSize size(int(std::lround(points.width() * dpi / 72.0)),
                         int(std::lround(points.height() * dpi / 72.0)));
        // The area is taken in 64 bits and limited before anything is allocated: 4000 by 4000
        // pixels just passes, one more row does not.
        if (size.width() < 1 || size.height() < 1 ||
            qint64(size.width()) * size.height() > 16'000'000)
            return {};
        const QImage page = doc.doc.render(n, size);
        if (page.isNull()) return {};
        // The page is painted on an opaque white picture, so parts it leaves transparent come out
        // white.
        QImage out(size, QImage::Format_RGB32);
        out.fill(Qt::white);
        {
            // The inner scope ends the painter before the picture is changed further and saved.
            QPainter p(&out);
            p.drawImage(0, 0, page);
        }
        // PNG stores its resolution in dots per metre: 203 dpi / 0.0254 rounds to 7992.
        const int dotsPerMeter = int(std::lround(dpi / 0.0254));
        out.setDotsPerMeterX(dotsPerMeter);
        out.setDotsPerMeterY(dotsPerMeter);
        QByteArray png;
        QBuffer sink(&png);
        sink.open(QIODevice::WriteOnly);
        if (!out.save(&sink, "PNG")) return {};
        return png;
    }

    std::shared_ptr<Doc> doc_;
    int dpi_;
    int page_ = 0;
};

}  // namespace

struct NiimbotStickerPrinter::State {
    platform::EngineContext* engine;
    NiimbotPrint plugin;
    std::optional<bool> available;  // none: while the channel is served
    NiimbotPageSource pages;
    std::optional<QString> connectedAddress;
    bool busy = false;
    // Plug-in calls that have not ended yet, including those whose wait was given up.
    int pendingCalls = 0;

    bool isAvailable() const {
        // Without a fixed answer the channel is asked anew each time, so a handler that appears or
        // goes away later is noticed.
        return available ? *available
                         : engine->channels().hasHandler(MethodChannelNiimbotPrint::kChannel);
    }
    // busy falls as soon as a timed-out operation returns, but its plug-in call may still be
    // running. Testing the count as well keeps a new operation from overlapping it.
    bool occupied() const { return busy || pendingCalls > 0; }
};

namespace {

using State = NiimbotStickerPrinter::State;

// Every plug-in call: counted until it really answers, waited for at most
// limitMs; the time-out raises the call's own text.
template <typename T>
QCoro::Task<T> guarded(std::shared_ptr<State> d, QCoro::Task<T> call, qint64 limitMs,
                       QString timeoutText) {
    ++d->pendingCalls;
    // The time limit ends the wait and not the call, so the call is put in a shared task that can
    // go on without this coroutine.
    platform::SharedTask<T> shared(std::move(call));
    // The callback holds the state, so the counter still exists if the call ends after the printer
    // object is gone.
    shared.onDone([d] { --d->pendingCalls; });
    bool timedOut = false;
    try {
        co_return co_await platform::withTimeout(d->engine->timers(), shared.get(), limitMs);
    } catch (const platform::TimeoutError&) {
        timedOut = true;
    } catch (const platform::MissingPluginError&) {
        // The native side went away between the check and the call.
    }
    // Reached for a time-out or a missing plug-in; other errors leave guarded unchanged.
    throw StateError(timedOut ? timeoutText : NiimbotStickerPrinter::kAndroidOnly);
}

QCoro::Task<NiimbotCallResult> connectCall(NiimbotPrint plugin, BlueDeviceInfoModel device) {
    NiimbotCallResult result;
    // The answer comes through a callback that writes into this coroutine's local, so it must
    // arrive before onStartConnect completes. The same holds for printing and scanning below.
    co_await plugin.onStartConnect(std::move(device), [&result](bool ok, QString message) {
        result = {ok, message};
    });
    co_return result;
}

QCoro::Task<NiimbotCallResult> printCall(NiimbotPrint plugin, NiimbotElementList elements,
                                         NiimbotLabelLayout layout) {
    NiimbotCallResult result;
    co_await plugin.onStartPrint(std::move(elements), layout, [&result](bool ok, QString message) {
        result = {ok, message};
    });
    co_return result;
}

// Keeps an error reported during the scan apart from the devices; scan() raises the error even if
// devices were found.
struct ScanOutcome {
    QList<BlueDeviceInfoModel> devices;
    std::optional<QString> error;
};

QCoro::Task<ScanOutcome> scanCall(NiimbotPrint plugin) {
    ScanOutcome outcome;
    outcome.devices =
        co_await plugin.onStartScan([&outcome](QString message) { outcome.error = message; });
    co_return outcome;
}

QCoro::Task<bool> queryConnected(std::shared_ptr<State> d) {
    co_return co_await guarded(d, d->plugin.isConnected(),
                               NiimbotStickerPrinter::kConnectionQueryLimitMs, kQueryTimeout);
}

// A blank message is replaced by the fallback, and the result still goes through friendlyMessage
// so known plug-in errors get their Thai advice.
QString failureText(const QString& message, const QString& fallback) {
    const QString text = message.trimmed();
    return NiimbotStickerPrinter::friendlyMessage(text.isEmpty() ? fallback : text);
}

// Connects to the configured printer unless it is connected already; the
// model it names. Throws StateError.
QCoro::Task<NiimbotModelProfile> connectTo(std::shared_ptr<State> d, PrinterDeviceConfig device) {
    // These checks need no plug-in call, so wrong settings are refused without disturbing a
    // printer that is connected.
    if (!d->isAvailable()) throw StateError(NiimbotStickerPrinter::kAndroidOnly);
    if (!device.enabled || device.linkType != PrinterLinkType::bluetooth)
        throw StateError(QStringLiteral("กรุณาเปิดเครื่องพิมพ์สติกเกอร์และเลือกบลูทูธ"));
    const NiimbotModelProfile model = NiimbotStickerPrinter::modelProfile(device.deviceName);
    // Upper-casing lets an address typed in lower case pass the pattern and compare equal to the
    // remembered one.
    const QString address = device.macAddress.trimmed().toUpper();
    if (!macPattern().match(address).hasMatch())
        throw StateError(QStringLiteral("ยังไม่ได้เลือกเครื่องพิมพ์ กรุณาค้นหา NIIMBOT"));

    // Asked even when the address is remembered, because the link may have dropped since.
    const bool connected = co_await queryConnected(d);
    // The plug-in says whether something is connected but not what, so the remembered address
    // decides whether it is the wanted printer.
    if (connected && d->connectedAddress == address) co_return model;
    // Another printer, or one this object did not connect: start clean.
    if (connected)
        co_await guarded(d, d->plugin.onDisconnect(), NiimbotStickerPrinter::kCallLimitMs,
                         kDisconnectTimeout);
    // Forgotten before the new attempt, so a failed connection does not leave the previous address
    // behind.
    d->connectedAddress.reset();
    const NiimbotCallResult r = co_await guarded(
        d, connectCall(d->plugin, BlueDeviceInfoModel{device.deviceName.trimmed(), address, {}}),
        NiimbotStickerPrinter::kCallLimitMs, kConnectTimeout);
    // The second query runs after a reported success, and the address is stored once that query
    // agrees.
    if (r.success && co_await queryConnected(d)) {
        d->connectedAddress = address;
        co_return model;
    }
    // A success the printer does not confirm is a failure, never its
    // "succeeded" text.
    throw StateError(failureText(
        r.success ? QString() : r.message,
        QStringLiteral("เชื่อม NIIMBOT ไม่สำเร็จ กรุณาเปิดเครื่องพิมพ์และปิดการเชื่อมต่อจากแอป NIIMBOT ก่อน")));
}

QCoro::Task<std::optional<QByteArray>> nextPage(std::shared_ptr<State> d,
                                                NiimbotPageStream& pages) {
    // The stream comes in by reference and must stay alive until this wait ends; printPdf owns it
    // for that time.
    bool timedOut = false;
    try {
        co_return co_await platform::withTimeout(d->engine->timers(), pages.next(),
                                                 NiimbotStickerPrinter::kPageLimitMs);
    } catch (const platform::TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw StateError(QStringLiteral("สร้างภาพป้ายไม่ทันเวลา กรุณาลองใหม่"));
    co_return std::nullopt;
}

}  // namespace

// Leaves availability unset, so it follows the channel, and renders pages with pdfPages.
NiimbotStickerPrinter::NiimbotStickerPrinter(platform::EngineContext& engine)
    : d_(std::make_shared<State>(State{&engine, NiimbotPrint(engine), std::nullopt,
                                       &NiimbotStickerPrinter::pdfPages, std::nullopt})) {}

// Fixes availability to the given answer for the life of the state, whatever the channel says. An
// empty page source falls back to pdfPages.
NiimbotStickerPrinter::NiimbotStickerPrinter(platform::EngineContext& engine, NiimbotPrint plugin,
                                             bool available, NiimbotPageSource pages)
    : d_(std::make_shared<State>(
          State{&engine, std::move(plugin), available,
                pages ? std::move(pages) : NiimbotPageSource(&NiimbotStickerPrinter::pdfPages),
                std::nullopt})) {}

bool NiimbotStickerPrinter::available() const { return d_->isAvailable(); }
// Refers into the shared state: it stays valid while a copy of the printer exists, and its value
// changes with later connects and disconnects.
const std::optional<QString>& NiimbotStickerPrinter::connectedAddress() const {
    return d_->connectedAddress;
}
bool NiimbotStickerPrinter::busy() const { return d_->busy; }
int NiimbotStickerPrinter::pendingCalls() const { return d_->pendingCalls; }
const NiimbotPrint& NiimbotStickerPrinter::plugin() const { return d_->plugin; }

NiimbotModelProfile NiimbotStickerPrinter::modelProfile(const QString& deviceName) {
    if (auto model = NiimbotModelProfile::forName(deviceName)) return *model;
    throw StateError(kUnsupportedModel);
}

void NiimbotStickerPrinter::validateSize(double widthMm, double heightMm,
                                         const QString& deviceName) {
    // With no device chosen yet, the first profile sets the limits: a 60 mm label is refused for a
    // blank name but accepted for a B3S.
    const NiimbotModelProfile model = deviceName.trimmed().isEmpty()
                                          ? NiimbotModelProfile::all().front()
                                          : modelProfile(deviceName);
    model.validateSize(widthMm, heightMm);
}

QString NiimbotStickerPrinter::friendlyMessage(const QString& message) {
    // Matches English words in the plug-in's text, and the first match wins: a message with both
    // "permission" and "pair" gives the permission advice. Text without these words is returned as
    // it came.
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("permission")))
        return QStringLiteral("กรุณาอนุญาตอุปกรณ์ใกล้เคียง / ตำแหน่งให้ KORVANTA ในการตั้งค่า Android");
    if (lower.contains(QLatin1String("not enabled")) || lower.contains(QLatin1String("disabled")))
        return QStringLiteral("กรุณาเปิดบลูทูธที่เครื่อง Android แล้วลองใหม่");
    if (lower.contains(QLatin1String("pair")))
        return QStringLiteral("จับคู่ไม่สำเร็จ กรุณายืนยันหน้าต่างจับคู่ของ Android แล้วลองใหม่");
    return message;
}

std::unique_ptr<NiimbotPageStream> NiimbotStickerPrinter::pdfPages(const QByteArray& pdf, int dpi) {
    return std::make_unique<PdfPngPages>(pdf, dpi);
}

QCoro::Task<int> NiimbotStickerPrinter::printPdf(PrinterDeviceConfig device, QByteArray pdf,
                                                 double widthMm, double heightMm,
                                                 StickerPrintJob* jobPtr) const {
    auto d = d_;
    // Remembers that a job was given, since the guarded pointer reads null both without a job and
    // after the job was destroyed.
    const bool hasJob = jobPtr != nullptr;
    QPointer<StickerPrintJob> job(jobPtr);
    // A job destroyed mid-run means nobody waits for the labels any more.
    const auto stopAsked = [&] { return hasJob && (!job || job->stopRequested()); };

    // A stop asked for beforehand returns 0 labels before availability, size or the busy state is
    // looked at.
    if (stopAsked()) {
        if (job) job->stop();
        co_return 0;
    }
    try {
        if (!d->isAvailable()) throw StateError(kAndroidOnly);
        // The size is judged by the full label width; the narrower print head is dealt with later
        // by pictureWidth.
        validateSize(widthMm, heightMm, device.deviceName);
        if (d->occupied()) throw StateError(kBusy);
    } catch (...) {
        if (job) job->fail(std::current_exception());
        throw;
    }

    // No wait lies between the occupied test and this line, so a second operation on the same
    // thread cannot slip in.
    BusyGuard guard(d->busy);
    int count = 0;
    bool stopped = false;
    std::exception_ptr failure;
    std::unique_ptr<NiimbotPageStream> pages;
    try {
        if (job) job->connecting();
        const NiimbotModelProfile model = co_await connectTo(d, device);
        // The picture cannot be wider than the print head: a 50 mm label on a B21S gets 48 mm, a
        // 40 mm label keeps its 40.
        const double pictureWidth = std::min(widthMm, model.printheadWidthMm);
        bool anyPage = false;
        // If the stop came while connecting, no document is loaded, the loop is skipped and the
        // run ends as stopped.
        if (!stopAsked()) pages = d->pages(pdf, NiimbotModelProfile::kDpi);
        while (pages) {
            if (stopAsked()) break;
            std::optional<QByteArray> png = co_await nextPage(d, *pages);
            if (!png) break;
            anyPage = true;
            if (png->isEmpty()) throw StateError(QStringLiteral("สร้างภาพป้ายไม่สำเร็จ"));
            if (job) job->beginLabel();
            NiimbotLabelLayout layout;
            // The layout and the image element below use the same size, so the picture covers the
            // layout from its corner.
            layout.size = {pictureWidth, heightMm};
            const NiimbotElementList elements{std::make_shared<NiimbotImageElement>(
                std::move(*png), NiimbotRect{0, 0, pictureWidth, heightMm})};
            png.reset();
            const NiimbotCallResult r = co_await guarded(d, printCall(d->plugin, elements, layout),
                                                         kLabelLimitMs, kLabelTimeout);
            // The plug-in reports a refused label as a result and not as an exception, so it is
            // turned into one here to end the run.
            if (!r.success)
                throw StateError(failureText(r.message, QStringLiteral("พิมพ์ป้ายไม่สำเร็จ")));
            // Raised after the plug-in confirmed the label; a label that failed or timed out is
            // not counted.
            ++count;
            if (hasJob) {
                if (job) job->completeLabel();
                // Lets the progress card redraw between labels.
                co_await platform::delay(d->engine->timers(), 0);
            }
        }
        // Asked again after the loop, so a stop that arrives during the last label also ends as
        // stopped, with that label in the count.
        if (stopAsked()) {
            stopped = true;
        } else {
            if (!anyPage) throw StateError(QStringLiteral("ไม่มีป้ายที่จะพิมพ์"));
            if (job) job->finish();
        }
    } catch (const StickerPrintCancelled&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Drops the stream before the job is told. After a page time-out the worker keeps the document
    // alive by its own pointer.
    pages.reset();
    if (stopped) {
        if (job) job->stop();
        co_return count;
    }
    if (failure) {
        if (job) job->fail(failure);
        // The job received the bare failure; the caller gets it with the count in front, so a
        // failure on the third label reports 2.
        throw StateError(QStringLiteral("พิมพ์สำเร็จแล้ว %1 ป้าย · ").arg(count) + messageOf(failure));
    }
    co_return count;
}

QCoro::Task<PrinterProbeResult> NiimbotStickerPrinter::check(PrinterDeviceConfig device) const {
    auto d = d_;
    // Answers at once with the busy text and does not queue behind the running operation.
    if (d->occupied()) co_return PrinterProbeResult{PrinterLinkStatus::offline, kBusy};
    BusyGuard guard(d->busy);
    QString failure;
    try {
        // Does a real connect, so after a successful check the printer stays connected and a
        // following print can reuse the link.
        co_await connectTo(d, device);
    } catch (const StateError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QStringLiteral("เชื่อมต่อไม่สำเร็จ: ") + platform::errorText(e);
    }
    // An empty text stands for success, as both handlers above fill it from the error.
    if (!failure.isEmpty()) co_return PrinterProbeResult{PrinterLinkStatus::offline, failure};
    co_return PrinterProbeResult{
        PrinterLinkStatus::online,
        QStringLiteral("เชื่อมต่อ ") + device.deviceName.trimmed() + QStringLiteral(" แล้ว")};
}

QCoro::Task<QList<NiimbotPrinterDevice>> NiimbotStickerPrinter::scan() const {
    auto d = d_;
    if (!d->isAvailable()) throw StateError(kAndroidOnly);
    if (d->occupied()) throw StateError(kBusy);
    BusyGuard guard(d->busy);
    const ScanOutcome outcome =
        co_await guarded(d, scanCall(d->plugin), kCallLimitMs, kScanTimeout);
    if (outcome.error)
        throw StateError(failureText(*outcome.error, QStringLiteral("ค้นหา NIIMBOT ไม่สำเร็จ")));
    QList<NiimbotPrinterDevice> found;
    for (const BlueDeviceInfoModel& info : outcome.devices) {
        // A device may come without a name or address. Both then read as empty, and the test below
        // skips it, as an empty name matches no model.
        const QString name = info.deviceName.value_or(QString()).trimmed();
        const QString address = info.deviceHardwareAddress.value_or(QString()).trimmed();
        if (address.isEmpty() || !NiimbotModelProfile::forName(name)) continue;
        const QString key = address.toUpper();
        // A device seen twice, even with its address in another case, stays one entry: the later
        // name and address replace the earlier ones in the same place.
        auto same = std::find_if(found.begin(), found.end(),
                                 [&](const auto& e) { return e.address.toUpper() == key; });
        if (same != found.end())
            *same = {name, address};
        else
            found.append({name, address});
    }
    co_return found;
}

QCoro::Task<void> NiimbotStickerPrinter::disconnect() const {
    auto d = d_;
    if (d->occupied()) throw StateError(QStringLiteral("กำลังใช้งาน NIIMBOT กรุณารอ"));
    // With no remembered address there is nothing this object connected, so the call ends quietly
    // and leaves the plug-in alone.
    if (!d->isAvailable() || !d->connectedAddress || d->connectedAddress->isEmpty()) co_return;
    BusyGuard guard(d->busy);
    const bool done =
        co_await guarded(d, d->plugin.onDisconnect(), kCallLimitMs, kDisconnectTimeout);
    // On a refusal the address is kept, so the printer still counts as connected by this object
    // and the call can be repeated.
    if (!done) throw StateError(QStringLiteral("ตัดการเชื่อมต่อ NIIMBOT ไม่สำเร็จ"));
    d->connectedAddress.reset();
}

QCoro::Task<PrinterProbeResult> NiimbotStickerPrinter::connectionStatus(
    PrinterDeviceConfig device) const {
    auto d = d_;
    if (!d->isAvailable() || !device.enabled || device.linkType != PrinterLinkType::bluetooth ||
        !NiimbotModelProfile::forName(device.deviceName))
        co_return PrinterProbeResult{PrinterLinkStatus::offline, kNotEnabled};
    // Reports checking and leaves the running operation undisturbed. The query below counts as an
    // open call itself, so other operations are refused until it ends.
    if (d->occupied())
        co_return PrinterProbeResult{PrinterLinkStatus::checking,
                                     QStringLiteral("กำลังใช้งานเครื่องพิมพ์")};
    const QString address = device.macAddress.trimmed().toUpper();
    // The plug-in is asked just for the printer this object connected, because its yes or no does
    // not name the device.
    if (d->connectedAddress && *d->connectedAddress == address) {
        QString failure;
        bool connected = false;
        try {
            connected = co_await queryConnected(d);
        } catch (...) {
            // A time-out or other error of the query becomes an offline answer with its text and
            // is not raised.
            failure = friendlyMessage(messageOf(std::current_exception()));
        }
        if (!failure.isEmpty()) co_return PrinterProbeResult{PrinterLinkStatus::offline, failure};
        if (connected)
            co_return PrinterProbeResult{
                PrinterLinkStatus::online,
                QStringLiteral("เชื่อมต่อ ") + device.deviceName.trimmed() + QStringLiteral(" แล้ว")};
        // The remembered address stays, but connectTo asks the plug-in again and so makes a new
        // connection after a dropped link.
        co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                     QStringLiteral("การเชื่อมต่อบลูทูธหลุด · กรุณาเชื่อมต่อใหม่")};
    }
    co_return PrinterProbeResult{
        PrinterLinkStatus::offline,
        QStringLiteral("ยังไม่ได้เชื่อมเครื่องที่เลือก · เชื่อมต่อในตั้งค่าเครื่องพิมพ์สติกเกอร์")};
}

}  // namespace korvanta
