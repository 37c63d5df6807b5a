/*
 * Reduces text to one canonical string of ASCII digits and tests that string against the mobile
 * pattern. Strict parsing checks the raw shape first, because normalizing would silently drop
 * letters.
 */
#include "app/domain/store_id.h"

#include <QRegularExpression>

namespace korvanta {

StoreId StoreId::normalize(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    // QChar::isDigit also accepts Thai and other scripts' digits.
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits.append(c);
    // "+66 81 234 5678" leaves 66812345678, eleven digits, and becomes 0812345678; a ten-digit
    // 6612345678 stays as it is.
    if (digits.startsWith(QLatin1String("66")) && digits.size() > 10)
        return StoreId(QLatin1Char('0') + digits.mid(2));
    return StoreId(std::move(digits));
}

bool StoreId::isThaiMobile() const {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("0[6-9][0-9]{8}")));
    return re.match(text_).hasMatch();
}

bool StoreId::isValidThaiMobile(const QString& text) { return normalize(text).isThaiMobile(); }

std::optional<StoreId> StoreId::parseStrict(const QString& text) {
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("\\+?[0-9 ()-]+")));
    const QString trimmed = text.trimmed();
    if (!shape.match(trimmed).hasMatch()) return std::nullopt;
    StoreId id = normalize(trimmed);
    // The shape alone would let "--" through, which normalizes to an empty id.
    if (!id.isThaiMobile()) return std::nullopt;
    return id;
}

}  // namespace korvanta
