// Receipts, drawer pulses and printer checks against the loopback printer:
// what arrives is decoded back into its picture, its QR code and its
// barcode.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/print/cash_drawer_service.h"
#include "app/services/print/receipt_printer_factory.h"
#include "app/services/print/usb_escpos_service.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "receipt_slip_support.h"
#include "support/fake_escpos_printer.h"

// Last: its error macros would clash with our own error names.
#include "support/zxing_read.h"

namespace korvanta {
namespace {

using testing::decodeEscPos;
using testing::FakeEscPosPrinter;
using testing::isBlack;

// Ending expected on the transport's failure texts below, for the receipt and for the drawer
// alike.
const QString kWireHint = QStringLiteral(" · ตรวจสลิปหรือป้ายก่อนพิมพ์ซ้ำ");

// Runs the event loop until the task ends (20 s at most); rethrows its error.
template <typename T>
T finish(QCoro::Task<T> task) {
    // `Stored` gives void tasks a value to hold too, so the same optional serves both kinds of
    // task.
    std::optional<platform::detail::Stored<T>> value;
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing and takes all it needs as parameters. The lambda object is gone
    // after this statement, while the coroutine may still be suspended; its parameters live on in
    // the coroutine's own frame.
    [](QCoro::Task<T> t, std::optional<platform::detail::Stored<T>>& v, std::exception_ptr& e,
       bool& d) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                v.emplace();
            } else {
                v.emplace(co_await std::move(t));
            }
        } catch (...) {
            e = std::current_exception();
        }
        // Set last, after the value or the error is stored, so the loop below cannot end before
        // the outcome is there.
        d = true;
    }(std::move(task), value, error, done);
    QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired()) {
        // Sockets and timers only make progress while events are processed. The short sleep after
        // it keeps the wait from using a full core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done) QThread::msleep(1);
    }
    if (!done) throw std::runtime_error("task did not finish");
    // The error comes before the value because `value` is empty when the task threw.
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

QString readBarcode(const QImage& picture, ZXing::BarcodeFormat format) {
    // The reader is given one brightness byte per pixel, hence the grayscale copy. The row length
    // is passed as well because QImage pads rows to a multiple of four bytes: a row 10 pixels wide
    // takes 12.
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(gray.constBits(), gray.width(), gray.height(),
                                            ZXing::ImageFormat::Lum, int(gray.bytesPerLine())),
                           hints);
    // An empty string means nothing readable was found, which lets callers try one picture after
    // another.
    return r.isValid() ? QString::fromStdWString(r.text()) : QString();
}

// Next to this source (the build names sources relative to the build folder).
QString goldenPath(const char* name) {
    // The program lies one folder below the build folder, so going up once gives the base for the
    // relative source path. If the compiler recorded an absolute path, `filePath` returns it
    // unchanged.
    const QDir buildDir(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    return QFileInfo(buildDir.filePath(QString::fromUtf8(__FILE__)))
        .absoluteDir()
        .filePath(QStringLiteral("golden/") + QString::fromLatin1(name));
}

// Share of pixels whose ink differs from the golden picture.
double differsFromGolden(const QImage& image, const char* name) {
    // With this variable set, the current picture becomes the golden one and is then compared with
    // itself. Such a run accepts whatever was printed, so the new pictures have to be looked at by
    // eye.
    if (qEnvironmentVariableIsSet("KORVANTA_UPDATE_GOLDEN")) {
        QDir().mkpath(QFileInfo(goldenPath(name)).absolutePath());
        image.save(goldenPath(name), "PNG");
    }
    const QImage golden = QImage(goldenPath(name)).convertToFormat(QImage::Format_RGB32);
    // A missing or unreadable golden picture counts as fully different, so the test fails instead
    // of passing with nothing to compare.
    if (golden.isNull()) return 1;
    int differ = 0;
    // Covers the larger of both sizes, and pixels outside either picture count as blank. If the
    // slip grows by 10 rows, ink in those rows counts as different while white paper there does
    // not.
    const int width = std::max(golden.width(), image.width());
    const int height = std::max(golden.height(), image.height());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool a = x < image.width() && y < image.height() && isBlack(image, x, y);
            const bool b = x < golden.width() && y < golden.height() && isBlack(golden, x, y);
            differ += a != b;
        }
    const double share = double(differ) / (double(width) * height);
    // The same limit the tests use: on a slip of 384 × 1000 dots, more than 1920 differing pixels.
    // Above it the picture is saved to the temp folder for comparison with the golden one.
    if (share > 0.005)
        image.save(QDir::temp().filePath(QString::fromLatin1(name) + QStringLiteral(".actual.png")),
                   "PNG");
    return share;
}

// Uses the system clock and real sockets to a printer on this machine, so tests wait for the
// printer's side before they read what arrived.
class ReceiptWire : public ::testing::Test {
protected:
    platform::SystemTimeSource time;
    platform::EngineContext ctx{time};
    FakeEscPosPrinter printer;
    // Takes its address from `printer`, which must therefore be declared above it. The clock and
    // context come earlier still because the receipt printer needs them.
    ShopSettings settings = [this] {
        ShopSettings s = testing::shop();
        s.slipPrinter.device = printer.device();
        s.slipPrinter.cutAfterPrint = true;
        s.slipPrinter.openDrawerOnPrint = true;
        return s;
    }();
    // Returns a copy of the settings as they are at that moment, so a test may change them right
    // up to the print.
    std::unique_ptr<ReceiptPrinter> receipts =
        createReceiptPrinter(ctx, [this] { return settings; });

    Sale couponSale() const {
        Sale sale = testing::paidSale();
        // The line is replaced, so the totals are set to match it: 2 × 60 = 120. The QR test
        // expects this total in its payload.
        sale.total = 120;
        sale.subtotal = 120;
        sale.lines = {testing::item(QStringLiteral("น้ำปลาร้า"), 60, 2)};
        sale.memberName = QStringLiteral("คุณเอ");
        sale.setIssuedCouponCode(QStringLiteral("CPN-AB12"));
        sale.setIssuedCouponDiscount(50);
        sale.setIssuedCouponExpiresAt(platform::DateTime::local(2025, 1, 31));
        return sale;
    }
};

TEST_F(ReceiptWire, AReceiptArrivesWithItsQrAndCouponBarcode) {
    settings.promptPayId = QStringLiteral("0812345678");
    const Sale sale = couponSale();
    finish(receipts->printSale(sale, {.printPromptPayQr = true}));
    // The print can finish before the printer has read the last bytes and seen the connection
    // close. Reading earlier could give a job without its end.
    ASSERT_TRUE(printer.waitForClosed(1));
    ASSERT_EQ(printer.received().size(), 1);
    const testing::DecodedEscPos printed = decodeEscPos(printer.received().first());
    EXPECT_TRUE(printed.onlyKnown);
    EXPECT_EQ(printed.commands.last().name, QStringLiteral("GS V"));
    // The pulse comes directly before the cut, so the drawer opens without waiting for the paper.
    EXPECT_EQ(printed.commands[printed.commands.size() - 2].name, QStringLiteral("ESC p"));

    // The QR is taller than one band: read it from the whole slip.
    const QString qr = readBarcode(printed.image, ZXing::BarcodeFormat::QRCode);
    QString barcode;
    // The barcode is looked for in one band at a time, and the search stops at the first band that
    // gives a text.
    for (const QImage& band : printed.bands)
        if (barcode.isEmpty()) barcode = readBarcode(band, ZXing::BarcodeFormat::Code128);
    // The expected payload is built from the shop's id and the sale's total of 120, so a QR with
    // the wrong amount fails even if it can be scanned.
    EXPECT_EQ(qr, PromptPayQr::buildPayload(QStringLiteral("0812345678"), 120));
    EXPECT_EQ(barcode, QStringLiteral("CPN-AB12"));
    EXPECT_LE(differsFromGolden(printed.image, "receipt_58mm.png"), 0.005);
}

TEST_F(ReceiptWire, AFullTaxInvoiceOnWidePaper) {
    // Wide paper prints 576 dots across instead of 384, so this layout has a golden picture of its
    // own.
    settings.slipPrinter.paperSize = SlipPaperSize::mm80;
    Sale sale = testing::paidSale();
    sale.setBuyerName(QStringLiteral("บริษัท เอ จำกัด"));
    sale.setBuyerTaxId(QStringLiteral("0105551234567"));
    // The address holds a line break, so the golden picture also covers an address over several
    // lines.
    sale.setBuyerAddress(QStringLiteral("(สาขา 2)\n99 ถนนสุขุมวิท"));
    finish(receipts->printSale(sale));
    ASSERT_TRUE(printer.waitForClosed(1));
    const testing::DecodedEscPos printed = decodeEscPos(printer.received().first());
    EXPECT_EQ(printed.image.width(), 576);
    EXPECT_LE(differsFromGolden(printed.image, "tax_invoice_80mm.png"), 0.005);
}

TEST_F(ReceiptWire, ARefusedPrinterFailsWithTheTransportsText) {
    printer.refuse();
    // The message names host and port, and the port belongs to this run's printer, so the expected
    // text is put together here.
    const QString where = QStringLiteral("127.0.0.1:") + QString::number(printer.port());
    try {
        finish(receipts->printSale(testing::paidSale()));
        // Reached only when the print wrongly succeeds. It records a failure without throwing, so
        // the handler below does not hide it.
        ADD_FAILURE() << "a refused printer must fail the print";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ปฏิเสธการเชื่อมต่อ ") + where +
                                   QStringLiteral(" — ตรวจว่าเครื่องพิมพ์เปิดและพอร์ตถูก") + kWireHint);
    }
    // The drawer does not throw for the same refusal: it returns an unsuccessful result with the
    // transport's text after its own opening words.
    const CashDrawerResult drawer = finish(CashDrawerService::instance(ctx).open(printer.device()));
    EXPECT_EQ(drawer, (CashDrawerResult{
                          false, QStringLiteral("เปิดลิ้นชักไม่สำเร็จ: ปฏิเสธการเชื่อมต่อ ") + where +
                                     QStringLiteral(" — ตรวจว่าเครื่องพิมพ์เปิดและพอร์ตถูก") + kWireHint}));
}

TEST_F(ReceiptWire, TheDrawerOpensThroughThePrintersQueue) {
    CashDrawerService& drawer = CashDrawerService::instance(ctx);
    const CashDrawerResult opened = finish(drawer.open(printer.device()));
    EXPECT_EQ(opened, (CashDrawerResult{true, QStringLiteral("เปิดลิ้นชักแล้ว · LAN 127.0.0.1:") +
                                                  QString::number(printer.port())}));
    // The number of closed connections counts from the start of the test, which is why the later
    // wait asks for 3: this pulse, the receipt and the second pulse.
    ASSERT_TRUE(printer.waitForClosed(1));
    EXPECT_EQ(printer.received(), QList<QByteArray>{QByteArray::fromHex("1b70001919")});

    // Pressed while a receipt prints: the pulse follows the receipt's connection.
    settings.slipPrinter.openDrawerOnPrint = false;
    // The receipt is started but not awaited, so the drawer request arrives while it is still in
    // progress. The shared task keeps it running and can be awaited later.
    platform::SharedTask<void> receipt(receipts->printSale(testing::paidSale()));
    const CashDrawerResult during = finish(drawer.open(printer.device()));
    EXPECT_TRUE(during.success);
    // Waits for the receipt as well and passes on an error it may have had, before the jobs are
    // counted.
    finish(receipt.get());
    ASSERT_TRUE(printer.waitForClosed(3));
    ASSERT_EQ(printer.received().size(), 3);
    // The receipt arrives whole, down to its cut, so the pulse was not pushed into the middle of
    // it.
    EXPECT_TRUE(printer.received()[1].endsWith(QByteArray::fromHex("1d564200")));
    EXPECT_EQ(printer.received()[2], QByteArray::fromHex("1b70001919"));

    PrinterDeviceConfig unset = printer.device();
    // A host made only of spaces counts as not set and is reported as a missing address instead of
    // being tried.
    unset.host = QStringLiteral("  ");
    EXPECT_EQ(finish(drawer.open(unset)).message,
              QStringLiteral("เปิดลิ้นชักไม่สำเร็จ: ยังไม่ได้ตั้ง IP เครื่องพิมพ์"));
}

TEST_F(ReceiptWire, DrawerAnswersThatSendNothing) {
    CashDrawerService& drawer = CashDrawerService::instance(ctx);
    PrinterDeviceConfig device = printer.device();
    // A drawer without an enabled printer answers with success, like a receipt print on a disabled
    // device. The message tells the user that no printer is set up.
    device.enabled = false;
    EXPECT_EQ(finish(drawer.open(device)),
              (CashDrawerResult{true, QStringLiteral("เปิดลิ้นชักแล้ว (ยังไม่ได้ตั้งเครื่องพิมพ์สลิป)")}));
    device.enabled = true;
    device.linkType = PrinterLinkType::bluetooth;
    EXPECT_EQ(finish(drawer.open(device)),
              (CashDrawerResult{false, QStringLiteral("ยังไม่รองรับลิ้นชักผ่านบลูทูธ")}));
    device.linkType = PrinterLinkType::usb;
    EXPECT_EQ(finish(drawer.open(device)),
              (CashDrawerResult{false, QStringLiteral("เปิดลิ้นชัก USB ได้เฉพาะบน Android")}));

    // The demo shop only pretends, whatever the device.
    ctx.get<DeviceSettingsScope>().setCurrentStoreId(DemoShop::storeId());
    for (const PrinterDeviceConfig& any : {printer.device(), device, PrinterDeviceConfig{}})
        EXPECT_EQ(finish(drawer.open(any)),
                  (CashDrawerResult{true, QStringLiteral("เดโม่ · จำลองเปิดลิ้นชักเงินแล้ว")}));
    // Covers the whole test, including the demo round with the reachable printer: not one
    // connection was accepted.
    EXPECT_EQ(printer.accepted(), 0);
}

TEST_F(ReceiptWire, ProbesCheckTheFieldsThenTheLink) {
    PrinterProbe& probe = PrinterProbe::instance(ctx);
    // Leaves the link type at its default, and the expected IP and port messages rely on that
    // default being LAN.
    auto lan = [](QString host, int port) {
        PrinterDeviceConfig d;
        d.enabled = true;
        d.host = std::move(host);
        d.port = port;
        return d;
    };
    auto link = [](PrinterLinkType type, QString name = {}, QString mac = {}) {
        PrinterDeviceConfig d;
        d.enabled = true;
        d.linkType = type;
        d.deviceName = std::move(name);
        d.macAddress = std::move(mac);
        return d;
    };
    PrinterDeviceConfig off = printer.device();
    off.enabled = false;
    PrinterDeviceConfig usbOff = link(PrinterLinkType::usb);
    usbOff.enabled = false;
    using S = PrinterLinkStatus;
    // The order of checks shows in the results: a disabled device answers first, then missing or
    // wrong fields, then the link. Ports 0 and 65536 lie just outside the range. Bluetooth without
    // a name or MAC asks for one, and only with a MAC does it say that the link is unsupported.
    const std::pair<PrinterDeviceConfig, PrinterProbeResult> cases[] = {
        {off, {S::offline, "เครื่องพิมพ์ถูกปิดใช้งาน"}},
        {lan(" ", 9100), {S::offline, "กรุณาระบุ IP หรือชื่อโฮสต์"}},
        {lan("127.0.0.1", 0), {S::offline, "พอร์ตไม่ถูกต้อง (1–65535)"}},
        {lan("127.0.0.1", 65536), {S::offline, "พอร์ตไม่ถูกต้อง (1–65535)"}},
        {link(PrinterLinkType::bluetooth), {S::offline, "กรุณาระบุชื่อเครื่องหรือที่อยู่ MAC"}},
        {link(PrinterLinkType::bluetooth, {}, "AA:BB:CC:DD:EE:FF"),
         {S::offline, "ยังไม่รองรับบลูทูธ จริงในแอปนี้ (กำลังพัฒนา)"}},
        {link(PrinterLinkType::usb), {S::offline, "USB พิมพ์รองรับเฉพาะแอป Android (OTG)"}},
        {printer.device(),
         {S::online, "เชื่อมต่อ LAN ได้ · 127.0.0.1:" + QString::number(printer.port())}},
    };
    // Each device is checked in both modes and must give the same answer, so the one reachable
    // printer is contacted twice.
    for (const auto& [device, expected] : cases)
        for (bool interactive : {true, false})
            EXPECT_EQ(finish(probe.check(device, interactive)), expected)
                << expected.message.toStdString();
    // Asks the USB service directly, without the general probe in front, to show that it checks
    // the enabled flag itself.
    EXPECT_EQ(finish(UsbEscPosService::instance(ctx).probe(usbOff, true)),
              (PrinterProbeResult{S::offline, "เครื่องพิมพ์ถูกปิดใช้งาน"}));
    // No value means no field error: USB has no address to fill in, so its refusal comes from the
    // link check and not from here.
    EXPECT_EQ(PrinterProbe::fieldError(link(PrinterLinkType::usb)), std::nullopt);
    // The two connections are the online case in its two modes. The other cases are settled before
    // a connection is made.
    ASSERT_TRUE(printer.waitForClosed(2));
    EXPECT_TRUE(printer.received()[0].isEmpty());  // a probe sends nothing
}

}  // namespace
}  // namespace korvanta
