/*
 * Signs JSON payloads and checks the resulting tokens. The signature covers the encoded text, not
 * the JSON, so verify hashes the first two parts exactly as received and never has to serialize
 * the payload again. It decodes the payload last, once the signature has matched.
 */
#include "platform/auth/signed_token.h"

#include "platform/crypto/crypto.h"
#include "platform/json/json.h"

namespace korvanta::platform::signed_token {

namespace {

const Json& header() {
    static const Json h = Json{{"alg", "HS256"}, {"typ", "JWT"}};
    return h;
}

QString part(const QByteArray& bytes) { return crypto::base64UrlEncode(bytes, false); }

// Goes through all bytes even after a difference, so the time taken does not tell how many leading
// bytes matched.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<Json> decodeObject(const QString& text) {
    const auto bytes = crypto::base64UrlDecode(text);
    if (!bytes) return std::nullopt;
    try {
        Json j = jsonParseUtf8(*bytes);
        if (!j.is_object()) return std::nullopt;
        return j;
    } catch (...) {
        // Caught here because verify must not throw on malformed text.
        return std::nullopt;
    }
}

}  // namespace

QString sign(const QByteArray& key, const Json& payload) {
    const QString signingInput = part(QByteArray::fromStdString(jsonDumpUtf8(header()))) +
                                 QLatin1Char('.') +
                                 part(QByteArray::fromStdString(jsonDumpUtf8(payload)));
    return signingInput + QLatin1Char('.') + part(crypto::hmacSha256(key, signingInput.toUtf8()));
}

std::optional<Json> verify(const QByteArray& key, const QString& token) {
    // Bounds the work spent on decoding and hashing; 16384 characters still pass.
    if (token.size() > 16384) return std::nullopt;
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    const auto h = decodeObject(parts[0]);
    if (!h) return std::nullopt;
    const auto alg = h->find("alg");
    // The algorithm is fixed, so a token whose header names "none" is refused.
    if (alg == h->end() || !alg->is_string() || alg->get<std::string>() != "HS256")
        return std::nullopt;
    const auto signature = crypto::base64UrlDecode(parts[2]);
    if (!signature) return std::nullopt;
    const QByteArray expected =
        crypto::hmacSha256(key, (parts[0] + QLatin1Char('.') + parts[1]).toUtf8());
    if (!sameBytes(expected, *signature)) return std::nullopt;
    return decodeObject(parts[1]);
}

}  // namespace korvanta::platform::signed_token
