#pragma once
// Digests and codecs. The Base64 decoders are strict: Qt skips bad
// characters unless told not to, so every decode checks.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvanta::platform::crypto {

QByteArray sha1(const QByteArray& data);
QByteArray sha256(const QByteArray& data);
QString sha256Hex(const QByteArray& data);  // lower case
QString sha256Hex(const QString& utf8Text);
QByteArray hmacSha1(const QByteArray& key, const QByteArray& message);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);

QString base64Encode(const QByteArray& data);
// Strict: wrong characters or padding answer nullopt.
std::optional<QByteArray> base64Decode(const QString& text);
QString base64UrlEncode(const QByteArray& data, bool padded = true);
// Accepts padded and unpadded input.
std::optional<QByteArray> base64UrlDecode(const QString& text);

}  // namespace korvanta::platform::crypto
