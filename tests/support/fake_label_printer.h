#pragma once
// The loopback label printer's decoders: each turns one label stream back
// into its picture and checks every byte outside the bitmap against the
// language's fixed grammar (numbers only), so a test sees both what prints
// and that nothing else reached the printer. Streams arrive through
// FakeEscPosPrinter (one connection a label).

#include <QByteArray>
#include <QString>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/sticker/sticker_raster.h"

namespace korvanta::testing {

struct DecodedLabel {
    std::optional<StickerRaster> raster;
    QString error;  // where the stream left the grammar; empty when it did not
    // The media the stream set up, as its commands say it.
    std::optional<StickerMediaType> media;
    bool ok() const { return error.isEmpty() && raster.has_value(); }
};

// width: the raster's width in dots where the stream carries only whole
// bytes a row (TSPL, CPCL, ESC/POS); bits beyond it must be the padding.
DecodedLabel decodeTspl(const QByteArray& bytes, int width);
DecodedLabel decodeZpl(const QByteArray& bytes);
DecodedLabel decodeCpcl(const QByteArray& bytes, int width);
DecodedLabel decodeEscPosRaster(const QByteArray& bytes, int width);
DecodedLabel decodeLabel(const QByteArray& bytes, StickerPrinterLanguage language, int width);

}  // namespace korvanta::testing
