#pragma once
// Compact signed tokens: "<header>.<payload>.<signature>", each part
// Base64url without padding, the signature HMAC-SHA256 of the first two
// parts. Used by the in-process sign-in service for its custom and ID
// tokens.

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/json/json_fwd.h"

namespace korvanta::platform::signed_token {

QString sign(const QByteArray& key, const Json& payload);
// The payload when the header names HS256 and the signature matches, else
// nothing. Never throws.
std::optional<Json> verify(const QByteArray& key, const QString& token);

}  // namespace korvanta::platform::signed_token
