#pragma once
// What the price-tag screens draw for a tag nobody printed yet: the Thai
// names of the fields, the sample barcode and the sample content of a field
// inside its box. Everything paints in the caller's pixels.

#include <QFont>
#include <QRectF>
#include <QString>

#include "app/domain/models/printer_config.h"

class QPainter;

namespace korvanta {

inline const QString kSampleBarcode = QStringLiteral("2000000000008");

QString priceTagFieldLabel(PriceTagField field);

// The EAN-13 bars of the sample number as black bars filling rect, no digits.
void paintSampleBarcode(QPainter& painter, const QRectF& rect);

// The bundled Thai font at a pixel size and CSS weight.
QFont sampleFont(qreal pixelSize, int weight = 400);
// font, shrunk (never enlarged) until text fits within box; with wrap the
// text may take up to maxLines lines of box's width.
QFont shrunkToFit(QFont font, const QString& text, const QSizeF& box, bool wrap = false,
                  int maxLines = 1);

// The sample content of one field of a free layout inside box.
void paintSampleField(QPainter& painter, const QRectF& box, PriceTagField field,
                      const PriceTagFormConfig& form);

// A price as the sample tag writes it: whole baht, "฿" in front when shown.
QString samplePrice(int baht, const PriceTagFormConfig& form);

}  // namespace korvanta
