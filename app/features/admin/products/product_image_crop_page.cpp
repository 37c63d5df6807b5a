/*
 * Shows a product photo with a movable crop frame and hands back the cropped result through the
 * route the page was pushed on. The first show starts load, which has the codec prepare the photo
 * and decodes the PNG on a worker; loaded then sets the starting frame and swaps the spinner for
 * the canvas. The crop is kept as fractions of the prepared photo, so mouse positions are turned
 * from canvas pixels into fractions, and painting goes the other way. Confirming sends the
 * prepared bytes and the fractions to the codec, and close ends the route with the outcome. The
 * phase is derived from busy_, error_ and prepared_, so refreshControls must follow a change to
 * one of them. Both background coroutines hold the page by QPointer and look at stillShown before
 * touching it.
 */
#include "app/features/admin/products/product_image_crop_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"

namespace korvanta {

using platform::Navigator;
using platform::Route;
using platform::RouteResult;

namespace {

// The page and its canvas both fill with this colour, so the canvas shows no edge against the
// space around it.
const QColor kBackdrop(0x12, 0x14, 0x18);
// Glyphs of the icon font the kit's enumeration does not name.

QLabel* whiteLabel(const QString& text, qreal size, int weight, const QString& name) {
    // Created without a parent; the layout it is added to gives it one.
    auto* label = new QLabel(text);
    label->setObjectName(name);
    PosTheme::thai(PosTheme::color(PosColors::white), size, weight).applyTo(label);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The PNG bytes are what the crop call gets later; the image decoded from them is only for
// painting.
struct PreparedPhoto {
    ProductImageCropPreparation prepared;
    QImage image;
};

// The prepared photo with its decoded image; none when the image is empty.
QCoro::Task<std::optional<PreparedPhoto>> preparePhoto(ProductImageCropCodec codec,
                                                       QByteArray photo) {
    auto p = co_await codec.prepareCrop(photo);
    // The worker's lambda takes its own reference to the shared bytes, so nothing on the other
    // thread points into this coroutine's p.
    const QByteArray png = p.pngBytes;
    // Even the prepared PNG is decoded off the event loop.
    QImage image = co_await platform::onWorker([png] { return QImage::fromData(png); });
    // QImage::fromData reports bytes it cannot read as a null image, not by throwing, so that case
    // has to be turned into none here.
    if (image.isNull()) co_return std::nullopt;
    co_return PreparedPhoto{std::move(p), std::move(image)};
}

// A codec call may fail before it hands back a task.
QCoro::Task<ProductImageResult> cropWith(ProductImageCropCodec codec, QByteArray prepared,
                                         ProductImageCropRect rect) {
    // Calling the codec inside a coroutine turns a throw from the call itself into a failure of
    // this task, where awaitLogged can deal with it. The arguments are taken by value so that they
    // live as long as the task.
    co_return co_await codec.crop(prepared, rect);
}

}  // namespace

// ---- geometry ---------------------------------------------------------------

ProductImageCropRect ProductImageCropGeometry::centredSquare(int width, int height) {
    // Keeps a zero size out of the divisions below.
    if (width <= 0 || height <= 0) return {};
    const double s = std::min(width, height);
    // The square is equal in pixels, not in fractions. For 4000 x 3000, s is 3000, so fw is 0.75
    // and fh is 1; the frame runs from 0.125 to 0.875 across and from 0 to 1 down.
    const double fw = s / width;
    const double fh = s / height;
    const double left = (1 - fw) / 2;
    const double top = (1 - fh) / 2;
    return {left, top, left + fw, top + fh};
}

QRectF ProductImageCropGeometry::containRect(QSizeF image, const QRectF& canvas) {
    if (image.isEmpty() || canvas.isEmpty()) return {};
    // The smaller ratio lets both sides fit, and a small image is enlarged too. An image of 1200 x
    // 800 in a 600 x 600 canvas gets min(0.5, 0.75) = 0.5, so it is shown 600 x 400 with 100
    // pixels free above and below.
    const qreal scale = std::min(canvas.width() / image.width(), canvas.height() / image.height());
    const QSizeF shown = image * scale;
    return {canvas.center().x() - shown.width() / 2, canvas.center().y() - shown.height() / 2,
            shown.width(), shown.height()};
}

QRectF ProductImageCropGeometry::frameRect(const QRectF& image, const ProductImageCropRect& c) {
    // Built from two corners because the crop stores edges, not a size. Over an image 600 wide
    // starting at x = 0, left 0.25 and right 0.75 give a frame from x = 150 to 450.
    return QRectF(
        QPointF(image.left() + c.left * image.width(), image.top() + c.top * image.height()),
        QPointF(image.left() + c.right * image.width(), image.top() + c.bottom * image.height()));
}

CropHandle ProductImageCropGeometry::handleAt(const QRectF& frame, QPointF p) {
    const QPointF corners[] = {frame.topLeft(), frame.topRight(), frame.bottomRight(),
                               frame.bottomLeft()};
    // Paired with corners by index, so the two arrays must keep the same order.
    const CropHandle handles[] = {CropHandle::topLeft, CropHandle::topRight,
                                  CropHandle::bottomRight, CropHandle::bottomLeft};
    CropHandle best = CropHandle::none;
    // Starting from the radius makes it the limit: a press exactly 30 pixels away does not grab.
    // When corners of a small frame are both in reach the nearer one wins, and on a tie the one
    // listed earlier.
    qreal bestDistance = kCornerGrabRadius;
    for (int i = 0; i < 4; ++i) {
        const qreal d = std::hypot(p.x() - corners[i].x(), p.y() - corners[i].y());
        if (d < bestDistance) {
            bestDistance = d;
            best = handles[i];
        }
    }
    // Corners go before the inside test, so a press a few pixels inside the frame near a corner
    // resizes instead of moving. A corner can also be grabbed from just outside the frame.
    if (best != CropHandle::none) return best;
    const bool inside = p.x() >= frame.left() && p.x() < frame.right() && p.y() >= frame.top() &&
                        p.y() < frame.bottom();
    return inside ? CropHandle::move : CropHandle::none;
}

ProductImageCropRect ProductImageCropGeometry::dragged(CropHandle handle,
                                                       const ProductImageCropRect& s,
                                                       QPointF offset, QSizeF image) {
    // A handle of none or an image without area leaves the crop as it was, which also keeps zero
    // out of the divisions.
    if (handle == CropHandle::none || image.isEmpty()) return s;
    // Offsets come in screen pixels and leave as fractions: 60 pixels over an image shown 600 wide
    // is 0.1.
    const double dx = offset.x() / image.width();
    const double dy = offset.y() / image.height();
    const double w = s.right - s.left;
    const double h = s.bottom - s.top;
    ProductImageCropRect r = s;
    if (handle == CropHandle::move) {
        // Clamping the left and top edges, then adding the old size, keeps the frame's size when
        // it meets a border. With w = 0.75, left = 0.125 and dx = 0.2, the left edge stops at 0.25
        // and the right one lands on 1.
        r.left = std::clamp(s.left + dx, 0.0, 1 - w);
        r.top = std::clamp(s.top + dy, 0.0, 1 - h);
        r.right = r.left + w;
        r.bottom = r.top + h;
        return r;
    }
    // The minimum is 48 screen pixels, or 0.08 of an image shown 600 wide. A frame already smaller
    // than that uses its own size as the limit; otherwise the lower bound of a clamp below could
    // pass the upper one, which std::clamp does not allow.
    const double minW = std::min(w, kMinFrameScreenSide / image.width());
    const double minH = std::min(h, kMinFrameScreenSide / image.height());
    const bool leftEdge = handle == CropHandle::topLeft || handle == CropHandle::bottomLeft;
    const bool topEdge = handle == CropHandle::topLeft || handle == CropHandle::topRight;
    // Only the edges at the grabbed corner move, and the opposite corner stays put. With right =
    // 0.875 and minW = 0.08 the left edge stops at 0.795, so the frame cannot turn inside out.
    if (leftEdge)
        r.left = std::clamp(s.left + dx, 0.0, s.right - minW);
    else
        r.right = std::clamp(s.right + dx, s.left + minW, 1.0);
    if (topEdge)
        r.top = std::clamp(s.top + dy, 0.0, s.bottom - minH);
    else
        r.bottom = std::clamp(s.bottom + dy, s.top + minH, 1.0);
    return r;
}

void ProductImageCropGeometry::paintFrame(QPainter& p, const QRectF& canvas, const QRectF& frame) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shade;
    // With the odd-even rule the frame, covered by both rectangles, counts as outside the path, so
    // the fill darkens the canvas and leaves a clear hole.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(canvas);
    shade.addRect(frame);
    p.fillPath(shade, QColor(0, 0, 0, 153));

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255), 2));
    p.drawRect(frame);

    p.setPen(QPen(QColor(255, 255, 255, 102), 1));
    for (int i = 1; i <= 2; ++i) {
        const qreal x = frame.left() + frame.width() * i / 3;
        const qreal y = frame.top() + frame.height() * i / 3;
        p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        p.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }

    p.setBrush(QColor(255, 255, 255));
    p.setPen(QPen(PosTheme::color(PosColors::crimson), 2));
    // Drawn last so that the discs cover the ends of the outline. They are much smaller than the
    // area that grabs a corner.
    for (const QPointF& c :
         {frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft()})
        p.drawEllipse(c, 8, 8);
    p.restore();
}

// ---- codec calls --------------------------------------------------------------

ProductImageCropCodec ProductImageCropCodec::standard() {
    return {&ProductImageCodec::prepareCrop, &ProductImageCodec::crop};
}

// ---- canvas -------------------------------------------------------------------

class ProductImageCropPage::Canvas : public QWidget {
public:
    // The canvas holds no crop state of its own; as a nested class it reads the page's private
    // members. Adding it to the stack gives it another parent widget, so the page has to be
    // reached through page_ and not through parentWidget().
    explicit Canvas(ProductImageCropPage* page) : QWidget(page), page_(page) {
        setObjectName(QStringLiteral("product_crop_canvas"));
        setMinimumSize(120, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QRectF imageRect() const {
        // Worked out from the current size on each call, so a resize needs no extra step: the crop
        // is in fractions and the frame follows the image.
        return ProductImageCropGeometry::containRect(QSizeF(page_->preparedSize_), QRectF(rect()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), kBackdrop);
        if (page_->image_.isNull()) return;
        const QRectF target = imageRect();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, page_->image_);
        // Painted after the photo, since the shade and grid lie over it. The whole canvas is
        // passed, so the free strips beside the image are darkened as well.
        ProductImageCropGeometry::paintFrame(
            p, QRectF(rect()), ProductImageCropGeometry::frameRect(target, page_->crop_));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) page_->beginDrag(e->position());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // A move event carries no button of its own in Qt, so the held buttons are tested here,
        // while a press tests the button that caused it.
        if (e->buttons() & Qt::LeftButton) page_->dragTo(e->position());
    }
    void mouseReleaseEvent(QMouseEvent*) override { page_->endDrag(); }

private:
    ProductImageCropPage* page_;
};

// ---- page -----------------------------------------------------------------------

ProductImageCropPage::ProductImageCropPage(QByteArray photo, ProductImageCropCodec codec,
                                           QWidget* parent)
    : QWidget(parent), photo_(std::move(photo)), codec_(std::move(codec)) {
    setObjectName(QStringLiteral("product_crop_page"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 16);
    root->setSpacing(0);

    auto* title =
        whiteLabel(QStringLiteral("ครอบรูปสินค้า"), 18, 700, QStringLiteral("product_crop_title"));
    title->setContentsMargins(16, 16, 16, 8);
    root->addWidget(title);
    auto* hint = whiteLabel(QStringLiteral("ลากในกรอบเพื่อย้าย · ลากมุมเพื่อปรับขนาด"), 13, 400,
                            QStringLiteral("product_crop_hint"));
    hint->setContentsMargins(16, 0, 16, 0);
    root->addWidget(hint);

    auto* area = new QWidget;
    auto* areaLayout = new QVBoxLayout(area);
    const int inset = ProductImageCropGeometry::kCanvasInset;
    areaLayout->setContentsMargins(inset, inset, inset, inset);
    stack_ = new QStackedLayout;
    areaLayout->addLayout(stack_);

    auto* loadingBox = new QWidget;
    loadingBox->setObjectName(QStringLiteral("product_crop_loading"));
    auto* loadingLayout = new QVBoxLayout(loadingBox);
    auto* spinner = new QProgressBar;
    // An empty range puts QProgressBar into its busy animation, as the codec reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 4);
    spinner->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(255,255,255,40); border: none; }"
                       "QProgressBar::chunk { background: white; }"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loading_ = loadingBox;
    // The first widget added to an empty QStackedLayout becomes the current one, so the page opens
    // on the spinner with no further call.
    stack_->addWidget(loading_);

    errorLabel_ = whiteLabel(QString(), 15, 500, QStringLiteral("product_crop_error"));
    stack_->addWidget(errorLabel_);
    canvas_ = new Canvas(this);
    stack_->addWidget(canvas_);
    // The only stretched row, so the photo area gets the spare height.
    root->addWidget(area, 1);

    const QColor white = PosTheme::color(PosColors::white);
    auto* presets = new QHBoxLayout;
    presets->setContentsMargins(16, 0, 16, 8);
    presets->addStretch(1);
    square_ = new PosButton(PosButtonKind::text, QStringLiteral("สี่เหลี่ยมจัตุรัส"));
    square_->setObjectName(QStringLiteral("product_crop_square"));
    square_->setMaterialIcon(MaterialIcon::cropSquare);
    square_->setForegroundColor(white);
    square_->setOnPressed([this] { applySquare(); });
    whole_ = new PosButton(PosButtonKind::text, QStringLiteral("เต็มรูป"));
    whole_->setObjectName(QStringLiteral("product_crop_full"));
    whole_->setMaterialIcon(MaterialIcon::refresh);
    whole_->setForegroundColor(white);
    whole_->setOnPressed([this] { applyWholePhoto(); });
    presets->addWidget(square_);
    presets->addWidget(whole_);
    presets->addStretch(1);
    root->addLayout(presets);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(16, 0, 16, 0);
    actions->setSpacing(12);
    cancel_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ยกเลิก"));
    cancel_->setObjectName(QStringLiteral("product_crop_cancel"));
    cancel_->setOnPressed([this] { cancel(); });
    confirm_ = new PosButton(PosButtonKind::filled, QStringLiteral("ใช้รูปนี้"));
    confirm_->setObjectName(QStringLiteral("product_crop_confirm"));
    confirm_->setMaterialIcon(MaterialIcon::check);
    confirm_->setOnPressed([this] { confirm(); });
    for (auto* b : {cancel_, confirm_}) {
        b->setMinimumHeight(PosTheme::kControlHeight);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        actions->addWidget(b, 1);
    }
    root->addLayout(actions);
    // Needs all four buttons to exist. Nothing is prepared yet, so it leaves only cancel enabled.
    refreshControls();
}

ProductImageCropPage::~ProductImageCropPage() = default;

QCoro::Task<std::optional<ProductImageResult>> ProductImageCropPage::open(QWidget* context,
                                                                          QByteArray photo) {
    Navigator* nav = Navigator::of(context);
    if (!nav) throw platform::StateError(QStringLiteral("No navigator above this page"));
    platform::RouteSettings settings;
    settings.name = QStringLiteral("product_image_crop");
    const auto popped = nav->push(new ProductImageCropPage(std::move(photo)), settings);
    const RouteResult result = co_await popped;
    // The type asked for must match what close puts into the RouteResult. A route that ended
    // without a value gives none.
    co_return platform::resultAs<ProductImageResult>(result);
}

ProductImageCropPage::Phase ProductImageCropPage::phase() const {
    // The order matters: a running crop still has its prepared bytes, and after a failed load
    // prepared_ is empty just as it is while loading, so those two cases must be told apart first.
    if (busy_) return Phase::busy;
    if (!error_.isEmpty()) return Phase::failed;
    return prepared_.isEmpty() ? Phase::loading : Phase::ready;
}

QRectF ProductImageCropPage::imageRect() const { return canvas_->imageRect(); }

QRectF ProductImageCropPage::frameRect() const {
    return ProductImageCropGeometry::frameRect(imageRect(), crop_);
}

QWidget* ProductImageCropPage::canvas() const { return canvas_; }

void ProductImageCropPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the page reappears, but the photo must be loaded only once.
    if (started_) return;
    started_ = true;
    route_ = Route::of(this);
    // route_ turns null when the route is deleted. This flag lets stillShown tell a page that lost
    // its route from one that was placed without any.
    inRoute_ = route_ != nullptr;
    // The photo and codec are passed as copies, so the work can run on after the page is gone.
    platform::detach(load(QPointer<ProductImageCropPage>(this), photo_, codec_),
                     QStringLiteral("product crop load"));
}

void ProductImageCropPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackdrop);
}

bool ProductImageCropPage::stillShown() const {
    if (closed_) return false;
    // Without a route the page counts as shown until it is closed; with one, the route must still
    // exist and be active.
    return !inRoute_ || (route_ && route_->isActive());
}

QCoro::Task<void> ProductImageCropPage::load(QPointer<ProductImageCropPage> self, QByteArray photo,
                                             ProductImageCropCodec codec) {
    // Two kinds of failure are folded into one: an outer none means the preparation itself failed,
    // an inner none means its bytes did not decode. Both end in loadFailed.
    const std::optional<PreparedPhoto> ready =
        (co_await platform::awaitLogged(preparePhoto(std::move(codec), std::move(photo)),
                                        QStringLiteral("product crop prepare")))
            .value_or(std::nullopt);
    // The page may have been deleted or left during the wait, so self must be tested before any
    // use.
    if (!self || !self->stillShown()) co_return;
    if (ready)
        self->loaded(ready->prepared, ready->image);
    else
        self->loadFailed();
}

void ProductImageCropPage::loaded(const ProductImageCropPreparation& prepared,
                                  const QImage& image) {
    // Filling prepared_ is what turns the phase to ready, so this has to come before
    // refreshControls.
    prepared_ = prepared.pngBytes;
    preparedSize_ = QSize(prepared.width, prepared.height);
    image_ = image;
    crop_ = ProductImageCropGeometry::centredSquare(prepared.width, prepared.height);
    stack_->setCurrentWidget(canvas_);
    refreshControls();
    canvas_->update();
}

void ProductImageCropPage::loadFailed() {
    // This text is also the state: phase reports failed for as long as it is not empty. Nothing
    // clears it and the load does not run again, so leaving is the only way on.
    error_ = QStringLiteral("เปิดรูปไม่ได้ กรุณาเลือกรูปใหม่");
    errorLabel_->setText(error_);
    stack_->setCurrentWidget(errorLabel_);
    refreshControls();
}

void ProductImageCropPage::refreshControls() {
    const bool ready = phase() == Phase::ready;
    square_->setEnabled(ready);
    whole_->setEnabled(ready);
    confirm_->setEnabled(ready);
    // Cancel stays usable while loading and after a failure, and is blocked only while a crop is
    // running.
    cancel_->setEnabled(!busy_);
    confirm_->setText(busy_ ? QStringLiteral("กำลังครอบรูป…") : QStringLiteral("ใช้รูปนี้"));
}

void ProductImageCropPage::setCrop(const ProductImageCropRect& rect) {
    // Dragging on past a border keeps giving the same clamped rect, which then costs no repaint.
    if (rect == crop_) return;
    crop_ = rect;
    canvas_->update();
}

void ProductImageCropPage::applySquare() {
    if (phase() != Phase::ready) return;
    setCrop(ProductImageCropGeometry::centredSquare(preparedSize_.width(), preparedSize_.height()));
}

void ProductImageCropPage::applyWholePhoto() {
    if (phase() != Phase::ready) return;
    setCrop({0, 0, 1, 1});
}

void ProductImageCropPage::beginDrag(QPointF position) {
    // Cleared before the phase test, so a press that is turned away cannot leave an old handle
    // active for the moves that follow.
    handle_ = CropHandle::none;
    if (phase() != Phase::ready) return;
    handle_ = ProductImageCropGeometry::handleAt(frameRect(), position);
    dragStart_ = position;
    // The crop and image rect at the press stay fixed for the whole drag, and each move applies
    // the total offset to them. A pointer that overshoots a border and comes back therefore meets
    // the frame where it left it.
    dragCrop_ = crop_;
    dragImage_ = imageRect();
}

void ProductImageCropPage::dragTo(QPointF position) {
    if (handle_ == CropHandle::none || busy_) return;
    setCrop(ProductImageCropGeometry::dragged(handle_, dragCrop_, position - dragStart_,
                                              dragImage_.size()));
}

void ProductImageCropPage::endDrag() { handle_ = CropHandle::none; }

void ProductImageCropPage::confirm() {
    if (phase() != Phase::ready) return;
    // Set before the work starts: a second confirm then finds the phase busy and returns, so one
    // crop runs at a time.
    busy_ = true;
    handle_ = CropHandle::none;
    refreshControls();
    platform::detach(produce(QPointer<ProductImageCropPage>(this), prepared_, crop_, codec_),
                     QStringLiteral("product crop"));
}

QCoro::Task<void> ProductImageCropPage::produce(QPointer<ProductImageCropPage> self,
                                                QByteArray prepared, ProductImageCropRect rect,
                                                ProductImageCropCodec codec) {
    std::optional<ProductImageResult> result = co_await platform::awaitLogged(
        cropWith(std::move(codec), std::move(prepared), rect), QStringLiteral("product crop"));
    if (!self || !self->stillShown()) co_return;
    if (result) {
        // busy_ stays set on success, so the buttons remain disabled while the page goes away.
        self->close(std::move(result));
        co_return;
    }
    // The prepared photo and the frame are untouched, so clearing the flag returns the page to
    // ready and the same crop can be tried again.
    self->busy_ = false;
    self->refreshControls();
    PosSnackBar notice;
    notice.text = QStringLiteral("ครอบรูปไม่สำเร็จ กรุณาลองใหม่");
    notice.durationMs = 4000;
    PosNotice::of(self).showSnackBar(notice);
}

void ProductImageCropPage::cancel() {
    if (busy_) return;
    close(std::nullopt);
}

void ProductImageCropPage::close(std::optional<ProductImageResult> result) {
    if (closed_) return;
    // Set before the route is closed, so a call coming back in during the closing does nothing and
    // stillShown already answers no.
    closed_ = true;
    Route* route = Route::of(this);
    if (!route) return;
    if (result)
        route->close(RouteResult(std::move(*result)));
    else
        route->close();
}

}  // namespace korvanta
