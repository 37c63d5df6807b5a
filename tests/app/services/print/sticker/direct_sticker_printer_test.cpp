/*
 * Sends label PDFs straight to a printer and checks what was transmitted, how many labels were
 * counted and how the job ended. A run pulls pages from a stream one at a time, fits each to the
 * label size, encodes it in the printer's language and writes it, while the job tracks its phase,
 * the labels sent and stop requests. The fixture tests script both the page source and the byte
 * writer, the Bluetooth test keeps the real channel path, and the closing tests render a real PDF
 * and send it to a loopback printer.
 */
#include "app/services/print/sticker/direct_sticker_printer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>

#include "app/services/print/escpos_transport.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "platform/channels/method_channel.h"
#include "platform/state/engine_context.h"
#include "sticker_test_support.h"
#include "support/engine_fixture.h"
#include "support/fake_escpos_printer.h"
#include "support/fake_label_printer.h"

namespace korvanta {
namespace {

using platform::StateError;
using testing::labelConfig;
using testing::messageOf;
using testing::patternRaster;
using testing::rasterOf;

// A label PDF of the given pages: each page a different drawing, so a page
// sent twice or out of order shows.
QByteArray labelPdf(int pages, double widthMm = 50, double heightMm = 30) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 203 dots per inch 50 mm is 399.6 dots and 30 mm is 239.8, so the coordinates below are
    // practically printer dots on a 400 by 240 label.
    writer.setResolution(203);
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        // The painter already starts on the first page, so a new page is needed only from the
        // second one on.
        if (i > 0) writer.newPage();
        // The bar moves 40 dots per page: it starts at x 10, 50 and 90 on the first three pages.
        // The rendering test probes these positions.
        p.fillRect(QRect(10 + 40 * i, 20, 60, 30), Qt::black);
        p.fillRect(QRect(200, 100 + 20 * i, 120, 16), Qt::black);
        p.setPen(QPen(Qt::black, 4));
        p.drawLine(QPoint(0, 200), QPoint(380, 200 - 10 * i));
    }
    // Ending the painter finishes the PDF; bytes returned before that would be an incomplete file.
    p.end();
    return bytes;
}

QList<StickerPrintLabel> labels(int n) {
    QList<StickerPrintLabel> out;
    // Labels are numbered from 1, and each carries the total of its job.
    for (int i = 1; i <= n; ++i) out.append({QStringLiteral("สินค้า %1").arg(i), i, n});
    return out;
}

// Held through a shared pointer because the printer destroys its page streams while the test still
// needs the counts. Equal streams and dropped mean that every stream was released.
struct PagesSeen {
    int pulled = 0;
    int streams = 0;
    int dropped = 0;
};

class ListPages : public StickerPageStream {
public:
    ListPages(QList<StickerRaster> pages, std::shared_ptr<PagesSeen> seen)
        : pages_(std::move(pages)), seen_(std::move(seen)) {
        ++seen_->streams;
    }
    ~ListPages() override { ++seen_->dropped; }
    // Only real pages are counted as pulled; the final empty answer is not.
    std::optional<StickerRaster> next() override {
        if (next_ >= pages_.size()) return std::nullopt;
        ++seen_->pulled;
        return pages_[next_++];
    }

private:
    QList<StickerRaster> pages_;
    std::shared_ptr<PagesSeen> seen_;
    qsizetype next_ = 0;
};

// The direct printer on virtual time with scripted pages and a recording
// byte writer.
class DirectStickerPrinterTest : public ::testing::Test {
protected:
    testing::EngineFixture fx;
    QList<StickerRaster> pages;
    std::shared_ptr<PagesSeen> seen = std::make_shared<PagesSeen>();
    QList<QByteArray> written;
    std::function<void(int)> onWrite;  // called with the label's index
    std::optional<platform::Completer<void>> holdWrite;
    // The page and write lambdas capture the fixture and read its fields when a run happens, so a
    // test can change the pages, counters or hooks after construction.
    DirectStickerPrinter printer{
        *fx.ctx, std::nullopt,
        [this](const QByteArray&, int) { return std::make_unique<ListPages>(pages, seen); },
        [this](PrinterDeviceConfig, QByteArray bytes) { return write(std::move(bytes)); }};
    StickerPrinterConfig config = labelConfig(StickerPrinterLanguage::tspl);
    // The scripted page source ignores this content, but it must not be empty, since an empty PDF
    // is refused before a run starts.
    const QByteArray pdf = "%PDF-1.4 stand-in";

    QCoro::Task<void> write(QByteArray bytes) {
        // Recorded before the hook and the wait, so a held label already appears in the list.
        written.append(bytes);
        // The index counts all writes in the test from 1 and does not restart with a second run.
        if (onWrite) onWrite(int(written.size()));
        if (holdWrite) {
            // Waits on a copy, because a test may reset the optional while this coroutine is
            // suspended on it.
            auto c = *holdWrite;
            co_await c;
        }
    }
    // The default size matches a 50 by 30 mm label at 203 dpi. Page i has a vertical line at x = i
    // and a horizontal one at y = 10 + i, so no two pages are alike.
    void pagesOf(int n, int w = 400, int h = 240) {
        pages.clear();
        for (int i = 0; i < n; ++i)
            pages.append(rasterOf(w, h, [i](int x, int y) { return x == i || y == 10 + i; }));
    }
    int run(StickerPrintJob* job) { return fx.run(printer.printPdf(config, pdf, job)); }
    // The DirectStickerPrintException of the run.
    std::optional<DirectStickerPrintException> failure(StickerPrintJob* job) {
        // Catches only the exception of a started run; any other type passes through and fails the
        // test. A run that succeeds gives an empty result.
        try {
            run(job);
        } catch (const DirectStickerPrintException& e) {
            return e;
        }
        return std::nullopt;
    }
};

TEST_F(DirectStickerPrinterTest, APageWithinToleranceIsRefittedAndOneBeyondItRefused) {
    // 50 / 25.4 * 203 is 399.6, which rounds to 400 dots; 30 mm gives 239.8, rounded to 240.
    EXPECT_EQ(DirectStickerPrinter::targetDots(50, 203), 400);
    EXPECT_EQ(DirectStickerPrinter::targetDots(30, 203), 240);
    EXPECT_EQ(DirectStickerPrinter::toleranceDots(203), 4);
    EXPECT_EQ(DirectStickerPrinter::toleranceDots(300), 6);
    EXPECT_EQ(DirectStickerPrinter::toleranceDots(600), 10);

    // The page is 3 dots too narrow and 3 too tall, both within the tolerance of 4. Its dark dots
    // stay in rows 0 to 239, so removing rows 240 to 242 loses nothing.
    pages = {rasterOf(397, 243, [](int x, int y) { return (x == 396 && y < 240) || y == 239; })};
    StickerPrintJob job(StickerPrintCountKind::transferred, labels(1), QString());
    EXPECT_EQ(run(&job), 1);
    EXPECT_EQ(job.phase(), StickerPrintPhase::completed);
    ASSERT_EQ(written.size(), 1);
    const auto back = testing::decodeTspl(written[0], 400);
    ASSERT_TRUE(back.ok()) << back.error.toStdString();
    EXPECT_EQ(*back.raster, pages[0].fitCanvas(400, 240));

    // 395 is 5 dots short of 400, one more than allowed, so even a blank page is refused.
    pages = {rasterOf(395, 240, [](int, int) { return false; })};
    StickerPrintJob refused(StickerPrintCountKind::transferred, labels(1), QString());
    const auto e = failure(&refused);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sentLabels(), 0);
    EXPECT_EQ(e->causeText(), QStringLiteral("ขนาดภาพไม่ตรงกับขนาดป้ายที่ตั้งไว้"));
    EXPECT_EQ(refused.phase(), StickerPrintPhase::failed);
    EXPECT_EQ(refused.error(), QStringLiteral("ขนาดภาพไม่ตรงกับขนาดป้ายที่ตั้งไว้"));
    // Still the one write from the first run: the size is checked before any bytes go out.
    EXPECT_EQ(written.size(), 1);
    EXPECT_EQ(seen->dropped, seen->streams);

    // A picture that would lose a dark dot to the refit is not printed.
    pages = {rasterOf(403, 240, [](int x, int) { return x == 402; })};
    // 403 dots is within tolerance, but the dark column 402 lies outside the 400 that remain, so
    // the refit would cut printed content.
    StickerPrintJob cut(StickerPrintCountKind::transferred, labels(1), QString());
    EXPECT_EQ(failure(&cut)->causeText(), QStringLiteral("ข้อมูลป้ายเกินขนาดที่ตั้งไว้ — ไม่พิมพ์ภาพที่ถูกตัด"));
    EXPECT_FALSE(printer.busy());
}

TEST_F(DirectStickerPrinterTest, AStopWhileALabelIsSentEndsAfterIt) {
    pagesOf(5);
    StickerPrintJob job(StickerPrintCountKind::transferred, labels(5), QString());
    // Runs inside the write of a label. A stop requested during the second one does not abort it:
    // that label is finished and counted, so the result is 2.
    onWrite = [&](int n) {
        EXPECT_EQ(job.phase(), StickerPrintPhase::printing);
        EXPECT_TRUE(job.inFlight());
        if (n == 2) job.requestStop();
    };
    EXPECT_EQ(run(&job), 2);
    EXPECT_EQ(job.phase(), StickerPrintPhase::stopped);
    EXPECT_EQ(job.sent(), 2);
    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(seen->pulled, 2);  // the third page was never rendered
    EXPECT_EQ(seen->dropped, 1);
    EXPECT_FALSE(printer.busy());

    // Stopped after the last label was counted: completed.
    pagesOf(2);
    // Fresh counters for the next run; the earlier stream kept its own pointer to the old ones.
    seen = std::make_shared<PagesSeen>();
    StickerPrintJob last(StickerPrintCountKind::transferred, labels(2), QString());
    onWrite = [&](int n) {
        // The fourth write overall is the second of this run, after two from the run before. No
        // label is left to skip, so the job counts as completed.
        if (n == 4) last.requestStop();
    };
    EXPECT_EQ(run(&last), 2);
    EXPECT_EQ(last.phase(), StickerPrintPhase::completed);

    // Asked to stop before the run: nothing is sent.
    StickerPrintJob early(StickerPrintCountKind::transferred, labels(2), QString());
    // The scripted pages are still in place, so the zero result comes from the stop request and
    // not from an empty source.
    early.requestStop();
    EXPECT_EQ(run(&early), 0);
    EXPECT_EQ(early.phase(), StickerPrintPhase::stopped);
    EXPECT_EQ(written.size(), 4);
}

TEST_F(DirectStickerPrinterTest, FewerPagesThanLabelsFailAfterSendingThem) {
    pagesOf(3);
    StickerPrintJob job(StickerPrintCountKind::transferred, labels(4), QString());
    const auto e = failure(&job);
    ASSERT_TRUE(e);
    // Pages are pulled one by one, so the shortage shows only after three labels are out. The
    // exception therefore carries the sent count and a warning to check them before reprinting,
    // while the job's error holds the cause alone.
    EXPECT_EQ(e->sentLabels(), 3);
    EXPECT_EQ(e->message(), QStringLiteral("ส่งป้ายสำเร็จ 3 ป้าย · เกิดข้อผิดพลาด: "
                                           "จำนวนป้ายที่ส่งไม่ครบงานที่เลือก (3/4)\n"
                                           "ตรวจป้ายที่ออกแล้วก่อนสั่งพิมพ์ซ้ำ"));
    EXPECT_EQ(e->toString(), e->message());
    EXPECT_EQ(job.phase(), StickerPrintPhase::failed);
    EXPECT_EQ(job.error(), QStringLiteral("จำนวนป้ายที่ส่งไม่ครบงานที่เลือก (3/4)"));
    EXPECT_EQ(job.sent(), 3);

    // More pages than labels: the extra page is refused by the job.
    pagesOf(3);
    seen = std::make_shared<PagesSeen>();
    StickerPrintJob two(StickerPrintCountKind::transferred, labels(2), QString());
    const auto extra = failure(&two);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->sentLabels(), 2);
    EXPECT_EQ(two.error(), QStringLiteral("ลำดับงานพิมพ์ไม่ถูกต้อง"));
    // Three writes from the first run and two from this one; the third page was not transmitted.
    EXPECT_EQ(written.size(), 5);

    // No page at all.
    pages.clear();
    seen = std::make_shared<PagesSeen>();
    StickerPrintJob none(StickerPrintCountKind::transferred, labels(1), QString());
    // An empty PDF has its own text rather than being reported as 0 of 1 labels.
    EXPECT_EQ(failure(&none)->causeText(), QStringLiteral("ไม่พบหน้าป้ายใน PDF"));

    // Without a job every page is sent and counted.
    pagesOf(3);
    seen = std::make_shared<PagesSeen>();
    // A null job is allowed; with no label list to compare against, the number of pages decides
    // the result.
    EXPECT_EQ(run(nullptr), 3);
}

TEST_F(DirectStickerPrinterTest, SettingsThatCannotPrintAreRefusedBeforeAnythingIsSent) {
    pagesOf(1);
    struct Case {
        const char* what;
        std::function<void(StickerPrinterConfig&, QByteArray&)> change;
        QString expected;
    };
    // Shared by the three address cases. Ports 0 and 65536 lie just outside the valid range of 1
    // to 65535, and a host made only of spaces counts as missing.
    const QString address = QStringLiteral("ระบุ IP และพอร์ตเครื่องพิมพ์ให้ถูกต้อง");
    const QList<Case> cases = {
        {"system dialog", [](auto& c, auto&) { c.language = StickerPrinterLanguage::system; },
         QStringLiteral("เลือกคำสั่งพิมพ์ตรงก่อน")},
        {"disabled", [](auto& c, auto&) { c.device.enabled = false; },
         QStringLiteral("เปิดใช้งานเครื่องพิมพ์สติกเกอร์ก่อน")},
        {"bluetooth without a driver",
         [](auto& c, auto&) { c.device.linkType = PrinterLinkType::bluetooth; },
         QStringLiteral("บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น")},
        {"usb", [](auto& c, auto&) { c.device.linkType = PrinterLinkType::usb; },
         QStringLiteral("พิมพ์ USB ตรงผ่านแอป APK บน Android เท่านั้น")},
        {"port 0", [](auto& c, auto&) { c.device.port = 0; }, address},
        {"port 65536", [](auto& c, auto&) { c.device.port = 65536; }, address},
        {"blank host", [](auto& c, auto&) { c.device.host = QStringLiteral("  "); }, address},
        {"empty pdf", [](auto&, auto& pdf) { pdf.clear(); }, QStringLiteral("ไม่มีข้อมูลป้ายสำหรับพิมพ์")},
    };
    for (const Case& k : cases) {
        // Settings and PDF are copied for each case, so exactly one thing is wrong at a time.
        StickerPrinterConfig c = config;
        QByteArray bytes = pdf;
        k.change(c, bytes);
        StickerPrintJob job(StickerPrintCountKind::transferred, labels(1), QString());
        EXPECT_EQ(messageOf([&] { fx.run(printer.printPdf(c, bytes, &job)); }), k.expected)
            << k.what;
        // The job is marked failed with the same text as the exception, so a view that watches
        // only the job still learns the reason.
        EXPECT_EQ(job.phase(), StickerPrintPhase::failed) << k.what;
        EXPECT_EQ(job.error(), k.expected) << k.what;
    }
    EXPECT_TRUE(written.isEmpty());
    // No page stream was even opened, so these checks come before any rendering.
    EXPECT_EQ(seen->streams, 0);
    EXPECT_FALSE(printer.busy());
    // A network link needs no native driver, so it is supported here while the other two are not.
    EXPECT_TRUE(printer.supported(PrinterLinkType::lan));
    EXPECT_FALSE(printer.supported(PrinterLinkType::bluetooth));
    EXPECT_FALSE(printer.supported(PrinterLinkType::usb));
}

TEST_F(DirectStickerPrinterTest, ASecondRunDuringOneIsRefusedAndTheFirstGoesOn) {
    pagesOf(2);
    holdWrite.emplace();
    // A copy of the completer, kept so the write can be released after the optional is reset.
    auto release = *holdWrite;
    StickerPrintJob first(StickerPrintCountKind::transferred, labels(2), QString());
    platform::SharedTask<int> running(printer.printPdf(config, pdf, &first));
    // Lets the first run advance until it is stuck in the write of its first label.
    fx.settle();
    EXPECT_TRUE(printer.busy());
    EXPECT_EQ(first.phase(), StickerPrintPhase::printing);

    StickerPrintJob second(StickerPrintCountKind::transferred, labels(1), QString());
    EXPECT_EQ(messageOf([&] { fx.run(printer.printPdf(config, pdf, &second)); }),
              QStringLiteral("กำลังส่งป้ายงานก่อนหน้า กรุณารอ"));
    // Unlike refused settings, a busy printer leaves the second job in its preparing phase and
    // does not mark it failed. The running job is not disturbed either.
    EXPECT_EQ(second.phase(), StickerPrintPhase::preparing);
    EXPECT_EQ(first.phase(), StickerPrintPhase::printing);

    // Emptied before the release, so the second label's write finds nothing to wait for.
    holdWrite.reset();
    release.complete();
    EXPECT_EQ(fx.run(running.get()), 2);
    EXPECT_EQ(first.phase(), StickerPrintPhase::completed);
    EXPECT_FALSE(printer.busy());
}

TEST_F(DirectStickerPrinterTest, AJobDestroyedMidRunStopsIt) {
    pagesOf(3);
    auto job =
        std::make_unique<StickerPrintJob>(StickerPrintCountKind::transferred, labels(3), QString());
    onWrite = [&](int n) {
        // Destroys the job while its first label is being written. The printer was given only a
        // raw pointer, so it has to notice the loss before using the job again. The label in
        // progress still counts, and the run ends with 1 and no exception.
        if (n == 1) job.reset();
    };
    EXPECT_EQ(run(job.get()), 1);
    EXPECT_EQ(written.size(), 1);
}

// ---- Bluetooth ----------------------------------------------------------------

TEST(DirectStickerPrinterBluetooth, EachLabelIsOneWriteThroughTheDriver) {
    testing::EngineFixture fx;
    QList<QByteArray> writes;
    fx.ctx->channels().setMethodHandler(
        BluetoothStickerPrinter::kChannel, "writeBytes", [&](const platform::MethodCall& call) {
            writes.append(call.arguments["bytes"].toBytes());
            // The reply must equal the number of bytes received, otherwise the write would be
            // treated as incomplete.
            return platform::ChannelValue(qint64(writes.last().size()));
        });
    auto seen = std::make_shared<PagesSeen>();
    const QList<StickerRaster> pages = {patternRaster(400, 240), patternRaster(400, 240)};
    DirectStickerPrinter printer(*fx.ctx, std::nullopt, [&](const QByteArray&, int) {
        return std::make_unique<ListPages>(pages, seen);
    });
    EXPECT_TRUE(printer.supported(PrinterLinkType::bluetooth));
    StickerPrinterConfig c = labelConfig(StickerPrinterLanguage::zpl);
    c.device.linkType = PrinterLinkType::bluetooth;
    c.device.macAddress = QStringLiteral("AA:BB:CC:DD:EE:FF");
    c.bluetoothDriver = StickerBluetoothDriver::serial;
    StickerPrintJob job(StickerPrintCountKind::transferred, labels(2), QString());
    EXPECT_EQ(fx.run(printer.printPdf(c, "%PDF", &job)), 2);
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(*testing::decodeZpl(writes[1]).raster, pages[1]);
    EXPECT_EQ(job.phase(), StickerPrintPhase::completed);

    // A driver that refuses the device's settings fails after the start.
    c.bluetoothDriver = StickerBluetoothDriver::niimbot;
    StickerPrintJob niimbot(StickerPrintCountKind::transferred, labels(2), QString());
    seen = std::make_shared<PagesSeen>();
    try {
        fx.run(printer.printPdf(c, "%PDF", &niimbot));
        ADD_FAILURE() << "printed";
    } catch (const DirectStickerPrintException& e) {
        EXPECT_EQ(e.sentLabels(), 0);
        EXPECT_EQ(niimbot.error(), QStringLiteral("เปิดใช้งานและเลือก Bluetooth Classic หรือ BLE ก่อน"));
    }
}

TEST(StickerPrinterCells, TheDirectPrinterUsesTheEnginesBluetoothPrinter) {
    testing::EngineFixture fx;
    auto& providers = fx.ctx->providers();
    const BluetoothStickerPrinter& bluetooth = providers.read(bluetoothStickerPrinterProvider);
    const DirectStickerPrinter& direct = providers.read(directStickerPrinterProvider);
    // Both printers are read before any handler exists. The answers below change as handlers come
    // and go, so availability is looked up on each question and not remembered from construction.
    EXPECT_FALSE(direct.supported(PrinterLinkType::bluetooth));
    fx.ctx->channels().setMethodHandler(
        BluetoothStickerPrinter::kChannel, "status", [](const platform::MethodCall&) {
            return platform::ChannelValue(platform::ChannelMap{{"connected", true}});
        });
    EXPECT_TRUE(bluetooth.available());
    EXPECT_TRUE(direct.supported(PrinterLinkType::bluetooth));
    // The desktop default: nothing serves the channel.
    fx.ctx->channels().removeHandler(BluetoothStickerPrinter::kChannel);
    EXPECT_FALSE(direct.bluetooth().available());
}

// ---- a real PDF to the loopback printer ---------------------------------------

template <typename T>
T waitReal(QCoro::Task<T> task, int ms = 20000) {
    // Waits in real time for work that depends on actual sockets and timers. The shared task can
    // be polled for completion here and awaited once more below to fetch its outcome.
    platform::SharedTask<T> shared(std::move(task));
    QDeadlineTimer deadline(ms);
    while (!shared.isDone() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short sleep keeps the loop from spinning when no events are pending.
        if (!shared.isDone()) QThread::msleep(1);
    }
    if (!shared.isDone()) throw std::runtime_error("task did not finish in time");
    std::optional<T> value;
    std::exception_ptr error;
    // The task has already finished, so this coroutine runs to its end at once and fills both
    // locals before the call returns. The exception is stored and rethrown outside, since one
    // escaping here would stay inside the discarded task.
    [](platform::SharedTask<T> s, std::optional<T>& v, std::exception_ptr& e) -> QCoro::Task<void> {
        try {
            v.emplace(co_await s);
        } catch (...) {
            e = std::current_exception();
        }
    }(shared, value, error);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

TEST(DirectStickerPrinterPdf, PagesRenderAtThePrintersResolutionOneAtATime) {
    const QByteArray pdf = labelPdf(3);
    auto pages = DirectStickerPrinter::pdfPages(pdf, 203);
    QList<StickerRaster> rendered;
    while (auto page = pages->next()) rendered.append(*page);
    ASSERT_EQ(rendered.size(), 3);
    // A 50 by 30 mm page comes out at exactly the target size for 203 dpi, so printing it needs no
    // refit.
    for (const StickerRaster& r : rendered) {
        EXPECT_EQ(r.width(), 400);
        EXPECT_EQ(r.height(), 240);
    }
    // (20, 30) lies in the first page's bar, which covers x 10 to 69 and y 20 to 49, while (5, 5)
    // is blank. On the third page the bar starts at x 90, so (100, 30) is dark.
    EXPECT_TRUE(rendered[0].dark(20, 30));
    EXPECT_FALSE(rendered[0].dark(5, 5));
    EXPECT_TRUE(rendered[2].dark(100, 30));
    EXPECT_NE(rendered[0], rendered[1]);

    const auto at300 = DirectStickerPrinter::pdfPages(pdf, 300)->next();
    ASSERT_TRUE(at300);
    // 50 / 25.4 * 300 is 590.6 dots; one dot of rounding either way is accepted.
    EXPECT_NEAR(at300->width(), 591, 1);
    // An unreadable PDF is refused when the stream is created, before a page is requested.
    EXPECT_EQ(messageOf([] { DirectStickerPrinter::pdfPages("not a pdf", 203); }),
              QStringLiteral("อ่านไฟล์ป้าย PDF ไม่สำเร็จ"));
}

TEST(DirectStickerPrinterPdf, ThreePagesReachTheLoopbackPrinterAsThreeLabels) {
    platform::SystemTimeSource time;
    platform::EngineContext ctx{time};
    LanPrintTimings fast;
    fast.chunkPauseMs = 1;
    fast.closePauseMs = 5;
    // Shorter pauses keep the test quick. They are set on the service of the same engine context
    // that the printer is built with, before the first run.
    LanEscPosService::instance(ctx).setTimings(fast);
    testing::FakeEscPosPrinter loopback;
    DirectStickerPrinter printer(ctx);

    const QByteArray pdf = labelPdf(3);
    // Rendered separately by the same page source, as the reference for what the printer should
    // receive.
    QList<StickerRaster> expected;
    auto pages = DirectStickerPrinter::pdfPages(pdf, 203);
    while (auto page = pages->next()) expected.append(*page);

    for (StickerPrinterLanguage language :
         {StickerPrinterLanguage::tspl, StickerPrinterLanguage::cpcl}) {
        StickerPrinterConfig c = labelConfig(language);
        c.device = loopback.device();
        StickerPrintJob job(StickerPrintCountKind::transferred, labels(3), QString());
        EXPECT_EQ(waitReal(printer.printPdf(c, pdf, &job)), 3);
        EXPECT_EQ(job.phase(), StickerPrintPhase::completed);
    }
    // Two languages with three labels each make six connections, one per label. Waiting for them
    // to close ensures the last stream has arrived in full before it is read.
    ASSERT_TRUE(loopback.waitForClosed(6));
    const QList<QByteArray> received = loopback.received();
    ASSERT_EQ(received.size(), 6);
    for (int i = 0; i < 6; ++i) {
        // The first three streams are TSPL and the next three CPCL, both over the same pages:
        // stream 4 is decoded as CPCL and compared with page 1.
        const auto back = testing::decodeLabel(
            received[i], i < 3 ? StickerPrinterLanguage::tspl : StickerPrinterLanguage::cpcl, 400);
        ASSERT_TRUE(back.ok()) << i << ": " << back.error.toStdString();
        EXPECT_EQ(*back.raster, expected[i % 3]) << i;
    }

    // The 4-label job over the same pages: three labels out, then the error.
    StickerPrinterConfig c = labelConfig(StickerPrinterLanguage::zpl);
    c.device = loopback.device();
    StickerPrintJob four(StickerPrintCountKind::transferred, labels(4), QString());
    try {
        waitReal(printer.printPdf(c, pdf, &four));
        ADD_FAILURE() << "printed";
    } catch (const DirectStickerPrintException& e) {
        EXPECT_EQ(e.sentLabels(), 3);
    }
    // The failed job still delivered its three labels, which brings the closed connections from 6
    // to 9.
    ASSERT_TRUE(loopback.waitForClosed(9));
}

}  // namespace
}  // namespace korvanta
