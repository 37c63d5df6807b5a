#include "platform/compress/gzip.h"

#include <zlib.h>

#include <cstring>

#include "platform/errors/errors.h"

namespace korvanta::platform {

namespace {
// zlib's window size, plus 16 for the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kChunk = 64 * 1024;
}  // namespace

QByteArray gzipCompress(const QByteArray& data) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw StateError(QStringLiteral("gzip: deflate init failed"));
    gz_header header;
    std::memset(&header, 0, sizeof header);
    header.os = 255;  // unknown, the same everywhere
    deflateSetHeader(&s, &header);

    QByteArray out;
    out.resize(qsizetype(deflateBound(&s, uLong(data.size()))) + 32);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = deflate(&s, Z_FINISH);
    const qsizetype written = qsizetype(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END) throw StateError(QStringLiteral("gzip: deflate failed"));
    out.resize(written);
    return out;
}

std::optional<QByteArray> gzipDecompress(const QByteArray& data, qsizetype maxBytes) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, kGzipWindowBits) != Z_OK) return std::nullopt;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[kChunk];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(chunk);
        s.avail_out = kChunk;
        rc = inflate(&s, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const qsizetype got = kChunk - qsizetype(s.avail_out);
        if (out.size() + got > maxBytes) {
            rc = Z_BUF_ERROR;
            break;
        }
        out.append(chunk, got);
        if (rc == Z_OK && got == 0 && s.avail_in == 0) {
            rc = Z_DATA_ERROR;  // truncated
            break;
        }
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace korvanta::platform
