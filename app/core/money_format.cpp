/*
 * Builds money text by making a plain number first and then grouping its integer digits.
 */
#include "app/core/money_format.h"

#include <cmath>

namespace korvanta {

QString groupThousands(const QString& plain) {
    int start = plain.startsWith(u'-') ? 1 : 0;
    int dot = plain.indexOf(u'.');
    if (dot < 0) dot = plain.size();
    QString out = plain.left(start);
    const QString intPart = plain.mid(start, dot - start);
    for (int i = 0; i < intPart.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: "1234567" gets one
        // before the 2 and one before the 5.
        if (i > 0 && (intPart.size() - i) % 3 == 0) out.append(u',');
        out.append(intPart[i]);
    }
    out.append(plain.mid(dot));
    return out;
}

QString formatSlipMoney(double amount) {
    const double diff = amount - std::round(amount);
    const bool whole = std::fabs(diff) < 1e-9;
    QString plain = QString::number(amount, 'f', whole ? 0 : 2);
    // A tiny negative such as -1e-10 counts as whole and prints as "-0".
    if (plain == QStringLiteral("-0")) plain = QStringLiteral("0");
    return groupThousands(plain);
}

QString formatAdminMoney(double baht) {
    if (!std::isfinite(baht)) return QStringLiteral("0");
    const qint64 satang = std::llround(baht * 100.0);
    const qint64 whole = (satang < 0 ? -satang : satang) / 100;
    const int cents = int((satang < 0 ? -satang : satang) % 100);
    QString text = groupThousands(QString::number(whole));
    if (cents != 0) {
        QString fraction = QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0'));
        // 1250.5 is 125050 satang, so "50" becomes "5"; 5 satang stays "05", giving ".05".
        if (fraction.endsWith(u'0')) fraction.chop(1);
        text += u'.' + fraction;
    }
    return satang < 0 ? u'-' + text : text;
}

}  // namespace korvanta
