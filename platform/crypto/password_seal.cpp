/*
 * Derives two keys from a password and uses an authenticated cipher to seal texts under a key.
 * Sealing runs text, UTF-8, gzip, encryption, base64url and a leading tag; opening undoes these in
 * reverse and answers none at the first step that fails. The salt, the key and the associated data
 * are not in the sealed text, so the caller must supply the same ones again. Each function that
 * calls libsodium first goes through sodiumReady().
 */
#include "platform/crypto/password_seal.h"

#include <sodium.h>

#include <QStringDecoder>

#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"

namespace korvanta::platform::crypto {

namespace {

// These limits and the algorithm are part of the derivation: with other values the same password
// and salt give other keys, and texts sealed earlier no longer open.
constexpr auto kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr auto kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
constexpr auto kAlgorithm = crypto_pwhash_ALG_ARGON2ID13;
constexpr int kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The header spells out the sizes without including sodium.h; these checks stop the build if they
// ever differ from the library's.
static_assert(kPasswordSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kPasswordKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kSealNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);

bool sodiumReady() {
    // A static local is initialised once even when threads race. sodium_init answers 1 when it had
    // already run, so only a negative value is failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

}  // namespace

std::optional<PasswordKeys> derivePasswordKeys(const QByteArray& password, const QByteArray& salt) {
    if (salt.size() != kPasswordSaltBytes || !sodiumReady()) return std::nullopt;
    unsigned char out[2 * kPasswordKeyBytes];
    if (crypto_pwhash(out, sizeof out, password.constData(), quint64(password.size()), bytes(salt),
                      kOpsLimit, kMemLimit, kAlgorithm) != 0)
        return std::nullopt;
    PasswordKeys keys{
        QByteArray(reinterpret_cast<const char*>(out), kPasswordKeyBytes),
        QByteArray(reinterpret_cast<const char*>(out) + kPasswordKeyBytes, kPasswordKeyBytes)};
    // Wipes the stack copy of both keys; a plain memset could be optimised away because out is not
    // read again.
    sodium_memzero(out, sizeof out);
    return keys;
}

QString sealText(const QByteArray& key, const QString& text, const QByteArray& associated) {
    if (text.isEmpty()) return {};
    if (key.size() != kPasswordKeyBytes || !sodiumReady())
        throw StateError(QStringLiteral("seal: no usable key"));
    // Compression has to come before encryption, since ciphertext hardly shrinks.
    const QByteArray plain = gzipCompress(text.toUtf8());
    // A fresh nonce for each call: repeating one under the same key would break the cipher's
    // protection. It is not secret and travels in front of the ciphertext.
    QByteArray out = secureRandomBytes(kSealNonceBytes);
    if (out.size() != kSealNonceBytes) throw StateError(QStringLiteral("seal: no random nonce"));
    // Nonce, ciphertext and authentication tag: 100 compressed bytes become 24 + 100 + 16 = 140,
    // which is 187 characters of base64url after the "ks1." tag.
    out.resize(kSealNonceBytes + plain.size() + kTagBytes);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kSealNonceBytes;
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        cipher, &written, bytes(plain), quint64(plain.size()), bytes(associated),
        quint64(associated.size()), nullptr, bytes(out), bytes(key));
    out.resize(kSealNonceBytes + qsizetype(written));
    return QLatin1String(kSealedTextTag) + base64UrlEncode(out, false);
}

std::optional<QString> openSealedText(const QByteArray& key, const QString& sealed,
                                      const QByteArray& associated, qsizetype maxBytes) {
    if (sealed.isEmpty()) return QString();
    const QLatin1String tag(kSealedTextTag);
    if (!sealed.startsWith(tag) || key.size() != kPasswordKeyBytes || !sodiumReady())
        return std::nullopt;
    const QString body = sealed.mid(tag.size());
    // Padding is not part of the form: one encoding per sealed text.
    if (body.contains(u'=')) return std::nullopt;
    const std::optional<QByteArray> raw = base64UrlDecode(body);
    // Anything under 40 bytes cannot hold a nonce and an authentication tag; without this check
    // the size below could go negative.
    if (!raw || raw->size() < kSealNonceBytes + kTagBytes) return std::nullopt;
    QByteArray plain(raw->size() - kSealNonceBytes - kTagBytes, Qt::Uninitialized);
    unsigned long long length = 0;
    // Verifies the tag over ciphertext and associated data, so a wrong key and a changed byte fail
    // alike.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
            bytes(*raw) + kSealNonceBytes, quint64(raw->size() - kSealNonceBytes),
            bytes(associated), quint64(associated.size()), bytes(*raw), bytes(key)) != 0)
        return std::nullopt;
    plain.resize(qsizetype(length));
    // Inflated only after the tag has verified. maxBytes counts UTF-8 bytes, not characters.
    const std::optional<QByteArray> utf8 = gzipDecompress(plain, maxBytes);
    if (!utf8) return std::nullopt;
    // A leading byte-order mark is part of the text (the sales files start
    // with one); fromUtf8 would drop it.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return QString(decode(*utf8));
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // Also false, even for equal input, when libsodium cannot start.
    if (a.size() != b.size() || !sodiumReady()) return false;
    if (a.isEmpty()) return true;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace korvanta::platform::crypto
