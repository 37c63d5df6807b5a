/*
 * Turns picture bytes of unknown format into a small JPEG with its data URL, or into a PNG for the
 * crop page. The public coroutines hand the heavy work to worker threads, and the helpers run
 * there on copies of their input. Each picture is decoded upright first, so sizes and crop edges
 * refer to the picture as people see it. Compressing and crop preparation have a second way in
 * when the first fails; the crop itself has one way only. Failures leave as exceptions with Thai
 * texts.
 */
#include "app/services/media/product_image_codec.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "platform/async/workers.h"
#include "platform/errors/errors.h"

namespace korvanta {

using platform::ArgumentError;
using platform::onWorker;
using platform::StateError;

namespace {

QString unreadableText() { return QStringLiteral("อ่านไฟล์รูปไม่ได้"); }

// Decoded and turned by the EXIF orientation; null when unreadable.
QImage decodeUpright(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Must be set before the read; crop fractions and sizes are later taken on the turned picture.
    reader.setAutoTransform(true);
    return reader.read();
}

// The pixels alone: no text entries, no colour profile, no EXIF.
QImage plainPixels(const QImage& image) {
    const QImage src = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                     : QImage::Format_RGB32);
    // The image built on raw bits carries nothing but pixels, but it only borrows them from the
    // local image, so the deep copy is needed before that one goes.
    return QImage(src.constBits(), src.width(), src.height(), src.bytesPerLine(), src.format())
        .copy();
}

// Longer side exactly maxSide (the width for a square), averaging.
QImage fitLongest(const QImage& image, int maxSide) {
    const int w = image.width();
    const int h = image.height();
    // Smaller pictures pass unchanged, so nothing is ever enlarged here.
    if (std::max(w, h) <= maxSide) return image;
    int nw = maxSide;
    int nh = maxSide;
    // A 4000 x 3000 picture with a limit of 1000 becomes 1000 x 750. Very flat ones would round to
    // a height of 0, so each side is kept at 1 or more.
    if (w >= h)
        nh = std::max(1, int(std::lround(double(h) * maxSide / w)));
    else
        nw = std::max(1, int(std::lround(double(w) * maxSide / h)));
    return image.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// JPEG has no transparency, so clear areas are given a white ground here instead of leaving their
// colour to the encoder.
QImage onWhite(const QImage& image) {
    if (!image.hasAlphaChannel()) return image;
    QImage backed(image.size(), QImage::Format_RGB32);
    backed.fill(QColor(255, 255, 255));
    QPainter painter(&backed);
    painter.drawImage(0, 0, image);
    painter.end();
    return backed;
}

// A negative quality leaves the writer's default, as the PNG callers do. A failed write answers an
// empty array, which callers must check.
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) return {};
    buffer.close();
    return out;
}

QByteArray encodeJpeg(const QImage& image, int quality) {
    QByteArray out = encode(image, "jpeg", quality);
    // An encoder that wrote nothing must not pass as a tiny result.
    if (out.isEmpty()) throw StateError(unreadableText());
    return out;
}

ProductImageResult resultOf(QByteArray jpeg, qint64 inputBytes) {
    ProductImageResult r;
    // The text is built before the bytes are moved out on the next line; the other order would
    // encode an empty array.
    r.dataUrl = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    r.bytes = std::move(jpeg);
    r.inputBytes = inputBytes;
    return r;
}

// The compression steps on an upright image.
ProductImageResult compressImage(const QImage& upright, int maxSide, int budget,
                                 qint64 inputBytes) {
    QImage image = onWhite(fitLongest(plainPixels(upright), maxSide));
    QByteArray out;
    // Stops at the first quality that meets the budget. If none does, the result of the last step
    // is kept and the shrinking below goes on from there.
    for (int quality : ProductImageCodec::kQualityLadder) {
        out = encodeJpeg(image, quality);
        if (out.size() <= budget) break;
    }
    // Runs only while both sides are above the minimum, so a long narrow picture stops early on
    // its short side. Each round shrinks the image of the round before, so the steps add up.
    while (out.size() > budget && image.width() > ProductImageCodec::kMinShrinkSide &&
           image.height() > ProductImageCodec::kMinShrinkSide) {
        const int nw =
            std::max(1, int(std::lround(image.width() * ProductImageCodec::kShrinkFactor)));
        // Derived from the rounded width, to keep the proportions: if 1000 x 500 goes to a width
        // of 800, the height is 500 * 800 / 1000 = 400.
        const int nh = std::max(1, int(std::lround(double(image.height()) * nw / image.width())));
        image = image.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        out = encodeJpeg(image, ProductImageCodec::kShrinkQuality);
    }
    // Missing the budget is accepted; only a result above the hard ceiling is refused. The text
    // shows the size in units of 1024 bytes, so 1536000 bytes read as 1500 KB.
    if (out.size() > ProductImageCodec::kHardCeilingBytes) {
        const auto kb = std::lround(out.size() / 1024.0);
        throw StateError(QStringLiteral("รูปยังใหญ่เกินไปหลังย่อ (%1 KB) — ลองถ่ายใหม่หรือครอป").arg(kb));
    }
    return resultOf(std::move(out), inputBytes);
}

// The input size is a parameter of its own because on the second way the bytes are a PNG made
// here, while the result must report the size of the caller's picture.
ProductImageResult compressBytes(const QByteArray& bytes, int maxSide, int budget,
                                 qint64 inputBytes) {
    const QImage image = decodeUpright(bytes);
    if (image.isNull()) throw StateError(unreadableText());
    return compressImage(image, maxSide, budget, inputBytes);
}

// The second way in: decoded straight at the target width (no upscaling),
// first frame only, handed on as PNG; empty when that fails too.
QByteArray secondDecodeToPng(const QByteArray& bytes, int maxWidth) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Sets the size before decoding, so a large picture need not be kept at full size. Skipped
    // when the reader cannot tell the size in advance.
    if (size.isValid() && size.width() > maxWidth)
        reader.setScaledSize(
            QSize(maxWidth,
                  std::max(1, int(std::lround(double(size.height()) * maxWidth / size.width())))));
    QImage frame = reader.read();
    if (frame.isNull()) return {};
    // The size above is that of the picture before turning. Stored as 3000 x 4000 with a quarter
    // turn and a limit of 1200, it is read as 1200 x 1600, turned to 1600 x 1200 and brought down
    // here to 1200 x 900.
    if (frame.width() > maxWidth) frame = frame.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    return encode(frame, "png");
}

ProductImageCropPreparation prepareBytes(const QByteArray& bytes) {
    const QImage decoded = decodeUpright(bytes);
    if (decoded.isNull()) throw StateError(unreadableText());
    QImage image = decoded;
    if (image.width() > ProductImageCodec::kCropPrepareMaxSide ||
        image.height() > ProductImageCodec::kCropPrepareMaxSide)
        image = fitLongest(image, ProductImageCodec::kCropPrepareMaxSide);
    ProductImageCropPreparation p;
    // PNG loses nothing, so the crop page shows the decoded pixels without another round of JPEG
    // loss.
    p.pngBytes = encode(plainPixels(image), "png");
    if (p.pngBytes.isEmpty()) throw StateError(unreadableText());
    p.width = image.width();
    p.height = image.height();
    return p;
}

}  // namespace

// Edges are fractions of the picture, so 0, 0, 1, 1 is the whole of it. A rectangle without width
// or height is refused, as is any edge that is infinite or not a number.
bool ProductImageCodec::isValidRect(const ProductImageCropRect& r) {
    const bool finite = std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
                        std::isfinite(r.bottom);
    return finite && r.left >= 0 && r.top >= 0 && r.right <= 1 && r.bottom <= 1 &&
           r.right - r.left > 0 && r.bottom - r.top > 0;
}

ProductImageCodec::PixelBounds ProductImageCodec::pixelBounds(const ProductImageCropRect& r,
                                                              int width, int height) {
    // Rounds outwards, low edges down and high edges up, so no touched pixel is lost: 0.25 to 0.5
    // of 10 pixels gives 2 to 5, a width of 3.
    const auto lowEdge = [](double f, int size) {
        return std::clamp(int(std::floor(f * size)), 0, std::max(0, size - 1));
    };
    const auto highEdge = [](double f, int size, int low) {
        // The upper bound is never below the lower one, which std::clamp requires, and the result
        // is at least one pixel wide.
        return std::clamp(int(std::ceil(f * size)), low + 1, std::max(low + 1, size));
    };
    const int x0 = lowEdge(r.left, width);
    const int y0 = lowEdge(r.top, height);
    const int x1 = highEdge(r.right, width, x0);
    const int y1 = highEdge(r.bottom, height, y0);
    return {x0, y0, x1 - x0, y1 - y0};
}

QCoro::Task<ProductImageResult> ProductImageCodec::compress(QByteArray bytes, int maxDimension,
                                                            int targetBytes) {
    if (bytes.isEmpty()) throw StateError(QStringLiteral("ไม่มีข้อมูลรูป"));
    const qint64 inputBytes = bytes.size();
    bool secondChance = false;
    try {
        // The bytes are captured by value, so the worker has its own handle to them and the
        // original is still there for the second try.
        auto first = co_await platform::onWorker<ProductImageResult>(
            [bytes, maxDimension, targetBytes, inputBytes]() {
                return compressBytes(bytes, maxDimension, targetBytes, inputBytes);
            });
        co_return first;
    } catch (const StateError&) {
        // C++ allows no co_await inside a catch handler, so the handler only notes the failure and
        // the second try runs after it. Any StateError leads there, also the one for a result that
        // is too large.
        secondChance = true;
    }
    Q_ASSERT(secondChance);
    const QByteArray png = co_await platform::onWorker<QByteArray>(
        [bytes, maxDimension]() { return secondDecodeToPng(bytes, maxDimension); });
    if (png.isEmpty()) throw StateError(unreadableText());
    // Goes through the same steps with the PNG; an error now reaches the caller.
    auto second = co_await platform::onWorker<ProductImageResult>(
        [png, maxDimension, targetBytes, inputBytes]() {
            return compressBytes(png, maxDimension, targetBytes, inputBytes);
        });
    co_return second;
}

QCoro::Task<ProductImageResult> ProductImageCodec::crop(QByteArray bytes,
                                                        ProductImageCropRect rect) {
    // Checked before any decoding, so a bad rectangle costs no work on a worker.
    if (!isValidRect(rect)) throw ArgumentError(QStringLiteral("กรอบครอบรูปไม่ถูกต้อง"));
    const qint64 inputBytes = bytes.size();
    auto result = co_await platform::onWorker<ProductImageResult>([bytes, rect, inputBytes]() {
        const QImage image = decodeUpright(bytes);
        if (image.isNull()) throw StateError(unreadableText());
        // Computed on the upright picture, the same orientation the crop preparation hands out.
        const PixelBounds b = pixelBounds(rect, image.width(), image.height());
        return compressImage(image.copy(b.x, b.y, b.width, b.height), kMaxDimension, kTargetBytes,
                             inputBytes);
    });
    co_return result;
}

QCoro::Task<ProductImageCropPreparation> ProductImageCodec::prepareCrop(QByteArray bytes) {
    bool secondChance = false;
    try {
        auto first = co_await platform::onWorker<ProductImageCropPreparation>(
            [bytes]() { return prepareBytes(bytes); });
        co_return first;
    } catch (const StateError&) {
        secondChance = true;
    }
    Q_ASSERT(secondChance);
    // Compressing brings its own second decoder, so formats the first one refuses may still work.
    // Its JPEG is then prepared like any input, and transparent areas have become white on this
    // way.
    const ProductImageResult small = co_await compress(bytes, kCropPrepareMaxSide);
    const QByteArray jpeg = small.bytes;
    auto second = co_await platform::onWorker<ProductImageCropPreparation>(
        [jpeg]() { return prepareBytes(jpeg); });
    co_return second;
}

}  // namespace korvanta
