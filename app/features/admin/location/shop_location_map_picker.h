#pragma once
// The map the owner pins the shop on: a tap, or the centre under the
// crosshair, or the device's position selects the point; "ยืนยันตำแหน่งร้าน"
// closes the page answering it (a MapLatLng). It stores nothing itself.
//
// Object names: map "shop_location_map", pin "shop_location_pin",
// coordinates "shop_map_coordinates", buttons "shop_map_pin_center",
// "shop_map_gps", "shop_map_confirm", "shop_map_zoom_in", "shop_map_zoom_out",
// "shop_map_retry", attribution "shop_map_attribution", tile banner text
// "shop_map_tile_error", owner-only text "shop_map_owner_notice".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/session_records.h"
#include "app/features/common/map/map_tiles.h"
#include "platform/state/provider_container.h"

class QLabel;
class QStackedWidget;

namespace korvanta {

class DeviceLocator;
class PosButton;
class PosSpinner;
class SlippyMapWidget;

// Makes a new tile source owned by parent, or null for the plain grid.
using MapTileFactory = std::function<MapTileSource*(QObject* parent)>;
// The picker's tile sources: the build's by default, tests give fakes.
inline const platform::Provider<MapTileFactory> shopLocationMapTilesProvider{
    "shopLocationMapTiles", [](platform::Ref&) {
        return MapTileFactory([](QObject* p) { return createMapTileSource(p); });
    }};

// Finite, |latitude| ≤ 90 and |longitude| ≤ 180.
bool isValidMapPoint(const MapLatLng& point);
// "13.756300, 100.501800": six decimals each.
QString shopMapPointText(const MapLatLng& point);

// Where the device's position comes from; createDeviceLocator when empty.
using DeviceLocatorFactory = std::function<std::unique_ptr<DeviceLocator>()>;

class ShopLocationMapPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPinnedZoom = 16;
    static constexpr int kOverviewZoom = 6;
    static constexpr int kHereZoom = 17;
    static constexpr qint64 kLocateLimitMs = 15000;
    static constexpr int kCrossSize = 28;

    ShopLocationMapPicker(platform::EngineContext& ctx, std::optional<MapLatLng> initial,
                          DeviceLocatorFactory locator = {}, QWidget* parent = nullptr);
    ~ShopLocationMapPicker() override;

    std::optional<MapLatLng> selected() const { return selected_; }
    bool mapReady() const { return mapReady_; }
    bool locating() const { return locating_; }
    bool tilesFailed() const { return tilesFailed_; }
    int tileGeneration() const { return generation_; }
    SlippyMapWidget* map() const { return map_; }

    void select(double lat, double lng);
    void pinCenter();
    void zoom(int step);
    void gps();
    void confirm();
    void listenToTiles();
    void onTileError(int generation);
    void retryTiles();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runGps(QPointer<ShopLocationMapPicker> self);
    bool authorized() const;
    bool allow();
    void toast(const QString& text);
    void redraw();
    void placeOverlays();

    platform::EngineContext* ctx_;
    StoreSession actor_;
    DeviceLocatorFactory locatorFactory_;
    std::unique_ptr<DeviceLocator> locator_;
    MapTileSource* tiles_ = nullptr;
    std::optional<MapLatLng> selected_;
    bool mapReady_ = false;
    bool locating_ = false;
    bool tilesFailed_ = false;
    bool errorQueued_ = false;
    int generation_ = 0;

    QStackedWidget* stack_ = nullptr;
    SlippyMapWidget* map_ = nullptr;
    QWidget* banner_ = nullptr;
    PosButton* zoomIn_ = nullptr;
    PosButton* zoomOut_ = nullptr;
    QLabel* coordinates_ = nullptr;
    PosButton* pinCenter_ = nullptr;
    PosButton* gps_ = nullptr;
    PosSpinner* gpsBusy_ = nullptr;
    PosButton* confirm_ = nullptr;
};

// Pushes the picker under "ปักหมุดตำแหน่งร้าน"; the confirmed point, or none
// when it was left.
QCoro::Task<std::optional<MapLatLng>> pickShopLocation(QWidget* context,
                                                       platform::EngineContext& ctx,
                                                       std::optional<MapLatLng> initial,
                                                       DeviceLocatorFactory locator = {});

}  // namespace korvanta
