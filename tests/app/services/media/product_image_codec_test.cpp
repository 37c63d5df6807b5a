/*
 * Checks the product photo codec by feeding it pictures drawn here and decoding what comes back.
 * The helpers build inputs whose content is known: noise that compresses badly, two-colour halves
 * that show which pixels survived, and a JPEG with an orientation tag. The tests take them through
 * prepareCrop, compress and crop, covering size limits, the falling quality steps, the shrinking
 * that follows them, and the texts of the failures.
 */
#include "app/services/media/product_image_codec.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "platform/errors/errors.h"
#include "support/await_helper.h"

namespace korvanta {
namespace {

using platform::ArgumentError;
using platform::StateError;

// A negative quality keeps the writer's default. Passing the codec's own quality gives the same
// bytes as the codec for the same pixels, which the ladder test relies on.
QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image));
    return out;
}

// Random pixels: the worst case for JPEG size.
QImage noise(int w, int h, quint32 seed = 7) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFF);
    }
    return image;
}

QImage halves(int w, int h, QColor left, QColor right) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h, left);
    p.fillRect(w / 2, 0, w - w / 2, h, right);
    return image;
}

// A JPEG whose EXIF block says "rotate 90° clockwise to show" (orientation 6).
QByteArray jpegWithOrientation6(const QImage& stored) {
    QByteArray jpeg = encoded(stored, "jpeg", 95);
    // MM means big-endian, so the tag and the value are written high byte first. The blocks take 8
    // + 2 + 12 + 4 = 26 bytes.
    const char tiff[] = {'M',  'M',  0, 0x2A, 0, 0, 0, 8,              // header, IFD at 8
                         0,    1,                                      // one entry
                         0x01, 0x12, 0, 3,    0, 0, 0, 1, 0, 6, 0, 0,  // Orientation SHORT 6
                         0,    0,    0, 0};                            // no next IFD
    QByteArray payload = QByteArray("Exif\0\0", 6) + QByteArray(tiff, sizeof tiff);
    // The segment length counts its own two bytes but not the FF E1 marker: 6 + 26 + 2 = 34,
    // written as 00 22.
    const int length = payload.size() + 2;
    QByteArray app1;
    app1.append(char(0xFF))
        .append(char(0xE1))
        .append(char(length >> 8))
        .append(char(length & 0xFF));
    app1.append(payload);
    jpeg.insert(2, app1);  // right after SOI
    return jpeg;
}

bool near(QColor a, QColor b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Only E is caught, so a failure of another type escapes and fails the test instead of passing
// with a matching text.
template <typename E, typename T>
QString errorOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST(ProductImageCodecTest, OrientationTagIsAppliedAndDropped) {
    const QByteArray photo = jpegWithOrientation6(halves(80, 40, Qt::red, Qt::blue));
    // Shown upright the stored left half (red) is on top.
    const auto prepared = await(ProductImageCodec::prepareCrop(photo));
    EXPECT_EQ(prepared.width, 40);
    EXPECT_EQ(prepared.height, 80);
    const QImage shown = QImage::fromData(prepared.pngBytes, "PNG");
    ASSERT_EQ(shown.size(), QSize(40, 80));
    EXPECT_TRUE(near(shown.pixelColor(20, 10), Qt::red));
    EXPECT_TRUE(near(shown.pixelColor(20, 70), Qt::blue));

    const auto result = await(ProductImageCodec::compress(photo));
    // The pixels are already turned, so a tag left behind would make a viewer turn them a second
    // time.
    EXPECT_FALSE(result.bytes.contains(QByteArray("Exif\0\0", 6)));
    const QImage out = QImage::fromData(result.bytes, "JPEG");
    ASSERT_EQ(out.size(), QSize(40, 80));
    EXPECT_TRUE(near(out.pixelColor(20, 10), Qt::red));
    EXPECT_TRUE(near(out.pixelColor(20, 70), Qt::blue));
}

TEST(ProductImageCodecTest, PrepareCropLimitsTheLongerSideTo1280) {
    struct Case {
        QSize in;
        QSize out;
    };
    // One factor is used for both sides: 1280 / 4000 = 0.32 turns 3000 into 960, and 1280 / 5000 =
    // 0.256 turns 1000 into 256.
    const Case cases[] = {
        {{4000, 3000}, {1280, 960}},
        {{5000, 1000}, {1280, 256}},
        {{1000, 4000}, {320, 1280}},
        {{1000, 500}, {1000, 500}},  // never enlarged
    };
    for (const Case& c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        const auto p = await(ProductImageCodec::prepareCrop(encoded(image, "jpeg")));
        EXPECT_EQ(QSize(p.width, p.height), c.out) << c.in.width() << "x" << c.in.height();
        EXPECT_EQ(QImage::fromData(p.pngBytes, "PNG").size(), c.out);
    }
}

TEST(ProductImageCodecTest, BigPhotoComesBackWithinSideAndBudgetAsDataUrl) {
    const QByteArray photo = encoded(noise(4000, 3000), "jpeg", 90);
    const auto r = await(ProductImageCodec::compress(photo));
    const QImage out = QImage::fromData(r.bytes, "JPEG");
    EXPECT_LE(std::max(out.width(), out.height()), 720);
    EXPECT_LE(r.bytes.size(), ProductImageCodec::kTargetBytes);
    // 720 x 540, or smaller in 0.8 steps when quality 52 was not enough.
    EXPECT_NEAR(double(out.width()) / out.height(), 4.0 / 3.0, 0.02);
    EXPECT_EQ(r.inputBytes, photo.size());
    EXPECT_EQ(r.dataUrl,
              QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(r.bytes.toBase64()));
}

TEST(ProductImageCodecTest, QualityLadderStopsAtTheFirstEncodingWithinBudget) {
    // A smooth small photo: quality 78 already fits, nothing is resized.
    QImage smooth(100, 100, QImage::Format_RGB32);
    smooth.fill(QColor(200, 40, 60));
    auto r = await(ProductImageCodec::compress(encoded(smooth, "png")));
    // PNG input is lossless, so equal bytes mean the same pixels were encoded at 78 without
    // resizing.
    EXPECT_EQ(r.bytes, encoded(smooth, "jpeg", 78));

    // A budget exactly the size at 62: 78 and 70 are too big, 62 stands.
    const QImage busy = noise(300, 300);
    const int at62 = encoded(busy, "jpeg", 62).size();
    // Without this the ladder could stop at 70 and the check for 62 would prove nothing.
    ASSERT_GT(encoded(busy, "jpeg", 70).size(), at62);
    r = await(ProductImageCodec::compress(encoded(busy, "png"), 720, at62));
    EXPECT_EQ(r.bytes, encoded(busy, "jpeg", 62));

    // Below quality 52's size: shrink by 0.8 steps at quality 70.
    const int at52 = encoded(busy, "jpeg", 52).size();
    r = await(ProductImageCodec::compress(encoded(busy, "png"), 720, at52 - 1));
    const QImage out = QImage::fromData(r.bytes, "JPEG");
    // Replays the rounding from 300: 240, 192, 154, 123 and so on. The output width must be one of
    // these values, so a single resize to an arbitrary fitting size would fail.
    int side = 300;
    while (side > out.width()) side = int(std::lround(side * 0.8));
    EXPECT_EQ(out.width(), side);
    EXPECT_LT(out.width(), 300);
    EXPECT_TRUE(r.bytes.size() <= at52 - 1 || out.width() <= 64);
}

TEST(ProductImageCodecTest, ThumbnailBudgetStopsShrinkingAt64AndAcceptsTheOverrun) {
    // Noise at the output's own scale stays detailed through every step.
    const auto r = await(ProductImageCodec::compress(encoded(noise(128, 100), "png"), 128, 3072));
    const QImage out = QImage::fromData(r.bytes, "JPEG");
    EXPECT_LE(out.width(), 128);
    // Noise never fits 3 KiB: the loop ended at the smallest side.
    EXPECT_GT(r.bytes.size(), 3072);
    // The shorter side decides when to stop: from 100 the steps are 80 and 64. The second check
    // undoes one step, 64 / 0.8 = 80, to show that the size before was still above 64 and
    // shrinking did not go on too long.
    EXPECT_LE(std::min(out.width(), out.height()), 64);
    EXPECT_GT(std::lround(std::min(out.width(), out.height()) / 0.8), 64);
}

TEST(ProductImageCodecTest, TransparentPixelsBecomeWhite) {
    // Qt::transparent is black with zero alpha, and JPEG has no alpha, so just dropping it would
    // give a black picture.
    QImage clear(60, 60, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto r = await(ProductImageCodec::compress(encoded(clear, "png")));
    const QImage out = QImage::fromData(r.bytes, "JPEG");
    EXPECT_TRUE(near(out.pixelColor(30, 30), Qt::white, 3));
}

TEST(ProductImageCodecTest, CropCutsTheFramedPixelsAndIsNeverEmpty) {
    struct Case {
        QSize photo;
        ProductImageCropRect rect;
        QSize out;
    };
    // The 720 limit applies to the cut, not to the photo: the full 1000 x 500 shrinks to 720 x
    // 360, while the middle half is 500 x 500 and stays as it is.
    const Case cases[] = {
        {{1000, 500}, {0, 0, 1, 1}, {720, 360}},
        {{1000, 500}, {0.25, 0, 0.75, 1}, {500, 500}},
        {{1280, 1280}, {0.999, 0.999, 1, 1}, {2, 2}},  // floor 1278, ceil 1280
    };
    for (const Case& c : cases) {
        const auto r = await(ProductImageCodec::crop(
            encoded(halves(c.photo.width(), c.photo.height(), Qt::red, Qt::blue), "png"), c.rect));
        EXPECT_EQ(QImage::fromData(r.bytes, "JPEG").size(), c.out) << c.rect.left;
    }
    // The frame's pixels are the ones kept: the right half is blue only.
    const QByteArray photo = encoded(halves(400, 200, Qt::red, Qt::blue), "png");
    const auto right = await(ProductImageCodec::crop(photo, {0.5, 0, 1, 1}));
    const QImage out = QImage::fromData(right.bytes, "JPEG");
    // Column 2 lies at the very left of the result, so a cut starting several pixels too early
    // would show red here.
    EXPECT_TRUE(near(out.pixelColor(2, 100), Qt::blue));
    EXPECT_EQ(right.inputBytes, photo.size());

    EXPECT_EQ(ProductImageCodec::pixelBounds({0.999, 0.999, 1, 1}, 1280, 1280),
              (ProductImageCodec::PixelBounds{1278, 1278, 2, 2}));
    // An empty rectangle at the far corner is moved back to the last pixel: start 9, size 1.
    EXPECT_EQ(ProductImageCodec::pixelBounds({1, 1, 1, 1}, 10, 10),
              (ProductImageCodec::PixelBounds{9, 9, 1, 1}));
}

TEST(ProductImageCodecTest, InvalidCropRectanglesAreRefusedBeforeDecoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ProductImageCropRect bad[] = {
        {0.5, 0, 0.5, 1}, {0.6, 0, 0.5, 1}, {0, 0.5, 1, 0.5}, {-0.1, 0, 1, 1},
        {0, 0, 1.1, 1},   {0, 0, 1, inf},   {nan, 0, 1, 1},
    };
    // The bytes are not an image, so decoding first would raise StateError, which is not the type
    // caught here. NaN needs its own case because ordered comparisons with it are false, so a
    // check such as left >= right lets it through.
    for (const auto& rect : bad)
        EXPECT_EQ(errorOf<ArgumentError>(ProductImageCodec::crop(QByteArray("not decoded"), rect)),
                  QStringLiteral("กรอบครอบรูปไม่ถูกต้อง"))
            << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
}

TEST(ProductImageCodecTest, UnreadableAndEmptyPhotosFailWithTheirMessages) {
    const QString unreadable = QStringLiteral("อ่านไฟล์รูปไม่ได้");
    const QByteArray garbage("this is not a photo at all");
    EXPECT_EQ(errorOf<StateError>(ProductImageCodec::compress(QByteArray())),
              QStringLiteral("ไม่มีข้อมูลรูป"));
    EXPECT_EQ(errorOf<StateError>(ProductImageCodec::compress(garbage)), unreadable);
    EXPECT_EQ(errorOf<StateError>(ProductImageCodec::prepareCrop(garbage)), unreadable);
    // The default rectangle passes the range check, so this failure comes from decoding.
    EXPECT_EQ(errorOf<StateError>(ProductImageCodec::crop(garbage, {})), unreadable);
}

TEST(ProductImageCodecTest, ResultAboveTheHardCeilingIsRefusedWithItsSize) {
    // A budget above the ceiling lets a big noisy encode stand at quality 78.
    const QString message = errorOf<StateError>(
        ProductImageCodec::compress(encoded(noise(1200, 900), "png"), 1200, 50'000'000));
    const QRegularExpression form(
        QStringLiteral("^รูปยังใหญ่เกินไปหลังย่อ \\((\\d+) KB\\) — ลองถ่ายใหม่หรือครอป$"));
    const auto match = form.match(message);
    ASSERT_TRUE(match.hasMatch()) << message.toStdString();
    EXPECT_GT(match.captured(1).toInt(), 200);
}

}  // namespace
}  // namespace korvanta
