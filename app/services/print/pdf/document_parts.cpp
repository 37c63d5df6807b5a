/*
 * Composes small blocks shared by the A4 documents from the layout primitives, and formats their
 * numbers. The blocks only describe content; sizes are worked out when a document lays them out.
 */
#include "app/services/print/pdf/document_parts.h"

#include <cmath>

namespace korvanta::pdf {

BlockPtr signBox(const QString& caption, double border, double padding) {
    const Style s{9};
    // The gap takes whatever height the fixed 78-point box has left, which pushes the signature
    // and date lines to the bottom whatever the caption's length.
    return box(column({text(caption, s), flexGap(),
                       text(QStringLiteral("ลงชื่อ ................................"), s), space(4),
                       text(QStringLiteral("วันที่ ....../....../.........."), s)}),
               BoxSpec{border, 4, padding, padding, 78});
}

BlockPtr labelValue(const QString& label, const QString& value, double size) {
    return column({text({{label + QStringLiteral(": "), Style{size, true}}, {value, Style{size}}}),
                   space(2)});
}

BlockPtr signatureRow(const QString& left, const QString& right, double border) {
    return row(
        {weighted(1, signBox(left, border, 8)), fixed(24), weighted(1, signBox(right, border, 8))});
}

// With 1234.5 and two decimals, scale is 100 and units 123450, giving "1,234.5", or "1,234.50"
// with keepZeros. The scaled value must fit a qint64.
QString grouped(double value, int decimals, bool keepZeros) {
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const double scaled = value * double(scale);
    // Rounded once, halves away from zero.
    const qint64 units = qint64(std::llround(scaled));
    // Negating as unsigned avoids overflow for the smallest qint64.
    const quint64 magnitude = units < 0 ? quint64(0) - quint64(units) : quint64(units);
    const QString whole = QString::number(magnitude / quint64(scale));
    QString out;
    // The sign comes from the rounded units, so -0.001 at two decimals gives no "-0".
    if (units < 0) out.append(u'-');
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out.append(u',');
        out.append(whole[i]);
    }
    if (decimals == 0) return out;
    // Padding keeps leading zeros: 1.05 leaves 5, written as "05".
    QString fraction =
        QStringLiteral("%1").arg(magnitude % quint64(scale), decimals, 10, QChar(u'0'));
    if (!keepZeros) {
        while (fraction.endsWith(u'0')) fraction.chop(1);
        if (fraction.isEmpty()) return out;
    }
    return out + u'.' + fraction;
}

}  // namespace korvanta::pdf
