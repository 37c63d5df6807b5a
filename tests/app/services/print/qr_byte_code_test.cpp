/*
 * Draws the symbols made by encodeQrBytes as images and reads them back with ZXing, so the encoder
 * is checked by an independent decoder and not against stored module patterns. One table walks
 * byte counts around the edges of versions and compares version, side length, error correction
 * level and the returned bytes. A second test turns on the UTF-8 designator and compares the
 * decoded text instead.
 */
#include "app/services/print/qr_byte_code.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/errors/errors.h"
#include "support/zxing_read.h"

namespace korvanta {
namespace {

// The symbol drawn 3 pixels a module with its quiet zone, read back.
ZXing::Result read(const QrByteCode& qr) {
    constexpr int kScale = 3;
    // Four quiet modules on either side make the + 8: version 1 has 21 modules, so the picture is
    // (21 + 8) * 3 = 87 pixels wide. Its rows are padded to 88 bytes, hence bytesPerLine in the
    // ImageView.
    const int side = (qr.size + 8) * kScale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < qr.size; ++y)
        for (int x = 0; x < qr.size; ++x)
            if (qr.at(x, y))
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx)
                        image.setPixel((x + 4) * kScale + dx, (y + 4) * kScale + dy, 0);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    return ZXing::ReadBarcode(ZXing::ImageView(image.constBits(), image.width(), image.height(),
                                               ZXing::ImageFormat::Lum, int(image.bytesPerLine())),
                              hints);
}

// Appends whole units and cuts the surplus: "ab" at length 15 grows to 16 bytes and loses the last
// one. An empty unit would loop forever.
QByteArray repeated(const char* unit, int length) {
    QByteArray out;
    while (out.size() < length) out.append(unit);
    return out.left(length);
}

// Version 1 at level M holds 128 data bits: 4 mode bits, 8 count bits and 14 bytes take 124, a
// fifteenth byte would need 132.
TEST(QrByteCode, SmallestVersionAtLevelMInByteModeReadsBack) {
    const struct {
        const char* name;
        QByteArray bytes;
        int version;
    } rows[] = {
        {"one byte", "a", 1},
        {"full version 1", repeated("ab", 14), 1},
        {"one past version 1", repeated("ab", 15), 2},
        // Numeric mode would fit 30 digits in version 1; byte mode needs 3.
        {"digits", repeated("0123456789", 30), 3},
        // Alphanumeric mode would fit this EMVCo text in version 4.
        {"EMVCo text",
         "00020101021229370016A000000677010111011300668123456785802TH530376454071234.5663041A2B",
         6},
        {"full version 9", repeated("x", 180), 9},
        // From version 10 the byte count takes 16 bits.
        {"one past version 9", repeated("x", 181), 10},
        {"version information", repeated("slip", 500), 17},
        {"full version 40", repeated("k", 2331), 40},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QrByteCode qr = encodeQrBytes(r.bytes, false);
        EXPECT_EQ(qr.version, r.version);
        EXPECT_EQ(qr.size, 17 + 4 * r.version);
        const ZXing::Result back = read(qr);
        ASSERT_TRUE(back.isValid());
        EXPECT_EQ(back.ecLevel(), L"M");
        const ZXing::ByteArray& got = back.bytes();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), qsizetype(got.size())),
                  r.bytes);
    }
    EXPECT_THROW(encodeQrBytes(repeated("k", 2332), false), platform::ArgumentError);
}

TEST(QrByteCode, Utf8TextCarriesItsDesignator) {
    const QString thai = QStringLiteral("ร้านทดสอบ ชำระเงิน");
    const QrByteCode qr = encodeQrBytes(thai.toUtf8(), true);
    const ZXing::Result back = read(qr);
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(QString::fromStdWString(back.text()), thai);
    // 52 UTF-8 bytes after the 12-bit designator need version 4.
    EXPECT_EQ(qr.version, 4);
}

}  // namespace
}  // namespace korvanta
