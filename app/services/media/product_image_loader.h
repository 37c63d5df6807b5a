#pragma once
// Product pictures for the screens, by reference: a "data:image/..." URL
// (through ProductThumbBytes) or an http(s) address, fetched once into a
// disk cache in the data directory. Any other scheme ("file:", "qrc:", an
// app's own) is refused without being read: a synced product must not make
// the till open local files. Decoding runs on a worker, straight to the
// size the screen shows, and the result is kept in memory by address.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ProductImageLoader {
public:
    static constexpr qint64 kFetchTimeoutMs = 20000;
    static constexpr qint64 kMemoryCacheBytes = 32LL * 1024 * 1024;
    // A larger body is not read: the fetch fails at the limit.
    static constexpr qint64 kMaxImageBytes = 10LL * 1024 * 1024;

    enum class Source { dataUrl, web, refused };
    static Source sourceOf(const QString& reference);

    // The engine's loader caches on disk under the data directory.
    explicit ProductImageLoader(platform::EngineContext& ctx);
    ProductImageLoader(platform::EngineContext& ctx, QString diskCacheDirectory);
    ~ProductImageLoader();
    ProductImageLoader(const ProductImageLoader&) = delete;
    ProductImageLoader& operator=(const ProductImageLoader&) = delete;

    // The picture scaled down to the smallest size that still covers box
    // (never up; an invalid box keeps the full size). A null image when the
    // reference is refused, unreachable or not a picture; an address that
    // failed once is not fetched again in this session. Never throws.
    QCoro::Task<QImage> load(QString reference, QSize box);
    // The picture when it is in memory already (no I/O).
    QImage cached(const QString& reference, QSize box) const;

    const QString& diskCacheDirectory() const;
    // The cache file of an address (named by its hash, never by the URL).
    QString diskCachePath(const QString& address) const;

    struct State;

private:
    platform::EngineContext& ctx_;
    std::shared_ptr<State> state_;
};

ProductImageLoader& productImageLoaderOf(platform::EngineContext& ctx);

}  // namespace korvanta
