/*
 * Edits the amount as text, not as a number, so that half-typed states such as "12." survive
 * between keys. Each function takes the current text and returns the new one; a key that does not
 * fit returns it unchanged.
 */
#include "app/features/till/pay/pay_keypad.h"

#include <cmath>

#include "app/features/till/pay/pay_sheet_state.h"

namespace korvanta::keypad {

namespace {

std::optional<double> readAmount(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

// "12" with "00" gives "1200", but "1.5" with "00" stops at "1.50". A lone "0" is replaced, so "0"
// then "5" gives "5" and zeros do not pile up in front. The point is not counted towards the nine
// digits. The test against '9' shuts out digits of other scripts, which isDigit accepts.
QString pushDigits(const QString& amount, const QString& digits) {
    QString out = amount;
    for (const QChar d : digits) {
        if (!d.isDigit() || d.unicode() > '9') break;
        const qsizetype point = out.indexOf(QLatin1Char('.'));
        if (point >= 0 && out.size() - point - 1 >= kMaxDecimals) break;
        if (out == QLatin1String("0")) {
            out = QString(d);
            continue;
        }
        const qsizetype count = out.size() - (point >= 0 ? 1 : 0);
        if (count >= kMaxDigits) break;
        out.append(d);
    }
    return out;
}

QString appendKey(const QString& amount, const QString& key) {
    if (key == QLatin1String(".")) {
        if (amount.contains(QLatin1Char('.'))) return amount;
        return amount.isEmpty() ? QStringLiteral("0.") : amount + QLatin1Char('.');
    }
    return pushDigits(amount, key);
}

QString addQuick(const QString& amount, double quick) {
    // In satang, so 0.5 + 20 stays exactly 20.50.
    const double typed = readAmount(amount).value_or(0);
    const qint64 satang = std::llround(typed * 100) + std::llround(quick * 100);
    if (satang % 100 == 0) return QString::number(satang / 100);
    // The remainder is padded to two places: 2005 satang becomes "20.05", not "20.5".
    return QStringLiteral("%1.%2")
        .arg(satang / 100)
        .arg(std::llabs(satang % 100), 2, 10, QLatin1Char('0'));
}

// An amount still ending in its point is shown as typed, or the point would vanish under the
// cashier's finger. "12.50" shows as "12.5", while "12.00" is whole and goes through
// paySheetMoney.
QString paidDisplay(const QString& amount) {
    if (amount.isEmpty()) return QStringLiteral("0");
    const std::optional<double> value = readAmount(amount);
    if (amount.endsWith(QLatin1Char('.')) || !value) return amount;
    if (amount.contains(QLatin1Char('.')) && *value != std::floor(*value)) {
        QString text = amount;
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        return text;
    }
    return paySheetMoney(*value);
}

}  // namespace korvanta::keypad
