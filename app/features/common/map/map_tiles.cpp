/*
 * Converts between coordinates and world pixels and supplies map images from memory, disk or
 * network. tile() answers from memory or starts a request and returns nothing; the finished reply
 * stores the image and emits tileReady, on which a view can paint again. asked_ holds the keys in
 * flight, so repeated paints do not repeat a request.
 */
#include "app/features/common/map/map_tiles.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/domain/build_settings.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"

namespace korvanta {

namespace map_projection {

// Zoom 1 gives a size of 512, so longitude 90 lands at x = 270 / 360 * 512 = 384 and latitude 0 at
// y = 256. y grows southwards. Latitude is clamped because the Mercator formula runs to infinity
// at the poles; longitude is not wrapped.
QPointF toWorld(const MapLatLng& point, double zoom) {
    const double size = kTileSize * std::pow(2.0, zoom);
    const double lat = std::clamp(point.lat, -kMaxLat, kMaxLat) * std::numbers::pi / 180.0;
    const double x = (point.lng + 180.0) / 360.0 * size;
    const double y =
        (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * size;
    return {x, y};
}

// The inverse of toWorld() within the clamped latitudes. x outside the world is kept as it is: at
// zoom 0, x = -64 gives longitude -270.
MapLatLng fromWorld(const QPointF& world, double zoom) {
    const double size = kTileSize * std::pow(2.0, zoom);
    const double lng = world.x() / size * 360.0 - 180.0;
    const double n = std::numbers::pi - 2.0 * std::numbers::pi * world.y() / size;
    const double lat = 180.0 / std::numbers::pi * std::atan(std::sinh(n));
    return {lat, lng};
}

}  // namespace map_projection

NetworkMapTileSource::NetworkMapTileSource(QString urlTemplate, QString cacheDirectory,
                                           QObject* parent)
    : MapTileSource(parent), template_(std::move(urlTemplate)) {
    network_ = new QNetworkAccessManager(this);
    // The cache is a child of the manager, and the manager of this object, so both go with the
    // source.
    auto* cache = new QNetworkDiskCache(network_);
    cache->setCacheDirectory(cacheDirectory);
    cache->setMaximumCacheSize(64LL * 1024 * 1024);
    network_->setCache(cache);
}

NetworkMapTileSource::~NetworkMapTileSource() = default;

QString NetworkMapTileSource::urlOf(const MapTileKey& key) const {
    QString url = template_;
    url.replace(QLatin1String("{z}"), QString::number(key.z));
    url.replace(QLatin1String("{x}"), QString::number(key.x));
    url.replace(QLatin1String("{y}"), QString::number(key.y));
    return url;
}

std::optional<QImage> NetworkMapTileSource::tile(const MapTileKey& key) {
    if (auto it = tiles_.constFind(key); it != tiles_.constEnd()) return *it;
    // Already requested and not yet finished. The caller gets its answer through the signals.
    if (asked_.contains(key)) return std::nullopt;
    asked_.insert(key);
    QNetworkRequest request{QUrl(urlOf(key))};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // Public tile servers refuse requests that do not say who asks.
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromUtf8(settings::kMapUserAgent));
    // A stalled transfer is aborted after 15 seconds and still ends in finished, which frees the
    // key for another try.
    request.setTransferTimeout(15000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
        reply->deleteLater();
        // Removed before the outcome is examined, so a failed or undecodable tile can be asked for
        // again.
        asked_.remove(key);
        if (reply->error() != QNetworkReply::NoError) {
            // A missing tile leaves the grid showing; the next paint asks again.
            platform::debugLog(
                QStringLiteral("map tile fetch failed: NetworkError %1").arg(int(reply->error())));
            Q_EMIT tileFailed(key);
            return;
        }
        QImage image;
        if (!image.loadFromData(reply->readAll())) {
            platform::debugLog(QStringLiteral("map tile decode failed: FormatError"));
            Q_EMIT tileFailed(key);
            return;
        }
        // At the limit the whole memory store is emptied rather than its oldest entry. Tiles still
        // in view are asked for again at the next paint, and PreferCache lets the disk cache
        // answer them.
        if (tiles_.size() >= kMemoryTiles) tiles_.clear();
        tiles_.insert(key, image);
        Q_EMIT tileReady(key);
    });
    return std::nullopt;
}

MapTileSource* createMapTileSource(QObject* parent) {
    // Without an address template there is nothing to fetch, so callers must be ready for null.
    const QString urlTemplate = QString::fromUtf8(settings::kMapTileUrlTemplate);
    if (urlTemplate.isEmpty()) return nullptr;
    const QString dir = QDir(platform::dataDirectory()).filePath(QStringLiteral("map_tiles"));
    return new NetworkMapTileSource(urlTemplate, dir, parent);
}

}  // namespace korvanta
