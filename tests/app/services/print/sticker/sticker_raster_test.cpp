/*
 * Checks how label pictures become one-bit rasters and how those become command streams in TSPL,
 * ZPL, CPCL and ESC/POS. RGBA pixels are reduced to rows of packed bits, can be fitted to a
 * canvas, and are encoded once the printer settings pass validation. Exact streams are fixed for
 * one worked label, and a round trip over many settings decodes the streams and compares the
 * pictures. Padding bits at the end of a row matter throughout: they stay clear in the raster and
 * must not print, whichever polarity a language uses.
 */
#include "app/services/print/sticker/sticker_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "sticker_test_support.h"
#include "support/fake_label_printer.h"

namespace korvanta {
namespace {

using platform::ArgumentError;
using platform::StateError;
using testing::decodeLabel;
using testing::labelConfig;
using testing::messageOf;
using testing::patternRaster;
using testing::rasterOf;

// Packs pixels as R, G, B, A bytes in reading order, the layout fromRgba takes.
QByteArray rgba(std::initializer_list<std::array<int, 4>> pixels) {
    QByteArray out;
    for (const auto& p : pixels)
        for (int v : p) out.append(char(v));
    return out;
}

// Rows are padded to whole bytes: 9 dots take 2 bytes, so 2 rows need 4 bytes and 3 are refused. A
// side of zero is refused as well, and so is 4001 x 4000, about 16 million dots.
TEST(StickerRaster, RefusesSizesAndLengthsThatDoNotHold) {
    const QString bad = QStringLiteral("ขนาดภาพป้ายไม่ถูกต้อง");
    EXPECT_EQ(messageOf<ArgumentError>([] { StickerRaster(0, 1, QByteArray()); }), bad);
    EXPECT_EQ(messageOf<ArgumentError>([] { StickerRaster(1, 0, QByteArray()); }), bad);
    EXPECT_EQ(messageOf<ArgumentError>([] { StickerRaster(9, 2, QByteArray(3, 0)); }), bad);
    EXPECT_EQ(messageOf<ArgumentError>([] { StickerRaster(4001, 4000, QByteArray()); }), bad);
    const StickerRaster r(9, 2, QByteArray(4, 0));
    EXPECT_EQ(r.rowBytes(), 2);
}

// A dot is dark when its grey level over white is below 160. Black at alpha 100 leaves 255 - 100 =
// 155 and is dark, while fully transparent black is plain white.
TEST(StickerRaster, FromRgbaWeighsGreyAndCompositesOverWhite) {
    // Black opaque, fully transparent black, black at alpha 100 (level 155),
    // mid grey 160 (not dark), grey 159 (dark), pure blue (grey 29, dark).
    const StickerRaster r = StickerRaster::fromRgba(6, 1,
                                                    rgba({{0, 0, 0, 255},
                                                          {0, 0, 0, 0},
                                                          {0, 0, 0, 100},
                                                          {160, 160, 160, 255},
                                                          {159, 159, 159, 255},
                                                          {0, 0, 255, 255}}));
    // The six dots, from the highest bit down, read 1 0 1 0 1 1, followed by two clear padding
    // bits.
    EXPECT_EQ(r.data(), QByteArray(1, char(0b10101100)));
    // Alpha 96 leaves level 159 (dark); alpha 95 leaves 160.
    EXPECT_TRUE(StickerRaster::fromRgba(1, 1, rgba({{0, 0, 0, 96}})).dark(0, 0));
    EXPECT_FALSE(StickerRaster::fromRgba(1, 1, rgba({{0, 0, 0, 95}})).dark(0, 0));
}

TEST(StickerRaster, FromRgbaKeepsPaddingClearAndChecksItsInput) {
    QByteArray black;
    for (int i = 0; i < 10; ++i) black += rgba({{0, 0, 0, 255}});
    const StickerRaster r = StickerRaster::fromRgba(10, 1, black);
    // Ten dark dots fill one byte and the top two bits of the next; the other six bits are
    // padding.
    EXPECT_EQ(r.data(), QByteArray("\xFF\xC0", 2));

    const QString bad = QStringLiteral("ข้อมูลภาพป้ายไม่ครบ");
    // Ten pixels need 40 bytes, so this buffer is one byte short.
    EXPECT_EQ(messageOf<ArgumentError>([&] { StickerRaster::fromRgba(10, 1, black.left(39)); }),
              bad);
    EXPECT_EQ(messageOf<ArgumentError>([&] { StickerRaster::fromRgba(0, 1, QByteArray()); }), bad);
    EXPECT_EQ(messageOf<ArgumentError>([&] { StickerRaster::fromRgba(4001, 4000, black); }), bad);
}

// Dark dots lie at x 0 and along x + y = 9, so columns 10 to 12 are blank. Growing adds white, and
// shrinking may remove blank dots only: losing a dark one throws, because a label with cut data
// must not be printed.
TEST(StickerRaster, FitCanvasGrowsWithWhiteAndShrinksOnlyOverBlankMargins) {
    const StickerRaster src = rasterOf(13, 6, [](int x, int y) { return x + y == 9 || x == 0; });
    // EXPECT_EQ on two const char pointers compares addresses: asking for the same size gives back
    // the shared buffer without a copy.
    EXPECT_EQ(src.fitCanvas(13, 6).data().constData(), src.data().constData());

    const StickerRaster big = src.fitCanvas(20, 9);
    // Walks past the source's 13 x 6 dots too, so src.dark has to answer for coordinates outside
    // the raster and agree with the white that was added there.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(big.dark(x, y), src.dark(x, y)) << x << "," << y;

    const QString cut = QStringLiteral("ข้อมูลป้ายเกินขนาดที่ตั้งไว้ — ไม่พิมพ์ภาพที่ถูกตัด");
    // The blank right and bottom margins go; back to the source size it is
    // the same picture.
    EXPECT_EQ(big.fitCanvas(13, 6), src);
    // The rightmost dot is at x 9 (row 0): 10 dots is the narrowest lossless
    // canvas.
    const StickerRaster narrow = src.fitCanvas(10, 6);
    EXPECT_EQ(narrow.rowBytes(), 2);
    EXPECT_EQ(narrow.data()[1] & 0x3F, 0);  // padding of the new width
    EXPECT_EQ(messageOf([&] { src.fitCanvas(9, 6); }), cut);
    // One dark dot in a row that would be dropped.
    const StickerRaster lowDot = rasterOf(8, 4, [](int x, int y) { return x == 5 && y == 3; });
    EXPECT_EQ(messageOf([&] { lowDot.fitCanvas(8, 3); }), cut);
    // The dot at x 5, y 3 sits in the last corner of a 6 x 4 canvas, so the two blank columns to
    // its right may go.
    EXPECT_NO_THROW(lowDot.fitCanvas(6, 4));
}

// ---- settings check -----------------------------------------------------------

TEST(StickerCommandEncoder, ValidateChecksInOrderWithTheTextsToShow) {
    const QString head = QStringLiteral("ป้ายกว้างกว่าหัวพิมพ์ — ตรวจขนาดป้ายและความกว้างหัวพิมพ์");
    const QString gap = QStringLiteral("ระบุช่องว่าง / แถบดำมากกว่า 0 ถึง 25.4 มม.");
    // Static so that the lambdas below can use it without a capture.
    static const double nan = std::numeric_limits<double>::quiet_NaN();
    // One change to a valid configuration and the text it must give; an empty text means that
    // validate accepts it.
    struct Case {
        const char* what;
        std::function<void(StickerPrinterConfig&)> change;
        QString expected;
    };
    const QList<Case> cases = {
        {"fine", [](auto&) {}, {}},
        {"custom out of range before all else",
         [](auto& c) {
             // Two settings are wrong at once, the 10 mm width and the system language. The size
             // text wins, which fixes the size check as the first one.
             c.labelSize = StickerLabelSize::custom;
             c.customWidthMm = 10;
             c.language = StickerPrinterLanguage::system;
         },
         QStringLiteral("ขนาดป้ายกำหนดเองไม่ถูกต้อง · กว้าง 20–150 มม. สูง 15–120 มม.")},
        {"system", [](auto& c) { c.language = StickerPrinterLanguage::system; },
         QStringLiteral("เลือกคำสั่งพิมพ์ตรงก่อน")},
        {"dpi 250", [](auto& c) { c.dpi = 250; }, QStringLiteral("ความละเอียดเครื่องพิมพ์ไม่ถูกต้อง")},
        {"head 20 with a 20 mm label",
         [](auto& c) {
             // 20 mm is the smallest accepted head, and a head exactly as wide as the label is
             // enough; 19.9 below is refused.
             c.labelSize = StickerLabelSize::custom;
             c.customWidthMm = 20;
             c.printWidthMm = 20;
         },
         {}},
        {"head NaN", [](auto& c) { c.printWidthMm = nan; }, head},
        {"head 19.9", [](auto& c) { c.printWidthMm = 19.9; }, head},
        {"head 150.1", [](auto& c) { c.printWidthMm = 150.1; }, head},
        {"head 104 under a 150 mm label",
         [](auto& c) {
             c.labelSize = StickerLabelSize::custom;
             c.customWidthMm = 150;
         },
         head},
        {"gap 0 on gap media", [](auto& c) { c.gapMm = 0; }, gap},
        {"gap 0 on black marks",
         [](auto& c) {
             c.gapMm = 0;
             c.media = StickerMediaType::blackMark;
         },
         gap},
        {"gap 0 continuous",
         [](auto& c) {
             // Zero passes because continuous media needs no gap. The range still applies there:
             // the infinite gap further down is refused on the same media.
             c.gapMm = 0;
             c.media = StickerMediaType::continuous;
         },
         {}},
        {"gap 25.4", [](auto& c) { c.gapMm = 25.4; }, {}},
        {"gap 25.5", [](auto& c) { c.gapMm = 25.5; }, gap},
        {"gap negative", [](auto& c) { c.gapMm = -1; }, gap},
        {"gap infinite",
         [](auto& c) {
             c.gapMm = std::numeric_limits<double>::infinity();
             c.media = StickerMediaType::continuous;
         },
         gap},
        {"ESC/POS on gap media", [](auto& c) { c.language = StickerPrinterLanguage::escPos; },
         QStringLiteral("ESC/POS ใช้กับม้วนต่อเนื่อง · ป้ายมีช่องว่างให้เลือกคำสั่งตามคู่มือเครื่อง")},
        {"ESC/POS continuous",
         [](auto& c) {
             c.language = StickerPrinterLanguage::escPos;
             c.media = StickerMediaType::continuous;
         },
         {}},
    };
    for (const Case& k : cases) {
        StickerPrinterConfig c = labelConfig(StickerPrinterLanguage::tspl);
        // Each case starts from a fresh configuration, so the changes do not add up.
        k.change(c);
        EXPECT_EQ(messageOf([&] { StickerCommandEncoder::validate(c); }), k.expected) << k.what;
    }
}

TEST(StickerCommandEncoder, RefusesARasterWiderThanThePrinthead) {
    StickerPrinterConfig c = labelConfig(StickerPrinterLanguage::tspl);
    c.labelSize = StickerLabelSize::custom;
    c.customWidthMm = 20;
    c.printWidthMm = 20;
    // 20 mm at 203 dpi is 159.84 dots or 19.98 bytes, rounded up to 20 bytes. That leaves room for
    // 160 dots: a 160-dot raster passes, and 161 dots need a 21st byte and are refused.
    EXPECT_EQ(StickerCommandEncoder::printheadBytes(c), 20);  // ceil(19.98)
    EXPECT_NO_THROW(StickerCommandEncoder::encode(StickerRaster(160, 1, QByteArray(20, 0)), c));
    EXPECT_EQ(messageOf([&] {
                  StickerCommandEncoder::encode(StickerRaster(161, 1, QByteArray(21, 0)), c);
              }),
              QStringLiteral("ภาพกว้างกว่าหัวพิมพ์ — ลดขนาดป้ายหรือตรวจความละเอียด"));
    // encode validates the settings itself, so a language without a command stream is refused
    // there even for a raster that would fit.
    c.language = StickerPrinterLanguage::system;
    EXPECT_EQ(
        messageOf([&] { StickerCommandEncoder::encode(StickerRaster(8, 1, QByteArray(1, 0)), c); }),
        QStringLiteral("เลือกคำสั่งพิมพ์ตรงก่อน"));
}

// The shortest digits that still identify the double, with at least one decimal and no exponent:
// 50 becomes 50.0 and 0.00001 stays written out instead of turning into 1e-05.
TEST(StickerCommandEncoder, MillimetresAreShortestWithAFraction) {
    EXPECT_EQ(StickerCommandEncoder::millimetres(50), "50.0");
    EXPECT_EQ(StickerCommandEncoder::millimetres(2.5), "2.5");
    EXPECT_EQ(StickerCommandEncoder::millimetres(0.1), "0.1");
    EXPECT_EQ(StickerCommandEncoder::millimetres(25.4), "25.4");
    EXPECT_EQ(StickerCommandEncoder::millimetres(0.00001), "0.00001");
    EXPECT_EQ(StickerCommandEncoder::millimetres(1.0 / 3), "0.3333333333333333");
}

// ---- the four streams -------------------------------------------------------

class WorkedExample : public ::testing::Test {
protected:
    // 50 × 30 mm at 203 dpi.
    StickerRaster raster = patternRaster(400, 240);

    // The raster stays the same, so differences between two streams come from the language and the
    // media alone.
    QByteArray encode(StickerPrinterLanguage language, StickerMediaType media) {
        return StickerCommandEncoder::encode(raster, labelConfig(language, media));
    }
};

// TSPL prints where a bit is 0, the reverse of the raster, so each byte is complemented. BITMAP
// takes the width in bytes and the height in rows: 400 dots are 50 bytes, by 240 rows. The media
// changes the gap line: BLINE for black marks, GAP 0,0 for a continuous roll.
TEST_F(WorkedExample, TsplIsExact) {
    QByteArray inverted = raster.data();
    for (char& c : inverted) c = char(~c);
    EXPECT_EQ(encode(StickerPrinterLanguage::tspl, StickerMediaType::gap),
              "SIZE 50.0 mm,30.0 mm\r\nGAP 2.0 mm,0 mm\r\nDIRECTION 1\r\nREFERENCE 0,0\r\n"
              "OFFSET 0 mm\r\nSHIFT 0\r\nCLS\r\nBITMAP 0,0,50,240,0," +
                  inverted + "\r\nPRINT 1,1\r\n");
    const QByteArray mark = encode(StickerPrinterLanguage::tspl, StickerMediaType::blackMark);
    EXPECT_TRUE(mark.contains("\r\nBLINE 2.0 mm,0 mm\r\n"));
    const QByteArray roll = encode(StickerPrinterLanguage::tspl, StickerMediaType::continuous);
    EXPECT_TRUE(roll.contains("\r\nGAP 0,0\r\nDIRECTION 1"));
}

// Both 12000 values are 50 bytes x 240 rows, counted as bitmap bytes although hex doubles them to
// 24000 characters. A dark dot is a 1 bit here, so the raster goes out without complementing. The
// media shows in ^MNY, ^MNM or ^MNN.
TEST_F(WorkedExample, ZplIsExact) {
    EXPECT_EQ(encode(StickerPrinterLanguage::zpl, StickerMediaType::gap),
              "^XA^PON^FWN^LRN^LH0,0^LS0^LT0^PW400^LL240^MNY^FO0,0^GFA,12000,12000,50," +
                  raster.data().toHex().toUpper() + "^FS^PQ1^XZ\r\n");
    EXPECT_TRUE(encode(StickerPrinterLanguage::zpl, StickerMediaType::blackMark)
                    .contains("^LL240^MNM,0^FO0,0^GFA"));
    EXPECT_TRUE(encode(StickerPrinterLanguage::zpl, StickerMediaType::continuous)
                    .contains("^LL240^MNN^FO0,0^GFA"));
}

// The bitmap goes out raw and may contain CR or LF bytes, so the 50 and 240 in the CG line are
// what tell the printer how much to read. A continuous roll uses JOURNAL in place of LABEL and
// drops FORM, which would feed to the top of the next label.
TEST_F(WorkedExample, CpclIsExact) {
    EXPECT_EQ(encode(StickerPrinterLanguage::cpcl, StickerMediaType::gap),
              "! 0 203 203 240 1\r\nPAGE-WIDTH 400\r\nIN-DOTS\r\nLEFT\r\nGAP-SENSE\r\nLABEL\r\n"
              "CG 50 240 0 1 " +
                  raster.data() + "\r\nFORM\r\nPRINT\r\n");
    EXPECT_TRUE(encode(StickerPrinterLanguage::cpcl, StickerMediaType::blackMark)
                    .contains("LEFT\r\nBAR-SENSE\r\nLABEL\r\nCG "));
    const QByteArray roll = encode(StickerPrinterLanguage::cpcl, StickerMediaType::continuous);
    EXPECT_TRUE(roll.contains("LEFT\r\nBAR-SENSE\r\nJOURNAL\r\nCG "));
    EXPECT_TRUE(roll.endsWith(raster.data() + "\r\nPRINT\r\n"));
}

// 240 rows go out as 128 and 112. Each band header gives the width as 50 bytes (0x32) and then the
// rows, 0x80 and 0x70, low byte first; the first band holds 128 x 50 = 6400 bytes. No feed or cut
// follows. The lengths 5 and 8 are passed because the headers contain zero bytes, where a plain C
// string would end.
TEST_F(WorkedExample, EscPosIsTwoBandsAndNothingAfter) {
    const QByteArray d = raster.data();
    EXPECT_EQ(encode(StickerPrinterLanguage::escPos, StickerMediaType::continuous),
              QByteArray("\x1B\x40\x1B\x61\x00", 5) +
                  QByteArray("\x1D\x76\x30\x00\x32\x00\x80\x00", 8) + d.left(6400) +
                  QByteArray("\x1D\x76\x30\x00\x32\x00\x70\x00", 8) + d.mid(6400));
}

// Inversion flips the dots inside the width and leaves the padding unprinted. In the last byte the
// three real dots are the top bits: 0x20 has dot 202 dark, and flipped within the width it becomes
// 0xC0, not 0xDF.
TEST(StickerCommandEncoder, PaddingAndInversion) {
    // 203 dots: 26 bytes a row, 5 padding bits.
    const StickerRaster r = rasterOf(203, 2, [](int x, int y) { return x == 202 || y == 1; });
    StickerPrinterConfig c = labelConfig(StickerPrinterLanguage::cpcl);
    const QByteArray plain = StickerCommandEncoder::encode(r, c);
    c.invertRaster = true;
    const QByteArray inverted = StickerCommandEncoder::encode(r, c);
    // Cuts out the CG bitmap: the header text is 12 characters long, and 2 rows of 26 bytes follow
    // it.
    const auto bitmap = [](const QByteArray& s) {
        const qsizetype at = s.indexOf("CG 26 2 0 1 ") + 12;
        return s.mid(at, 52);
    };
    EXPECT_EQ(uchar(bitmap(plain)[25]), 0x20);     // dot 202, padding clear
    EXPECT_EQ(uchar(bitmap(inverted)[25]), 0xC0);  // flipped inside the width only
    // Row 1 is fully dark, so its inverted form is blank, and the padding stays 0 here too.
    EXPECT_EQ(uchar(bitmap(inverted)[51]), 0x00);
    EXPECT_EQ(r.data()[25], char(0x20));  // the raster itself is untouched

    // TSPL: padding goes out as 1; an inverted dark dot goes out as 1.
    c.language = StickerPrinterLanguage::tspl;
    c.invertRaster = false;
    const QByteArray tspl = StickerCommandEncoder::encode(r, c);
    const qsizetype at = tspl.indexOf("BITMAP 0,0,26,2,0,") + 18;
    // 0x20 complemented for TSPL is 0xDF: dot 202 is 0 and prints, and the five padding bits are 1
    // and do not.
    EXPECT_EQ(uchar(tspl[at + 25]), 0xDF);
    c.invertRaster = true;
    const QByteArray tsplInverted = StickerCommandEncoder::encode(r, c);
    // Both steps together: 0x20 inverts to 0xC0 within the width, and the complement of that is
    // 0x3F. The offset from the first stream still holds because inversion changes the bitmap
    // bytes and not the commands before them.
    EXPECT_EQ(uchar(tsplInverted[at + 25]), 0x3F);
    EXPECT_EQ(uchar(tsplInverted[at + 26 + 25]), 0xFF);  // dark row, padding 1
}

TEST(StickerCommandEncoder, EscPosBandsHoldAtMost128Rows) {
    StickerPrinterConfig c =
        labelConfig(StickerPrinterLanguage::escPos, StickerMediaType::continuous);
    const auto bandRows = [&](int height) {
        const QByteArray s =
            StickerCommandEncoder::encode(StickerRaster(8, height, QByteArray(height, 0)), c);
        QList<int> rows;
        // Steps from one band header to the next: 5 setup bytes come first, then 8 header bytes
        // and the payload for each band. The raster is 8 dots wide, so a row is one byte and the
        // row count in header bytes 6 and 7 is also the payload length.
        for (qsizetype at = 5; at < s.size(); at += 8 + (uchar(s[at + 6]) | uchar(s[at + 7]) << 8))
            rows.append(uchar(s[at + 6]) | uchar(s[at + 7]) << 8);
        return rows;
    };
    // 128 rows still fit in one band; row 129 opens a second one.
    EXPECT_EQ(bandRows(128), QList<int>({128}));
    EXPECT_EQ(bandRows(129), QList<int>({128, 1}));
    EXPECT_EQ(bandRows(1), QList<int>({1}));
}

TEST(StickerCommandEncoder, ZplSplitsRowsIntoFieldsUnder100000Bytes) {
    // 150 mm at 600 dpi is 3544 dots, 443 bytes a row: 225 rows a field.
    StickerPrinterConfig c = labelConfig(StickerPrinterLanguage::zpl);
    c.labelSize = StickerLabelSize::custom;
    c.customWidthMm = 150;
    c.customHeightMm = 30;
    c.printWidthMm = 150;
    c.dpi = 600;
    const StickerRaster r = patternRaster(3544, 500);
    const QByteArray s = StickerCommandEncoder::encode(r, c);
    // 225 rows x 443 bytes are 99675 bytes, and one more row would make 100118. The 500 rows
    // therefore split into 225, 225 and 50, and the y in each ^FO is the number of rows already
    // sent.
    EXPECT_TRUE(s.contains("^FO0,0^GFA,99675,99675,443,"));
    EXPECT_TRUE(s.contains("^FO0,225^GFA,99675,99675,443,"));
    EXPECT_TRUE(s.contains("^FO0,450^GFA,22150,22150,443,"));
    const testing::DecodedLabel back = testing::decodeZpl(s);
    ASSERT_TRUE(back.ok()) << back.error.toStdString();
    // Decoding joins the fields again, so a missing or overlapping row at a field border would
    // show up as a different raster.
    EXPECT_EQ(*back.raster, r);
}

// Every stream parses against its language's fixed grammar and decodes to the
// picture that was encoded, over sizes, resolutions, media and inversion:
// nothing beyond numbers and the bitmap ever reaches the printer.
TEST(StickerCommandEncoder, EveryStreamDecodesBackToItsPicture) {
    // The width and height matter for custom sizes only; the presets leave them at 0.
    struct Size {
        StickerLabelSize size;
        double w, h;
    };
    // The fractional sizes give rows that do not end on a byte: 20.3 mm at 203 dpi is 162.2 dots,
    // so 163, which takes 21 bytes with five padding bits.
    const QList<Size> sizes = {{StickerLabelSize::mm40x30, 0, 0},
                               {StickerLabelSize::mm100x50, 0, 0},
                               {StickerLabelSize::custom, 20.3, 15.7},
                               {StickerLabelSize::custom, 57.25, 31}};
    const QList<StickerPrinterLanguage> languages = {
        StickerPrinterLanguage::tspl, StickerPrinterLanguage::zpl, StickerPrinterLanguage::cpcl,
        StickerPrinterLanguage::escPos};
    const QList<StickerMediaType> media = {StickerMediaType::gap, StickerMediaType::blackMark,
                                           StickerMediaType::continuous};
    int streams = 0;
    for (const Size& s : sizes)
        for (int dpi : {203, 300})
            for (StickerPrinterLanguage language : languages)
                for (StickerMediaType m : media)
                    for (bool invert : {false, true}) {
                        // validate refuses ESC/POS on gap and black mark media, so those
                        // combinations have no stream to decode.
                        if (language == StickerPrinterLanguage::escPos &&
                            m != StickerMediaType::continuous)
                            continue;
                        StickerPrinterConfig c = labelConfig(language, m);
                        c.labelSize = s.size;
                        c.customWidthMm = s.w;
                        c.customHeightMm = s.h;
                        c.dpi = dpi;
                        c.gapMm = 3.25;
                        c.invertRaster = invert;
                        const auto [wMm, hMm] = c.pageSizeMm();
                        // Rounded up, so the raster covers the whole label even when the
                        // millimetres do not come to whole dots.
                        const int w = int(std::ceil(wMm * dpi / 25.4));
                        const int h = int(std::ceil(hMm * dpi / 25.4));
                        const StickerRaster r = patternRaster(w, h);
                        // The width in dots is handed to the decoder because a bitmap header
                        // counting whole bytes cannot tell the last dots from padding.
                        const auto back =
                            decodeLabel(StickerCommandEncoder::encode(r, c), language, w);
                        const std::string what = QStringLiteral("%1 %2 %3 dpi %4 %5")
                                                     .arg(toString(language), toString(m))
                                                     .arg(dpi)
                                                     .arg(wMm)
                                                     .arg(invert)
                                                     .toStdString();
                        ASSERT_TRUE(back.ok()) << what << ": " << back.error.toStdString();
                        EXPECT_EQ(back.media, m) << what;
                        // An inverted stream must decode to the exact complement within w x h;
                        // padding is not part of the picture.
                        const StickerRaster expected =
                            invert ? rasterOf(w, h, [&](int x, int y) { return !r.dark(x, y); })
                                   : r;
                        EXPECT_EQ(*back.raster, expected) << what;
                        ++streams;
                    }
    // For each size and resolution, three languages x three media x two inversions make 18 streams
    // and ESC/POS adds 2, so 4 x 2 x 20 = 160. The count would expose a loop that skips more than
    // it should.
    EXPECT_EQ(streams, 4 * 2 * (3 * 3 * 2 + 2));
}

}  // namespace
}  // namespace korvanta
