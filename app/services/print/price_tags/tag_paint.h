#pragma once
// Drawing helpers of the label-sized documents: text boxes that wrap,
// clip to a number of lines or shrink to fit, barcodes as vector bars, and
// the exact page size of a PDF written by QPdfWriter.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;
class QPaintDevice;

namespace korvanta::pricetag {

inline constexpr double kPointsPerMm = 72.0 / 25.4;

// The lines a text takes at width, at most maxLines (0: all).
int lineCount(const QString& text, const QFont& font, QPaintDevice* device, double width,
              int maxLines = 0);
// Height of lines laid out at width (wrapped), at most maxLines.
double textHeight(const QString& text, const QFont& font, QPaintDevice* device, double width,
                  int maxLines);
// The largest size up to font's own at which the text fits the box in at
// most maxLines lines, found by halving; never larger than given.
double fittedSize(const QString& text, QFont font, QPaintDevice* device, const QSizeF& box,
                  int maxLines);

struct TextPaint {
    QString text;
    QFont font;
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    int maxLines = 1;
    bool struck = false;
};
// Wraps at the box width, draws the first maxLines lines, placed in the box
// by the alignment.
void drawText(QPainter& p, const QRectF& box, const TextPaint& t);

enum class BarcodeKind { code128, ean13, ean8 };

// The dark runs of a one-dimensional barcode, in modules from the left.
struct BarRun {
    int start;
    int width;
};
// The bar pattern of a barcode, without quiet zone. Throws what the encoder
// throws for text it cannot encode.
QList<BarRun> barPattern(BarcodeKind kind, const QString& text, int* modules);
void drawBars(QPainter& p, const QRectF& box, const QList<BarRun>& bars, int modules);

// QPdfWriter writes whole points as page boxes; this writes the exact size
// in place, keeping every byte offset, so the file stays valid.
QByteArray withExactPageSize(QByteArray pdf, const QSizeF& points);

}  // namespace korvanta::pricetag
