/*
 * Decodes data URLs into raw bytes and keeps the results per engine. bytesForDataUrl asks the
 * engine's cache first, decodes on a miss and stores what it got; a failed decode is not stored,
 * so the same text is parsed again next time. The cache is a list in order of use plus a hash of
 * iterators into it, so adding or removing an entry must change list, hash and total_ together.
 */
#include "app/core/ui/product_thumb_bytes.h"

#include "platform/state/engine_context.h"

namespace korvanta {

std::optional<QByteArray> ProductThumbCache::take(const QString& url) {
    auto it = index_.find(url);
    if (it == index_.end()) return std::nullopt;
    // Splicing relinks the node without copying it, so the iterator held in index_ stays valid and
    // back() is the entry just found.
    order_.splice(order_.end(), order_, it.value());
    return order_.back().second;
}

void ProductThumbCache::insert(const QString& url, const QByteArray& bytes) {
    // A picture over the whole byte budget would push out everything else and then itself.
    if (bytes.size() > kMaxBytes) return;
    // The old entry goes first, so its size is not counted twice in total_.
    if (auto it = index_.find(url); it != index_.end()) {
        total_ -= it.value()->second.size();
        order_.erase(it.value());
        index_.erase(it);
    }
    order_.emplace_back(url, bytes);
    index_.insert(url, std::prev(order_.end()));
    total_ += bytes.size();
    // Drops the oldest until both limits hold. The new entry fits the budget alone, so it is never
    // the one dropped.
    while (int(order_.size()) > kMaxEntries || total_ > kMaxBytes) {
        total_ -= order_.front().second.size();
        index_.remove(order_.front().first);
        order_.pop_front();
    }
}

namespace {

int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<QByteArray> ProductThumbBytes::decodeDataUrl(const QString& text) {
    if (!text.startsWith(QLatin1String("data:"))) return std::nullopt;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0) return std::nullopt;
    // In "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters after
    // "data:".
    const QString header = text.mid(5, comma - 5);
    const QStringView data = QStringView(text).mid(comma + 1);
    // Media type and parameters may not hold blanks or reserved separators.
    for (QChar c : header)
        if (c.isSpace() || c == QLatin1Char('"') || c.unicode() > 0x7E) return std::nullopt;
    const bool base64 = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    QByteArray raw;
    raw.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        const QChar c = data[i];
        if (c == QLatin1Char('%')) {
            // Both hex digits must be there: "%41" gives 4 * 16 + 1 = 65, while a text ending in
            // "%4" gives none.
            if (i + 2 >= data.size()) return std::nullopt;
            const int hi = hexValue(data[i + 1]);
            const int lo = hexValue(data[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            raw.append(char(hi * 16 + lo));
            i += 2;
        } else if (c.unicode() > 0x7E || c.unicode() <= 0x20) {
            return std::nullopt;
        } else {
            raw.append(char(c.unicode()));
        }
    }
    // Percent escapes are already undone here, so a Base64 "+" written as "%2B" decodes correctly.
    if (!base64) return raw;
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

ProductThumbCache& ProductThumbBytes::cacheOf(platform::EngineContext& engine) {
    return engine.get<ProductThumbCache>();
}

std::optional<QByteArray> ProductThumbBytes::bytesForDataUrl(platform::EngineContext& engine,
                                                             const QString& text) {
    try {
        if (!text.startsWith(QLatin1String("data:"))) return std::nullopt;
        ProductThumbCache& cache = cacheOf(engine);
        if (auto hit = cache.take(text)) return hit;
        auto bytes = decodeDataUrl(text);
        if (!bytes) return std::nullopt;
        cache.insert(text, *bytes);
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace korvanta
