#pragma once
// Shared helpers of the label printing tests.

#include <QByteArray>
#include <QString>
#include <functional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/sticker/sticker_raster.h"
#include "platform/errors/errors.h"

namespace korvanta::testing {

inline StickerPrinterConfig labelConfig(StickerPrinterLanguage language,
                                        StickerMediaType media = StickerMediaType::gap) {
    StickerPrinterConfig c;
    c.labelSize = StickerLabelSize::mm50x30;
    c.language = language;
    c.media = media;
    c.dpi = 203;
    c.gapMm = 2;
    c.printWidthMm = 104;
    c.device.enabled = true;
    c.device.linkType = PrinterLinkType::lan;
    c.device.host = QStringLiteral("127.0.0.1");
    c.device.port = 9100;
    return c;
}

// A raster whose dots follow dark(x, y).
inline StickerRaster rasterOf(int width, int height, const std::function<bool(int, int)>& dark) {
    const int rb = (width + 7) / 8;
    QByteArray data(qsizetype(rb) * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) data[qsizetype(y) * rb + x / 8] |= char(0x80 >> (x % 8));
    return StickerRaster(width, height, data);
}

// A picture with something in every corner and a diagonal, so a shifted,
// cut or mirrored decode shows.
inline StickerRaster patternRaster(int width, int height) {
    return rasterOf(width, height, [&](int x, int y) {
        return (x < 3 && y < 3) || (x == width - 1) || (y == height - 1 && x % 3 == 0) ||
               (x * height == y * width) || ((x / 7 + y / 5) % 4 == 0);
    });
}

// The message of the StateError (or ArgumentError) fn throws; "" when none.
template <typename E = platform::StateError, typename F>
QString messageOf(F&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.message();
    }
    return QString();
}

}  // namespace korvanta::testing
