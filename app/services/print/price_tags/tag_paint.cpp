/*
 * Breaks, measures and draws a tag's text, turns barcode text into vector bars, and corrects the
 * page size in a finished PDF. Measuring, fitting and drawing share one line-breaking routine, so
 * text breaks the same way in each when font, device, width and line limit agree. Barcodes take
 * two steps: the pattern and its module count come first, and both then go to the drawing call.
 * The page size pass works on bytes alone, after painting has ended.
 */
#include "app/services/print/price_tags/tag_paint.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace korvanta::pricetag {

namespace {

struct Lines {
    QList<QTextLine> lines;
    double height = 0;
    double widest = 0;
    bool truncated = false;
};

// Stops after maxLines lines; zero or less means no limit. The returned lines are handles into
// layout, so layout must outlive them.
Lines layOut(QTextLayout& layout, double width, int maxLines) {
    Lines out;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        if (maxLines > 0 && int(out.lines.size()) == maxLines) {
            out.truncated = true;
            break;
        }
        // The width decides where this line ends, and so where the next createLine() starts.
        line.setLineWidth(std::max(width, 0.0));
        line.setPosition(QPointF(0, y));
        // height() is rounded up to a whole unit, a point here.
        y += line.ascent() + line.descent();
        out.widest = std::max(out.widest, line.naturalTextWidth());
        out.lines.append(line);
    }
    layout.endLayout();
    out.height = y;
    return out;
}

QString shown(const QString& text) {
    // "\n" breaks a line.
    QString t = text;
    // QTextLayout breaks at the line separator, not at a plain newline.
    t.replace(u'\n', QChar::LineSeparator);
    return t;
}

}  // namespace

// The count is capped at maxLines, so a result equal to it can also mean that text was left over.
int lineCount(const QString& text, const QFont& font, QPaintDevice* device, double width,
              int maxLines) {
    QTextLayout layout(shown(text), font, device);
    return int(layOut(layout, width, maxLines).lines.size());
}

double textHeight(const QString& text, const QFont& font, QPaintDevice* device, double width,
                  int maxLines) {
    // An empty text would otherwise still lay out as one line of the font's height.
    if (text.isEmpty()) return 0;
    QTextLayout layout(shown(text), font, device);
    return layOut(layout, width, maxLines).height;
}

// Returns the given size if it fits, else searches below it by halving: from 16 it tries 8, then
// 12 or 4.
double fittedSize(const QString& text, QFont font, QPaintDevice* device, const QSizeF& box,
                  int maxLines) {
    const double given = font.pointSizeF();
    if (text.isEmpty() || box.width() <= 0 || box.height() <= 0) return given;
    auto fits = [&](double size) {
        font.setPointSizeF(size);
        QTextLayout layout(shown(text), font, device);
        // Counting one more line than allowed tells whether the text ran over.
        const Lines l = layOut(layout, box.width(), maxLines + 1);
        return int(l.lines.size()) <= maxLines && l.widest <= box.width() + 0.01 &&
               l.height <= box.height() + 0.01;
    };
    if (fits(given)) return given;
    // lo only moves up to sizes that fitted, so 14 rounds end within 1/16384 of the given size
    // below the limit.
    double lo = 0, hi = given;
    for (int i = 0; i < 14; ++i) {
        const double mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    // The floor keeps the size above zero, even where 0.5 itself does not fit.
    return std::max(lo, 0.5);
}

void drawText(QPainter& p, const QRectF& box, const TextPaint& t) {
    if (t.text.isEmpty() || box.width() <= 0 || box.height() <= 0) return;
    QTextLayout layout(shown(t.text), t.font, p.device());
    const Lines l = layOut(layout, box.width(), t.maxLines);
    double y = box.top();
    // Text taller than the box makes this negative and sticks out equally above and below, as
    // nothing clips here.
    if (t.align & Qt::AlignVCenter) y += (box.height() - l.height) / 2;
    if (t.align & Qt::AlignBottom) y += box.height() - l.height;
    p.save();
    p.setPen(t.color);
    for (const QTextLine& line : l.lines) {
        const double w = line.naturalTextWidth();
        double x = box.left();
        if (t.align & Qt::AlignHCenter) x += (box.width() - w) / 2;
        if (t.align & Qt::AlignRight) x += box.width() - w;
        // draw() adds the line's own position to the origin, so it is taken off first.
        const QPointF origin(x - line.x(), y - line.y());
        line.draw(&p, origin);
        if (t.struck) {
            const double mid = y + line.ascent() * 0.62;
            QPen pen(t.color);
            // A 28 pt font gets a stroke of 2; below 5.6 pt the minimum of 0.4 holds.
            pen.setWidthF(std::max(0.4, t.font.pointSizeF() / 14));
            p.setPen(pen);
            p.drawLine(QPointF(x, mid), QPointF(x + w, mid));
            p.setPen(t.color);
        }
        y += line.ascent() + line.descent();
    }
    p.restore();
}

// Collects dark runs as start and width in modules: dark, dark, light, dark gives {0, 2} and {3,
// 1}. Margin 0 leaves out the quiet zone, so the caller's box must allow for it.
QList<BarRun> barPattern(BarcodeKind kind, const QString& text, int* modules) {
    const ZXing::BarcodeFormat format = kind == BarcodeKind::ean13  ? ZXing::BarcodeFormat::EAN13
                                        : kind == BarcodeKind::ean8 ? ZXing::BarcodeFormat::EAN8
                                                                    : ZXing::BarcodeFormat::Code128;
    // One pixel a module: the bars are scaled as vectors when drawn.
    const ZXing::BitMatrix m =
        ZXing::MultiFormatWriter(format).setMargin(0).encode(text.toStdWString(), 1, 1);
    QList<BarRun> runs;
    const int w = m.width();
    for (int x = 0; x < w;) {
        if (!m.get(x, 0)) {
            ++x;
            continue;
        }
        int end = x;
        while (end < w && m.get(end, 0)) ++end;
        runs.append({x, end - x});
        x = end;
    }
    if (modules) *modules = w;
    return runs;
}

void drawBars(QPainter& p, const QRectF& box, const QList<BarRun>& bars, int modules) {
    if (modules <= 0 || box.width() <= 0 || box.height() <= 0) return;
    // modules must come from the same barPattern() call as bars. A box 190 wide with 95 modules
    // makes each 2 wide.
    const double module = box.width() / modules;
    p.save();
    // An outline would widen the bars and narrow the gaps.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const BarRun& r : bars)
        p.drawRect(
            QRectF(box.left() + r.start * module, box.top(), r.width * module, box.height()));
    p.restore();
}

namespace {

// value written in exactly length characters, zeros in front where short.
QByteArray sameLength(double value, int length) {
    // Keeps the most decimals that fit: 141.7323 in 7 characters gives "141.732", in 4 "0142".
    // Empty when even the whole number is too long.
    for (int decimals = 6; decimals >= 0; --decimals) {
        QByteArray s = QByteArray::number(value, 'f', decimals);
        if (s.size() <= length) return QByteArray(length - s.size(), '0') + s;
    }
    return {};
}

}  // namespace

// Writes the same size into every matching MediaBox. Each number keeps its length because a PDF's
// cross-reference table holds byte offsets, which a shift would break; the later matches'
// positions stay valid too.
QByteArray withExactPageSize(QByteArray pdf, const QSizeF& points) {
    static const QRegularExpression box(QStringLiteral(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])"));
    // Latin-1 keeps byte offsets equal to character offsets.
    const QString text = QString::fromLatin1(pdf);
    auto it = box.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray w = sameLength(points.width(), int(m.capturedLength(1)));
        const QByteArray h = sameLength(points.height(), int(m.capturedLength(2)));
        // A size that cannot be written in the space leaves this entry as it was.
        if (w.isEmpty() || h.isEmpty()) continue;
        pdf.replace(m.capturedStart(1), w.size(), w);
        pdf.replace(m.capturedStart(2), h.size(), h);
    }
    return pdf;
}

}  // namespace korvanta::pricetag
