/*
 * Checks label streams in four printer languages byte by byte and rebuilds the picture they carry.
 * Each decoder leads a Reader along the command sequence it accepts, notes sizes and media on the
 * way and hands the bitmap to finish(), which demands the end of the stream and zero padding bits.
 * A failure in the Reader sticks: the first mismatch fixes the error text and offset, and later
 * steps yield nothing, so a decoder can run through many steps before it looks at the outcome.
 */
#include "support/fake_label_printer.h"

namespace korvanta::testing {

namespace {

// A cursor over a borrowed byte array, which has to outlive it.
class Reader {
public:
    explicit Reader(const QByteArray& b) : b_(b) {}

    bool literal(const char* text) {
        const QByteArray t(text);
        if (failed_ || b_.mid(pos_, t.size()) != t) return fail(QStringLiteral("expected ") + text);
        pos_ += t.size();
        return true;
    }
    // Tries one alternative without recording an error, so the caller can go on to the next. After
    // a failure it answers false even where the text matches.
    bool tryLiteral(const char* text) {
        const QByteArray t(text);
        if (failed_ || b_.mid(pos_, t.size()) != t) return false;
        pos_ += t.size();
        return true;
    }
    // Decimal digits without sign or padding.
    qint64 number() {
        // The digits are consumed before the checks, so a refused number reports the offset behind
        // its last digit: "007" starting at byte 20 fails at byte 23.
        const qsizetype start = pos_;
        while (pos_ < b_.size() && b_[pos_] >= '0' && b_[pos_] <= '9') ++pos_;
        // At most nine digits, so the product of two such numbers still fits a qint64. A zero may
        // stand alone but not lead.
        if (failed_ || pos_ == start || pos_ - start > 9 ||
            (b_[start] == '0' && pos_ - start > 1)) {
            fail(QStringLiteral("expected a number"));
            return -1;
        }
        return b_.mid(start, pos_ - start).toLongLong();
    }
    // digits '.' digits
    bool decimal() {
        // Checks the form and drops the value: 40.0 and 40.00 pass, 40 and 040.0 do not.
        if (number() < 0) return false;
        if (!literal(".")) return false;
        const qsizetype start = pos_;
        while (pos_ < b_.size() && b_[pos_] >= '0' && b_[pos_] <= '9') ++pos_;
        if (pos_ == start) return fail(QStringLiteral("expected a fraction"));
        return true;
    }
    // Takes all n bytes or none, so a bitmap shorter than its header says is an error and not a
    // truncated picture.
    QByteArray take(qint64 n) {
        if (failed_ || n < 0 || pos_ + n > b_.size()) {
            fail(QStringLiteral("bitmap shorter than declared"));
            return {};
        }
        QByteArray out = b_.mid(pos_, n);
        pos_ += n;
        return out;
    }
    // Gives -1 at the end or after a failure without recording an error itself. No byte has that
    // value, so a comparison with an expected byte then fails.
    int byte() {
        if (failed_ || pos_ >= b_.size()) return -1;
        return uchar(b_[pos_++]);
    }
    bool atEnd() {
        if (!failed_ && pos_ != b_.size()) return fail(QStringLiteral("bytes after the end"));
        return !failed_;
    }
    bool more() const { return !failed_ && pos_ < b_.size(); }
    // Looks ahead without moving. It ignores an earlier failure, so a loop on it has to test
    // failed() as well.
    bool peek(const char* text) const { return b_.mid(pos_, qstrlen(text)) == text; }
    // Keeps the first reason and offset, since later failures may just follow from it. Returns
    // false so that callers can return the call itself.
    bool fail(const QString& why) {
        if (!failed_) error_ = why + QStringLiteral(" at byte ") + QString::number(pos_);
        failed_ = true;
        return false;
    }
    const QString& error() const { return error_; }
    bool failed() const { return failed_; }

private:
    const QByteArray& b_;
    qsizetype pos_ = 0;
    bool failed_ = false;
    QString error_;
};

// Builds the raster, refusing set padding bits.
DecodedLabel finish(Reader& r, int width, int height, int rowBytes, QByteArray data,
                    std::optional<StickerMediaType> media) {
    DecodedLabel out;
    out.media = media;
    if (!r.atEnd()) {
        out.error = r.error();
        return out;
    }
    // The width must need exactly this many bytes: with 48 a row, 377 to 384 dots pass, while 376
    // and 385 are refused.
    if (width > rowBytes * 8 || width <= (rowBytes - 1) * 8) {
        out.error = QStringLiteral("row bytes do not fit the width");
        return out;
    }
    const int used = width % 8;
    if (used != 0) {
        // Covers the bits right of the picture in a row's last byte: a width of 380 uses 4 of
        // them, which leaves 0x0F.
        const uchar pad = uchar(0xFF >> used);
        for (int y = 0; y < height; ++y)
            if (uchar(data[qsizetype(y) * rowBytes + rowBytes - 1]) & pad) {
                out.error = QStringLiteral("padding bit set in row ") + QString::number(y);
                return out;
            }
    }
    // Whatever the raster's constructor throws becomes an error text, so the caller gets a failed
    // label and not an exception.
    try {
        out.raster.emplace(width, height, std::move(data));
    } catch (...) {
        out.error = QStringLiteral("not a raster");
    }
    return out;
}

DecodedLabel broken(const Reader& r) {
    DecodedLabel out;
    out.error = r.error().isEmpty() ? QStringLiteral("broken") : r.error();
    return out;
}

}  // namespace

DecodedLabel decodeTspl(const QByteArray& bytes, int width) {
    Reader r(bytes);
    std::optional<StickerMediaType> media;
    (void)(r.literal("SIZE ") && r.decimal() && r.literal(" mm,") && r.decimal() &&
           r.literal(" mm\r\n"));
    // The zero gap has to be tried first, because it also begins with "GAP " and the next branch
    // would take it for gap media.
    if (r.tryLiteral("GAP 0,0\r\n")) {
        media = StickerMediaType::continuous;
    } else {
        if (r.tryLiteral("GAP "))
            media = StickerMediaType::gap;
        else if (r.literal("BLINE "))
            media = StickerMediaType::blackMark;
        (void)(r.decimal() && r.literal(" mm,0 mm\r\n"));
    }
    r.literal("DIRECTION 1\r\nREFERENCE 0,0\r\nOFFSET 0 mm\r\nSHIFT 0\r\nCLS\r\nBITMAP 0,0,");
    const qint64 b = r.number();
    r.literal(",");
    const qint64 h = r.number();
    r.literal(",0,");
    // After a failure b and h can both be -1 and their product 1; take() looks at the failure
    // first and gives nothing.
    QByteArray data = r.take(b * h);
    r.literal("\r\nPRINT 1,1\r\n");
    if (r.failed()) return broken(r);
    // Done before finish(), whose padding test wants zeros: the stream itself must therefore carry
    // ones in its padding bits.
    for (char& c : data) c = char(~c);  // a 0 bit prints in TSPL
    return finish(r, width, int(h), int(b), std::move(data), media);
}

// Needs no width from the caller, as ^PW states it. The bitmap may be split over several ^GFA
// blocks, which must share one row size and together fill ^LL.
DecodedLabel decodeZpl(const QByteArray& bytes) {
    Reader r(bytes);
    std::optional<StickerMediaType> media;
    r.literal("^XA^PON^FWN^LRN^LH0,0^LS0^LT0^PW");
    const qint64 w = r.number();
    r.literal("^LL");
    const qint64 h = r.number();
    r.literal("^MN");
    if (r.tryLiteral("Y"))
        media = StickerMediaType::gap;
    else if (r.tryLiteral("M,0"))
        media = StickerMediaType::blackMark;
    else if (r.literal("N"))
        media = StickerMediaType::continuous;
    QByteArray data;
    qint64 b = -1;
    qint64 row = 0;
    while (!r.failed() && r.peek("^FO0,")) {
        r.literal("^FO0,");
        // row counts the rows decoded so far, so blocks must join without a gap: after 4800 bytes
        // at 48 a row the next one starts at ^FO0,100.
        if (r.number() != row) r.fail(QStringLiteral("block does not start at the next row"));
        r.literal("^GFA,");
        const qint64 total = r.number();
        r.literal(",");
        if (r.number() != total) r.fail(QStringLiteral("field counts differ"));
        r.literal(",");
        const qint64 rb = r.number();
        r.literal(",");
        if (r.failed()) break;
        if (b >= 0 && rb != b) r.fail(QStringLiteral("row bytes change"));
        // The test for rb <= 0 comes first to keep the remainder from dividing by zero. fail()
        // does not leave the loop, so the division below has a guard of its own.
        if (rb <= 0 || total % rb != 0 || total >= 100000) r.fail(QStringLiteral("bad block"));
        b = rb;
        const QByteArray hex = r.take(total * 2);
        // fromHex() skips foreign characters and accepts lower case, so the strict check must come
        // before it.
        for (char c : hex)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
                r.fail(QStringLiteral("not upper-case hex"));
        data += QByteArray::fromHex(hex);
        row += total / (rb > 0 ? rb : 1);
        r.literal("^FS");
    }
    r.literal("^PQ1^XZ\r\n");
    if (r.failed()) return broken(r);
    // b is still -1 when no block came, which is refused even if ^LL is 0 and the rows agree.
    if (row != h || b < 0) {
        r.fail(QStringLiteral("rows do not add up to ^LL"));
        return broken(r);
    }
    return finish(r, int(w), int(h), int(b), std::move(data), media);
}

DecodedLabel decodeCpcl(const QByteArray& bytes, int width) {
    Reader r(bytes);
    std::optional<StickerMediaType> media;
    r.literal("! 0 ");
    const qint64 dx = r.number();
    r.literal(" ");
    const qint64 dy = r.number();
    r.literal(" ");
    const qint64 h = r.number();
    r.literal(" 1\r\nPAGE-WIDTH ");
    const qint64 w = r.number();
    r.literal("\r\nIN-DOTS\r\nLEFT\r\n");
    if (r.tryLiteral("GAP-SENSE\r\nLABEL\r\n"))
        media = StickerMediaType::gap;
    else if (r.tryLiteral("BAR-SENSE\r\nLABEL\r\n"))
        media = StickerMediaType::blackMark;
    else if (r.literal("BAR-SENSE\r\nJOURNAL\r\n"))
        media = StickerMediaType::continuous;
    r.literal("CG ");
    const qint64 b = r.number();
    r.literal(" ");
    if (r.number() != h) r.fail(QStringLiteral("CG height differs from the page"));
    r.literal(" 0 1 ");
    QByteArray data = r.take(b * h);
    r.literal("\r\n");
    const bool form = r.tryLiteral("FORM\r\n");
    r.literal("PRINT\r\n");
    if (!r.failed() && (dx != dy || w != width))
        r.fail(QStringLiteral("resolution or page width wrong"));
    // FORM must be present for gap and black mark media and absent for continuous, so equal truth
    // values are wrong in both cases.
    if (!r.failed() && form == (media == StickerMediaType::continuous))
        r.fail(QStringLiteral("FORM does not match the media"));
    if (r.failed()) return broken(r);
    return finish(r, width, int(h), int(b), std::move(data), media);
}

DecodedLabel decodeEscPosRaster(const QByteArray& bytes, int width) {
    Reader r(bytes);
    r.literal("\x1B\x40\x1B\x61");
    // literal() takes a C string, which ends at a zero byte, so the alignment value is read on its
    // own.
    if (r.byte() != 0) r.fail(QStringLiteral("expected left alignment"));
    QByteArray data;
    int b = -1;
    int rows = 0;
    int bands = 0;
    while (r.more()) {
        // Each byte() consumes one byte, and || runs left to right, so the header is compared in
        // stream order.
        if (r.byte() != 0x1D || r.byte() != 0x76 || r.byte() != 0x30 || r.byte() != 0x00) {
            r.fail(QStringLiteral("expected GS v 0"));
            break;
        }
        const int bl = r.byte(), bh = r.byte(), nl = r.byte(), nh = r.byte();
        const int rb = bl | (bh << 8);
        const int n = nl | (nh << 8);
        // A header cut short reads as -1 and makes n negative, so it is refused here too.
        if (n < 1 || n > 128 || (b >= 0 && rb != b)) {
            r.fail(QStringLiteral("bad band header"));
            break;
        }
        b = rb;
        data += r.take(qint64(rb) * n);
        rows += n;
        ++bands;
    }
    if (!r.failed() && bands == 0) r.fail(QStringLiteral("no band"));
    if (r.failed()) return broken(r);
    // The height is the sum of the bands, as no command states it. The media is a fixed answer,
    // not something read from the stream.
    return finish(r, width, rows, b, std::move(data), StickerMediaType::continuous);
}

DecodedLabel decodeLabel(const QByteArray& bytes, StickerPrinterLanguage language, int width) {
    switch (language) {
        case StickerPrinterLanguage::tspl:
            return decodeTspl(bytes, width);
        case StickerPrinterLanguage::zpl:
            return decodeZpl(bytes);
        case StickerPrinterLanguage::cpcl:
            return decodeCpcl(bytes, width);
        case StickerPrinterLanguage::escPos:
            return decodeEscPosRaster(bytes, width);
        case StickerPrinterLanguage::system:
            break;
    }
    // Reached for system and for a value outside the enumeration.
    DecodedLabel out;
    out.error = QStringLiteral("no command language");
    return out;
}

}  // namespace korvanta::testing
