/*
 * Checks the Code 128 renderer at three levels: the computed bar area, the enlarged canvas the
 * bars are drawn on, and the final PNG. The canvas is four times the requested size in each
 * direction, so the expected positions are multiples of 4. The last steps read the PNG back with
 * ZXing and try input that must be refused.
 */
#include "app/services/print/code128_image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "platform/errors/errors.h"
#include "support/zxing_read.h"

namespace korvanta {
namespace {

// Collects the rows holding at least one pixel darker than mid-grey; the scan leaves a row at its
// first dark pixel.
std::set<int> inkRows(const QImage& image) {
    std::set<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                rows.insert(y);
                break;
            }
    return rows;
}

TEST(Code128ToPng, BlankTextIsAWhite8By8Png) {
    // Whitespace counts as no text, so the requested 300 by 52 size is ignored.
    const QByteArray png = code128ToPng(QStringLiteral("  \t "), 52, 18, 300);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_EQ(image.size(), QSize(8, 8));
    EXPECT_TRUE(inkRows(image).empty());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(qGray(image.pixel(x, y)), 255);
}

TEST(Code128ToPng, TheBarAreaAndRowsAreClamped) {
    struct Case {
        int height, quiet, width;
        QSize area;
    };
    const Case cases[] = {
        {52, 18, 300, {1056, 192}},
        {52, 20, 40, {40, 192}},  // 160 − 160 = 0 is raised to 40
        {3, 0, 100, {400, 24}},   // 12 − 16 is raised to 24, past the canvas
        {10, 0, 8, {40, 24}},     // the lower bound wins over a 32-pixel canvas
    };
    // The area is 4W − 8·quiet wide and 4H − 16 high before clamping: 1200 − 144 = 1056 and 208 −
    // 16 = 192 in the first case.
    for (const Case& c : cases) EXPECT_EQ(code128::barArea(c.height, c.quiet, c.width), c.area);

    // Height 3: a 12-row canvas whose bars cover row 8 alone.
    const QImage low = code128::canvas(QStringLiteral("AB12"), 3, 2, 100);
    EXPECT_EQ(low.size(), QSize(400, 12));
    EXPECT_EQ(inkRows(low), (std::set<int>{8}));

    // Bars start 4·quiet canvas pixels in and run from row 8 to 4H − 8.
    const QImage tall = code128::canvas(QStringLiteral("AB12"), 52, 18, 300);
    const std::set<int> rows = inkRows(tall);
    EXPECT_EQ(*rows.begin(), 8);
    // The lower bound is exclusive, so the last inked row is 208 − 8 − 1 = 199.
    EXPECT_EQ(*rows.rbegin(), 4 * 52 - 8 - 1);
    int first = -1;
    for (int x = 0; x < tall.width() && first < 0; ++x)
        if (qGray(tall.pixel(x, 100)) < 128) first = x;
    EXPECT_GE(first, 4 * 18);
}

TEST(Code128ToPng, ThePngDecodesBackAtItsSize) {
    // The spaces around the text are trimmed before encoding, as the decoded value below shows.
    const QByteArray png = code128ToPng(QStringLiteral(" CPN-8K2Q "), 52, 18, 300);
    const QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(image.size(), QSize(300, 52));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128);
    const ZXing::Result read =
        ZXing::ReadBarcode(ZXing::ImageView(image.constBits(), image.width(), image.height(),
                                            ZXing::ImageFormat::Lum, int(image.bytesPerLine())),
                           hints);
    // Checked first, because the text of a failed read says nothing about the bars.
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(QString::fromStdWString(read.text()), QStringLiteral("CPN-8K2Q"));
}

TEST(Code128ToPng, RefusesWhatCode128CannotHoldAndImpossibleSizes) {
    // Thai letters have no Code 128 symbol; the exception type is left open here.
    EXPECT_ANY_THROW(code128ToPng(QStringLiteral("คูปอง"), 52, 18, 300));
    EXPECT_THROW(code128ToPng(QStringLiteral("A1"), 0, 18, 300), platform::ArgumentError);
    // Tiny sizes stay inside the canvas.
    EXPECT_EQ(QImage::fromData(code128ToPng(QStringLiteral("A1"), 1, 9, 5)).size(), QSize(5, 1));
    EXPECT_THROW(code128ToPng(QStringLiteral("A1"), 52, 18, 100000), platform::ArgumentError);
}

}  // namespace
}  // namespace korvanta
