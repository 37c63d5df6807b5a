#pragma once
// The delivery map: Web-Mercator tiles (or a plain grid without a tile
// source), dragged to pan, wheel or pinch to zoom, a tap answered as a
// latitude and longitude. Draws the shop and house markers (anchored at
// their bottom centre), the line between them and, when asked, a centre
// cross and a pin on a selected point (a child widget, tip on the point).

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/features/common/map/map_tiles.h"
#include "platform/time/time_source.h"

namespace korvanta {

class SlippyMapWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinZoom = 3;
    static constexpr int kMaxZoom = 19;
    // A press that moves less than this is a tap.
    static constexpr int kTapSlop = 8;

    static constexpr int kPinSize = 44;
    static constexpr int kGlideStepMs = 16;
    static constexpr int kZoomDragPx = 60;
    // Per step, the glide keeps this share of its speed.
    static constexpr double kGlideKeep = 0.9;

    // tiles may be null (the grid); it is not owned.
    explicit SlippyMapWidget(MapTileSource* tiles, QWidget* parent = nullptr);
    // Another source (or null); the map repaints from it.
    void setTileSource(MapTileSource* tiles);

    MapLatLng center() const { return center_; }
    int zoom() const { return zoom_; }
    void moveTo(const MapLatLng& center, int zoom);

    // Whether the map has a size yet (a centre only means something then).
    bool isLaidOut() const { return width() > 0 && height() > 0 && laidOut_; }
    // The point under a widget position, and the reverse.
    MapLatLng pointAt(const QPointF& pos) const;
    QPointF positionOf(const MapLatLng& point) const;

    void setShop(std::optional<MapLatLng> shop);
    void setHouse(std::optional<MapLatLng> house);
    void setCrossVisible(bool visible);
    // The cross's height (and width) and colour; 24 and ink at first.
    void setCrossLook(int size, const QColor& color);
    // The selected point's pin; none hides it.
    void setPin(std::optional<MapLatLng> pin);
    QWidget* pinMarker() const { return pin_; }
    // The whole gesture set (off at first): a double click zooms in one step
    // around it (or, held and dragged, one step per kZoomDragPx down, out
    // going up), a drag released while moving glides on and slows down, and
    // a pinch pans with its centre.
    void setFullGestures(bool on) { fullGestures_ = on; }
    bool isGliding() const { return glide_.isActive(); }
    bool isReady() const { return ready_; }

    QSize sizeHint() const override { return {400, 320}; }

Q_SIGNALS:
    void tapped(double lat, double lng);
    // Once, after the first layout that gave the map a size.
    void ready();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void zoomAround(const QPointF& pos, int step);
    // After any change of centre, zoom or size.
    void viewChanged();
    void glide();
    void drawMarker(QPainter& p, const MapLatLng& at, const QColor& color, char16_t icon);

    QPointer<MapTileSource> tiles_;
    MapLatLng center_{13.7563, 100.5018};
    int zoom_ = 14;
    std::optional<MapLatLng> shop_;
    std::optional<MapLatLng> house_;
    bool cross_ = false;
    int crossSize_ = 24;
    QColor crossColor_;
    std::optional<MapLatLng> pinAt_;
    QWidget* pin_ = nullptr;
    bool fullGestures_ = false;
    // Pixels per millisecond of the drag's last moves.
    QPointF velocity_;
    quint64 lastMoveAt_ = 0;
    platform::ScopedTimer glide_;
    // A double click held down: where it was, and the zoom steps dragged.
    std::optional<QPointF> zoomDragAt_;
    int zoomDragSteps_ = 0;
    bool zoomDragMoved_ = false;
    bool ready_ = false;
    bool laidOut_ = false;
    std::optional<QPointF> pressAt_;
    QPointF lastDrag_;
    bool dragging_ = false;
    qreal pinchScale_ = 1;
};

}  // namespace korvanta
