/*
 * Converts single cells to and from CSV text, so that a spreadsheet does not take user text for a
 * formula. Writing guards a risky cell with an apostrophe and then quotes it where needed; reading
 * removes the guard from an already unquoted, trimmed cell.
 */
#include "app/services/csv/csv_cells.h"

#include <cmath>
#include <cstdlib>

namespace korvanta::csv_cells {

bool startsLikeFormula(QStringView field) {
    if (field.isEmpty()) return false;
    switch (field.front().unicode()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

// Exempts signed amounts from the guard: -5, +.5 and 5. pass, while 1e5, a lone sign or a lone
// point do not.
bool isPlainNumber(QStringView field) {
    qsizetype i = 0;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) ++i;
    bool digit = false;
    bool point = false;
    for (; i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digit = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

namespace {

// A cell the user began with an apostrophe is guarded as well, so the reader's
// removal of one apostrophe gives back exactly what was typed.
bool needsGuard(QStringView field) {
    if (field.startsWith(u'\'')) return true;
    return startsLikeFormula(field) && !isPlainNumber(field);
}

}  // namespace

QString guardFormula(const QString& field) {
    if (!needsGuard(field)) return field;
    return QLatin1Char('\'') + field;
}

// '=A1 gives =A1 and ''x gives 'x, but 'abc stays whole because guardFormula would not have
// written it.
QString unguardFormula(const QString& trimmedField) {
    if (trimmedField.size() < 2 || trimmedField.front() != u'\'') return trimmedField;
    const QStringView rest = QStringView(trimmedField).mid(1);
    if (rest.front() == u'\'') return rest.toString();
    if (!startsLikeFormula(rest)) return trimmedField;
    return rest.toString().trimmed();
}

QString escapeField(const QString& field) {
    // Guarding comes before quoting, so the apostrophe lands inside the quotes: =A,1 becomes
    // "'=A,1".
    const QString guarded = guardFormula(field);
    bool needs = false;
    for (const QChar c : guarded) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\n' || u == u'\r') {
            needs = true;
            break;
        }
    }
    if (!needs) return guarded;
    QString out;
    out.reserve(guarded.size() + 4);
    out += QLatin1Char('"');
    for (const QChar c : guarded) {
        if (c == u'"') out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString amountText(double value) {
    if (!std::isfinite(value)) return {};
    if (value == std::round(value)) {
        if (value == 0) return QStringLiteral("0");
        return QString::number(value, 'f', 0);
    }
    const double cents = std::round(value * 100);
    // Keeps the cast to qint64 below within range.
    if (std::fabs(cents) >= 1e15) return QString::number(value, 'f', 2);
    const qint64 c = qint64(cents);
    if (c == 0) return QStringLiteral("0.00");
    // The sign is written separately because integer division loses it: -0.25 is -25 cents, and
    // -25 / 100 is 0.
    const qint64 magnitude = c < 0 ? -c : c;
    return (c < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) +
           QLatin1Char('.') + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace korvanta::csv_cells
