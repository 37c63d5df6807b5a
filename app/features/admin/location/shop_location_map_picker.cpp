/*
 * Lets the shop owner choose one point on a map and hands it to the caller as the route's result.
 * Taps, the centre button and a device fix all go through select(), which checks the owner,
 * validates the point, moves the pin and calls redraw(). redraw() derives the visible page, the
 * coordinate text, the button states and the banner from member state, so handlers change that
 * state first. Tile failures and the device request finish later than the call that began them: a
 * generation number filters the first and a QPointer guards the second.
 */
#include "app/features/admin/location/shop_location_map_picker.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/map/device_locator.h"
#include "app/features/common/map/slippy_map_widget.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Centre of the opening view when there is no valid initial point. It is not a selection: the pin
// stays empty until select() accepts a point.
const MapLatLng kBangkok{13.7563, 100.5018};
constexpr auto kAdd = MaterialIcon(0xE145);
constexpr auto kRemove = MaterialIcon(0xE15B);
constexpr auto kPinDrop = MaterialIcon(0xE55E);

// The button has an icon and no label, so the tip doubles as its accessible name.
PosButton* roundButton(MaterialIcon icon, const QString& tip, const char* name, QWidget* parent) {
    auto* b = new PosButton(PosButtonKind::elevated, QString(), parent);
    b->setMaterialIcon(icon, 22);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(44, 44);
    return b;
}

}  // namespace

// Both bounds are inclusive: {90, 180} passes, {90.1, 0} fails and so does a NaN in either place.
// Longitude 181 is refused rather than wrapped round to -179.
bool isValidMapPoint(const MapLatLng& p) {
    return std::isfinite(p.lat) && std::isfinite(p.lng) && std::fabs(p.lat) <= 90 &&
           std::fabs(p.lng) <= 180;
}

// Fixed notation keeps values near zero out of exponent form, and QString::number() writes a dot
// whatever the system's locale is.
QString shopMapPointText(const MapLatLng& p) {
    return QString::number(p.lat, 'f', 6) + QStringLiteral(", ") + QString::number(p.lng, 'f', 6);
}

// Builds both pages once; afterwards redraw() just updates them. redraw() and placeOverlays() use
// the child widgets without null checks, so the whole tree has to exist before either runs.
ShopLocationMapPicker::ShopLocationMapPicker(EngineContext& ctx, std::optional<MapLatLng> initial,
                                             DeviceLocatorFactory locator, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), locatorFactory_(std::move(locator)) {
    setObjectName(QStringLiteral("shop_location_map_picker"));
    // A copy taken at opening. The guards get it beside the live providers, so they know which
    // account opened the picker as well as who is signed in now. Without a session it stays
    // default-constructed.
    if (const SessionPtr session = ctx.providers().read(sessionProvider)) actor_ = *session;
    // An invalid saved point is dropped here, so the picker opens as if nothing had been chosen
    // and the confirm button stays disabled.
    if (initial && isValidMapPoint(*initial)) selected_ = initial;

    stack_ = new QStackedWidget(this);
    auto* notice = new QLabel(QStringLiteral("เจ้าของร้านเท่านั้นที่เลือกตำแหน่งร้านได้"), stack_);
    notice->setObjectName(QStringLiteral("shop_map_owner_notice"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15, 500).applyTo(notice);
    // Added first and so index 0; the map page below becomes index 1. redraw() switches by these
    // numbers, so the order must not change.
    stack_->addWidget(notice);

    auto* content = new QWidget(stack_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* help =
        new QLabel(QStringLiteral("แตะแผนที่เพื่อเลือกจุดร้าน หรือเลื่อนแผนที่แล้วกดปักหมุดกลางจอ"), content);
    help->setObjectName(QStringLiteral("shop_map_help"));
    help->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(help);
    column->addWidget(help);

    tiles_ = ctx.providers().read(shopLocationMapTilesProvider)(this);
    map_ = new SlippyMapWidget(tiles_, content);
    map_->setObjectName(QStringLiteral("shop_location_map"));
    map_->pinMarker()->setObjectName(QStringLiteral("shop_location_pin"));
    map_->setFullGestures(true);
    map_->setCrossVisible(true);
    map_->setCrossLook(kCrossSize, QColor(0x52, 0x61, 0x75, 150));
    // With a point the map opens on it at zoom 16; without one it shows the fallback centre at
    // zoom 6, and setPin() gets an empty value.
    map_->moveTo(selected_.value_or(kBangkok), selected_ ? kPinnedZoom : kOverviewZoom);
    map_->setPin(selected_);
    listenToTiles();
    connect(map_, &SlippyMapWidget::tapped, this,
            [this](double lat, double lng) { select(lat, lng); });
    // Zoom and pin-centre both read map_->center(), so their buttons stay disabled, and their
    // handlers return early, until this signal has come.
    connect(map_, &SlippyMapWidget::ready, this, [this] {
        mapReady_ = true;
        redraw();
    });
    // The overlays sit on the map outside any layout, so its resize events have to reposition
    // them. They must all be created before the first such event is delivered.
    map_->installEventFilter(this);
    column->addWidget(map_, 1);

    zoomIn_ = roundButton(kAdd, QStringLiteral("ซูมเข้า"), "shop_map_zoom_in", map_);
    zoomIn_->setOnPressed([this] { zoom(1); });
    zoomOut_ = roundButton(kRemove, QStringLiteral("ซูมออก"), "shop_map_zoom_out", map_);
    zoomOut_->setOnPressed([this] { zoom(-1); });

    auto* attribution =
        new PosButton(PosButtonKind::text, QStringLiteral("© OpenStreetMap contributors"), map_);
    // No member keeps this button; placeOverlays() finds it by this name and uses the result
    // unchecked, so change the name in both places together.
    attribution->setObjectName(QStringLiteral("shop_map_attribution"));
    attribution->setBackgroundColor(QColor(255, 255, 255, 235));
    attribution->setForegroundColor(PosTheme::color(PosColors::ink));
    attribution->setLabelFont(11, 500);
    attribution->setMinimumTouchSize({0, 24});
    attribution->setContentPadding({8, 2, 8, 2});
    attribution->setOnPressed([] {
        // A link the system cannot open leaves the map as it is.
        platform::detach(
            [](QCoro::Task<void> open) -> QCoro::Task<void> {
                // The task comes in as a parameter so that it lives in the coroutine's frame. A
                // capture would belong to the temporary lambda, which is gone once the statement
                // ends.
                try {
                    co_await std::move(open);
                } catch (const std::exception&) {
                }
            }(openUrl(QString::fromUtf8(settings::kMapAttributionUrl))),
            QStringLiteral("map attribution link"));
    });

    banner_ = new QFrame(map_);
    banner_->setObjectName(QStringLiteral("shop_map_banner"));
    // QLabel is itself a QFrame, so a bare QFrame rule would also box the text inside. The object
    // name in the selector limits the rule to the banner.
    banner_->setStyleSheet(
        QStringLiteral("QFrame#shop_map_banner { background: #FFF0F3; border: 1px solid #F5C2CD; "
                       "border-radius: 12px; }"));
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(12, 6, 6, 6);
    auto* bannerText =
        new QLabel(QStringLiteral("โหลดแผนที่ไม่สำเร็จ ตรวจอินเทอร์เน็ตแล้วลองใหม่"), banner_);
    bannerText->setObjectName(QStringLiteral("shop_map_tile_error"));
    bannerText->setWordWrap(true);
    bannerText->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    PosTheme::thai(PosTheme::color(PosColors::roseError), 13, 600).applyTo(bannerText);
    bannerRow->addWidget(bannerText, 1);
    auto* retry = new PosButton(PosButtonKind::text, QStringLiteral("ลองโหลดใหม่"), banner_);
    retry->setObjectName(QStringLiteral("shop_map_retry"));
    retry->setOnPressed([this] { retryTiles(); });
    bannerRow->addWidget(retry);
    banner_->hide();

    auto* panel = new QWidget(content);
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 4, 0, 0);
    panelColumn->setSpacing(8);
    coordinates_ = new QLabel(panel);
    coordinates_->setObjectName(QStringLiteral("shop_map_coordinates"));
    coordinates_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(coordinates_);
    panelColumn->addWidget(coordinates_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    pinCenter_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ปักหมุดกลางจอ"), panel);
    pinCenter_->setObjectName(QStringLiteral("shop_map_pin_center"));
    pinCenter_->setMaterialIcon(kPinDrop, 20);
    pinCenter_->setOnPressed([this] { pinCenter(); });
    buttons->addWidget(pinCenter_, 1);
    gps_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ตำแหน่งปัจจุบัน"), panel);
    gps_->setObjectName(QStringLiteral("shop_map_gps"));
    gps_->setMaterialIcon(MaterialIcon::myLocation, 20);
    gps_->setOnPressed([this] { gps(); });
    // Floats over the button outside any layout. At x 14 with size 18 it reaches 32, inside the
    // left padding of 40 that redraw() sets while locating.
    gpsBusy_ = new PosSpinner(PosTheme::color(PosColors::crimson), 18, gps_);
    gpsBusy_->setAttribute(Qt::WA_TransparentForMouseEvents);
    gpsBusy_->move(14, 13);
    gpsBusy_->hide();
    buttons->addWidget(gps_, 1);
    panelColumn->addLayout(buttons);
    confirm_ = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันตำแหน่งร้าน"), panel);
    confirm_->setObjectName(QStringLiteral("shop_map_confirm"));
    confirm_->setMaterialIcon(MaterialIcon::check, 20);
    confirm_->setFixedHeight(48);
    confirm_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    confirm_->setOnPressed([this] { confirm(); });
    panelColumn->addWidget(confirm_);
    column->addWidget(panel);
    stack_->addWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    platform::ProviderContainer& cells = ctx.providers();
    // Losing ownership while the page is open swaps in the notice at once. The selection and the
    // map are kept, so regaining it shows the same pin again.
    cells.watch(sessionProvider, this, [this] { redraw(); });
    cells.watch(isShopOwnerProvider, this, [this] { redraw(); });
    redraw();
}

ShopLocationMapPicker::~ShopLocationMapPicker() = default;

bool ShopLocationMapPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == map_ && event->type() == QEvent::Resize) placeOverlays();
    // The filter just observes; the base class answers false, so the map still handles its own
    // resize.
    return QWidget::eventFilter(watched, event);
}

// On a map 400 px wide, zoom-in lands at x 400 - 12 - 44 = 344 and zoom-out below it at y 12 + 44
// + 8 = 64. The banner gets 400 - 12 - 44 - 24 = 320 px and ends at 332, 12 px short of the
// buttons.
void ShopLocationMapPicker::placeOverlays() {
    const int w = map_->width();
    const int h = map_->height();
    zoomIn_->move(w - 12 - zoomIn_->width(), 12);
    zoomOut_->move(w - 12 - zoomOut_->width(), 12 + zoomIn_->height() + 8);
    auto* attribution = map_->findChild<QWidget*>(QStringLiteral("shop_map_attribution"));
    // Sized before it is moved, because the position is counted back from its own width and
    // height.
    attribution->adjustSize();
    attribution->move(w - attribution->width() - 4, h - attribution->height() - 4);
    // Clear of the zoom buttons.
    const int bannerWidth = std::max(120, w - 12 - zoomIn_->width() - 24);
    // The width is fixed before adjustSize() so that the height suits the text wrapped at that
    // width. On maps narrower than 200 px the minimum of 120 takes over.
    banner_->setFixedWidth(bannerWidth);
    banner_->adjustSize();
    banner_->move(12, 12);
}

// The check for drawing and for results that arrive later. User actions go through allow(), whose
// guard is also given the widget.
bool ShopLocationMapPicker::authorized() const {
    return isCurrentShopOwner(ctx_->providers(), &actor_);
}

bool ShopLocationMapPicker::allow() {
    return allowShopOwnerSetting(ctx_->providers(), this, &actor_);
}

void ShopLocationMapPicker::toast(const QString& text) {
    showStaffNotice(this, text, PosSnackBar::kDefaultDurationMs);
}

// Safe to call repeatedly, since it computes everything from the current state and changes none of
// the flags. Code that alters selected_, mapReady_, locating_ or tilesFailed_ has to call it
// afterwards or the page shows old state.
void ShopLocationMapPicker::redraw() {
    stack_->setCurrentIndex(authorized() ? 1 : 0);
    coordinates_->setText(selected_ ? QStringLiteral("หมุดร้าน: ") + shopMapPointText(*selected_)
                                    : QStringLiteral("ยังไม่ได้เลือกตำแหน่งร้าน"));
    zoomIn_->setEnabled(mapReady_);
    zoomOut_->setEnabled(mapReady_);
    pinCenter_->setEnabled(mapReady_);
    gps_->setEnabled(!locating_);
    gps_->setText(locating_ ? QStringLiteral("กำลังหาตำแหน่ง…") : QStringLiteral("ตำแหน่งปัจจุบัน"));
    // The icon makes way for the spinner while a request runs, and the wider left padding keeps
    // the text clear of it.
    gps_->setMaterialIcon(locating_ ? std::nullopt : std::optional(MaterialIcon::myLocation), 20);
    gps_->setContentPadding(locating_ ? QMargins(40, 0, 16, 0) : QMargins(16, 0, 16, 0));
    gpsBusy_->setVisible(locating_);
    confirm_->setEnabled(selected_.has_value());
    banner_->setVisible(tilesFailed_);
    // The banner shares the map with the other overlays, so it is lifted above its siblings when
    // shown.
    if (tilesFailed_) banner_->raise();
}

// The one place where a point becomes the selection after construction. A refused or invalid point
// leaves the earlier selection and its pin as they were.
void ShopLocationMapPicker::select(double lat, double lng) {
    if (!allow()) return;
    if (!isValidMapPoint({lat, lng})) return;
    selected_ = MapLatLng{lat, lng};
    map_->setPin(selected_);
    redraw();
}

void ShopLocationMapPicker::pinCenter() {
    if (!mapReady_ || !allow()) return;
    const MapLatLng c = map_->center();
    select(c.lat, c.lng);
}

// Keeps the centre and changes the level by one step. At either limit the clamp returns the
// current level, so a further press leaves the view alone. Nothing redraw() shows depends on the
// zoom.
void ShopLocationMapPicker::zoom(int step) {
    if (!mapReady_ || !allow()) return;
    map_->moveTo(map_->center(), std::clamp(map_->zoom() + step, SlippyMapWidget::kMinZoom,
                                            SlippyMapWidget::kMaxZoom));
}

// Ownership is asked again because the session may have changed since the point was picked. The
// result must hold a MapLatLng, the type pickShopLocation() reads back. Outside a route the press
// does nothing.
void ShopLocationMapPicker::confirm() {
    if (!allow() || !selected_) return;
    if (platform::Route* route = platform::Route::of(this))
        route->close(platform::RouteResult(*selected_));
}

// Each source's failures carry its generation: a failure of a source a
// retry replaced, late or already queued, never shows the banner again.
void ShopLocationMapPicker::listenToTiles() {
    if (!tiles_) return;
    // The generation is captured by value when connecting, so the handler knows which source it
    // was made for even after generation_ has moved on.
    connect(tiles_, &MapTileSource::tileFailed, this,
            [this, generation = generation_] { onTileError(generation); });
}

void ShopLocationMapPicker::onTileError(int generation) {
    // If twelve tiles of one source fail in a burst, the first sets errorQueued_ and the other
    // eleven return here.
    if (generation != generation_ || tilesFailed_ || errorQueued_) return;
    errorQueued_ = true;
    // At the end of this frame: one banner however many tiles failed.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // A retry may have come between queueing and running. This test must stand before the
            // flag is cleared, because errorQueued_ then belongs to the new source, which may have
            // queued a failure of its own.
            if (generation != generation_) return;
            errorQueued_ = false;
            if (tilesFailed_) return;
            tilesFailed_ = true;
            redraw();
        },
        Qt::QueuedConnection);
}

// Order matters: the counter rises before listenToTiles() captures it, and the map gets the new
// source before the old one is scheduled for deletion. Going from generation 0 to 1, a queued
// failure still holding 0 is ignored.
void ShopLocationMapPicker::retryTiles() {
    if (!allow()) return;
    MapTileSource* old = tiles_;
    if (old) disconnect(old, nullptr, this, nullptr);
    ++generation_;
    tilesFailed_ = false;
    errorQueued_ = false;
    tiles_ = ctx_->providers().read(shopLocationMapTilesProvider)(this);
    listenToTiles();
    map_->setTileSource(tiles_);
    // Deferred, so that a call still running inside the old source can finish first.
    if (old) old->deleteLater();
    redraw();
}

// locating_ lets one request run at a time. The coroutine gets a QPointer because the page may be
// closed before the device answers.
void ShopLocationMapPicker::gps() {
    if (locating_ || !allow()) return;
    platform::detach(runGps(QPointer<ShopLocationMapPicker>(this)), QStringLiteral("shop map GPS"));
}

// Static, with the pointer as a parameter kept in the coroutine's frame, so it can outlive the
// picker. QCoro tasks start at once, so self is alive up to the first co_await and must be tested
// after it.
QCoro::Task<void> ShopLocationMapPicker::runGps(QPointer<ShopLocationMapPicker> self) {
    self->locating_ = true;
    self->redraw();
    // Made on the first request and kept for later ones. If the factory gives null, the next press
    // tries again.
    if (!self->locator_)
        self->locator_ = self->locatorFactory_ ? self->locatorFactory_() : createDeviceLocator();
    DeviceLocator* locator = self->locator_.get();
    // No locator at all is treated like a switched-off service, and this early exit has to reset
    // locating_ itself.
    if (!locator || !locator->serviceEnabled()) {
        if (self->authorized())
            self->toast(QStringLiteral("เปิดตำแหน่ง (GPS) ของเครื่องก่อน หรือแตะเลือกบนแผนที่"));
        self->locating_ = false;
        self->redraw();
        co_return;
    }
    // No permission prompt on this platform: a refusal arrives as an access
    // failure of the request itself.
    std::optional<MapLatLng> found;
    // Stored rather than handled in the catch block, so that success and failure both pass the
    // liveness check before anything touches the picker.
    std::exception_ptr error;
    try {
        found = co_await requestDevicePosition(*locator, self->ctx_->timers(), kLocateLimitMs);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (found) {
        // The wait can last up to 15 seconds, and ownership may be lost meanwhile; then the
        // position is dropped without a message.
        if (self->authorized()) {
            self->select(found->lat, found->lng);
            if (self->mapReady_) self->map_->moveTo(*found, kHereZoom);
        }
    } else if (self->authorized()) {
        const std::optional<DeviceLocator::Failure> kind = deviceLocateFailure(error);
        if (kind == DeviceLocator::Failure::timeout) {
            self->toast(QStringLiteral("หาตำแหน่งนานเกินไป — แตะเลือกบนแผนที่ได้"));
        } else if (kind == DeviceLocator::Failure::accessDenied) {
            self->toast(QStringLiteral("ไม่ได้รับอนุญาตใช้ตำแหน่ง — แตะเลือกบนแผนที่ได้"));
        } else {
            platform::debugLog(QStringLiteral("shop map GPS failed: ") +
                               platform::errorTypeName(error));
            self->toast(QStringLiteral("หาตำแหน่งไม่สำเร็จ — แตะเลือกบนแผนที่ได้"));
        }
    }
    // Reached after success, failure and lost ownership alike; without it the button would stay
    // disabled and gps() would refuse further presses.
    self->locating_ = false;
    self->redraw();
}

// Waits until the pushed page closes, then turns its result back into the point confirm() put
// there. The context widget is used just for the push, not after the wait.
QCoro::Task<std::optional<MapLatLng>> pickShopLocation(QWidget* context, EngineContext& ctx,
                                                       std::optional<MapLatLng> initial,
                                                       DeviceLocatorFactory locator) {
    auto opened = pushPosForm(context, QStringLiteral("ปักหมุดตำแหน่งร้าน"),
                              new ShopLocationMapPicker(ctx, initial, std::move(locator)));
    const platform::RouteResult result = co_await opened;
    co_return platform::resultAs<MapLatLng>(result);
}

}  // namespace korvanta
