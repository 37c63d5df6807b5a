#pragma once
// Gzip (RFC 1952) of byte strings, through zlib. The header carries no time
// stamp, no name and an unknown operating system, so one input gives the
// same bytes on every machine with the same zlib.

#include <QByteArray>
#include <optional>

namespace korvanta::platform {

QByteArray gzipCompress(const QByteArray& data);

enum class GzipInflateStatus { ok, tooLarge, corrupt };
struct GzipInflateResult {
    GzipInflateStatus status = GzipInflateStatus::corrupt;
    QByteArray bytes;  // the whole output when ok, else empty
};
// Inflates one whole gzip member, but never more than limit + 1 bytes: a
// small input that would inflate far past the limit is refused as soon as
// the limit is passed.
GzipInflateResult gzipInflateBounded(const QByteArray& data, qsizetype limit);
// None for input that is not one whole gzip member, or whose inflated size
// would pass maxBytes.
std::optional<QByteArray> gzipDecompress(const QByteArray& data, qsizetype maxBytes);

}  // namespace korvanta::platform
