/*
 * Shows a product's picture from a URL, as a thumbnail with a placeholder for failures and as a
 * larger preview dialog with zoom. setUrl takes the picture from the loader's cache or starts
 * loadInto, and either way setState records the outcome, switches the placeholder and repaints. A
 * serial number ties each load to the setUrl call that began it, so a late result cannot replace a
 * newer picture. A long press or a context menu request opens the preview, which holds a
 * ProductThumb of its own inside a scroll area.
 */
#include "app/features/common/thumbs/product_thumb.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"
#include "app/services/media/product_image_loader.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Centres a block 44 high: icon 28, gap 2, text 14. In a rectangle 48 high starting at 0 the icon
// begins at 24 - 22 = 2 and the text at 32.
void paintProductImageFallback(QPainter& p, const QRectF& rect, const QString& text) {
    p.save();
    const QColor grey = PosTheme::color(PosColors::slate);
    QFont f = PosTheme::thai(std::nullopt, 10).font();
    f.setPixelSize(10);
    const qreal textH = 14;
    const qreal iconH = 28;
    const qreal top = rect.center().y() - (iconH + 2 + textH) / 2;
    paintMaterialIcon(p, QRectF(rect.left(), top, rect.width(), iconH), MaterialIcon::inventory,
                      grey, 28);
    p.setPen(grey);
    p.setFont(f);
    const QString line = QFontMetrics(f).elidedText(text, Qt::ElideRight, int(rect.width()) - 4);
    p.drawText(QRectF(rect.left() + 2, top + iconH + 2, rect.width() - 4, textH), Qt::AlignCenter,
               line);
    p.restore();
}

// A 200x100 image in a 100x100 rectangle gives ratios 0.5 and 1. Cover takes 1, draws 200x100
// centred and clips 50 at each side; otherwise 0.5 is taken and 100x50 is drawn with 25 free above
// and below. The early return also keeps a null image's zero size out of the divisions.
void paintFittedImage(QPainter& p, const QRectF& rect, const QImage& image, ThumbFit fit) {
    if (image.isNull() || rect.isEmpty()) return;
    const QSizeF src = image.size();
    const qreal sx = rect.width() / src.width();
    const qreal sy = rect.height() / src.height();
    const qreal scale = fit == ThumbFit::cover ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF drawn = src * scale;
    const QRectF target(rect.center().x() - drawn.width() / 2,
                        rect.center().y() - drawn.height() / 2, drawn.width(), drawn.height());
    p.save();
    // Intersecting keeps any clip the caller has set, where replacing it could paint outside the
    // caller's area.
    p.setClipRect(rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.restore();
}

// ---- fallback --------------------------------------------------------------

ProductImageFallback::ProductImageFallback(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("product_image_fallback"));
    setAccessibleName(text);
}

QSize ProductImageFallback::sizeHint() const { return {80, 48}; }

void ProductImageFallback::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintProductImageFallback(p, rect(), text_);
}

// ---- thumbnail -------------------------------------------------------------

ProductThumb::ProductThumb(QString url, QSize decodeSize, ThumbFit fit,
                           PlaceholderFactory placeholder, QWidget* parent)
    : QWidget(parent),
      decodeSize_(decodeSize),
      fit_(fit),
      makePlaceholder_(std::move(placeholder)) {
    setObjectName(QStringLiteral("product_thumb"));
    // Loading waits for the widget to sit in its engine's window.
    url_ = std::move(url);
    // Runs from the event loop, and not at all if the thumbnail is destroyed first, since it is
    // the call's context object.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Serial 0 means setUrl has not run yet. A URL set before this call arrives has
            // already begun its own load, which must not be started twice.
            if (serial_ == 0) setUrl(url_);
        },
        Qt::QueuedConnection);
}

ProductThumb::~ProductThumb() = default;

void ProductThumb::setUrl(const QString& url) {
    url_ = url;
    // Raised before any early return, so a load still running is outdated even when the new URL is
    // cached or fails at once.
    const quint64 serial = ++serial_;
    platform::EngineContext* ctx = platform::EngineContext::of(this);
    if (!ctx || ctx->isEnding()) {
        picture_ = QImage();
        setState(State::failed);
        return;
    }
    ProductImageLoader& loader = productImageLoaderOf(*ctx);
    // A cached picture is shown directly, without passing through the loading state.
    const QImage hit = loader.cached(url, decodeSize_);
    if (!hit.isNull()) {
        picture_ = hit;
        setState(State::shown);
        return;
    }
    // A refused URL goes straight to the placeholder and never reaches the loader's load.
    if (ProductImageLoader::sourceOf(url) == ProductImageLoader::Source::refused) {
        picture_ = QImage();
        setState(State::failed);
        return;
    }
    // The previous picture stays until the new one is in.
    setState(State::loading);
    platform::detach(loadInto(QPointer<ProductThumb>(this), url, decodeSize_, serial),
                     QStringLiteral("product thumb load"));
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references to the caller's strings could dangle after the first suspension.
QCoro::Task<void> ProductThumb::loadInto(QPointer<ProductThumb> self, QString url, QSize box,
                                         quint64 serial) {
    platform::EngineContext* ctx = platform::EngineContext::of(self);
    if (!ctx) co_return;
    const QImage image = co_await productImageLoaderOf(*ctx).load(url, box);
    // The thumbnail may be gone or have moved to another URL during the wait. self has to be
    // tested first, as the serial is read through it.
    if (!self || self->serial_ != serial) co_return;
    self->picture_ = image;
    self->setState(image.isNull() ? State::failed : State::shown);
}

// Answers the placeholder only while it is showing. isVisibleTo looks no further up than the
// thumbnail, so the answer also holds before the window is on screen.
QWidget* ProductThumb::placeholder() const {
    return placeholder_ && placeholder_->isVisibleTo(const_cast<ProductThumb*>(this)) ? placeholder_
                                                                                      : nullptr;
}

void ProductThumb::setState(State state) {
    state_ = state;
    const bool showPlaceholder = state == State::failed;
    // Made at the first failure and then kept, so later failures only show it again. Pictures that
    // load never pay for it.
    if (showPlaceholder && !placeholder_) {
        placeholder_ = makePlaceholder_
                           ? makePlaceholder_(this)
                           : new ProductImageFallback(QString::fromUtf8(kPhotoFailedText), this);
        placeholder_->setParent(this);
        // Presses pass through to the thumbnail, so a long press on a failed picture still opens
        // the preview.
        placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // No layout manages the placeholder; resizeEvent repeats this to keep it covering the
        // thumbnail.
        placeholder_->setGeometry(rect());
    }
    if (placeholder_) placeholder_->setVisible(showPlaceholder);
    update();
    // Sent on each call, even when the state is the same as before, for example when one cached
    // picture follows another.
    Q_EMIT stateChanged();
}

void ProductThumb::showPreview() {
    platform::detach(showProductImagePreview(this, url_), QStringLiteral("product image preview"));
}

void ProductThumb::paintEvent(QPaintEvent*) {
    // While loading, an earlier picture is still painted; a first load has none and paints
    // nothing.
    if (picture_.isNull() || state_ == State::failed) return;
    QPainter p(this);
    paintFittedImage(p, rect(), picture_, fit_);
}

void ProductThumb::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (placeholder_) placeholder_->setGeometry(rect());
}

void ProductThumb::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressedAtMs_ = uiClock(this).elapsedMs();
        // Accepting the press makes this widget the mouse grabber, so the release arrives here and
        // the time held can be measured.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ProductThumb::mouseReleaseEvent(QMouseEvent* event) {
    // pressedAtMs_ is negative when no left press is pending, so a release without one is passed
    // on.
    if (event->button() != Qt::LeftButton || pressedAtMs_ < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const qint64 held = uiClock(this).elapsedMs() - pressedAtMs_;
    pressedAtMs_ = -1;
    // The preview opens on release, not while the button is still down, and sliding off the
    // thumbnail before letting go cancels it.
    if (held >= kLongPressMs && rect().contains(event->position().toPoint())) {
        event->accept();
        showPreview();
        return;
    }
    // A short tap belongs to whatever holds the thumbnail.
    event->ignore();
}

void ProductThumb::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    showPreview();
}

// ---- preview ---------------------------------------------------------------

// The picture at the preview's zoom, scrolled when larger than the view.
class ProductImageZoomArea : public QScrollArea {
public:
    explicit ProductImageZoomArea(ProductThumb* thumb, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setAlignment(Qt::AlignCenter);
        setWidget(thumb);
        // fit sets the thumbnail's size itself; a resizable widget would be forced back to the
        // viewport's size.
        setWidgetResizable(false);
        setObjectName(QStringLiteral("product_preview_zoom"));
    }
    qreal zoom() const { return zoom_; }
    void setZoom(qreal zoom) {
        zoom_ = std::clamp(zoom, ProductImagePreview::kMinZoom, ProductImagePreview::kMaxZoom);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fit();
    }
    void wheelEvent(QWheelEvent* event) override {
        // One notch of a usual wheel is 120, so 240 gives two steps and a factor of 1.25 * 1.25 =
        // 1.5625. Division drops smaller movements: 60 gives no step.
        const int steps = event->angleDelta().y() / 120;
        if (steps != 0) setZoom(zoom_ * std::pow(1.25, steps));
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // The margin of 0.01 lets a zoom that is 1 apart from rounding count as unzoomed and go to
        // 2.
        setZoom(zoom_ > 1.01 ? 1.0 : 2.0);
        event->accept();
    }

private:
    void fit() {
        // At zoom 1 the picture area equals the viewport and nothing scrolls; a 600x400 viewport
        // at zoom 2 gives 1200x800. Running on each resize keeps the zoom while the view changes.
        if (QWidget* w = widget()) w->resize(viewport()->size() * zoom_);
    }
    qreal zoom_ = 1.0;
};

// A 1920x1080 window gives 800x864, the height being 80 percent. In a low window the margin of 32
// decides: at height 100 it is 68, not 80. The floor of 1 keeps the size positive in tiny windows.
QSize ProductImagePreview::sizeFor(QSize windowSize) {
    const int w = std::max(1, std::min(800, windowSize.width() - 32));
    const int h = std::max(1, std::min(int(windowSize.height() * 0.8), windowSize.height() - 32));
    return {w, h};
}

ProductImagePreview::ProductImagePreview(QString url, QSize windowSize, QWidget* parent)
    : QDialog(parent), url_(std::move(url)) {
    setObjectName(QStringLiteral("product_image_preview"));
    setWindowTitle(QStringLiteral("รูปสินค้า"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 16);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("รูปสินค้า"), this);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700).applyTo(title);
    top->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("product_preview_close"));
    close->setToolTip(QStringLiteral("ปิดรูปสินค้า"));
    close->setAccessibleName(QStringLiteral("ปิดรูปสินค้า"));
    close->setIcon(materialIconImage(MaterialIcon::close, PosTheme::color(PosColors::ink), 24));
    close->setIconSize(QSize(24, 24));
    close->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        // Closing through the route lets whoever awaits it finish; reject serves a dialog shown
        // without one.
        if (platform::Route* route = platform::Route::of(this))
            route->close();
        else
            reject();
    });
    top->addWidget(close);
    column->addLayout(top);
    // The picture is requested once at a fixed decode size, so zooming scales that same picture
    // and loads nothing anew.
    thumb_ = new ProductThumb(
        url_, QSize(kDecodeEdge, kDecodeEdge), ThumbFit::contain, [](QWidget* parent) {
            return new ProductImageFallback(QString::fromUtf8(kPreviewFailedText), parent);
        });
    zoomArea_ = new ProductImageZoomArea(thumb_, this);
    column->addWidget(zoomArea_, 1);
    // Fixed from the window size given at construction, so zooming scrolls inside the dialog and
    // does not make it grow.
    setFixedSize(sizeFor(windowSize));
}

qreal ProductImagePreview::zoom() const { return zoomArea_->zoom(); }
void ProductImagePreview::setZoom(qreal zoom) { zoomArea_->setZoom(zoom); }

QCoro::Task<void> showProductImagePreview(QWidget* context, QString url) {
    const QSize window = PosResponsive::windowSize(context);
    // The factory holds its own copies of the URL and the window size, so it does not depend on
    // context when it builds the dialog.
    co_await showFormDialog(context,
                            [url, window] { return new ProductImagePreview(url, window); });
}

}  // namespace korvanta
