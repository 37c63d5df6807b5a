/*
 * Turns an RGBA label picture into one byte stream for a label printer. fromRgba reduces pixels to
 * one-bit rows, leftmost dot in the highest bit and 1 for dark; fitCanvas pads or trims that
 * bitmap but refuses to lose a dark dot; encode checks the settings and the printhead width,
 * prepares a copy of the bits and passes it to the writer for the chosen language. The writers
 * append to one buffer and check nothing themselves, so they depend on encode having validated the
 * settings and cleared the padding bits.
 */
#include "app/services/print/sticker/sticker_raster.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>

#include "platform/errors/errors.h"

namespace korvanta {

using platform::ArgumentError;
using platform::StateError;

namespace {

// The bits of a row's last byte that lie inside the width.
uchar lastByteMask(int width) {
    // For width 10, two bits of the last byte are in use: 0xFF shifted left by 6 and cut to a byte
    // is 0xC0. A multiple of 8 uses the whole byte.
    const int used = width % 8;
    return used == 0 ? uchar(0xFF) : uchar(0xFF << (8 - used));
}

bool sizeFits(int width, int height) {
    // Widened to 64 bits before multiplying, so large dimensions cannot overflow int and slip
    // under the limit.
    return width >= 1 && height >= 1 && qint64(width) * height <= StickerRaster::kMaxDots;
}

void appendInt(QByteArray& out, qint64 v) { out.append(QByteArray::number(v)); }

}  // namespace

StickerRaster::StickerRaster(int width, int height, QByteArray data)
    : width_(width), height_(height), data_(std::move(data)) {
    // The data must match exactly: 10 by 3 dots takes 2 bytes a row, so 6 bytes. Pixel access
    // relies on this and does no further length check.
    if (!sizeFits(width_, height_) || data_.size() != qint64(height_) * rowBytes())
        throw ArgumentError(QStringLiteral("ขนาดภาพป้ายไม่ถูกต้อง"));
}

bool StickerRaster::dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    const uchar b = uchar(data_[qsizetype(y) * rowBytes() + x / 8]);
    // x = 10 lies in byte 1 of its row, and 7 - 2 shifts its bit down by 5.
    return (b >> (7 - x % 8)) & 1;
}

StickerRaster StickerRaster::fromRgba(int width, int height, const QByteArray& rgba) {
    return fromRgba(width, height, reinterpret_cast<const uchar*>(rgba.constData()), rgba.size());
}

StickerRaster StickerRaster::fromRgba(int width, int height, const uchar* rgba, qsizetype length) {
    // The pointer is read for exactly width * height * 4 bytes, so a buffer that is longer is
    // refused as well as a short one.
    if (!sizeFits(width, height) || length != qint64(width) * height * 4)
        throw ArgumentError(QStringLiteral("ข้อมูลภาพป้ายไม่ครบ"));
    const int rb = (width + 7) / 8;
    QByteArray data(qsizetype(rb) * height, '\0');
    uchar* out = reinterpret_cast<uchar*>(data.data());
    const uchar* p = rgba;
    for (int y = 0; y < height; ++y) {
        uchar* row = out + qsizetype(y) * rb;
        for (int x = 0; x < width; ++x, p += 4) {
            // The weights add up to 1000, which keeps grey within 0..255.
            const int grey = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
            const int a = p[3];
            // Blends the pixel over white, so a fully transparent one becomes 255 and stays blank
            // whatever its colour. Black at alpha 96 gives 159 and prints; at alpha 95 it gives
            // 160 and does not.
            const int level = (grey * a + 255 * (255 - a)) / 255;
            if (level < 160) row[x >> 3] |= uchar(0x80 >> (x & 7));
        }
    }
    return StickerRaster(width, height, std::move(data));
}

// Keeps the top left corner in place: added space on the right and below is blank, and removed
// space must already be blank, otherwise a StateError is thrown rather than returning a cropped
// label.
StickerRaster StickerRaster::fitCanvas(int width, int height) const {
    if (width == width_ && height == height_) return *this;
    if (!sizeFits(width, height)) throw ArgumentError(QStringLiteral("ขนาดภาพป้ายไม่ถูกต้อง"));
    const auto cut = [] {
        return StateError(QStringLiteral("ข้อมูลป้ายเกินขนาดที่ตั้งไว้ — ไม่พิมพ์ภาพที่ถูกตัด"));
    };
    const int srcRb = rowBytes();
    const int dstRb = (width + 7) / 8;
    const int keepRb = std::min(srcRb, dstRb);
    const bool narrower = width < width_;
    const uchar keepMask = lastByteMask(width);
    const auto* src = reinterpret_cast<const uchar*>(data_.constData());
    QByteArray out(qsizetype(dstRb) * height, '\0');
    auto* dst = reinterpret_cast<uchar*>(out.data());
    for (int y = 0; y < height_; ++y) {
        const uchar* s = src + qsizetype(y) * srcRb;
        if (y >= height) {
            // Rows below the new height have no place in the output and are only searched for dark
            // dots.
            if (std::any_of(s, s + srcRb, [](uchar b) { return b != 0; })) throw cut();
            continue;
        }
        uchar* d = dst + qsizetype(y) * dstRb;
        std::copy(s, s + keepRb, d);
        if (narrower) {
            // Going from 20 to 10 dots keeps 2 of 3 bytes. The mask 0xC0 leaves dots 10 to 15 to
            // this test, and the next one covers the dropped third byte.
            if (s[keepRb - 1] & uchar(~keepMask)) throw cut();
            if (std::any_of(s + keepRb, s + srcRb, [](uchar b) { return b != 0; })) throw cut();
            d[keepRb - 1] &= keepMask;
        } else {
            d[keepRb - 1] &= lastByteMask(width_);  // bits beyond the source are no dots
        }
    }
    return StickerRaster(width, height, std::move(out));
}

// ---- settings check -----------------------------------------------------------

void StickerCommandEncoder::validate(const StickerPrinterConfig& config) {
    // The label size is checked first because the printhead test below compares against the
    // label's width.
    config.validateLabelSize();
    if (config.language == StickerPrinterLanguage::system)
        throw StateError(QStringLiteral("เลือกคำสั่งพิมพ์ตรงก่อน"));
    if (config.dpi != 203 && config.dpi != 300 && config.dpi != 600)
        throw StateError(QStringLiteral("ความละเอียดเครื่องพิมพ์ไม่ถูกต้อง"));
    const double head = config.printWidthMm;
    // isfinite is needed because NaN makes each of the range comparisons false and would otherwise
    // pass.
    if (!std::isfinite(head) || head < 20 || head > 150 || head < config.widthMm())
        throw StateError(QStringLiteral("ป้ายกว้างกว่าหัวพิมพ์ — ตรวจขนาดป้ายและความกว้างหัวพิมพ์"));
    const double gap = config.gapMm;
    // A zero gap is accepted only for continuous media, since gap and black mark labels need a
    // distance to sense.
    if (!std::isfinite(gap) || gap < 0 || gap > 25.4 ||
        (gap == 0 && config.media != StickerMediaType::continuous))
        throw StateError(QStringLiteral("ระบุช่องว่าง / แถบดำมากกว่า 0 ถึง 25.4 มม."));
    if (config.language == StickerPrinterLanguage::escPos &&
        config.media != StickerMediaType::continuous)
        throw StateError(QStringLiteral("ESC/POS ใช้กับม้วนต่อเนื่อง · ป้ายมีช่องว่างให้เลือกคำสั่งตามคู่มือเครื่อง"));
}

int StickerCommandEncoder::printheadBytes(const StickerPrinterConfig& config) {
    // Rounds up to whole bytes: 48 mm at 203 dpi is about 383.6 dots, or 47.95 bytes, giving 48.
    // Rounding down would refuse a 384-dot raster on that head.
    return int(std::ceil(config.printWidthMm * config.dpi / 25.4 / 8));
}

QByteArray StickerCommandEncoder::millimetres(double mm) {
    // Only validated, finite values in 0..150 arrive here.
    QByteArray text = QByteArray::number(mm, 'f', QLocale::FloatingPointShortest);
    // Whole numbers get a decimal part, so 40 is written as 40.0 while 2.5 stays as it is.
    if (!text.contains('.')) text.append(".0");
    return text;
}

// ---- streams ------------------------------------------------------------------

namespace {

constexpr char kCrLf[] = "\r\n";

void tspl(QByteArray& out, const QByteArray& bits, int h, int b, const StickerPrinterConfig& c) {
    const auto [wMm, hMm] = c.pageSizeMm();
    out += "SIZE " + StickerCommandEncoder::millimetres(wMm) + " mm," +
           StickerCommandEncoder::millimetres(hMm) + " mm" + kCrLf;
    switch (c.media) {
        case StickerMediaType::gap:
            out += "GAP " + StickerCommandEncoder::millimetres(c.gapMm) + " mm,0 mm";
            break;
        case StickerMediaType::blackMark:
            out += "BLINE " + StickerCommandEncoder::millimetres(c.gapMm) + " mm,0 mm";
            break;
        case StickerMediaType::continuous:
            out += "GAP 0,0";
            break;
    }
    out += kCrLf;
    // Sets orientation and offsets explicitly so values the printer kept from an earlier job
    // cannot shift this label. CLS empties the image buffer and has to come before BITMAP.
    out += "DIRECTION 1\r\nREFERENCE 0,0\r\nOFFSET 0 mm\r\nSHIFT 0\r\nCLS\r\n";
    out += "BITMAP 0,0,";
    appendInt(out, b);
    out += ',';
    appendInt(out, h);
    out += ",0,";
    // A 0 bit prints in a TSPL bitmap.
    const qsizetype start = out.size();
    out += bits;
    for (char *p = out.data() + start, *e = out.data() + out.size(); p != e; ++p) *p = char(~*p);
    out += "\r\nPRINT 1,1\r\n";
}

void zpl(QByteArray& out, const QByteArray& bits, int w, int h, int b,
         const StickerPrinterConfig& c) {
    out += "^XA^PON^FWN^LRN^LH0,0^LS0^LT0^PW";
    appendInt(out, w);
    out += "^LL";
    appendInt(out, h);
    out += "^MN";
    switch (c.media) {
        case StickerMediaType::gap:
            out += 'Y';
            break;
        case StickerMediaType::blackMark:
            out += "M,0";
            break;
        case StickerMediaType::continuous:
            out += 'N';
            break;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A graphic field's byte count has at most five digits, so tall labels are split by whole
    // rows: 48 bytes a row allows 2083 rows, or 99984 bytes. encode limits b to the printhead, at
    // most 443 bytes for 150 mm at 600 dpi, so this cannot become zero.
    const int perBlock = 99999 / b;
    for (int r = 0; r < h; r += perBlock) {
        const int n = std::min(perBlock, h - r);
        const qint64 bytes = qint64(n) * b;
        out += "^FO0,";
        // Each block is placed at its first row, so the blocks join into one picture without a
        // seam.
        appendInt(out, r);
        out += "^GFA,";
        appendInt(out, bytes);
        out += ',';
        appendInt(out, bytes);
        out += ',';
        appendInt(out, b);
        out += ',';
        const qsizetype at = out.size();
        // Each raster byte becomes two hex digits. The write pointer is taken after the resize,
        // which may move the buffer.
        out.resize(at + bytes * 2);
        char* o = out.data() + at;
        const auto* s = reinterpret_cast<const uchar*>(bits.constData()) + qsizetype(r) * b;
        for (qint64 i = 0; i < bytes; ++i) {
            *o++ = kHex[s[i] >> 4];
            *o++ = kHex[s[i] & 0xF];
        }
        out += "^FS";
    }
    out += "^PQ1^XZ\r\n";
}

void cpcl(QByteArray& out, const QByteArray& bits, int w, int h, int b,
          const StickerPrinterConfig& c) {
    out += "! 0 ";
    appendInt(out, c.dpi);
    out += ' ';
    appendInt(out, c.dpi);
    out += ' ';
    appendInt(out, h);
    out += " 1\r\nPAGE-WIDTH ";
    appendInt(out, w);
    out += "\r\nIN-DOTS\r\nLEFT\r\n";
    switch (c.media) {
        case StickerMediaType::gap:
            out += "GAP-SENSE\r\nLABEL\r\n";
            break;
        case StickerMediaType::blackMark:
            out += "BAR-SENSE\r\nLABEL\r\n";
            break;
        case StickerMediaType::continuous:
            out += "BAR-SENSE\r\nJOURNAL\r\n";
            break;
    }
    out += "CG ";
    appendInt(out, b);
    out += ' ';
    appendInt(out, h);
    out += " 0 1 ";
    // The bitmap goes out as raw bytes, so the printer finds its end from the row bytes and height
    // just written, not from the line break after it.
    out += bits;
    out += kCrLf;
    // FORM feeds to the start of the next label, which continuous media does not have.
    if (c.media != StickerMediaType::continuous) out += "FORM\r\n";
    out += "PRINT\r\n";
}

void escPos(QByteArray& out, const QByteArray& bits, int h, int b) {
    // Resets the printer and selects left alignment. The explicit length keeps the final zero
    // byte, which a plain C string would drop.
    out += QByteArray("\x1B\x40\x1B\x61\x00", 5);
    constexpr int kBand = 128;
    // Sends the picture in bands of up to 128 rows, each a complete raster command: 300 rows
    // become 128, 128 and 44.
    for (int r = 0; r < h; r += kBand) {
        const int n = std::min(kBand, h - r);
        // The row width in bytes and the band height in dots each go low byte first.
        const char head[] = {0x1D,           0x76,         0x30,           0x00,
                             char(b & 0xFF), char(b >> 8), char(n & 0xFF), char(n >> 8)};
        out.append(head, sizeof head);
        out.append(bits.constData() + qsizetype(r) * b, qsizetype(n) * b);
    }
}

}  // namespace

QByteArray StickerCommandEncoder::encode(const StickerRaster& raster,
                                         const StickerPrinterConfig& config) {
    // Must run before the printhead sum, which converts to int and needs a finite width and a
    // supported resolution.
    validate(config);
    const int b = raster.rowBytes();
    if (b > printheadBytes(config))
        throw StateError(QStringLiteral("ภาพกว้างกว่าหัวพิมพ์ — ลดขนาดป้ายหรือตรวจความละเอียด"));

    // A copy: the raster itself never changes. Padding bits are kept 0 even
    // under inversion, so only TSPL's own XOR sends them as 1.
    QByteArray bits = raster.data();
    const int w = raster.width();
    const int h = raster.height();
    const uchar mask = lastByteMask(w);
    auto* p = reinterpret_cast<uchar*>(bits.data());
    for (int y = 0; y < h; ++y) {
        uchar* row = p + qsizetype(y) * b;
        // A blank 10-dot row inverts to FF FF, and the mask then leaves FF C0, so the six padding
        // bits do not turn into dots.
        if (config.invertRaster)
            for (int i = 0; i < b; ++i) row[i] = uchar(~row[i]);
        row[b - 1] &= mask;
    }

    QByteArray out;
    // ZPL needs double the room for its hex digits. The extra 512 bytes are for command text; this
    // only saves reallocations, and the buffer can still grow.
    out.reserve(bits.size() * (config.language == StickerPrinterLanguage::zpl ? 2 : 1) + 512);
    switch (config.language) {
        case StickerPrinterLanguage::tspl:
            tspl(out, bits, h, b, config);
            break;
        case StickerPrinterLanguage::zpl:
            zpl(out, bits, w, h, b, config);
            break;
        case StickerPrinterLanguage::cpcl:
            cpcl(out, bits, w, h, b, config);
            break;
        case StickerPrinterLanguage::escPos:
            escPos(out, bits, h, b);
            break;
        case StickerPrinterLanguage::system:
            break;  // refused by validate
    }
    return out;
}

}  // namespace korvanta
