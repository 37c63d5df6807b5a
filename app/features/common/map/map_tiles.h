#pragma once
// Web-Mercator tiles of the delivery map: the projection between latitude,
// longitude and world pixels, and where the 256-pixel tiles come from.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvanta {

struct MapLatLng {
    double lat = 0;
    double lng = 0;
    bool operator==(const MapLatLng&) const = default;
};

struct MapTileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    bool operator==(const MapTileKey&) const = default;
};
inline size_t qHash(const MapTileKey& k, size_t seed = 0) {
    return ::qHash(qint64(k.z) << 48 ^ qint64(k.x) << 24 ^ qint64(k.y), seed);
}

namespace map_projection {
inline constexpr int kTileSize = 256;
inline constexpr double kMaxLat = 85.05112878;
// World pixels at zoom z (the world is 256 * 2^z wide).
QPointF toWorld(const MapLatLng& point, double zoom);
MapLatLng fromWorld(const QPointF& world, double zoom);
}  // namespace map_projection

// Where tiles come from. tile() answers a tile it holds and otherwise asks
// for it; tileReady follows when it came, tileFailed when it could not.
class MapTileSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QImage> tile(const MapTileKey& key) = 0;
Q_SIGNALS:
    void tileReady(const MapTileKey& key);
    void tileFailed(const MapTileKey& key);
};

// Tiles fetched over the network through a disk cache, from an address
// template holding {z}, {x} and {y}; every request says who asks
// (kMapUserAgent).
class NetworkMapTileSource : public MapTileSource {
    Q_OBJECT
public:
    static constexpr int kMemoryTiles = 256;
    NetworkMapTileSource(QString urlTemplate, QString cacheDirectory, QObject* parent = nullptr);
    ~NetworkMapTileSource() override;
    std::optional<QImage> tile(const MapTileKey& key) override;

    QString urlOf(const MapTileKey& key) const;

private:
    QString template_;
    QNetworkAccessManager* network_ = nullptr;
    QHash<MapTileKey, QImage> tiles_;
    QSet<MapTileKey> asked_;
};

// The build's tile source, or null when the build names no tile address
// (the map is then a plain grid).
MapTileSource* createMapTileSource(QObject* parent);

}  // namespace korvanta
