/*
 * Turns a random secret into six-digit codes and checks codes typed by a user. The secret travels
 * as Base32 text and is decoded back to key bytes whenever a code is computed; the clock supplies
 * the counter that is hashed with that key. Making a code and checking one share the same counter
 * arithmetic and the same hash step, so a change to either affects both. Nothing is stored here:
 * the caller passes in the secret and the time, and an unreadable secret surfaces as a
 * FormatError.
 */
#include "app/services/auth/totp.h"

#include <QRegularExpression>
#include <QUrl>

#include "app/domain/build_settings.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"

namespace korvanta {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Rounds toward minus infinity, where C++ division rounds toward zero. One microsecond before the
// epoch gives second -1 and step -1; plain division would give 0 and merge it with the first step.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// URI component rules: letters, digits and -_.!~*'() stay.
QString encodeComponent(const QString& s) {
    return QString::fromLatin1(QUrl::toPercentEncoding(s, QByteArray("-_.!~*'()")));
}
}  // namespace

QString Totp::generateSecret() { return base32Encode(platform::secureRandomBytes(20)); }

QString Totp::base32Encode(const QByteArray& bytes) {
    QString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (char ch : bytes) {
        buffer = (buffer << 8) | quint8(ch);
        bits += 8;
        while (bits >= 5) {
            out.append(QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 31]));
            bits -= 5;
        }
    }
    // Left-over bits are filled with zeros on the right. The single byte 0xFF gives 31 ('7'), then
    // its last three bits become 11100, 28 ('4'): "74".
    if (bits > 0) out.append(QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 31]));
    return out;
}

QByteArray Totp::base32Decode(const QString& text) {
    static const QRegularExpression spaceOrPad(QStringLiteral("[\\s=]"));
    QString clean = text.toUpper();
    clean.remove(spaceOrPad);
    clean.remove(u'-');
    if (clean.isEmpty()) throw platform::FormatError(QStringLiteral("empty TOTP secret"));
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (QChar c : clean) {
        // NUL is excluded because strchr would match the alphabet's terminator and yield index 32.
        const char* pos = c.unicode() < 128 && c.unicode() != 0
                              ? std::strchr(kAlphabet, char(c.unicode()))
                              : nullptr;
        if (!pos) throw platform::FormatError(QStringLiteral("invalid Base32 char: ") + c);
        buffer = (buffer << 5) | quint32(pos - kAlphabet);
        bits += 5;
        if (bits >= 8) {
            out.append(char((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    // Fewer than eight remaining bits are dropped, so "74" decodes to the one byte 0xFF.
    return out;
}

QString Totp::hotp(const QByteArray& key, quint64 counter) {
    QByteArray msg(8, '\0');
    for (int i = 7; i >= 0; --i) {
        msg[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray h = platform::crypto::hmacSha1(key, msg);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20-byte
    // digest. Masking the top bit keeps the number within 31 bits.
    const int offset = quint8(h[h.size() - 1]) & 0x0f;
    const quint32 bin = (quint32(quint8(h[offset]) & 0x7f) << 24) |
                        (quint32(quint8(h[offset + 1])) << 16) |
                        (quint32(quint8(h[offset + 2])) << 8) | quint32(quint8(h[offset + 3]));
    return QString::number(bin % 1000000).rightJustified(6, u'0');
}

QString Totp::codeAt(const QString& secret, const platform::DateTime& at) {
    const qint64 counter = floorDiv(floorDiv(at.micros(), 1000000), 30);
    return hotp(base32Decode(secret), quint64(counter));
}

bool Totp::verify(const QString& secret, const QString& code, const platform::DateTime& now) {
    QString digits;
    for (QChar c : code)
        if (c >= u'0' && c <= u'9') digits.append(c);
    // Separators were dropped above, so "123 456" passes. A wrong length returns false before the
    // secret is decoded, so a bad secret throws only for a six-digit code.
    if (digits.size() != 6) return false;
    const QByteArray key = base32Decode(secret);
    const qint64 counter = floorDiv(floorDiv(now.micros(), 1000000), 30);
    for (qint64 c : {counter - 1, counter, counter + 1})
        if (hotp(key, quint64(c)) == digits) return true;
    return false;
}

QString Totp::otpauthUri(const QString& accountName, const QString& secret) {
    const QString issuer = QLatin1String(settings::kAppName);
    QString s = secret;
    s.remove(u' ');
    s = s.toUpper();
    return QStringLiteral("otpauth://totp/") + encodeComponent(issuer + u':' + accountName) +
           QStringLiteral("?secret=") + encodeComponent(s) + QStringLiteral("&issuer=") +
           encodeComponent(issuer) + QStringLiteral("&algorithm=SHA1&digits=6&period=30");
}

QString Totp::formatSecret(const QString& secret) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    QString s = secret;
    s.remove(space);
    s = s.toUpper();
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (i > 0 && i % 4 == 0) out.append(u' ');
        out.append(s[i]);
    }
    return out;
}

}  // namespace korvanta
