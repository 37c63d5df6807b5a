/*
 * Answers at once with a row picture from the image loader's memory cache, or with a null image
 * while a detached load fetches it. The map in loads_ holds false for an address being loaded and
 * true for one that failed; an address without an entry may be asked for. Running loads hold the
 * map weakly, so the cache can be destroyed before they end.
 */
#include "app/features/common/thumbs/row_thumb_cache.h"

#include "app/services/media/product_image_loader.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

RowThumbCache::RowThumbCache(QWidget* view, QSize decodeBox, QString label)
    : view_(view), box_(decodeBox), label_(std::move(label)) {}

// A load still running finds the map gone and only ends.
RowThumbCache::~RowThumbCache() = default;

QImage RowThumbCache::thumbFor(platform::EngineContext& ctx, const QString& url) {
    if (url.isEmpty()) return {};
    const auto known = loads_->failed.constFind(url);
    if (known != loads_->failed.cend() && *known) return {};
    const QImage hit = productImageLoaderOf(ctx).cached(url, box_);
    if (!hit.isNull()) return hit;
    if (ProductImageLoader::sourceOf(url) == ProductImageLoader::Source::refused) {
        loads_->failed.insert(url, true);
        return {};
    }
    // Asked for once until it lands (or fell out of the memory cache).
    if (known == loads_->failed.cend()) request(ctx, url);
    return {};
}

void RowThumbCache::request(platform::EngineContext& ctx, const QString& url) {
    // Marked before the load starts, so a repaint in the meantime finds the entry and does not
    // start a second load.
    loads_->failed.insert(url, false);
    std::weak_ptr<Loads> loads = loads_;
    QPointer<QWidget> view = view_;
    ProductImageLoader* loader = &productImageLoaderOf(ctx);
    const QSize box = box_;
    platform::detach(platform::runOwned([loads, view, url, loader, box]() -> QCoro::Task<void> {
                         const QImage image = co_await loader->load(url, box);
                         const std::shared_ptr<Loads> alive = loads.lock();
                         if (!alive) co_return;
                         // Success removes the entry instead of storing false: a picture that
                         // later drops out of the memory cache can then be requested again.
                         if (image.isNull())
                             alive->failed.insert(url, true);
                         else
                             alive->failed.remove(url);
                         if (view) view->update();
                     }),
                     label_);
}

}  // namespace korvanta
