/*
 * Draws the shop's logo for headers and wraps it in a square button that runs a callback. The logo
 * widget looks for its engine when created, when given a new parent and when shown, and from then
 * on watches the settings and the session. Each change runs recompute(), which picks a face and
 * decodes the image; painting only reads that result. The button paints its own background, and
 * the logo lies on top as a child.
 */
#include "app/core/ui/shop_logo.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/store_id.h"
#include "platform/state/engine_context.h"

namespace korvanta {

ShopHeaderLogo::ShopHeaderLogo(qreal iconSize, QWidget* parent)
    : QWidget(parent), iconSize_(iconSize) {
    setObjectName(QStringLiteral("shop_header_logo"));
    // Clicks pass through to the widget below, which is what lets ShopHomeLogo work as a button
    // under its logo.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    attach();
}

std::optional<QByteArray> ShopHeaderLogo::logoBytesFor(const ShopSettings& settings,
                                                       const SessionPtr& session) {
    // Both ids are normalised first, so a mere difference in spelling does not hide the logo.
    if (session && StoreId::normalized(settings.storeId) != StoreId::normalized(session->storeId))
        return std::nullopt;
    // Empty bytes count as no logo, so the shop icon is shown and not the broken one.
    if (!settings.logoBytes || settings.logoBytes->isEmpty()) return std::nullopt;
    return settings.logoBytes;
}

bool ShopHeaderLogo::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) attach();
    return QWidget::event(event);
}

// A second chance to find the engine: a ParentChange event reaches only the widget that was moved,
// not the children inside it.
void ShopHeaderLogo::showEvent(QShowEvent* event) {
    attach();
    QWidget::showEvent(event);
}

// Follows the settings and session cells of the widget's engine, once it
// is inside one.
void ShopHeaderLogo::attach() {
    // Without this guard each show would add another pair of watches.
    if (attached_) return;
    auto* engine = platform::EngineContext::of(this);
    if (!engine) return;
    attached_ = true;
    auto& providers = engine->providers();
    providers.watch(shopSettingsProvider, this, [this] { recompute(); });
    providers.watch(sessionProvider, this, [this] { recompute(); });
    recompute();
}

void ShopHeaderLogo::recompute() {
    auto* engine = platform::EngineContext::of(this);
    // Reset first, so a logo that no longer applies does not stay on screen.
    face_ = Face::shopIcon;
    image_ = {};
    if (engine) {
        auto& providers = engine->providers();
        const auto bytes =
            logoBytesFor(providers.read(shopSettingsProvider), providers.read(sessionProvider));
        if (bytes) {
            // Bytes that Qt cannot read as an image give a null image, and so the brokenLogo face.
            image_ = QImage::fromData(*bytes);
            face_ = image_.isNull() ? Face::brokenLogo : Face::logo;
        }
    }
    update();
}

void ShopHeaderLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    const int iconPx = qMax(1, qRound(iconSize_));
    const QColor white = PosTheme::color(PosColors::white);
    if (face_ == Face::shopIcon) {
        paintMaterialIcon(p, box, MaterialIcon::storefront, white, iconPx);
        return;
    }
    // A white tile with a soft shadow, the logo inset by 3.
    const QRectF tile = box.adjusted(1, 1, -1, -2);
    QPainterPath shape;
    shape.addRoundedRect(tile, 10, 10);
    // The shadow sits 1.5 lower than the tile, within the 2 pixels the tile leaves free at the
    // bottom. It is filled first, so only its rim shows.
    QPainterPath shadow;
    shadow.addRoundedRect(tile.translated(0, 1.5), 10, 10);
    p.fillPath(shadow, QColor(0, 0, 0, 40));
    if (face_ == Face::brokenLogo) {
        p.fillPath(shape, PosTheme::color(PosColors::crimson));
        paintMaterialIcon(p, tile, MaterialIcon::storefront, white, iconPx);
        return;
    }
    p.fillPath(shape, white);
    const QRectF inner = tile.adjusted(3, 3, -3, -3);
    // Fits the whole logo without distorting it: a 200 x 100 image in a 30 x 29 space becomes 30 x
    // 15, centred.
    const QSizeF fitted = QSizeF(image_.size()).scaled(inner.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(inner.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
                image_);
}

// Rounds up so that fractions are not cut: 50.2 gives 51, while 36 gives 44.
int ShopHomeLogo::sideFor(qreal size) { return qMax(44, qCeil(size)); }

ShopHomeLogo::ShopHomeLogo(std::function<void()> onTap, qreal size, qreal cornerRadius,
                           qreal iconSize, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)), radius_(cornerRadius) {
    setObjectName(QStringLiteral("shop_home_logo"));
    setToolTip(QStringLiteral("กลับหน้าขาย"));
    setAccessibleName(QStringLiteral("โลโก้ร้าน กลับหน้าขาย"));
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by click, so the focus highlight does not linger after a mouse
    // press.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    const int side = sideFor(size);
    setFixedSize(side, side);
    logo_ = new ShopHeaderLogo(iconSize, this);
    // A margin of 3 on each side leaves the button's border and highlight visible around the logo.
    logo_->setGeometry(3, 3, side - 6, side - 6);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a button without a callback does nothing.
        if (onTap_) onTap_();
    });
}

// The constructor has fixed the size, so the hint is simply that size.
QSize ShopHomeLogo::sizeHint() const { return size(); }

void ShopHomeLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, radius_, radius_);
    // A faint diagonal sheen, light to dark.
    QLinearGradient sheen(r.topLeft(), r.bottomRight());
    sheen.setColorAt(0, QColor(255, 255, 255, 46));
    sheen.setColorAt(1, QColor(0, 0, 0, 20));
    p.fillPath(shape, sheen);
    // Pressed is brighter (56) than hovered or focused (31), and pressed wins when both apply.
    if (isDown() || underMouse() || hasFocus())
        p.fillPath(shape, QColor(255, 255, 255, isDown() ? 56 : 31));
    p.strokePath(shape, QPen(QColor(255, 255, 255, 72), 1));
}

}  // namespace korvanta
