#pragma once
// Product pictures stored as data URLs, turned into image bytes for small
// thumbnails through a bounded least-recently-used cache (one per engine),
// so scrolling a list does not decode the same Base64 text again.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <list>
#include <optional>
#include <utility>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The engine's cache of decoded pictures, keyed by the full data URL.
class ProductThumbCache {
public:
    static constexpr int kMaxEntries = 256;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    std::optional<QByteArray> take(const QString& url);  // a hit becomes the newest
    void insert(const QString& url, const QByteArray& bytes);
    int count() const { return int(order_.size()); }
    qint64 totalBytes() const { return total_; }
    bool contains(const QString& url) const { return index_.contains(url); }

private:
    using Entry = std::pair<QString, QByteArray>;
    std::list<Entry> order_;  // oldest first
    QHash<QString, std::list<Entry>::iterator> index_;
    qint64 total_ = 0;
};

class ProductThumbBytes {
public:
    // The picture's bytes, or none for text that is not a decodable data
    // URL. Never throws.
    static std::optional<QByteArray> bytesForDataUrl(platform::EngineContext& engine,
                                                     const QString& text);
    // The content of a data URL (Base64 or percent-encoded), or none.
    static std::optional<QByteArray> decodeDataUrl(const QString& text);
    static ProductThumbCache& cacheOf(platform::EngineContext& engine);
};

}  // namespace korvanta
