/*
 * Turns the elements of a slip into the byte stream of an ESC/POS printer. Text is laid out with
 * Qt at one pixel per printer dot, painted on a white canvas as wide as the paper, thresholded to
 * black and white and cut into raster bands; pictures and QR codes join the same path at the
 * raster step. Finished chunks go to a shared state in the order they are appended, so a caller
 * has to await one element before starting the next. toBytes joins the chunks at the end.
 */
#include "app/services/print/escpos_ticket.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/services/print/qr_byte_code.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

// The upper bound wins when the range is empty.
template <typename T>
T clampTo(T v, T lo, T hi) {
    return std::min(std::max(v, lo), hi);
}

// Halves away from zero.
int roundHalfAway(double v) { return int(std::lround(v)); }

// A canvas pixel is one printer dot; a fixed resolution keeps a font's pixel
// size the same on every platform.
constexpr int kDotsPerMeter = 3780;  // 96 dpi

// The image is null when it cannot be allocated or a side is not positive, so callers test for
// that before painting. The resolution matters even on a 1 x 1 canvas, because style() and the
// layout read it to convert point sizes.
QImage whiteCanvas(int width, int rows) {
    QImage image(width, rows, QImage::Format_RGB32);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::white);
    return image;
}

// Ink when round(0.299 R + 0.587 G + 0.114 B) < 180, in integers.
inline bool isInk(QRgb c) { return 299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c) < 179500; }

// Reads the pixels as 32-bit QRgb values, so the picture must have gone through asRgb first. A row
// is settled by its first ink pixel.
std::vector<bool> rowInk(const QImage& rgb) {
    std::vector<bool> ink(size_t(rgb.height()), false);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (isInk(line[x])) {
                ink[size_t(y)] = true;
                break;
            }
        }
    }
    return ink;
}

// The rows a picture keeps when blank rows are trimmed to pad around its ink.
struct RowRange {
    int first = 0;
    int count = 0;
    bool blank = false;  // no ink at all: one white row stands for the picture
};

// Keeps the span from the first to the last ink row plus pad rows on each side, cut off at the
// picture's edges. With 40 rows, ink in rows 10 to 29 and pad 4, first is 6, last is 33 and 28
// rows remain. Blank rows between ink rows stay.
RowRange trimmedRows(const std::vector<bool>& ink, int pad) {
    const int rows = int(ink.size());
    if (rows <= 2) return {0, rows, false};
    int top = 0;
    while (top < rows && !ink[size_t(top)]) ++top;
    if (top == rows) return {0, 1, true};
    int bottom = rows - 1;
    while (bottom > top && !ink[size_t(bottom)]) --bottom;
    if (top == 0 && bottom == rows - 1) return {0, rows, false};
    const int first = std::max(top - pad, 0);
    const int last = std::min(bottom + pad, rows - 1);
    return {first, last - first + 1, false};
}

QImage asRgb(const QImage& picture) {
    return picture.format() == QImage::Format_RGB32 ? picture
                                                    : picture.convertToFormat(QImage::Format_RGB32);
}

// A picture without ink shrinks to one white row instead of a null image, so a null result still
// means failure to the callers.
QImage trimVerticalWhitespace(const QImage& picture, int pad) {
    const QImage rgb = asRgb(picture);
    const RowRange range = trimmedRows(rowInk(rgb), pad);
    if (range.blank) return whiteCanvas(rgb.width(), 1);
    if (range.first == 0 && range.count == rgb.height()) return rgb;
    return rgb.copy(0, range.first, rgb.width(), range.count);
}

// ---- text -------------------------------------------------------------------

// Only the regular and bold faces are bundled: weights up to 500 take the
// regular face and 600 to 900 the bold one (there is no medium face).
QFont style(int weight, double size, const QPaintDevice& device) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans Thai"), QStringLiteral("Noto Sans")});
    font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    // Pixel sizes are fractional (21.6 at xlarge); a point size on a known
    // resolution carries the fraction.
    font.setPointSizeF(size * 72.0 / device.logicalDpiY());
    // The smoothed edges are grey on the canvas; isInk later decides for each dot whether it
    // prints.
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A laid-out paragraph with a forced strut: every line box is exactly pitch
// tall. Line positions are relative to the paragraph's top-left corner.
struct Paragraph {
    // Held by pointer because a QTextLayout cannot be copied; a Paragraph can therefore only be
    // moved.
    std::unique_ptr<QTextLayout> layout;
    int lines = 0;
    double height = 0;       // lines × pitch
    double width = 0;        // widest line's natural width
    double bleedTop = 0;     // glyph box above the first line box
    double bleedBottom = 0;  // and below the last one
};

// Callers fill this by position, so the order of the fields is part of its contract.
struct ParagraphRequest {
    QString text;
    int weight = 500;
    double size = 0;
    double lineFactor = 1.1;
    std::optional<double> maxWidth;  // none: one line per hard break
    std::optional<int> maxLines;
    int rowCap = 800;  // lines stop once they pass this many rows
};

QString withLineBreaks(QString text) {
    // The pair has to go first, or it would turn into two breaks. QTextLayout breaks a line at the
    // line separator, not at a newline character.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(u'\r', QChar::LineSeparator);
    return text;
}

// Places every baseline on a fixed grid, whatever font a line falls back to. Assuming size 20 and
// factor 1.1 with ascent 24 and descent 8, pitch is 22 and strutAscent 22 * 24 / 32 = 16.5. The
// first line then sits at y = -7.5, which gives bleedTop 7.5 and bleedBottom 8 - 5.5 = 2.5.
Paragraph layoutParagraph(const ParagraphRequest& request, const QPaintDevice& device) {
    const QFont font = style(request.weight, request.size, device);
    const double pitch = request.size * request.lineFactor;
    const QFontMetricsF metrics(font, &device);
    const double total = metrics.ascent() + metrics.descent();
    // The strut shares the extra (or missing) height in proportion to the
    // font's ascent and descent, as the toolkit's strut does.
    const double strutAscent = total > 0 ? pitch * metrics.ascent() / total : pitch * 0.8;

    Paragraph p;
    p.layout = std::make_unique<QTextLayout>(withLineBreaks(request.text), font, &device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    p.layout->setTextOption(option);
    p.layout->setCacheEnabled(true);
    p.layout->beginLayout();
    double firstAscent = 0;
    double lastDescent = 0;
    while (true) {
        // A limit of zero or less still allows one line. Text beyond the limit is dropped without
        // a mark.
        if (request.maxLines && p.lines >= std::max(1, *request.maxLines)) break;
        // The first line is exempt, so even a very large size yields something. At pitch 22 and
        // cap 800, 36 lines take 792 rows and a 37th would need 814, so the loop stops.
        if (p.lines > 0 && (p.lines + 1) * pitch > request.rowCap) {
            platform::debugLog(QStringLiteral("escpos element cut: ") +
                               QString::number(request.rowCap) + QStringLiteral(" rows"));
            break;
        }
        QTextLine line = p.layout->createLine();
        if (!line.isValid()) break;
        // Without a width limit the line is made so wide that only hard breaks end it.
        line.setLineWidth(request.maxWidth ? std::max(1.0, *request.maxWidth) : 1e6);
        const double baseline = p.lines * pitch + strutAscent;
        line.setPosition(QPointF(0, baseline - line.ascent()));
        if (p.lines == 0) firstAscent = line.ascent();
        lastDescent = line.descent();
        p.width = std::max(p.width, line.naturalTextWidth());
        ++p.lines;
    }
    p.layout->endLayout();
    // The height covers at least one line box even if the layout produced no line.
    p.lines = std::max(p.lines, 1);
    p.height = p.lines * pitch;
    p.bleedTop = std::max(0.0, firstAscent - strutAscent);
    p.bleedBottom = std::max(0.0, lastDescent - (pitch - strutAscent));
    return p;
}

// The paragraph's natural width with only hard breaks.
double naturalWidth(ParagraphRequest request, const QPaintDevice& device) {
    request.maxWidth.reset();
    return layoutParagraph(request, device).width;
}

// Paragraphs placed on one element: rows follow the strut boxes; the glyph
// boxes that reach beyond the first and last line box widen the canvas so
// that tall stacked marks and deep tails are not cut off.
struct Placed {
    // Not owned: the paragraph must outlive the paintElement call.
    Paragraph* paragraph;
    double x;
    double y;
};

constexpr double kFringe = 2;

// Grows the canvas beyond the strut rows where glyphs stick out and moves everything down by the
// same offset. With 22 strut rows, bleedTop 7.5 and bleedBottom 2.5, top becomes -9.5 and bottom
// 26.5; the offset is 10 and the canvas has 37 rows.
QImage paintElement(int paperDots, int strutRows, int rowCap, const std::vector<Placed>& items) {
    double top = 0;
    double bottom = strutRows;
    for (const Placed& item : items) {
        top = std::min(top, item.y - item.paragraph->bleedTop);
        bottom = std::max(bottom, item.y + item.paragraph->height + item.paragraph->bleedBottom);
    }
    // Room for the anti-aliased fringe; trimming takes blank rows off again.
    if (top < 0) top -= kFringe;
    if (bottom > strutRows) bottom += kFringe;
    // Rounded up to a whole dot, so the shift leaves the vertical placement of glyphs within a dot
    // unchanged.
    const double offset = std::ceil(-top);
    // Rows past the cap are not painted; the cap also bounds the memory of the canvas.
    const int rows = clampTo(int(std::ceil(bottom + offset)), 1, rowCap);
    QImage canvas = whiteCanvas(paperDots, rows);
    if (canvas.isNull()) return canvas;
    QPainter painter(&canvas);
    painter.setPen(Qt::black);
    for (const Placed& item : items)
        item.paragraph->layout->draw(&painter, QPointF(item.x, item.y + offset));
    painter.end();
    return canvas;
}

// Above this a size no longer fits the paper and its pixel sums leave the int range.
constexpr double kMaxTextSize = 512;

// Text methods call this before they look at the text, so a bad size is an error even for blank
// text.
void checkSize(double size) {
    if (!std::isfinite(size) || size <= 0 || size > kMaxTextSize)
        throw platform::ArgumentError(QStringLiteral("size: must be a finite number in (0, 512]"));
}

// Bounds text that has no line limit: at pitch 22 this is 909 lines, and on 576-dot paper a canvas
// of about 46 MB.
constexpr int kUnlimitedRowCap = 20000;

int rowCapFor(const std::optional<int>& maxLines, int limited) {
    return maxLines ? limited : kUnlimitedRowCap;
}

// ---- pictures -----------------------------------------------------------------

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture, so width and height are those of the upright
    // image when the limits are checked.
    reader.setAutoTransform(true);
    return reader.read();
}

// Decoded, fitted within the limits (never enlarged), flattened on white,
// trimmed unless sharp and centred on a paper-wide canvas. Runs on a worker.
QImage preparePicture(const QByteArray& bytes, int paperDots, TicketPictureOptions options) {
    if (bytes.isEmpty()) return {};
    QImage picture = decode(bytes);
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return {};
    // Premultiplied alpha keeps the colour of transparent pixels from bleeding into the edges when
    // the picture is scaled.
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool wide = paperDots > 400;
    const int widthLimit =
        clampTo(options.maxWidthDots.value_or(roundHalfAway(paperDots * 0.38)), 48, paperDots);
    const int heightLimit = clampTo(options.maxHeightDots.value_or(wide ? 72 : 56), 24, 4096);
    const int w = picture.width();
    const int h = picture.height();
    if (w > widthLimit || h > heightLimit) {
        // One factor serves both sides, so the proportions hold up to rounding. An 800 x 400
        // picture with limits 219 and 72 gets min(0.274, 0.18) = 0.18 and becomes 144 x 72.
        const double f = std::min(double(widthLimit) / w, double(heightLimit) / h);
        const int nw = clampTo(roundHalfAway(w * f), 1, widthLimit);
        const int nh = clampTo(roundHalfAway(h * f), 1, heightLimit);
        // Sharp pictures such as QR codes are scaled without smoothing, which would blur the
        // module edges into grey.
        picture = picture.scaled(nw, nh, Qt::IgnoreAspectRatio,
                                 options.sharp ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    // Painting on white turns transparent areas into paper; isInk looks at colour only and knows
    // no alpha.
    QImage flat = whiteCanvas(picture.width(), picture.height());
    if (flat.isNull()) return {};
    {
        // The block ends the painter before flat is read or replaced.
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    if (!options.sharp) flat = trimVerticalWhitespace(flat, 0);
    QImage canvas = whiteCanvas(paperDots, flat.height());
    if (canvas.isNull()) return {};
    // A 144-dot picture on 576-dot paper starts at dot 216.
    const int x = clampTo(roundHalfAway((paperDots - flat.width()) / 2.0), 0, paperDots);
    QPainter painter(&canvas);
    painter.drawImage(x, 0, flat);
    painter.end();
    return canvas;
}

}  // namespace

// ---- state ------------------------------------------------------------------

struct EscPosTicket::State {
    // Shared by pointer, so an element still waiting for a worker can finish after its ticket is
    // gone.
    int paperDots = 0;
    double scale = 1.0;
    // Chunks are kept as they come (implicitly shared, never copied) and
    // joined once by toBytes.
    QList<QByteArray> chunks;
    // Sum of the chunk sizes, kept by append so that toBytes can reserve the whole result at once.
    qsizetype size = 0;

    bool wide() const { return paperDots > 400; }
    int margin() const { return wide() ? 8 : 6; }
    // 560 dots on 576-dot paper and 372 on 384. The floor of 200 gives way on very narrow paper:
    // for 100 dots, 88 is raised to 200 and then cut to 100.
    int contentWidth() const { return clampTo(paperDots - 2 * margin(), 200, paperDots); }
    double scaled(double base) const {
        // The scale is limited first and the resulting size second: 30 at 1.35 gives 40.5, while
        // 30 at 1.6 would be 48 and stops at 42.
        return clampTo(clampTo(scale, 0.7, 1.6) * base, 10.0, 42.0);
    }

    void append(QByteArray chunk) {
        if (chunk.isEmpty()) return;
        size += chunk.size();
        chunks.append(std::move(chunk));
    }

    // Raster bands of at most 255 rows; each row is paperDots rounded down to
    // a multiple of 8, the leftmost dot in the most significant bit.
    void appendRaster(const QImage& picture, int pad = 4, bool preserveWhitespace = false) {
        // Turns one picture into printer commands. An empty picture appends nothing, but one
        // without ink still appends a single white row unless whitespace is preserved, in which
        // case all its rows are sent.
        if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return;
        const QImage rgb = asRgb(picture);
        RowRange range{0, rgb.height(), false};
        if (!preserveWhitespace) range = trimmedRows(rowInk(rgb), pad);
        if (paperDots < 8) return;
        // Each row fills whole bytes, so leftover dots at the right are dropped: 380 dots become
        // 376, or 47 bytes per row.
        const int width = paperDots / 8 * 8;
        const int bytesPerRow = width / 8;
        // A picture narrower than the paper leaves the rest of the row white; a wider one is cut
        // at the right.
        const int columns = std::min(rgb.width(), width);
        // 600 rows go out as bands of 255, 255 and 90, each with its own header.
        for (int start = 0; start < range.count; start += 255) {
            const int rows = std::min(255, range.count - start);
            // The zero fill is the white background, so the loop below only sets bits for ink.
            QByteArray band(8 + qsizetype(bytesPerRow) * rows, '\0');
            auto* out = reinterpret_cast<uchar*>(band.data());
            // The last four bytes are the row width in bytes and the number of rows, each low byte
            // first. A full band on 576-dot paper has 72 bytes per row and 255 rows, written 48 00
            // FF 00.
            const uchar header[8] = {0x1D,
                                     0x76,
                                     0x30,
                                     0x00,
                                     uchar(bytesPerRow & 0xFF),
                                     uchar((bytesPerRow >> 8) & 0xFF),
                                     uchar(rows & 0xFF),
                                     uchar((rows >> 8) & 0xFF)};
            std::copy(header, header + 8, out);
            out += 8;
            if (!range.blank) {
                for (int r = 0; r < rows; ++r) {
                    const auto* line =
                        reinterpret_cast<const QRgb*>(rgb.constScanLine(range.first + start + r));
                    uchar* row = out + qsizetype(r) * bytesPerRow;
                    // Dot 10 lands in byte 1 with mask 0x80 >> 2 = 0x20.
                    for (int x = 0; x < columns; ++x)
                        if (isInk(line[x])) row[x >> 3] |= uchar(0x80 >> (x & 7));
                }
            }
            append(std::move(band));
        }
    }

    // A failed rasterisation appends nothing for that element.
    void flushCanvas(const QImage& canvas) {
        // Logged and not thrown, so the elements after this one are still added.
        if (canvas.isNull()) {
            platform::debugLog(QStringLiteral("escpos canvas failed: no pixels"));
            return;
        }
        appendRaster(canvas);
    }
};

// ---- ticket -----------------------------------------------------------------

EscPosTicket::EscPosTicket(int paperDots, double scale) : d_(std::make_shared<State>()) {
    // NaN has to be stopped here: it compares false with everything, would pass through clampTo
    // unchanged and would end up in every font size.
    if (!std::isfinite(scale))
        throw platform::ArgumentError(QStringLiteral("scale: must be a finite number"));
    d_->paperDots = paperDots;
    d_->scale = scale;
}

EscPosTicket::~EscPosTicket() = default;
// Moving hands over the state pointer. The methods use it unchecked, so a moved-from ticket must
// not be used until it is assigned again.
EscPosTicket::EscPosTicket(EscPosTicket&&) noexcept = default;
EscPosTicket& EscPosTicket::operator=(EscPosTicket&&) noexcept = default;

int EscPosTicket::paperDotsOf(SlipPaperSize paper) {
    // Anything other than 80 mm is treated as the narrow paper.
    return paper == SlipPaperSize::mm80 ? 576 : 384;
}

double EscPosTicket::scaleOf(SlipFontScale fontScale) {
    switch (fontScale) {
        case SlipFontScale::small:
            return 0.85;
        case SlipFontScale::normal:
            return 1.0;
        case SlipFontScale::large:
            return 1.18;
        case SlipFontScale::xlarge:
            return 1.35;
    }
    // Reached only by a value outside the enumeration, which then prints at normal size.
    return 1.0;
}

// The explicit length is needed because a zero byte inside the literal would otherwise end it.
QByteArray EscPosTicket::drawerPulse() { return QByteArray("\x1B\x70\x00\x19\x19", 5); }

void EscPosTicket::appendDrawerPulse() { d_->append(drawerPulse()); }

int EscPosTicket::paperDots() const { return d_->paperDots; }
double EscPosTicket::scale() const { return d_->scale; }
int EscPosTicket::contentWidth() const { return d_->contentWidth(); }
int EscPosTicket::paymentQrDots() const {
    // Gives 384 dots on 576-dot paper and 320 on 384-dot paper; narrower paper is limited by its
    // content width.
    return std::min(d_->contentWidth(), d_->wide() ? 384 : 320);
}
double EscPosTicket::titleFont() const { return d_->scaled(d_->wide() ? 30 : 26); }
double EscPosTicket::bodyFont() const { return d_->scaled(d_->wide() ? 22 : 20); }
double EscPosTicket::totalFont() const { return d_->scaled(d_->wide() ? 28 : 24); }
double EscPosTicket::scaled(double base) const { return d_->scaled(base); }

// The bytes go wherever the call falls; nothing moves them to the front, so this call has to come
// before the first element.
void EscPosTicket::beginJob() { d_->append(QByteArray("\x1B\x40\x1B\x61\x00\x1B\x32", 7)); }

// Lays the text out within the content width, shifts it for its alignment and appends it as one
// raster element. Blank text adds no element, not even an empty row.
QCoro::Task<void> EscPosTicket::textLine(QString text, double size, TicketTextOptions options) {
    checkSize(size);
    if (text.trimmed().isEmpty()) co_return;
    State& s = *d_;
    // Only lends its resolution to the measurements; the real canvas is made once the height is
    // known.
    const QImage device = whiteCanvas(1, 1);
    const int cap = rowCapFor(options.maxLines, 800);
    ParagraphRequest request{
        text, options.weight, size, 1.1, double(s.contentWidth()), options.maxLines, cap};
    Paragraph p = layoutParagraph(request, device);
    const double cw = s.contentWidth();
    double x = s.margin();
    if (options.align != TicketAlign::left) {
        // Measured without wrapping, so a text that has to wrap takes the full content width and
        // its block does not move. A 200-dot line in 560 dots starts at 8 + 180 = 188 when centred
        // and at 8 + 360 = 368 when right-aligned.
        const double textWidth = std::min(naturalWidth(request, device), cw);
        if (options.align == TicketAlign::center) {
            x += clampTo((cw - textWidth) / 2, 0.0, cw);
            // Each line centred within the paragraph's width.
            for (int i = 0; i < p.layout->lineCount(); ++i) {
                QTextLine line = p.layout->lineAt(i);
                // Changes x only; y carries the strut grid set by layoutParagraph. Right-aligned
                // text skips this step, so its lines share one left edge.
                line.setPosition(
                    QPointF((textWidth - line.naturalTextWidth()) / 2, line.position().y()));
            }
        } else {
            x += clampTo(cw - textWidth, 0.0, cw);
        }
    }
    const int strutRows = clampTo(int(std::ceil(p.height)), 1, cap);
    s.flushCanvas(paintElement(s.paperDots, strutRows, cap, {{&p, x, 0}}));
}

QCoro::Task<void> EscPosTicket::pairLine(QString label, QString value, double size,
                                         TicketPairOptions options) {
    checkSize(size);
    State& s = *d_;
    const QImage device = whiteCanvas(1, 1);
    const double cw = s.contentWidth();
    // The value is laid out first, on a single line at its natural width, because the label gets
    // what remains. With 560 dots and a 120-dot value, the label wraps at 560 - 120 - 10 = 430 and
    // may take four lines.
    Paragraph right =
        layoutParagraph({value, options.rightWeight, size, 1.1, std::nullopt, 1, 800}, device);
    const double rw = right.width;
    Paragraph left = layoutParagraph(
        {label, options.weight, size, 1.1, clampTo(cw - rw - 10, 48.0, cw), 4, 800}, device);
    const int rows = clampTo(int(std::ceil(std::max(left.height, right.height))), 1, 800);
    // Flush with the right margin: 8 + 560 - 120 = 448. A value wider than the content starts at
    // the left margin instead of off the paper.
    const double valueX = clampTo(s.margin() + cw - rw, double(s.margin()), double(s.paperDots));
    // Centres the value beside a taller label: 44 rows of label and 22 of value put it at y = 11.
    const double valueY = clampTo((rows - right.height) / 2, 0.0, double(rows));
    s.flushCanvas(paintElement(s.paperDots, rows, 800,
                               {{&left, double(s.margin()), 0}, {&right, valueX, valueY}}));
    co_return;
}

QCoro::Task<void> EscPosTicket::twoColumnText(QString left, QString right, int leftWeight,
                                              int rightWeight, double size,
                                              TicketColumnsOptions options) {
    checkSize(size);
    // Only trailing spaces go; leading ones may indent a line and stay.
    auto trimEnd = [](QString t) {
        qsizetype n = t.size();
        while (n > 0 && t.at(n - 1).isSpace()) --n;
        t.truncate(n);
        return t;
    };
    left = trimEnd(std::move(left));
    right = trimEnd(std::move(right));
    if (left.trimmed().isEmpty() && right.trimmed().isEmpty()) co_return;
    State& s = *d_;
    const QImage device = whiteCanvas(1, 1);
    const double cw = s.contentWidth();
    // Two equal columns with 8 dots between them: on 576-dot paper each is 276 wide and the right
    // one starts at 8 + 276 + 8 = 292.
    const double column = clampTo((cw - 8) / 2, 80.0, cw);
    const int cap = rowCapFor(options.maxLines, 1200);
    // One side may be empty; a space stands in for it, so the other side keeps its place.
    Paragraph a = layoutParagraph({left.isEmpty() ? QStringLiteral(" ") : left, leftWeight, size,
                                   1.15, column, options.maxLines, cap},
                                  device);
    Paragraph b = layoutParagraph({right.isEmpty() ? QStringLiteral(" ") : right, rightWeight, size,
                                   1.15, column, options.maxLines, cap},
                                  device);
    const int rows = clampTo(int(std::ceil(std::max(a.height, b.height))), 1, cap);
    s.flushCanvas(paintElement(s.paperDots, rows, cap,
                               {{&a, double(s.margin()), 0}, {&b, s.margin() + column + 8, 0}}));
}

void EscPosTicket::separator() {
    State& s = *d_;
    QImage rule = whiteCanvas(std::max(s.paperDots, 1), 26);
    if (rule.isNull()) return;
    const int inset = s.wide() ? 8 : 6;
    for (int y = 12; y <= 13; ++y) {
        auto* line = reinterpret_cast<QRgb*>(rule.scanLine(y));
        for (int x = inset; x <= s.paperDots - inset - 1; ++x) line[x] = qRgb(0, 0, 0);
    }
    // The pad of 12 matches the 12 white rows on either side of the rule, so all 26 rows survive
    // trimming. The default pad of 4 would leave only 10.
    s.appendRaster(rule, 12);
}

QCoro::Task<void> EscPosTicket::logoImage(QByteArray bytes, TicketPictureOptions options) {
    // The ticket may be gone when the worker answers: hold its state, not it.
    std::shared_ptr<State> d = d_;
    if (bytes.isEmpty()) co_return;
    const int paperDots = d->paperDots;
    // The worker gets its own copies and touches no state. The raster is appended only after it
    // answers, so an element added in the meantime would print above this picture.
    const QImage picture = co_await platform::onWorker(
        [bytes, paperDots, options] { return preparePicture(bytes, paperDots, options); });
    // Bytes that cannot be decoded leave the slip without a picture and raise no error.
    if (picture.isNull()) co_return;
    d->appendRaster(picture, 2, options.sharp);
}

QCoro::Task<void> EscPosTicket::paymentQrImage(QByteArray bytes) {
    const int dots = paymentQrDots();
    // The sharp flag keeps the white border through both trimming steps and selects unsmoothed
    // scaling. A smaller image keeps its size.
    return logoImage(std::move(bytes), {dots, dots, true});
}

QCoro::Task<void> EscPosTicket::paymentQrPayload(QString payload) {
    State& s = *d_;
    // Byte mode whatever the text; text beyond Latin-1 goes as UTF-8.
    const bool latin1 =
        std::all_of(payload.cbegin(), payload.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    const QrByteCode matrix =
        encodeQrBytes(latin1 ? payload.toLatin1() : payload.toUtf8(), !latin1);
    const int n = matrix.size;
    // The 8 extra modules are a quiet zone of 4 on each side. Whole dots per module keep all
    // modules equal: for n = 33 on 576-dot paper, 384 / 41 gives 9, the side is 369 and left is
    // 104.
    const int module = std::max(1, paymentQrDots() / (n + 8));
    const int side = (n + 8) * module;
    QImage picture = whiteCanvas(std::max(s.paperDots, 1), side);
    if (picture.isNull()) co_return;
    const int left = roundHalfAway((s.paperDots - side) / 2.0);
    QPainter painter(&picture);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (matrix.at(j, i))
                painter.fillRect(left + 4 * module + j * module, 4 * module + i * module, module,
                                 module, Qt::black);
    painter.end();
    // Whitespace is preserved because trimming would cut into the quiet zone above and below the
    // code.
    s.appendRaster(picture, 4, true);
}

void EscPosTicket::feed(int lines) {
    // A negative count feeds nothing, and the limit of 20 keeps the value within its single byte.
    const int n = clampTo(lines, 0, 20);
    if (n == 0) return;
    d_->append(QByteArray("\x1B\x64", 2) + char(n));
}

// Both cases append a command, so passing false does not leave the stream unchanged.
void EscPosTicket::cut(bool cutting) {
    if (cutting)
        d_->append(QByteArray("\x1D\x56\x42\x00", 4));
    else
        d_->append(QByteArray("\x1B\x4A\x0C", 3));
}

// Leaves the chunks in place, so it can be called again, also after more elements were added.
QByteArray EscPosTicket::toBytes() const {
    QByteArray out;
    out.reserve(d_->size);
    for (const QByteArray& chunk : d_->chunks) out.append(chunk);
    return out;
}

}  // namespace korvanta
