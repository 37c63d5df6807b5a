#pragma once
// Pieces the A4 documents share: the signature box, label-value lines and
// the number formats.

#include <QString>

#include "app/services/print/pdf/pdf_layout.h"

namespace korvanta::pdf {

// A 78-point box: the caption at the top, the signature and date lines at
// the bottom.
BlockPtr signBox(const QString& caption, double border, double padding);
// label + ": " in bold, directly followed by the value, 2 points below.
BlockPtr labelValue(const QString& label, const QString& value, double size = 10);
// Two boxes of equal width with 24 points between them.
BlockPtr signatureRow(const QString& left, const QString& right, double border);

// value rounded half away from zero to `decimals`, grouped by thousands
// (en_US), trailing zeros dropped unless `keepZeros`.
QString grouped(double value, int decimals, bool keepZeros);

}  // namespace korvanta::pdf
