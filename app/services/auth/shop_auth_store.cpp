#include "app/services/auth/shop_auth_store.h"

#include "app/core/build_settings.h"
#include "platform/crypto/crypto.h"

#include <QRegularExpression>

namespace korvanta {

QString ShopAuthStore::normalizePhone(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    // QChar::isDigit also accepts Thai and other scripts' digits.
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits.append(c);
    if (digits.startsWith(QStringLiteral("66")) && digits.size() > 10)
        return QStringLiteral("0") + digits.mid(2);
    return digits;
}

bool ShopAuthStore::isValidThaiMobile(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^0[6-9][0-9]{8}$"));
    return re.match(normalizePhone(text)).hasMatch();
}

QString ShopAuthStore::hashPassword(const QString& secret) {
    return QStringLiteral("sha256:") +
           platform::crypto::sha256Hex((settings::hashPrefixCurrent() + secret).toUtf8());
}

QString ShopAuthStore::legacyHash(const QString& secret) {
    return platform::crypto::base64UrlEncode((settings::hashPrefixLegacy() + secret).toUtf8(), true);
}

bool ShopAuthStore::verifySecret(const QString& secret, const QString& storedHash) {
    if (storedHash.isEmpty()) return false;
    if (storedHash.startsWith(QStringLiteral("sha256:"))) return storedHash == hashPassword(secret);
    return storedHash == legacyHash(secret);
}

}  // namespace korvanta
