/*
 * Runs the NIIMBOT sticker printer against a scripted native side and checks model names, label
 * sizes, connecting, scanning, printing and the texts shown to the user. The shared fixture
 * installs the fake platform in the engine context and feeds label pictures from a list, so a
 * print goes from the settings check through the connection query to one native call a picture. A
 * test scripts the fake, runs the printer's coroutine through the engine fixture, then reads the
 * recorded calls and the job. Native calls that outlive their timeout stay counted until they are
 * answered.
 */
#include "app/services/print/sticker/niimbot_sticker_printer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include "app/services/print/niimbot_print/niimbot_print_platform.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "platform/state/engine_context.h"
#include "sticker_test_support.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::StateError;
using testing::messageOf;

// Reports Bluetooth on from inside listen itself, so the answer is there before the call returns
// and no test has to deliver an adapter event.
class AdapterOn : public BluetoothAdapterStateSource {
public:
    std::shared_ptr<void> listen(std::function<void(BluetoothAdapterState)> onState,
                                 std::function<void()>) override {
        onState(BluetoothAdapterState::on);
        // A null handle is enough: the state never changes again, so there is no subscription to
        // keep alive.
        return nullptr;
    }
};

// The native side, scripted: answers, held answers and what it was sent.
class FakeNiimbot : public NiimbotPrintPlatform {
public:
    bool connected = false;
    NiimbotCallResult connectResult{true, QStringLiteral("Connection succeeded")};
    // False lets onStartConnect report success while connected stays false, so the isConnected
    // query that follows contradicts it.
    bool confirmConnect = true;
    // When set, isConnected stays unanswered until the test completes its own copy of the
    // completer; both copies share one result.
    std::optional<platform::Completer<bool>> holdQuery;
    // Called with the 1-based number of the print call, counted over the life of the fake and not
    // over one run.
    std::function<NiimbotCallResult(int)> printResult = [](int) {
        return NiimbotCallResult{true, QStringLiteral("Print succeeded")};
    };
    // Runs after the call is recorded and before it is answered, which is the moment a label is in
    // flight.
    std::function<void(int)> onPrint;
    std::optional<platform::Completer<NiimbotCallResult>> holdPrint;
    QList<BlueDeviceInfoModel> found;
    std::optional<QString> scanError;
    // Method names in call order; tests clear the list to look at one step alone.
    QStringList methods;
    QList<QStringList> items;
    QList<platform::ChannelMap> layouts;
    QList<BlueDeviceInfoModel> connectedTo;

    QCoro::Task<bool> isConnected() override {
        methods.append(QStringLiteral("isConnected"));
        if (holdQuery) {
            // Copied into the coroutine frame because a test resets holdQuery while this await is
            // still suspended; awaiting through the optional would then use a destroyed completer.
            auto hold = *holdQuery;
            co_return co_await hold;
        }
        co_return connected;
    }
    QCoro::Task<NiimbotCallResult> onStartConnect(BlueDeviceInfoModel device) override {
        methods.append(QStringLiteral("onStartConnect"));
        connectedTo.append(device);
        // The link state follows the script, not the reply alone: success with confirmConnect
        // false leaves the fake disconnected, and so does a refused connect.
        connected = connectResult.success && confirmConnect;
        co_return connectResult;
    }
    QCoro::Task<bool> onDisconnect() override {
        methods.append(QStringLiteral("onDisconnect"));
        connected = false;
        co_return true;
    }
    QCoro::Task<QList<BlueDeviceInfoModel>> onStartScan(
        int, std::function<void(QString)> onError) override {
        methods.append(QStringLiteral("onStartScan"));
        // A scan failure arrives through the callback while the call itself still finishes
        // normally with an empty list, so the caller has to remember the error instead of waiting
        // for an exception.
        if (scanError) onError(*scanError);
        co_return scanError ? QList<BlueDeviceInfoModel>{} : found;
    }
    QCoro::Task<NiimbotCallResult> onStartPrint(QStringList list,
                                                platform::ChannelMap layout) override {
        methods.append(QStringLiteral("onStartPrint"));
        items.append(list);
        layouts.append(layout);
        // Taken after the append, so the first label is number 1.
        const int n = int(items.size());
        if (onPrint) onPrint(n);
        if (holdPrint) {
            auto hold = *holdPrint;
            co_return co_await hold;
        }
        co_return printResult(n);
    }
};

// Hands out prepared pictures one at a time. The list is the stream's own copy, so refilling the
// fixture's pages affects the next stream and not a running one. Past the last picture, next keeps
// returning nullopt.
class NiimbotListPages : public NiimbotPageStream {
public:
    explicit NiimbotListPages(QList<QByteArray> pages) : pages_(std::move(pages)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (next_ >= pages_.size()) co_return std::nullopt;
        // An empty QByteArray still counts as a page: it is a present but empty value, distinct
        // from the nullopt that ends the stream.
        co_return std::optional<QByteArray>(pages_[next_++]);
    }

private:
    QList<QByteArray> pages_;
    qsizetype next_ = 0;
};

// Labels numbered 1 to n with n as the total, so a job built from them has as many labels as
// pagesOf(n) has pictures.
QList<StickerPrintLabel> niimbotLabels(int n) {
    QList<StickerPrintLabel> out;
    for (int i = 1; i <= n; ++i) out.append({QStringLiteral("สินค้า %1").arg(i), i, n});
    return out;
}

// Valid bluetooth settings for a B21. The default address is lower case while the printer reports
// it in upper case, so tests that compare addresses also cover that conversion.
PrinterDeviceConfig b21(const QString& address = QStringLiteral("aa:bb:cc:dd:ee:01")) {
    PrinterDeviceConfig d;
    d.enabled = true;
    d.linkType = PrinterLinkType::bluetooth;
    d.deviceName = QStringLiteral("B21-C2");
    d.macAddress = address;
    return d;
}

// Page i carries one black block starting at x = 10 + 40 * i: dots 10 to 69 on page 0 and 50 to
// 109 on page 1. The shift makes the pages distinguishable once they are rendered.
QByteArray niimbotLabelPdf(int pages, double widthMm, double heightMm) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // Set before the painter starts, so drawing units are 1/203 inch and the rectangles line up
    // with the pixels of a picture rendered at 203 dpi.
    writer.setResolution(203);
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        p.fillRect(QRect(10 + 40 * i, 20, 60, 30), Qt::black);
    }
    // Ending the painter finishes the document; bytes taken before this would be an incomplete
    // PDF.
    p.end();
    return bytes;
}

// Members initialise in the order written: the context comes first because the printer's
// constructor takes it, and it is destroyed last. The page source ignores the PDF bytes and the
// resolution and copies pages when it is called, so a test can refill the list between runs.
class NiimbotStickerPrinterTest : public ::testing::Test {
protected:
    testing::EngineFixture fx;
    std::shared_ptr<FakeNiimbot> native = std::make_shared<FakeNiimbot>();
    QList<QByteArray> pages;
    NiimbotStickerPrinter printer{
        *fx.ctx, NiimbotPrint(*fx.ctx, BluetoothHelper(std::make_shared<AdapterOn>())), true,
        [this](const QByteArray&, int) { return std::make_unique<NiimbotListPages>(pages); }};

    // The printer already exists when this installs the fake, so the fixture works only as long as
    // the platform is looked up when a call is made and not stored at construction.
    void SetUp() override { NiimbotPrintPlatform::setInstance(*fx.ctx, native); }
    void pagesOf(int n) {
        pages.clear();
        for (int i = 0; i < n; ++i) pages.append(QByteArray("png-") + QByteArray::number(i));
    }
    // Runs one print to its end and returns the number of printed labels; failures come out as
    // exceptions, which messageOf turns into text. A null job is allowed. The short "%PDF" is
    // enough because the page source never reads it.
    int print(StickerPrintJob* job, double w = 50, double h = 30, PrinterDeviceConfig d = b21()) {
        return fx.run(printer.printPdf(d, "%PDF", w, h, job));
    }
};

// An empty second column means no profile. Case, outer blanks and a leading NIIMBOT do not matter,
// and a tail is accepted after a hyphen or underscore, or as a number after a space. A word after
// a space (B21 Pro, B3S MAX) or a letter run on (B21SX) must not fall back to the shorter model
// name.
TEST(NiimbotModelProfile, NamesMapToModels) {
    const std::pair<const char*, const char*> table[] = {
        {"NIIMBOT B21S", "B21S"},
        {"niimbot_b21s-8812", "B21S"},
        {"  B21S  ", "B21S"},
        {"B21_x", "B21"},
        {"B21", "B21"},
        {"B1", "B1"},
        {"NIIMBOT-B3S 7", "B3S"},
        {"B21 Pro", ""},
        {"B3S MAX", ""},
        {"B2", ""},
        {"B21SX", ""},
        {"", ""},
    };
    for (const auto& [name, model] : table) {
        const auto profile = NiimbotModelProfile::forName(QString::fromUtf8(name));
        // An unknown name gives an empty optional. Null and empty strings compare equal in Qt, so
        // QString() matches the empty column.
        EXPECT_EQ(profile ? profile->name : QString(), QString::fromUtf8(model)) << name;
    }
    EXPECT_EQ(NiimbotModelProfile::forName(QStringLiteral("B21S"))->description(),
              QStringLiteral("NIIMBOT B21S · ป้ายในแอป 20–50 มม. · หัวพิมพ์ 48 มม. · 203 DPI"));
    EXPECT_EQ(NiimbotModelProfile::forName(QStringLiteral("B3S"))->description(),
              QStringLiteral("NIIMBOT B3S · ป้ายในแอป 20–72 มม. · หัวพิมพ์ 72 มม. · 203 DPI"));
}

// Width limits belong to the model: 55 mm fails on B21S while 72 mm passes on B3S. A label may be
// wider than the printhead, as B21S takes 50 mm labels with a 48 mm head.
TEST(NiimbotModelProfile, SizesAgainstTheModel) {
    EXPECT_EQ(messageOf([] {
                  NiimbotStickerPrinter::validateSize(55, 30, QStringLiteral("NIIMBOT B21S"));
              }),
              QStringLiteral("B21S ใช้ขนาดป้ายในแอปกว้าง 20–50 มม. กรุณาตั้งขนาดให้ตรงกับม้วน"));
    EXPECT_NO_THROW(NiimbotStickerPrinter::validateSize(72, 40, QStringLiteral("B3S")));
    for (const char* name : {"B21S", "B21", "B1", "B3S"})
        EXPECT_THROW(NiimbotStickerPrinter::validateSize(19, 30, QString::fromUtf8(name)),
                     StateError)
            << name;
    // A width within range is not enough: a height of 0 is refused, and so is an infinite width.
    EXPECT_THROW(NiimbotStickerPrinter::validateSize(40, 0, QStringLiteral("B1")), StateError);
    EXPECT_THROW(NiimbotStickerPrinter::validateSize(qInf(), 30, QStringLiteral("B1")), StateError);
    // A blank name checks as B21S.
    EXPECT_NO_THROW(NiimbotStickerPrinter::validateSize(50, 30, QStringLiteral("  ")));
    EXPECT_TRUE(messageOf([] {
                    NiimbotStickerPrinter::validateSize(60, 30, QString());
                }).startsWith(QStringLiteral("B21S ")));
    EXPECT_EQ(messageOf([] { NiimbotStickerPrinter::modelProfile(QStringLiteral("B2")); }),
              QStringLiteral("รุ่น NIIMBOT นี้ยังไม่รองรับ · เลือก B1, B21, B21S, B3S"));
}

// The provider's printer is unavailable here, and the entry points answer in different ways: check
// and connectionStatus return offline, scan and printPdf throw, and disconnect succeeds quietly.
// The refused print still has to move the job to failed, or a view that follows the job would
// never see it end.
TEST(NiimbotStickerPrinterDesktop, WithoutThePluginNothingIsCalled) {
    testing::EngineFixture fx;
    NiimbotStickerPrinter& printer = fx.ctx->providers().read(niimbotStickerPrinterProvider);
    EXPECT_FALSE(printer.available());
    const QString androidOnly = QStringLiteral("NIIMBOT เชื่อมผ่านแอป APK บน Android เท่านั้น");

    EXPECT_EQ(fx.run(printer.check(b21())),
              (PrinterProbeResult{PrinterLinkStatus::offline, androidOnly}));
    EXPECT_EQ(messageOf([&] { fx.run(printer.scan()); }), androidOnly);
    StickerPrintJob job(StickerPrintCountKind::niimbot, niimbotLabels(1), QString());
    EXPECT_EQ(messageOf([&] { fx.run(printer.printPdf(b21(), "%PDF", 50, 30, &job)); }),
              androidOnly);
    EXPECT_EQ(job.phase(), StickerPrintPhase::failed);
    EXPECT_NO_THROW(fx.run(printer.disconnect()));
    EXPECT_EQ(fx.run(printer.connectionStatus(b21())),
              (PrinterProbeResult{PrinterLinkStatus::offline,
                                  QStringLiteral("ยังไม่ได้เปิดใช้งานเครื่อง NIIMBOT ที่รองรับบน Android")}));
    EXPECT_FALSE(printer.busy());
    EXPECT_EQ(printer.pendingCalls(), 0);
}

// 50 mm is a valid B21 label, but the layout and the image frame both go out 48 mm wide, the limit
// of the printhead. The second run at 40 mm lies below the limit and keeps its width.
TEST_F(NiimbotStickerPrinterTest, PrintsOnePictureALabelCappedAtThePrinthead) {
    pagesOf(1);
    StickerPrintJob job(StickerPrintCountKind::niimbot, niimbotLabels(1), QString());
    EXPECT_EQ(print(&job), 1);
    EXPECT_EQ(job.phase(), StickerPrintPhase::completed);
    EXPECT_EQ(job.sent(), 1);
    EXPECT_EQ(printer.connectedAddress(), QStringLiteral("AA:BB:CC:DD:EE:01"));
    ASSERT_EQ(native->connectedTo.size(), 1);
    EXPECT_EQ(native->connectedTo[0],
              (BlueDeviceInfoModel{QStringLiteral("B21-C2"), QStringLiteral("AA:BB:CC:DD:EE:01"),
                                   std::nullopt}));
    ASSERT_EQ(native->items.size(), 1);
    const platform::ChannelMap& layout = native->layouts[0];
    EXPECT_EQ(layout.at(QStringLiteral("width")), platform::ChannelValue(48.0));
    EXPECT_EQ(layout.at(QStringLiteral("height")), platform::ChannelValue(30.0));
    EXPECT_EQ(layout.at(QStringLiteral("padding")), platform::ChannelValue(0.0));
    // Compared as one exact string, so the key order and the .0 on whole numbers are part of what
    // must hold. The picture travels as base64 inside the JSON.
    EXPECT_EQ(
        native->items[0],
        QStringList{QStringLiteral("{\"type\":\"image\",\"frame\":{\"x\":0.0,\"y\":0.0,\"width\":"
                                   "48.0,\"height\":30.0},\"imageData\":\"") +
                    QString::fromLatin1(QByteArray("png-0").toBase64()) +
                    QStringLiteral("\",\"rotation\":0,\"processingType\":1,"
                                   "\"threshold\":127.0}")});
    EXPECT_FALSE(printer.busy());

    // Connected already: the next run asks once and goes straight on.
    native->methods.clear();
    pagesOf(2);
    EXPECT_EQ(print(nullptr, 40, 30), 2);
    // One isConnected covers the whole run rather than each label, and no onStartConnect follows
    // because this address is already connected.
    EXPECT_EQ(native->methods, (QStringList{"isConnected", "onStartPrint", "onStartPrint"}));
    EXPECT_EQ(native->layouts.back().at(QStringLiteral("width")), platform::ChannelValue(40.0));
}

// The stop comes in while the third native call is open. That label is already on its way, so it
// is waited for and counted, and the fourth is never sent: 3 of 5, with a normal return instead of
// an exception.
TEST_F(NiimbotStickerPrinterTest, AStopDuringALabelReturnsOnceThatLabelIsConfirmed) {
    pagesOf(5);
    StickerPrintJob job(StickerPrintCountKind::niimbot, niimbotLabels(5), QString());
    native->onPrint = [&](int n) {
        if (n == 3) job.requestStop();
    };
    EXPECT_EQ(print(&job), 3);
    EXPECT_EQ(job.sent(), 3);
    EXPECT_EQ(job.phase(), StickerPrintPhase::stopped);
    EXPECT_EQ(native->items.size(), 3);
    EXPECT_FALSE(printer.busy());
}

// Calls 1 and 2 succeed and call 3 is refused, so the error text leads with 2 printed labels and
// the job keeps sent at 2. The count matters because those labels are already on paper and a full
// rerun would print them twice.
TEST_F(NiimbotStickerPrinterTest, AFailedLabelTellsHowManyWerePrinted) {
    pagesOf(5);
    StickerPrintJob job(StickerPrintCountKind::niimbot, niimbotLabels(5), QString());
    native->printResult = [](int n) {
        return n == 3 ? NiimbotCallResult{false, QStringLiteral("Permission denied")}
                      : NiimbotCallResult{true, QStringLiteral("Print succeeded")};
    };
    EXPECT_EQ(messageOf([&] { print(&job); }),
              QStringLiteral("พิมพ์สำเร็จแล้ว 2 ป้าย · กรุณาอนุญาตอุปกรณ์ใกล้เคียง / ตำแหน่งให้ KORVANTA "
                             "ในการตั้งค่า Android"));
    EXPECT_EQ(job.phase(), StickerPrintPhase::failed);
    EXPECT_EQ(job.sent(), 2);
    EXPECT_FALSE(printer.busy());

    // An empty picture and an empty document.
    pages = {QByteArray()};
    EXPECT_EQ(messageOf([&] { print(nullptr); }),
              QStringLiteral("พิมพ์สำเร็จแล้ว 0 ป้าย · สร้างภาพป้ายไม่สำเร็จ"));
    // A document without pages fails instead of returning 0, since 0 is the result of a job
    // stopped before it began.
    pages.clear();
    EXPECT_EQ(messageOf([&] { print(nullptr); }),
              QStringLiteral("พิมพ์สำเร็จแล้ว 0 ป้าย · ไม่มีป้ายที่จะพิมพ์"));
}

// Both refusals come before the native side is touched, which the empty methods list at the end
// shows for the two prints together. A bad size throws and fails the job, while a job stopped in
// advance returns 0 and ends as stopped.
TEST_F(NiimbotStickerPrinterTest, RefusalsBeforeTheRun) {
    pagesOf(1);
    StickerPrintJob job(StickerPrintCountKind::niimbot, niimbotLabels(1), QString());
    EXPECT_EQ(messageOf([&] { print(&job, 55); }),
              QStringLiteral("B21 ใช้ขนาดป้ายในแอปกว้าง 20–50 มม. กรุณาตั้งขนาดให้ตรงกับม้วน"));
    EXPECT_EQ(job.phase(), StickerPrintPhase::failed);

    StickerPrintJob stopped(StickerPrintCountKind::niimbot, niimbotLabels(1), QString());
    stopped.requestStop();
    EXPECT_EQ(print(&stopped), 0);
    EXPECT_EQ(stopped.phase(), StickerPrintPhase::stopped);
    EXPECT_TRUE(native->methods.isEmpty());
}

// Settings are checked first: an incomplete address, a link other than bluetooth and an
// unsupported model name each give their own offline text without a native call. The later steps
// keep the settings valid and vary the native answers.
TEST_F(NiimbotStickerPrinterTest, ConnectingChecksTheSettingsAndTheAnswer) {
    const auto offline = [](const char* text) {
        return PrinterProbeResult{PrinterLinkStatus::offline, QString::fromUtf8(text)};
    };
    EXPECT_EQ(fx.run(printer.check(b21(QStringLiteral("aa:bb")))),
              offline("ยังไม่ได้เลือกเครื่องพิมพ์ กรุณาค้นหา NIIMBOT"));
    PrinterDeviceConfig lan = b21();
    lan.linkType = PrinterLinkType::lan;
    EXPECT_EQ(fx.run(printer.check(lan)), offline("กรุณาเปิดเครื่องพิมพ์สติกเกอร์และเลือกบลูทูธ"));
    PrinterDeviceConfig other = b21();
    other.deviceName = QStringLiteral("D11");
    EXPECT_EQ(fx.run(printer.check(other)),
              offline("รุ่น NIIMBOT นี้ยังไม่รองรับ · เลือก B1, B21, B21S, B3S"));
    EXPECT_TRUE(native->methods.isEmpty());

    // The English text from the native side is replaced by advice for the user about the pairing
    // window.
    native->connectResult = {false, QStringLiteral("Unable to pair the device")};
    EXPECT_EQ(fx.run(printer.check(b21())),
              offline("จับคู่ไม่สำเร็จ กรุณายืนยันหน้าต่างจับคู่ของ Android แล้วลองใหม่"));
    // A success the printer does not confirm is a failure.
    native->connectResult = {true, QStringLiteral("Connection succeeded")};
    native->confirmConnect = false;
    EXPECT_EQ(fx.run(printer.check(b21())),
              offline("เชื่อม NIIMBOT ไม่สำเร็จ กรุณาเปิดเครื่องพิมพ์และปิดการเชื่อมต่อจากแอป NIIMBOT ก่อน"));
    // An unconfirmed connect must not leave an address behind, or the printer would count as
    // connected to a device that never agreed.
    EXPECT_FALSE(printer.connectedAddress());

    native->confirmConnect = true;
    EXPECT_EQ(fx.run(printer.check(b21())),
              (PrinterProbeResult{PrinterLinkStatus::online, QStringLiteral("เชื่อมต่อ B21-C2 แล้ว")}));
    // Another printer is connected: it is let go first.
    native->methods.clear();
    EXPECT_EQ(fx.run(printer.check(b21(QStringLiteral("AA:BB:CC:DD:EE:02")))).status,
              PrinterLinkStatus::online);
    // The first query finds the link to :01 still up, the disconnect has to come before the new
    // connect, and the last query confirms :02.
    EXPECT_EQ(native->methods,
              (QStringList{"isConnected", "onDisconnect", "onStartConnect", "isConnected"}));
    EXPECT_EQ(printer.connectedAddress(), QStringLiteral("AA:BB:CC:DD:EE:02"));
}

// A timeout ends the caller's wait but not the native call, which can still answer later. Until it
// does, pendingCalls is 1 and check, scan and disconnect are refused, although busy is already
// false; connectionStatus reports checking instead of an error.
TEST_F(NiimbotStickerPrinterTest, ALateConnectionQueryKeepsThePrinterBlocked) {
    platform::Completer<bool> hold;
    native->holdQuery = hold;
    EXPECT_EQ(fx.run(printer.check(b21())),
              (PrinterProbeResult{PrinterLinkStatus::offline,
                                  QStringLiteral("หมดเวลาตรวจบลูทูธ กรุณารอหรือลองเปิดแอปใหม่")}));
    EXPECT_EQ(printer.pendingCalls(), 1);
    EXPECT_FALSE(printer.busy());
    EXPECT_EQ(fx.run(printer.check(b21())),
              (PrinterProbeResult{PrinterLinkStatus::offline,
                                  QStringLiteral("กำลังใช้งานเครื่องพิมพ์ กรุณารอสักครู่")}));
    EXPECT_EQ(fx.run(printer.connectionStatus(b21())).status, PrinterLinkStatus::checking);
    EXPECT_EQ(messageOf([&] { fx.run(printer.scan()); }),
              QStringLiteral("กำลังใช้งานเครื่องพิมพ์ กรุณารอสักครู่"));
    EXPECT_EQ(messageOf([&] { fx.run(printer.disconnect()); }),
              QStringLiteral("กำลังใช้งาน NIIMBOT กรุณารอ"));

    // Cleared first so that later queries read connected again. With the old completer in place,
    // the confirming query after the next connect would get false and check would end offline.
    native->holdQuery.reset();
    hold.complete(false);
    fx.settle();
    EXPECT_EQ(printer.pendingCalls(), 0);
    EXPECT_EQ(fx.run(printer.check(b21())).status, PrinterLinkStatus::online);
}

// The text asks the user to look at what came out before printing again, because an unanswered
// label may or may not have been printed. The late answer only clears the pending call; it does
// not resume the run, so the second label is never sent.
TEST_F(NiimbotStickerPrinterTest, ALabelThatIsNeverAnsweredTimesOut) {
    pagesOf(2);
    platform::Completer<NiimbotCallResult> hold;
    native->holdPrint = hold;
    StickerPrintJob job(StickerPrintCountKind::niimbot, niimbotLabels(2), QString());
    EXPECT_EQ(messageOf([&] { print(&job); }),
              QStringLiteral("พิมพ์สำเร็จแล้ว 0 ป้าย · เครื่องพิมพ์ไม่ตอบกลับ กรุณารอหรือลองเปิดแอปใหม่ "
                             "และตรวจป้ายที่ออกมาก่อนพิมพ์ซ้ำ"));
    EXPECT_EQ(job.phase(), StickerPrintPhase::failed);
    EXPECT_EQ(printer.pendingCalls(), 1);
    hold.complete(NiimbotCallResult{true, QString()});
    fx.settle();
    EXPECT_EQ(printer.pendingCalls(), 0);
    EXPECT_EQ(native->items.size(), 1);
}

// This printer takes itself for available, so the call gets as far as the channel. The missing
// answer there has to become the Android-only text, and neither the pending count nor busy may
// stay set afterwards.
TEST(NiimbotStickerPrinterChannel, ANativeSideThatGoesAwayReadsAsAndroidOnly) {
    testing::EngineFixture fx;
    // Marked available, but nobody serves the channel.
    NiimbotStickerPrinter printer(
        *fx.ctx, NiimbotPrint(*fx.ctx, BluetoothHelper(std::make_shared<AdapterOn>())), true);
    EXPECT_EQ(
        fx.run(printer.check(b21())),
        (PrinterProbeResult{PrinterLinkStatus::offline, NiimbotStickerPrinter::kAndroidOnly}));
    EXPECT_EQ(printer.pendingCalls(), 0);
    EXPECT_FALSE(printer.busy());
}

// connectionStatus does not connect by itself: before the first check it reports the printer as
// not connected, although the fake would accept a connection.
TEST_F(NiimbotStickerPrinterTest, StatusAndDisconnect) {
    EXPECT_EQ(
        fx.run(printer.connectionStatus(b21())),
        (PrinterProbeResult{PrinterLinkStatus::offline,
                            QStringLiteral("ยังไม่ได้เชื่อมเครื่องที่เลือก · เชื่อมต่อในตั้งค่าเครื่องพิมพ์สติกเกอร์")}));
    ASSERT_EQ(fx.run(printer.check(b21())).status, PrinterLinkStatus::online);
    // Blanks around the address and the case of its letters do not matter when it is matched
    // against the connected printer.
    EXPECT_EQ(fx.run(printer.connectionStatus(b21(QStringLiteral(" AA:BB:CC:DD:EE:01 ")))),
              (PrinterProbeResult{PrinterLinkStatus::online, QStringLiteral("เชื่อมต่อ B21-C2 แล้ว")}));
    // The link drops without a call from the printer, so the remembered address is not proof
    // enough and connectionStatus has to ask the native side.
    native->connected = false;
    EXPECT_EQ(fx.run(printer.connectionStatus(b21())),
              (PrinterProbeResult{PrinterLinkStatus::offline,
                                  QStringLiteral("การเชื่อมต่อบลูทูธหลุด · กรุณาเชื่อมต่อใหม่")}));

    fx.run(printer.disconnect());
    EXPECT_FALSE(printer.connectedAddress());
    native->methods.clear();
    fx.run(printer.disconnect());  // nothing connected: nothing asked
    EXPECT_TRUE(native->methods.isEmpty());
}

// Six results shrink to two. Phone is no supported model, B3S has a blank address and the last
// entry is empty. The two B21 entries share an address in different case: the later one supplies
// the name and spelling but keeps the earlier one's place, ahead of B1-B.
TEST_F(NiimbotStickerPrinterTest, ScanKeepsOneSupportedDeviceAnAddress) {
    const auto dev = [](const char* name, const char* address) {
        return BlueDeviceInfoModel{QString::fromUtf8(name), QString::fromUtf8(address), 0};
    };
    native->found = {dev(" B21-A ", "aa:bb:cc:dd:ee:01"),
                     dev("Phone", "aa:bb:cc:dd:ee:09"),
                     dev("B1-B", "aa:bb:cc:dd:ee:02"),
                     dev("B21-A2", "AA:BB:CC:DD:EE:01"),
                     dev("B3S", " "),
                     BlueDeviceInfoModel{}};
    EXPECT_EQ(fx.run(printer.scan()),
              (QList<NiimbotPrinterDevice>{
                  {QStringLiteral("B21-A2"), QStringLiteral("AA:BB:CC:DD:EE:01")},
                  {QStringLiteral("B1-B"), QStringLiteral("aa:bb:cc:dd:ee:02")}}));
    EXPECT_FALSE(printer.busy());

    // Known native texts become guidance for the user; a text that friendlyMessage does not know
    // passes through unchanged, so its detail is not lost.
    native->scanError = QStringLiteral("Bluetooth is disabled");
    EXPECT_EQ(messageOf([&] { fx.run(printer.scan()); }),
              QStringLiteral("กรุณาเปิดบลูทูธที่เครื่อง Android แล้วลองใหม่"));
    EXPECT_EQ(
        NiimbotStickerPrinter::friendlyMessage(QStringLiteral("Printer model is not supported")),
        QStringLiteral("Printer model is not supported"));
}

// 50 x 30 mm at 203 dpi is 399.6 x 239.8 dots, which becomes a picture of 400 x 240 whole pixels.
TEST(NiimbotPdfPages, EachPageIsAPngAtTheResolution) {
    const QByteArray pdf = niimbotLabelPdf(2, 50, 30);
    auto pages = NiimbotStickerPrinter::pdfPages(pdf, 203);
    for (int i = 0; i < 2; ++i) {
        const std::optional<QByteArray> png = await(pages->next());
        ASSERT_TRUE(png.has_value());
        QImage image;
        ASSERT_TRUE(image.loadFromData(*png, "PNG"));
        EXPECT_EQ(image.size(), QSize(400, 240));
        // The image holds whole dots per metre, 7992 for 203 dpi, which reads back as 202.997;
        // hence the tolerance.
        EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 203, 0.5);
        EXPECT_EQ(qGray(image.pixel(399, 0)), 255);  // white where nothing is drawn
        // Probes inside the block of page i: x 20 on page 0 and x 60 on page 1. On page 1, x 20 is
        // white, so swapped pages would fail.
        EXPECT_LT(qGray(image.pixel(20 + 40 * i, 25)), 128);
    }
    EXPECT_FALSE(await(pages->next()).has_value());
    // Unreadable data is refused by pdfPages itself, before a page is asked for.
    EXPECT_THROW(NiimbotStickerPrinter::pdfPages("not a pdf", 203), StateError);
}

}  // namespace
}  // namespace korvanta
