#pragma once
// Keys derived from a password, and texts sealed with one of them
// (libsodium: Argon2id, XChaCha20-Poly1305). A sealed text is bound to the
// associated data it was sealed with, so it cannot be moved to another
// record or field. All of it is pure and runs on any thread; a derivation
// takes tens of megabytes and a tenth of a second, so keep it off the event
// loop.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvanta::platform::crypto {

inline constexpr int kPasswordSaltBytes = 16;
inline constexpr int kPasswordKeyBytes = 32;
inline constexpr int kSealNonceBytes = 24;
// What every sealed text starts with (the form's version).
inline constexpr const char* kSealedTextTag = "ks1.";

struct PasswordKeys {
    QByteArray proof;  // shows the password was known; store only a digest of it
    QByteArray seal;   // seals and opens the texts
};

// Argon2id with the interactive limits over password and a 16-byte salt,
// 64 bytes out: the first 32 the proof key, the last 32 the sealing key.
// None for a salt of another length or a derivation that failed (memory).
std::optional<PasswordKeys> derivePasswordKeys(const QByteArray& password, const QByteArray& salt);

// "" stays ""; any other text becomes kSealedTextTag + unpadded base64url of
// a random nonce followed by the ciphertext of the gzip of its UTF-8 bytes.
// Fails (StateError) for a key of the wrong length.
QString sealText(const QByteArray& key, const QString& text, const QByteArray& associated);
// The text sealText was given; "" for "". None when it does not open: not
// this form, another key or associated data, a changed byte, or more than
// maxBytes once inflated.
std::optional<QString> openSealedText(const QByteArray& key, const QString& sealed,
                                      const QByteArray& associated, qsizetype maxBytes);

// Equal lengths and bytes, in time that depends only on the length.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

}  // namespace korvanta::platform::crypto
