/*
 * Wraps Qt's hashes and Base64 in plain functions over byte arrays and strings. Both decoders
 * first check the length and then share decodeStrict, which decodes, encodes the result again and
 * compares it with the input. Text is thus accepted only in a form the encoder itself would write.
 */
#include "platform/crypto/crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace korvanta::platform::crypto {

QByteArray sha1(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}
QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}
QString sha256Hex(const QByteArray& data) { return QString::fromLatin1(sha256(data).toHex()); }
QString sha256Hex(const QString& text) { return sha256Hex(text.toUtf8()); }

// Qt takes the message first and the key second, the reverse of the order here; swapping them
// would still compile and give another digest.
QByteArray hmacSha1(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
}
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QString base64Encode(const QByteArray& data) { return QString::fromLatin1(data.toBase64()); }

static std::optional<QByteArray> decodeStrict(const QString& text,
                                              QByteArray::Base64Options options) {
    const QByteArray in = text.toLatin1();
    // toLatin1 replaces characters outside Latin-1, so the round trip shows whether the text held
    // one.
    if (QString::fromLatin1(in) != text) return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(in, options | QByteArray::AbortOnBase64DecodingErrors);
    if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    // Qt ignores the padding bits ("QUJ=" reads as "QUI="): only the one
    // encoding of the bytes is accepted, padded or (url form) not.
    if (r.decoded.toBase64(options) != in &&
        r.decoded.toBase64(options | QByteArray::OmitTrailingEquals) != in)
        return std::nullopt;
    return r.decoded;
}

std::optional<QByteArray> base64Decode(const QString& text) {
    // Full padding is demanded here: "QUI=" decodes to "AB" while "QUI" is refused, though
    // base64UrlDecode takes both.
    if (text.size() % 4 != 0) return std::nullopt;
    return decodeStrict(text, QByteArray::Base64Encoding);
}

QString base64UrlEncode(const QByteArray& data, bool padded) {
    QByteArray::Base64Options opts = QByteArray::Base64UrlEncoding;
    if (!padded) opts |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(data.toBase64(opts));
}

std::optional<QByteArray> base64UrlDecode(const QString& text) {
    // One character over a multiple of four carries 6 bits, too few for a byte. Partial padding
    // such as "QQ=" passes this check but fails the comparison in decodeStrict.
    if (text.size() % 4 == 1) return std::nullopt;
    return decodeStrict(text, QByteArray::Base64UrlEncoding);
}

}  // namespace korvanta::platform::crypto
