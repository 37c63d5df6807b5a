// Checks camera scanning from the window geometry and the decoder up to the page and the search
// button. Barcodes are drawn by the ZXing encoder, placed in a white frame and pushed through a
// fake frame source, whose signals reach the page as a camera's would. Decoding ends some time
// after the push, so tests pump events until the page is idle or the task started by open() is
// done. The macro must stand before the ZXing headers, because it selects the text type they
// declare.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "app/features/common/scan/barcode_frame_source.h"
#include "app/features/common/scan/barcode_scan_sheet.h"
#include "app/features/common/scan/barcode_search_button.h"
#include "app/services/media/photo_capture.h"
#include "platform/router/navigator.h"
#include "support/loopback_http_server.h"
#include "support/screen_test.h"

namespace korvanta {
namespace {

using testing::pumpUntil;
using testing::startTask;

// The last digit is the EAN-13 check digit: 8+24+5+0+9+27+9+9+2+0+0+3 = 96, and 4 more makes 100.
// A test code with a wrong check digit is no valid EAN-13.
const QString kEan = QStringLiteral("8850999320014");

// A barcode drawn by the encoder, black on white with a quiet zone.
QImage drawn(ZXing::BarcodeFormat format, const QString& text, int w, int h) {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(10);
    const ZXing::BitMatrix bits = writer.encode(text.toStdString(), w, h);
    // Sized from the matrix, not from w and h, since the encoder may return a larger one when the
    // code does not fit.
    QImage image(bits.width(), bits.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            image.setPixel(x, y, bits.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

QImage ean(const QString& code = kEan) {
    return drawn(ZXing::BarcodeFormat::EAN13, code, 300, 120);
}
QImage qr() {
    return drawn(ZXing::BarcodeFormat::QRCode, QStringLiteral("https://pay.example/1"), 150, 150);
}

// A camera frame of size with the pictures placed at their points.
QImage frame(QSize size, const std::vector<std::pair<QPoint, QImage>>& parts) {
    QImage out(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so without the fill the space around the parts could be
    // noise.
    out.fill(Qt::white);
    QPainter p(&out);
    for (const auto& [at, image] : parts) p.drawImage(at, image);
    return out;
}

TEST(ScanWindowTest, AThousandByEightHundredPageReadsInTheCentredWindow) {
    // The window is centred across, (1000 - 720) / 2 = 140, but sits above the middle: its top is
    // 126, where centring would give 190.
    EXPECT_EQ(scanWindow(QSizeF(1000, 800)), QRectF(140, 126, 720, 420));
    // The frame shown to cover the page: a frame of half the page's size.
    EXPECT_EQ(frameRectForScanWindow(QSize(500, 400), QSize(1000, 800)), QRect(70, 63, 360, 210));
    // A wide frame on a tall page is cut at its sides; the window is clipped to the frame.
    const QRect tall = frameRectForScanWindow(QSize(1600, 900), QSize(400, 800));
    // To cover the page the frame is scaled by 800 / 900 = 0.889, becoming 1422 wide with about
    // 511 cut from each side. The 189 frame rows are therefore 168 rows on the page.
    EXPECT_NEAR(tall.height(), 189, 1);
    EXPECT_GT(tall.left(), 0);
    EXPECT_TRUE(QRect(0, 0, 1600, 900).contains(tall));
}

TEST(ReadBarcodesTest, TheDecoderNamesEveryCodeAndItsFormat) {
    const QList<ScannedBarcode> alone = readBarcodes(ean());
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0].text, kEan);
    EXPECT_FALSE(alone[0].isQrCode());
    // The pictures do not overlap: the QR code starts at x 0 and is 150 wide, the EAN starts at x
    // 200.
    const QList<ScannedBarcode> both =
        readBarcodes(frame({520, 200}, {{{0, 25}, qr()}, {{200, 40}, ean()}}));
    ASSERT_EQ(both.size(), 2);
    // The order of the results is left open; only the mix of one QR code and one other is checked.
    EXPECT_EQ(std::count_if(both.begin(), both.end(), [](auto& b) { return b.isQrCode(); }), 1);
    EXPECT_TRUE(readBarcodes(frame({200, 200}, {})).isEmpty());
}

// Stands in for the camera: counts the page's calls and lets the test emit frames and failures
// itself.
class FakeFrameSource : public BarcodeFrameSource {
public:
    void start() override { ++starts; }
    // The pointer must be set before the page can stop the source; the factory in SetUp does this
    // before handing the source over.
    void stop() override { ++*stops; }
    bool torchOn() const override { return torch; }
    void toggleTorch() override {
        torch = !torch;
        // Announces the new state as a camera does, so the page can follow the signal instead of
        // its own click.
        Q_EMIT torchChanged(torch);
    }
    void switchCamera() override { ++switches; }
    void push(const QImage& image) { Q_EMIT frameArrived(image); }
    void fail(const QString& code, const QString& detail) { Q_EMIT failed(code, detail); }

    int starts = 0;
    int* stops = nullptr;  // the fixture's: counted past the page's end
    int switches = 0;
    bool torch = false;
};

class ScanPageTest : public testing::NavigatorScreenTest {
protected:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        // Runs once for each page opened. The page takes ownership of the source and the fixture
        // keeps only a raw pointer, valid while that page lives.
        installBarcodeFrameSource(*engine.ctx, [this] {
            auto source = std::make_unique<FakeFrameSource>();
            camera = source.get();
            camera->stops = &stops;
            ++made;
            return source;
        });
        // The page has the size of the frames pushed below, so page and frame coordinates are the
        // same.
        openNavigator(1000, 800, true);
    }
    void TearDown() override {
        // Let an open page go so its scan ends.
        while (nav->currentRoute() && nav->currentRoute()->widget() != home) {
            // Pages may be stacked, so each pass closes the top one and lets its events run before
            // looking again. This happens before the base TearDown and while the stops counter
            // still exists.
            nav->currentRoute()->close();
            QApplication::processEvents();
        }
        NavigatorScreenTest::TearDown();
    }

    // The page on top (a closed one may wait for its deletion).
    BarcodeScanSheet* sheet() {
        platform::Route* top = nav->currentRoute();
        // Null when the home page is on top, as the cast fails for other widgets.
        return top ? qobject_cast<BarcodeScanSheet*>(top->widget()) : nullptr;
    }
    std::shared_ptr<testing::Started<std::optional<QString>>> open() {
        // The page comes up while events are processed, so sheet() and camera can be used once
        // open() returns. Keep the returned object: it holds the answer.
        auto started = startTask(openBarcodeScanner(home));
        QApplication::processEvents();
        return started;
    }

    FakeFrameSource* camera = nullptr;  // the newest; gone with its page
    int made = 0;
    int stops = 0;
};

TEST_F(ScanPageTest, ACameraFrameWithAQrAndAnEan13AnswersTheEan13) {
    auto answer = open();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->size(), QSize(1000, 800));
    EXPECT_EQ(camera->starts, 1);
    // Both inside the window (140..860 x 126..546).
    camera->push(frame({1000, 800}, {{{200, 250}, qr()}, {{450, 260}, ean()}}));
    ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, std::optional<QString>(kEan));
    // Read from the fixture's counter because the source may be gone by now. At least one is asked
    // for, as closing may stop it more than once.
    EXPECT_GE(stops, 1);
}

TEST_F(ScanPageTest, OnlyTheScanWindowIsReadAndOneFrameAtATime) {
    auto answer = open();
    BarcodeScanSheet* page = sheet();
    ASSERT_NE(page, nullptr);
    // The picture is 120 high and ends above the window's top at 126.
    camera->push(frame({1000, 800}, {{{0, 0}, ean()}}));  // above the window
    // The reader must be idle before the next push, or that frame would be dropped too.
    ASSERT_TRUE(pumpUntil([&] { return !page->frameReader()->isBusy(); }));
    EXPECT_FALSE(answer->done);
    // A picture is saved only when the variable names a folder; the checks do not depend on it.
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        page->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/camera_scan_frame.png"));

    camera->push(frame({1000, 800}, {{{350, 280}, ean(QStringLiteral("4006381333931"))}}));
    camera->push(frame({1000, 800}, {{{350, 280}, ean()}}));  // dropped: one in flight
    // Counts the empty frame and the first of the two codes. It is checked before pumping, while
    // the dropped frame could still have been counted.
    EXPECT_EQ(page->frameReader()->framesRead(), 2);
    ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, std::optional<QString>(QStringLiteral("4006381333931")));
}

TEST_F(ScanPageTest, DetectionsTrimDropQrAndEmptyTextsAndCloseOnce) {
    auto answer = open();
    BarcodeScanSheet* page = sheet();
    // Calls the page's handler directly, without the decoder: a QR code is dropped by format and a
    // blank text after trimming, so nothing is left to answer.
    page->onDetect({{QStringLiteral("QRCode"), QStringLiteral("https://x")},
                    {QStringLiteral("EAN-13"), QStringLiteral("   ")}});
    QApplication::processEvents();
    EXPECT_FALSE(answer->done);
    // The QR entry is skipped even though its text is a product code; the padded EAN supplies the
    // answer.
    page->onDetect({{QStringLiteral("QRCode"), kEan},
                    {QStringLiteral("EAN-13"), QStringLiteral(" 8850999320014 ")}});
    // Comes after the answer is settled and must neither replace it nor close a second page.
    page->onDetect({{QStringLiteral("EAN-13"), QStringLiteral("4006381333931")}});
    ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, std::optional<QString>(kEan));
}

TEST_F(ScanPageTest, TheCloseButtonAnswersNoCodeAndTheTorchFollowsTheCamera) {
    auto answer = open();
    auto* torch = child<QToolButton>(sheet(), "barcode_scan_torch");
    EXPECT_EQ(torch->toolTip(), QStringLiteral("แฟลช"));
    torch->click();
    EXPECT_TRUE(camera->torch);
    // The button's property is set from the source's torchChanged signal.
    EXPECT_TRUE(torch->property("torchOn").toBool());
    click(sheet(), "barcode_scan_switch");
    EXPECT_EQ(camera->switches, 1);
    EXPECT_EQ(child<QLabel>(sheet(), "barcode_scan_title")->text(),
              QStringLiteral("สแกนบาร์โค้ดด้วยกล้อง"));
    EXPECT_EQ(child<QLabel>(sheet(), "barcode_scan_hint")->text(),
              QStringLiteral("จัดบาร์โค้ดให้อยู่ในกรอบ"));
    EXPECT_EQ(child<QToolButton>(sheet(), "barcode_scan_close")->toolTip(), QStringLiteral("ปิด"));
    click(sheet(), "barcode_scan_close");
    ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
    // Two layers: the outer value says the task finished with a result, the inner one is the code,
    // empty when the user closed the page.
    ASSERT_TRUE(answer->value.has_value());
    EXPECT_FALSE(answer->value->has_value());
}

TEST_F(ScanPageTest, ACameraErrorShowsTheErrorBoxAndKeepsThePageOpen) {
    auto answer = open();
    BarcodeScanSheet* page = sheet();
    // This white frame is counted as read, and it makes the black pixel checked below prove that
    // the preview was taken away.
    camera->push(frame({1000, 800}, {}));
    camera->fail(QStringLiteral("CameraError"), QStringLiteral("Permission denied"));
    QApplication::processEvents();
    auto* box = child<QLabel>(page, "barcode_scan_error");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("เปิดกล้องไม่ได้: Permission denied\n"
                                          "อนุญาตกล้องแล้วลองใหม่ (บนเว็บใช้ https หรือ localhost)"));
    // The preview is black; later frames are not read.
    camera->push(frame({1000, 800}, {{{350, 280}, ean()}}));
    // Still 1: the frame pushed after the failure holds a readable EAN inside the window, yet it
    // is not taken.
    EXPECT_EQ(page->frameReader()->framesRead(), 1);
    const QImage shot = page->grab().toImage();
    if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/camera_scan_error.png"));
    // The middle of the window: 140 + 720 / 2 = 500 and 126 + 420 / 2 = 336.
    EXPECT_EQ(shot.pixelColor(500, 336).rgb(), qRgb(0, 0, 0));  // inside the window
    EXPECT_EQ(sheet(), page);
    EXPECT_FALSE(answer->done);
}

TEST_F(ScanPageTest, NoCameraAtAllIsReportedByItsCode) {
    auto answer = open();
    // With no detail to show, the error text falls back to the code itself.
    camera->fail(QString::fromLatin1(BarcodeFrameSource::kNoCamera), QString());
    QApplication::processEvents();
    EXPECT_EQ(sheet()->errorText(), std::optional<QString>(QStringLiteral("NoCamera")));
}

// The engine's own source: the machine's camera.
class CameraScanTest : public testing::NavigatorScreenTest {};

TEST_F(CameraScanTest, AMachineWithoutACameraShowsNoCameraInTheErrorBox) {
    // The outcome depends on the machine, so with a camera attached there is nothing to check.
    if (cameraPresent()) GTEST_SKIP() << "a camera is attached";
    openNavigator(800, 600, true);
    auto answer = startTask(openBarcodeScanner(home));
    QApplication::processEvents();
    auto* page = qobject_cast<BarcodeScanSheet*>(nav->currentRoute()->widget());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->errorText(), std::optional<QString>(QStringLiteral("NoCamera")));
    EXPECT_TRUE(child<QLabel>(page, "barcode_scan_error")
                    ->text()
                    .startsWith(QStringLiteral("เปิดกล้องไม่ได้: NoCamera\n")));
    // Ends the waiting task before the fixture is taken down.
    click(page, "barcode_scan_close");
    ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
}

TEST_F(ScanPageTest, TheFrameShadesAllButTheWindow) {
    QImage canvas(1000, 800, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    ScanFramePainter::paint(p, QSizeF(1000, 800));
    // Ends painting before the pixels are read back.
    p.end();
    EXPECT_EQ(canvas.pixelColor(500, 336), QColor(Qt::white));  // the window
    // 45 % of white remains: 255 x 0.45 = 114.75.
    EXPECT_NEAR(canvas.pixelColor(50, 50).red(), 115, 2);       // 55 % black over white
    // One pixel inside the window's corner at (140, 126), yet outside its rounding.
    EXPECT_NEAR(canvas.pixelColor(141, 127).red(), 115, 2);     // the rounded corner is shaded
    // On the window's top edge: much red and little green show the coloured border. The bounds are
    // loose to allow for blending.
    const QColor edge = canvas.pixelColor(500, 126);
    EXPECT_GT(edge.red(), 150);
    EXPECT_LT(edge.green(), 80);
}

TEST_F(ScanPageTest, TheSearchButtonOpensOnePageAndHandsOnTheTrimmedCode) {
    QStringList codes;
    auto* button = new BarcodeSearchButton([&](const QString& c) { codes << c; }, home);
    button->show();
    EXPECT_EQ(button->toolTip(), QStringLiteral("สแกนด้วยกล้อง"));
    button->click();
    // The button is already busy from the click, so this call opens nothing and one source is
    // made.
    button->scan();  // a second press before the page is up
    QApplication::processEvents();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(window->findChildren<BarcodeScanSheet*>().size(), 1);
    EXPECT_TRUE(button->isBusy());
    EXPECT_FALSE(button->isEnabled());

    click(sheet(), "barcode_scan_close");
    ASSERT_TRUE(pumpUntil([&] { return !button->isBusy(); }));
    EXPECT_TRUE(button->isEnabled());
    // Closing without a code does not call the handler, not even with an empty text.
    EXPECT_TRUE(codes.isEmpty());

    button->click();
    QApplication::processEvents();
    ASSERT_NE(sheet(), nullptr);
    sheet()->onDetect({{QStringLiteral("Code128"), QStringLiteral("  ABC-1  ")}});
    ASSERT_TRUE(pumpUntil([&] { return !button->isBusy(); }));
    EXPECT_EQ(codes, QStringList{QStringLiteral("ABC-1")});
    // Each opening makes its own source; the first page's is not used again.
    EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace korvanta
