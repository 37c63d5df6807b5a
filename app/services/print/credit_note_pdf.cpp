/*
 * Formats satang amounts and shop-time dates as fixed-pattern text for printed documents,
 * independent of the system locale.
 */
#include "app/services/print/credit_note_pdf.h"

#include "platform/time/time_source.h"

namespace korvanta {

QString CreditNotePdf::amount(qint64 satang) {
    // Unsigned so that the most negative amount has a magnitude too.
    const quint64 magnitude = satang < 0 ? quint64(0) - quint64(satang) : quint64(satang);
    const QString digits = QString::number(magnitude / 100);
    QString out;
    if (satang < 0) out.append(u'-');
    for (int i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: for -123456789 satang the
        // digits are 1234567, commas fall before index 1 and 4, and the result is -1,234,567.89.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.append(u',');
        out.append(digits[i]);
    }
    out.append(u'.');
    out.append(QStringLiteral("%1").arg(magnitude % 100, 2, 10, QChar(u'0')));
    return out;
}

QString CreditNotePdf::date(const platform::DateTime& time) {
    const platform::DateTime::Fields f = platform::Clock::toShopTime(time).fields();
    const QChar zero(u'0');
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(f.day, 2, 10, zero)
        .arg(f.month, 2, 10, zero)
        .arg(f.year, 4, 10, zero)
        .arg(f.hour, 2, 10, zero)
        .arg(f.minute, 2, 10, zero);
}

}  // namespace korvanta
