#pragma once
// Gzip (RFC 1952) of byte strings, through zlib. The header carries no time
// stamp, no name and an unknown operating system, so one input gives the
// same bytes on every machine with the same zlib.

#include <QByteArray>
#include <optional>

namespace korvanta::platform {

QByteArray gzipCompress(const QByteArray& data);
// None for input that is not one whole gzip member, or whose inflated size
// would pass maxBytes.
std::optional<QByteArray> gzipDecompress(const QByteArray& data, qsizetype maxBytes);

}  // namespace korvanta::platform
