/*
 * Turns the compressed seed asset into a list of catalog items. decodeCentralSeed first inflates
 * the bytes through gunzipLimited, which caps the output, then parses the JSON and builds an item
 * from each usable entry with the help of seedText. A fault in the bytes as a whole throws and
 * yields no list, while a single unusable entry is passed over.
 */
#include "app/services/platform/central_seed.h"

#include <zlib.h>

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// The text of the short key, else of the long one; empty when both are
// absent or null.
QString seedText(const Json& entry, const char* shortKey, const char* longKey) {
    auto it = entry.find(shortKey);
    if (it == entry.end() || it->is_null()) it = entry.find(longKey);
    if (it == entry.end() || it->is_null()) return {};
    return platform::jsonTextForm(*it).trimmed();
}

}  // namespace

QByteArray gunzipLimited(const QByteArray& compressed, qsizetype limit) {
    z_stream zs{};
    // 16 + window bits: a gzip header and trailer, nothing else.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        throw platform::FormatError(QStringLiteral("gzip: inflate init failed"));
    // Declared only after the init succeeded, so inflateEnd frees the stream on the normal return
    // and on the throws below.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&zs};

    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    zs.avail_in = uInt(compressed.size());
    QByteArray out;
    constexpr qsizetype kChunk = 256 * 1024;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (out.size() >= limit)
            throw platform::FormatError(QStringLiteral("gzip: inflated size above the limit"));
        // The last chunk shrinks to the space left: with a limit of 600 KiB the rounds offer 256,
        // 256 and 88 KiB, so out cannot grow past the limit.
        const qsizetype room = std::min(kChunk, limit - out.size());
        const qsizetype before = out.size();
        out.resize(before + room);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zs.avail_out = uInt(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(before + room - qsizetype(zs.avail_out));
        if (rc == Z_STREAM_END) break;
        // Empty input ends here too, since inflate can make no progress and returns Z_BUF_ERROR.
        if (rc != Z_OK)
            throw platform::FormatError(QStringLiteral("gzip: broken stream (%1)").arg(rc));
        // No input left and no end seen: the stream was cut short.
        if (zs.avail_in == 0 && zs.avail_out != 0)
            throw platform::FormatError(QStringLiteral("gzip: truncated stream"));
    }
    return out;
}

QList<CentralProduct> decodeCentralSeed(const QByteArray& compressed, const DateTime& at,
                                        qsizetype inflateLimit) {
    const Json list = platform::jsonParseUtf8(gunzipLimited(compressed, inflateLimit));
    if (!list.is_array()) throw platform::FormatError(QStringLiteral("seed: not a JSON array"));
    QList<CentralProduct> out;
    out.reserve(qsizetype(list.size()));
    for (const Json& entry : list) {
        if (!entry.is_object()) continue;
        CentralProduct item;
        // A short key that holds an empty string still wins, so {"i": "", "id": "7"} yields no id
        // and the entry is skipped.
        item.id = seedText(entry, "i", "id");
        item.name = seedText(entry, "n", "name");
        if (item.id.isEmpty() || item.name.isEmpty()) continue;
        const QString unit = seedText(entry, "u", "unit");
        if (!unit.isEmpty() && unit != QLatin1String("-")) item.unit = unit;
        const QString photo = seedText(entry, "g", "imageUrl");
        if (!photo.isEmpty()) item.imageUrl = photo;
        item.category = seedText(entry, "c", "category");
        item.barcode = item.id;
        item.updatedAt = at;
        out.append(std::move(item));
    }
    return out;
}

}  // namespace korvanta
