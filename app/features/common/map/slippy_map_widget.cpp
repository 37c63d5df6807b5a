/*
 * Draws a draggable, zoomable map whose whole view is center_ and zoom_. Mouse, wheel, pinch and
 * glide code changes these two and then calls viewChanged(), which moves the pin widget and
 * schedules a paint. pointAt() and positionOf() translate between widget and map positions for
 * input and drawing alike. Painting asks the tile source for what it needs and draws a grid in the
 * gaps; tileReady brings the next paint.
 */
#include "app/features/common/map/slippy_map_widget.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using map_projection::fromWorld;
using map_projection::kTileSize;
using map_projection::toWorld;

namespace {

// The selected point's pin: a brand-red drop whose tip is the widget's
// bottom centre.
class MapPin : public QWidget {
public:
    explicit MapPin(QWidget* parent) : QWidget(parent) {
        setFixedSize(SlippyMapWidget::kPinSize, SlippyMapWidget::kPinSize);
        // Clicks and drags that start on the pin go through to the map beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width();
        const qreal r = w * 0.32;
        const QPointF head(w / 2, r + 2);
        const QPointF tip(w / 2, height());
        QPainterPath drop;
        drop.moveTo(tip);
        drop.lineTo(head + QPointF(-r * 0.8, r * 0.6));
        // Angles run counter-clockwise from three o'clock, so 217 degrees is the lower left point
        // the line has just reached. The sweep of -254 goes clockwise over the top to -37, its
        // mirror on the lower right, and closing the path returns to the tip.
        drop.arcTo(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), 217, -254);
        drop.closeSubpath();
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(PosTheme::color(PosColors::crimson));
        p.drawPath(drop);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(head, r * 0.4, r * 0.4);
    }
};

}  // namespace

SlippyMapWidget::SlippyMapWidget(MapTileSource* tiles, QWidget* parent)
    : QWidget(parent), tiles_(tiles) {
    setObjectName(QStringLiteral("delivery_map"));
    setMinimumHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::OpenHandCursor);
    grabGesture(Qt::PinchGesture);
    crossColor_ = PosTheme::color(PosColors::ink);
    pin_ = new MapPin(this);
    setTileSource(tiles);
}

void SlippyMapWidget::setTileSource(MapTileSource* tiles) {
    // Drops the old source's connection first, so its late tiles no longer repaint this map.
    if (tiles_) disconnect(tiles_, nullptr, this, nullptr);
    tiles_ = tiles;
    if (tiles_) connect(tiles_, &MapTileSource::tileReady, this, [this] { update(); });
    update();
}

// To be called after each change of center_ or zoom_. The pin is a child widget and does not move
// with the painting, so it is placed here with its bottom centre on the point.
void SlippyMapWidget::viewChanged() {
    if (pinAt_) {
        const QPointF tip = positionOf(*pinAt_);
        pin_->move(int(std::lround(tip.x() - kPinSize / 2.0)),
                   int(std::lround(tip.y())) - kPinSize);
    }
    update();
}

void SlippyMapWidget::setPin(std::optional<MapLatLng> pin) {
    pinAt_ = pin;
    pin_->setVisible(pin.has_value());
    viewChanged();
}

void SlippyMapWidget::setCrossLook(int size, const QColor& color) {
    crossSize_ = size;
    crossColor_ = color;
    update();
}

void SlippyMapWidget::moveTo(const MapLatLng& center, int zoom) {
    center_ = center;
    // Out-of-range zooms are brought to the nearest limit rather than refused.
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    viewChanged();
}

// The widget's middle shows center_, so a position is its offset from the middle added to the
// centre's world pixels. In a 400 pixel wide widget, x = 300 lies 100 world pixels east of the
// centre.
MapLatLng SlippyMapWidget::pointAt(const QPointF& pos) const {
    const QPointF c = toWorld(center_, zoom_);
    return fromWorld(c + pos - QPointF(width() / 2.0, height() / 2.0), zoom_);
}

// The inverse of pointAt(). The result may lie outside the widget when the point is out of view.
QPointF SlippyMapWidget::positionOf(const MapLatLng& point) const {
    const QPointF c = toWorld(center_, zoom_);
    return toWorld(point, zoom_) - c + QPointF(width() / 2.0, height() / 2.0);
}

void SlippyMapWidget::setShop(std::optional<MapLatLng> shop) {
    shop_ = shop;
    update();
}
void SlippyMapWidget::setHouse(std::optional<MapLatLng> house) {
    house_ = house;
    update();
}
void SlippyMapWidget::setCrossVisible(bool visible) {
    cross_ = visible;
    update();
}

void SlippyMapWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    laidOut_ = true;
    viewChanged();
    // ready is emitted once, at the first size with an area. The flag is set before the signal, so
    // a resize caused by a handler cannot emit it again.
    if (!ready_ && width() > 0 && height() > 0) {
        ready_ = true;
        Q_EMIT ready();
    }
}

void SlippyMapWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xEE, 0xF1, 0xEA));
    // The world pixel at the widget's top left corner; subtracting it turns world pixels into
    // widget pixels.
    const QPointF origin = toWorld(center_, zoom_) - QPointF(width() / 2.0, height() / 2.0);
    const int tiles = 1 << zoom_;
    // floor rather than a plain cast, because the origin can be negative: at x = -10 the first
    // column is -1, while a cast would give 0 and leave a strip unpainted.
    const int x0 = int(std::floor(origin.x() / kTileSize));
    const int y0 = int(std::floor(origin.y() / kTileSize));
    const int x1 = int(std::floor((origin.x() + width()) / kTileSize));
    const int y1 = int(std::floor((origin.y() + height()) / kTileSize));
    const QPen grid(QColor(0xD5, 0xDB, 0xD0), 1);
    for (int ty = y0; ty <= y1; ++ty) {
        // The world ends at the top and bottom, so rows beyond it keep the background colour.
        if (ty < 0 || ty >= tiles) continue;
        for (int tx = x0; tx <= x1; ++tx) {
            const QRectF cell(tx * kTileSize - origin.x(), ty * kTileSize - origin.y(), kTileSize,
                              kTileSize);
            // Columns repeat around the globe. At zoom 2 there are 4 of them, and tx = -1 becomes
            // (-1 + 4) % 4 = 3; the added count is needed because % keeps the negative sign.
            const int wrapped = ((tx % tiles) + tiles) % tiles;
            std::optional<QImage> image;
            if (tiles_) image = tiles_->tile({zoom_, wrapped, ty});
            if (image && !image->isNull()) {
                p.drawImage(cell, *image);
                continue;
            }
            // The plain grid: quarters of a tile, so a pan is visible.
            p.setPen(grid);
            p.setBrush(Qt::NoBrush);
            p.drawRect(cell);
            p.setPen(QPen(QColor(0xE2, 0xE6, 0xDE), 1));
            p.drawLine(QPointF(cell.center().x(), cell.top()),
                       QPointF(cell.center().x(), cell.bottom()));
            p.drawLine(QPointF(cell.left(), cell.center().y()),
                       QPointF(cell.right(), cell.center().y()));
        }
    }
    // Drawn after the tiles and before the markers, so the pins cover the ends of the line.
    if (shop_ && house_) {
        p.setPen(QPen(PosTheme::color(PosColors::crimson), 3, Qt::DashLine, Qt::RoundCap));
        p.drawLine(positionOf(*shop_), positionOf(*house_));
    }
    if (shop_)
        drawMarker(p, *shop_, PosTheme::color(PosColors::crimson),
                   char16_t(MaterialIcon::storefront));
    if (house_) drawMarker(p, *house_, QColor(0x1D, 0x4E, 0xD8), char16_t(0xE88A) /* home */);
    // Last, so the cross stays visible above tiles and markers. Its middle is the position of
    // center_.
    if (cross_) {
        const QPointF c(width() / 2.0, height() / 2.0);
        const qreal half = crossSize_ / 2.0;
        p.setPen(QPen(crossColor_, 2));
        p.drawLine(c - QPointF(half, 0), c + QPointF(half, 0));
        p.drawLine(c - QPointF(0, half), c + QPointF(0, half));
    }
}

void SlippyMapWidget::drawMarker(QPainter& p, const MapLatLng& at, const QColor& color,
                                 char16_t icon) {
    // A pin whose tip (the bottom centre) is the point itself.
    const QPointF tip = positionOf(at);
    const qreal r = 16;
    const QPointF head = tip - QPointF(0, 30);
    QPainterPath pin;
    pin.moveTo(tip);
    pin.lineTo(head + QPointF(-r * 0.7, r * 0.7));
    // As in MapPin, from the lower left at 225 degrees clockwise over the top to -45 on the lower
    // right.
    pin.arcTo(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), 225, -270);
    pin.closeSubpath();
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(color);
    p.drawPath(pin);
    p.setPen(Qt::white);
    p.setFont(materialIconFont(18));
    p.drawText(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), Qt::AlignCenter,
               QString(QChar(icon)));
}

void SlippyMapWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressAt_ = event->position();
    lastDrag_ = event->position();
    dragging_ = false;
    // A press stops a map that is still gliding, and clearing the velocity keeps the old speed out
    // of the new drag.
    glide_.cancel();
    velocity_ = {};
    lastMoveAt_ = event->timestamp();
}

void SlippyMapWidget::mouseMoveEvent(QMouseEvent* event) {
    if (zoomDragAt_) {
        const qreal dy = event->position().y() - zoomDragAt_->y();
        if (std::fabs(dy) >= kTapSlop) zoomDragMoved_ = true;
        // steps is the total wanted since the double click, and the loops make up the difference
        // to what was already applied. Dragging down by 2.5 times kZoomDragPx gives 2 levels in;
        // going back up to 0.5 times takes both out again.
        const int steps = int(dy / kZoomDragPx);
        for (; zoomDragSteps_ < steps; ++zoomDragSteps_) zoomAround(*zoomDragAt_, 1);
        for (; zoomDragSteps_ > steps; --zoomDragSteps_) zoomAround(*zoomDragAt_, -1);
        return;
    }
    if (!pressAt_) return QWidget::mouseMoveEvent(event);
    // Small movements still count as a tap. lastDrag_ stays at the press point meanwhile, so the
    // first real step covers the whole distance and the map does not lag behind the pointer.
    if (!dragging_ && (event->position() - *pressAt_).manhattanLength() < kTapSlop) return;
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
    const QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    // Two moves can carry the same timestamp, which would divide by zero. The speed is in pixels
    // per millisecond and smoothed: from rest, 12 pixels in 10 ms give 1.2 * 0.6 = 0.72.
    if (event->timestamp() > lastMoveAt_) {
        const QPointF now = delta / qreal(event->timestamp() - lastMoveAt_);
        velocity_ = now * 0.6 + velocity_ * 0.4;
    }
    lastMoveAt_ = event->timestamp();
    // The centre moves against the pointer, so the map appears to follow it.
    center_ = fromWorld(toWorld(center_, zoom_) - delta, zoom_);
    viewChanged();
}

void SlippyMapWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (zoomDragAt_ && event->button() == Qt::LeftButton) {
        // A double click without a drag zooms in one level. Once the movement has reached kTapSlop
        // this is skipped, even if the drag was too short for a level.
        if (!zoomDragMoved_) zoomAround(*zoomDragAt_, 1);
        zoomDragAt_.reset();
        return;
    }
    if (!pressAt_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Read before dragging_ is reset below.
    const bool tap = !dragging_;
    // A release right after moving fast lets the map glide on.
    if (fullGestures_ && dragging_ && event->timestamp() - lastMoveAt_ < 80 &&
        velocity_.manhattanLength() > 0.3)
        glide();
    pressAt_.reset();
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    if (tap) {
        const MapLatLng at = pointAt(event->position());
        Q_EMIT tapped(at.lat, at.lng);
    }
}

void SlippyMapWidget::glide() {
    platform::EngineContext* ctx = platform::EngineContext::of(this);
    // The timers come from the engine context, so without one the map simply stops at the release.
    if (!ctx) return;
    glide_.bind(ctx->timers());
    glide_.startPeriodic(kGlideStepMs, [this] {
        // Speed times step length gives the pixels of one step. The speed is then scaled by
        // kGlideKeep, and the timer ends once it falls below 0.02 pixels per millisecond.
        center_ = fromWorld(toWorld(center_, zoom_) - velocity_ * kGlideStepMs, zoom_);
        velocity_ *= kGlideKeep;
        viewChanged();
        if (velocity_.manhattanLength() < 0.02) glide_.cancel();
    });
}

void SlippyMapWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // Without full gestures the base class passes the double click on as an ordinary press, so the
    // second click can still become a tap or a drag.
    if (!fullGestures_ || event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // Zooms on release, or by the drag that follows.
    glide_.cancel();
    // While this is set, move and release events belong to the zoom; both handlers test it before
    // the normal drag.
    zoomDragAt_ = event->position();
    zoomDragSteps_ = 0;
    zoomDragMoved_ = false;
}

void SlippyMapWidget::wheelEvent(QWheelEvent* event) {
    // Just the direction counts, so each event with vertical movement is one level however large
    // its delta.
    const int step = event->angleDelta().y() > 0 ? 1 : event->angleDelta().y() < 0 ? -1 : 0;
    if (step != 0) zoomAround(event->position(), step);
    event->accept();
}

void SlippyMapWidget::zoomAround(const QPointF& pos, int step) {
    const int next = std::clamp(zoom_ + step, kMinZoom, kMaxZoom);
    // At a zoom limit nothing happens; the centre must not shift either.
    if (next == zoom_) return;
    // Keep the point under the cursor where it is.
    const MapLatLng anchor = pointAt(pos);
    zoom_ = next;
    const QPointF offset = pos - QPointF(width() / 2.0, height() / 2.0);
    center_ = fromWorld(toWorld(anchor, zoom_) - offset, zoom_);
    viewChanged();
}

bool SlippyMapWidget::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // Drops what an earlier pinch left over, so each gesture starts from its own finger
            // distance.
            if (pinch->state() == Qt::GestureStarted) pinchScale_ = 1;
            if (fullGestures_ && pinch->state() != Qt::GestureStarted) {
                const QPointF moved = pinch->centerPoint() - pinch->lastCenterPoint();
                center_ = fromWorld(toWorld(center_, zoom_) - moved, zoom_);
                viewChanged();
            }
            // scaleFactor is the change since the last event, so the product is the change not yet
            // turned into levels. Two factors of 1.5 make 2.25: one level in, with 1.125 carried
            // on.
            pinchScale_ *= pinch->scaleFactor();
            // The gesture reports global coordinates, while zoomAround() expects widget ones.
            const QPointF at = mapFromGlobal(pinch->centerPoint());
            // One zoom level per doubling of the fingers' distance.
            while (pinchScale_ >= 2) {
                zoomAround(at, 1);
                pinchScale_ /= 2;
            }
            while (pinchScale_ <= 0.5) {
                zoomAround(at, -1);
                pinchScale_ *= 2;
            }
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace korvanta
