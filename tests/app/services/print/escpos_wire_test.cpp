// A Thai ticket through the network transport to the loopback printer, and
// the picture it prints against a golden image.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include "app/services/print/escpos_ticket.h"
#include "app/services/print/escpos_transport.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "support/await_helper.h"
#include "support/fake_escpos_printer.h"

namespace korvanta {
namespace {

using testing::decodeEscPos;
using testing::isBlack;

// Builds the job bytes line by line. Each text line is awaited before the next is added, which
// fixes the order of the bands checked in the test. The words stack vowels and tone marks above
// and below the letters, where clipping or misplacement would show.
QByteArray thaiTicket() {
    EscPosTicket t(EscPosTicket::paperDotsOf(SlipPaperSize::mm58), 1.0);
    t.beginJob();
    await(t.textLine(QStringLiteral("ร้านน้ำปลาร้าป้าแป๋ว"), t.titleFont(),
                     {TicketAlign::center, 8, 800}));
    await(t.textLine(QStringLiteral("น้ำปลาร้า ๒ ขวด"), t.bodyFont()));
    await(t.textLine(QStringLiteral("ที่นี่ ปั๊ม ผู้ใหญ่"), t.bodyFont()));
    // Long enough to wrap at the small size. The test measures the height of this band.
    await(t.textLine(QStringLiteral("เลขที่ 99/9 หมู่ 4 ถนนพหลโยธิน ตำบลคลองหนึ่ง อำเภอคลองหลวง "
                                    "จังหวัดปทุมธานี 12120 โทร 02-555-0199 (สาขาสำนักงานใหญ่)"),
                     t.scaled(16)));
    t.separator();
    await(t.pairLine(QStringLiteral("รวมทั้งสิ้น"), QStringLiteral("1,500.50"), t.totalFont()));
    t.feed();
    t.cut(true);
    return t.toBytes();
}

// Processes Qt events until the task ends, which the sockets need in order to progress. It reports
// failure through test assertions and does not hand back the task's value.
template <typename T>
void finishWithin(QCoro::Task<T> task, int ms = 20000) {
    platform::SharedTask<T> shared(std::move(task));
    QDeadlineTimer deadline(ms);
    while (!shared.isDone() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!shared.isDone()) QThread::msleep(1);
    }
    // This assertion leaves only this function. The calling test goes on and stops at its own
    // checks.
    ASSERT_TRUE(shared.isDone());
    EXPECT_FALSE(shared.hasError());
}

// Next to this source. The build names sources relative to the build
// folder, which holds the tests folder of the test programs.
QString goldenPath() {
    // A relative source path is resolved against the parent of the program's folder. An absolute
    // one is returned by filePath unchanged, so both kinds of build find the image.
    const QDir buildDir(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    return QFileInfo(buildDir.filePath(QString::fromUtf8(__FILE__)))
        .absoluteDir()
        .filePath(QStringLiteral("golden/thai_ticket_58mm.png"));
}

TEST(EscPosWire, AThaiTicketPrintsExactlyItsOwnBitmap) {
    const QByteArray bytes = thaiTicket();
    platform::SystemTimeSource time;
    platform::EngineContext ctx(time);
    testing::FakeEscPosPrinter printer;
    finishWithin(EscPosTransport::instance(ctx).printBytes(bytes, printer.device()));
    ASSERT_TRUE(printer.waitForClosed(1));
    ASSERT_EQ(printer.received().size(), 1);
    EXPECT_EQ(printer.received().first(), bytes);

    // Both sides are decoded although the bytes were just compared: that check does not stop the
    // test, so a byte difference also shows whether it changes the picture.
    const testing::DecodedEscPos printed = decodeEscPos(printer.received().first());
    const testing::DecodedEscPos own = decodeEscPos(bytes);
    EXPECT_TRUE(printed.onlyKnown);
    EXPECT_EQ(printed.image, own.image);
    // Title, two lines, the address, the rule (26 rows) and the total.
    ASSERT_EQ(printed.bands.size(), 6);
    EXPECT_EQ(printed.bands[4].height(), 26);

    // The wrapped address takes three lines at the detail pitch.
    const QImage& address = printed.bands[3];
    const int pitch = 18;  // 16 × 1.1 rounded up
    // Two lines take 36 rows and three take 54. The bounds of 44 and 70 leave some room for glyph
    // height, yet rule out two bare lines as well as four, which need 72.
    EXPECT_GT(address.height(), 2 * pitch + 8);
    EXPECT_LT(address.height(), 3 * pitch + 16);

    const QImage image = printed.image;
    // With this variable set, the current picture becomes the golden image and the comparison
    // below reads it back. Such a run says nothing about whether the picture is right, so look at
    // the new image before keeping it.
    if (qEnvironmentVariableIsSet("KORVANTA_UPDATE_GOLDEN")) {
        QDir().mkpath(QFileInfo(goldenPath()).absolutePath());
        ASSERT_TRUE(image.save(goldenPath(), "PNG"));
    }
    const QImage golden = QImage(goldenPath()).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull()) << goldenPath().toStdString();
    int differ = 0;
    // Covers the larger of both sizes. Pixels outside an image count as white, so extra black rows
    // or columns are differences, while extra white ones only enlarge the total.
    const int width = std::max(golden.width(), image.width());
    const int height = std::max(golden.height(), image.height());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool a = x < image.width() && y < image.height() && isBlack(image, x, y);
            const bool b = x < golden.width() && y < golden.height() && isBlack(golden, x, y);
            differ += a != b;
        }
    // Up to 0.5 % may differ: a picture of 400 × 500 has 200000 pixels, so 1000 of them. The
    // golden image is not null here, so the divisor is above zero.
    const double share = double(differ) / (double(width) * height);
    // Keeps the failing picture in the temp folder, to be compared with the golden one by eye.
    if (share > 0.005)
        image.save(QDir::temp().filePath(QStringLiteral("thai_ticket_58mm.actual.png")), "PNG");
    EXPECT_LE(share, 0.005) << differ << " of " << width * height << " pixels differ";
}

}  // namespace
}  // namespace korvanta
