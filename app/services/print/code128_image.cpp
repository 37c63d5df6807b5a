#include "app/services/print/code128_image.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QBuffer>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/errors/errors.h"

namespace korvanta {
namespace {

// Canvas coordinates: the upper bound wins, so nothing leaves the canvas.
int clampTo(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

constexpr int kMaxSide = 4096;

void checkSize(int height, int width) {
    if (height < 1 || height > kMaxSide || width < 1 || width > kMaxSide)
        throw platform::ArgumentError(QStringLiteral("barcode size: must be 1..4096 pixels"));
}

QByteArray pngOf(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

}  // namespace

namespace code128 {

QSize barArea(int height, int quietZone, int width) {
    const int w = kScale * width;
    const int h = kScale * height;
    // The lower bound wins here: a tiny barcode still gets an area the
    // encoder can fill, and the bars are clamped to the canvas afterwards.
    auto atLeast = [](int v, int lo, int hi) { return std::max(std::min(v, hi), lo); };
    return {atLeast(w - 2 * kScale * quietZone, 40, w), atLeast(h - 16, 24, h)};
}

QImage canvas(const QString& text, int height, int quietZone, int width) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    checkSize(height, width);
    const int cw = kScale * width;
    const int ch = kScale * height;
    const QSize area = barArea(height, quietZone, width);
    // Code sets A, B and C as the encoder sees fit; no GS1, no escapes.
    const ZXing::BitMatrix bars = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128)
                                      .setMargin(0)
                                      .encode(trimmed.toStdWString(), area.width(), area.height());
    QImage image(cw, ch, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int left = kScale * quietZone;
    // The encoder's vertical placement is not used: every bar runs the same
    // rows.
    const int y0 = clampTo(2 * kScale, 0, ch - 1);
    const int y1 = clampTo(ch - 2 * kScale, y0 + 1, ch);
    for (int x = 0; x < bars.width();) {
        if (!bars.get(x, 0)) {
            ++x;
            continue;
        }
        int end = x;
        while (end < bars.width() && bars.get(end, 0)) ++end;
        const int x0 = clampTo(left + x, 0, cw - 1);
        const int x1 = clampTo(left + end, x0 + 1, cw);
        painter.fillRect(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), Qt::black);
        x = end;
    }
    return image;
}

}  // namespace code128

QByteArray code128ToPng(const QString& text, int height, int quietZone, int width) {
    const QImage big = code128::canvas(text, height, quietZone, width);
    if (big.isNull()) {
        QImage blank(8, 8, QImage::Format_RGB32);
        blank.fill(Qt::white);
        return pngOf(blank);
    }
    return pngOf(big.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

}  // namespace korvanta
