#pragma once
// A one-bit picture of a whole label and the command streams that print it.
// Only numbers and the bitmap reach a stream: product names and prices
// travel as dots, so no setting or product text can add a printer command.

#include <QByteArray>

#include "app/domain/models/printer_config.h"

namespace korvanta {

// Rows from the top, ceil(width / 8) bytes a row, leftmost dot in the most
// significant bit, 1 = dark; padding bits at a row's right end are 0.
class StickerRaster {
public:
    static constexpr qint64 kMaxDots = 16'000'000;

    // Throws ArgumentError "ขนาดภาพป้ายไม่ถูกต้อง" when the size or the data
    // length does not hold.
    StickerRaster(int width, int height, QByteArray data);

    int width() const { return width_; }
    int height() const { return height_; }
    int rowBytes() const { return (width_ + 7) / 8; }
    const QByteArray& data() const { return data_; }
    bool dark(int x, int y) const;

    // RGBA pixels (4 bytes each, rows from the top) composited over white;
    // a dot is dark below level 160. Throws ArgumentError "ข้อมูลภาพป้ายไม่ครบ".
    static StickerRaster fromRgba(int width, int height, const QByteArray& rgba);
    static StickerRaster fromRgba(int width, int height, const uchar* rgba, qsizetype length);

    // The picture on a canvas of the given size, anchored top-left. Throws
    // StateError when a dark dot would fall outside it.
    StickerRaster fitCanvas(int width, int height) const;

    bool operator==(const StickerRaster& o) const {
        return width_ == o.width_ && height_ == o.height_ && data_ == o.data_;
    }

private:
    int width_;
    int height_;
    QByteArray data_;
};

class StickerCommandEncoder {
public:
    // Returns when the settings can print directly; otherwise throws
    // StateError with the Thai text to show.
    static void validate(const StickerPrinterConfig& config);
    // The complete stream for one label in the configured language.
    static QByteArray encode(const StickerRaster& raster, const StickerPrinterConfig& config);

    // Printhead width in bytes of dots: ceil(mm × dpi / 25.4 / 8).
    static int printheadBytes(const StickerPrinterConfig& config);
    // Shortest round-trip decimal, always with a fraction: 50 → "50.0".
    static QByteArray millimetres(double mm);
};

}  // namespace korvanta
