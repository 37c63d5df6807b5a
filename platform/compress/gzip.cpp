/*
 * Compresses and inflates byte strings in memory through zlib's stream interface. Compression is
 * one deflate call into a buffer sized beforehand; inflation grows its output chunk by chunk and
 * stops once a limit is passed. gzipDecompress is the bounded inflation with its reasons for
 * failure folded into none.
 */
#include "platform/compress/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/errors/errors.h"

namespace korvanta::platform {

namespace {
// zlib's window size, plus 16 for the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
// The most the output grows in one round, so memory follows what the data really yields and not
// the limit.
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
    // zlib takes the header after deflateInit2 and before the first deflate. It keeps the pointer,
    // so header has to live until the stream is done.
    deflateSetHeader(&s, &header);

    QByteArray out;
    // deflateBound gives the worst case for this stream, which lets a single Z_FINISH call
    // complete; any result but Z_STREAM_END is therefore a failure.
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

GzipInflateResult gzipInflateBounded(const QByteArray& data, qsizetype limit) {
    if (limit < 0) limit = 0;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, kGzipWindowBits) != Z_OK) return {};
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    QByteArray out;
    GzipInflateStatus status = GzipInflateStatus::corrupt;
    // With a limit of 100000 the first round offers 65536 bytes and the second 34465, one more
    // than is allowed. A round that ends past the limit leaves the loop, so room is at least 1
    // each time.
    for (;;) {
        // Room for one byte past the limit, so passing it is seen.
        const qsizetype room = std::min<qsizetype>(kChunk, limit + 1 - out.size());
        const qsizetype before = out.size();
        out.resize(before + room);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        s.avail_out = uInt(room);
        const int rc = inflate(&s, Z_NO_FLUSH);
        const qsizetype got = room - qsizetype(s.avail_out);
        out.resize(before + got);
        if (rc == Z_STREAM_END) {
            // Size is judged before leftovers. Input remaining after the member's end, such as a
            // second member, makes it corrupt.
            status = out.size() > limit ? GzipInflateStatus::tooLarge
                     : s.avail_in == 0  ? GzipInflateStatus::ok
                                        : GzipInflateStatus::corrupt;
            break;
        }
        // Z_BUF_ERROR only says that no progress was possible; the checks below decide whether the
        // input has run out.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (out.size() > limit) {
            status = GzipInflateStatus::tooLarge;
            break;
        }
        if (got == 0 && s.avail_in == 0) break;  // truncated
    }
    inflateEnd(&s);
    // Output gathered before a failure is dropped, so a caller does not mistake part of the data
    // for the whole.
    if (status != GzipInflateStatus::ok) return {status, {}};
    return {status, out};
}

std::optional<QByteArray> gzipDecompress(const QByteArray& data, qsizetype maxBytes) {
    GzipInflateResult r = gzipInflateBounded(data, maxBytes);
    if (r.status != GzipInflateStatus::ok) return std::nullopt;
    return std::move(r.bytes);
}

}  // namespace korvanta::platform
