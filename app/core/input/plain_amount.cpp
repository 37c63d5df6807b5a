#include "app/core/input/plain_amount.h"

#include <cmath>

namespace korvanta {

std::optional<double> readPlainAmount(const QString& text, int maxWholeDigits, int maxDecimals) {
    const QString t = QString(text).remove(u',').trimmed();
    const qsizetype point = t.indexOf(u'.');
    const qsizetype whole = point < 0 ? t.size() : point;
    const qsizetype decimals = point < 0 ? 0 : t.size() - point - 1;
    // Lengths come first: "1,250.50" becomes "1250.50", with 4 whole digits and 2 decimals.
    if (whole + decimals == 0 || whole > maxWholeDigits || decimals > maxDecimals) return {};
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (i != point && (c < u'0' || c > u'9')) return {};
    }
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return {};
    return v;
}

}  // namespace korvanta
