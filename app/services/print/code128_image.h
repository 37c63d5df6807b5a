#pragma once
// A text as a Code 128 barcode in a PNG of a given pixel size (receipt
// coupons, member cards).

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace korvanta {

// PNG bytes, width × height pixels: bars start quietZone pixels from the left
// and run from 2 pixels below the top to 2 pixels above the bottom. A blank
// text gives a white 8 × 8 image. Characters Code 128 cannot hold fail with
// the encoder's error; a size outside 1..4096 fails with ArgumentError.
QByteArray code128ToPng(const QString& text, int height, int quietZone, int width);

namespace code128 {
// The work is done at four times the size, then sampled down.
inline constexpr int kScale = 4;
// The area the encoder spreads the bars over, in canvas pixels.
QSize barArea(int height, int quietZone, int width);
// The canvas before it is sampled down (4·width × 4·height); null for a
// blank text.
QImage canvas(const QString& text, int height, int quietZone, int width);
}  // namespace code128

}  // namespace korvanta
