// The QR image of PromptPayQr::toPng: ZXing lays the symbol out, the
// drawing, crop and scaling are ours so every screen gets the same margins.
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/services/payments/merchant_qr.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

constexpr int kCanvas = 640;
constexpr int kQuietModules = 4;
// ZXing's 0-8 scale: 0 to 2 are level L.
constexpr int kEccLevelL = 1;
constexpr double kMarginShare = 0.06;
constexpr int kMinMargin = 4;
constexpr int kMaxMargin = 24;
constexpr int kMinInner = 32;
constexpr int kDarkBelow = 128;

ZXing::BitMatrix encodeModules(const QString& text) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setEccLevel(kEccLevelL).setMargin(0);
    // Payment payloads are ASCII and must stay free of an ECI header; only
    // text Latin-1 cannot hold is written as UTF-8.
    bool latin1 = true;
    for (QChar c : text)
        if (c.unicode() > 0xFF) latin1 = false;
    if (!latin1) writer.setEncoding(ZXing::CharacterSet::UTF8);
    try {
        return writer.encode(text.toStdWString(), 0, 0);
    } catch (const std::exception& e) {
        // The only failure of a non-empty text is one too long for a symbol.
        platform::debugLog(QStringLiteral("qr image encode failed: ") + platform::errorTypeName(e));
        throw platform::FormatError(MerchantQr::valueTooLongMessage());
    }
}

void fillBlack(QImage& image, int left, int top, int right, int bottom) {
    for (int y = top; y < bottom; ++y)
        std::memset(image.scanLine(y) + left * 3, 0, size_t(right - left) * 3);
}

// The bounding box of the pixels whose red is below 128.
QRect darkBounds(const QImage& image) {
    int minX = image.width(), minY = image.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (row[x * 3] >= kDarkBelow) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < 0) return {};
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

QImage whiteCanvas(int size) {
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(Qt::white);
    return image;
}

}  // namespace

QByteArray PromptPayQr::toPng(const QString& payload, int size) {
    size = std::clamp(size, kMinPngSize, kMaxPngSize);
    QString text = payload.trimmed();
    if (text.isEmpty()) text = QStringLiteral(" ");
    const ZXing::BitMatrix modules = encodeModules(text);

    QImage canvas = whiteCanvas(kCanvas);
    const int count = modules.width();
    const double module = double(kCanvas) / double(count + 2 * kQuietModules);
    const double origin = kQuietModules * module;
    for (int my = 0; my < count; ++my) {
        const int top = std::clamp(int(std::floor(origin + my * module)), 0, kCanvas - 1);
        const int bottom = std::clamp(int(std::ceil(origin + (my + 1) * module)), 1, kCanvas);
        for (int mx = 0; mx < count; ++mx) {
            if (!modules.get(mx, my)) continue;
            const int left = std::clamp(int(std::floor(origin + mx * module)), 0, kCanvas - 1);
            const int right = std::clamp(int(std::ceil(origin + (mx + 1) * module)), 1, kCanvas);
            fillBlack(canvas, left, top, right, bottom);
        }
    }

    QImage out = canvas;
    const QRect box = darkBounds(canvas);
    if (box.width() >= 2 && box.height() >= 2) {
        const int margin =
            std::clamp(int(std::lround(size * kMarginShare)), kMinMargin, kMaxMargin);
        const int inner = std::clamp(size - 2 * margin, kMinInner, size);
        const QImage scaled =
            canvas.copy(box)
                .scaled(inner, inner, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .convertToFormat(QImage::Format_RGB888);
        out = whiteCanvas(size);
        // A tiny size may leave less room than inner: the canvas clips.
        const int width = std::min(inner, size - margin);
        const int height = std::min(inner, size - margin);
        for (int y = 0; y < height; ++y)
            std::memcpy(out.scanLine(margin + y) + margin * 3, scaled.constScanLine(y),
                        size_t(width) * 3);
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "PNG")) {
        platform::debugLog(QStringLiteral("qr image png write failed"));
        throw platform::PlatformError(QStringLiteral("png-write-failed"),
                                      QStringLiteral("qr image png write failed"));
    }
    return bytes;
}

}  // namespace korvanta
