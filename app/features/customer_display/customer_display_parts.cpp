/*
 * Supplies the visible parts of the customer's screen: logo, clock, payment QR, idle slideshow,
 * thank-you badge and the model behind the cart list. The widgets keep the state they are given
 * and choose what to draw from it, so callers hand over data and never paint. Timers start when a
 * widget is shown and stop when it is hidden, as do the animations. The QR panel is the one part
 * that waits for a read: it numbers its loads so that a late answer cannot replace a newer
 * request. decodeCoverFrames prepares the pictures that IdleSlideshow blends, and
 * displayReducesMotion decides whether the slideshow fades and the badge pulses.
 */
#include "app/features/customer_display/customer_display_parts.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>
#include <algorithm>

#include "app/core/ui/asset_paths.h"
#include "app/core/ui/brand_logo.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"
#include "app/features/customer_display/customer_display_view.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "platform/async/async.h"

namespace korvanta {

namespace {

// Empty means that displayReducesMotion asks the platform; a value, even false, wins over it.
std::optional<bool> g_reduceMotionOverride;

QLocale thaiLocale() { return QLocale(QLocale::Thai, QLocale::Thailand); }

// Glyphs of the icon font the kit has no name for.
constexpr auto kQrCodeGlyph = static_cast<MaterialIcon>(0xEF6B);

// The label has no parent yet; the caller must add it to a layout, which then gives it an owner.
QLabel* textLabel(const QString& text, QRgb color, qreal size, int weight = 400) {
    auto* label = new QLabel(text);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// The rectangle of size scaled to cover box, centred.
QRectF coverRect(const QSizeF& size, const QRectF& box) {
    // A 400x200 image over a 100x100 box becomes 200x100 and starts 50 px left of the box. The
    // result may stick out on one axis, so callers rely on a clip or the widget's edge to trim it.
    const QSizeF scaled = size.scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

// The dark band along the bottom under the slideshow's caption.
void paintCaptionBand(QPainter& p, const QRectF& area) {
    // The band covers the lowest 40 percent: for an area 500 high it starts at 300 and is 200
    // high. Its shade runs from clear at the top to alpha 170 at the bottom, so it has no hard
    // upper edge.
    const QRectF band(area.left(), area.top() + area.height() * 0.6, area.width(),
                      area.height() * 0.4);
    QLinearGradient shade(band.topLeft(), band.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 170));
    p.fillRect(band, shade);
}

}  // namespace

// Motion is reduced while an accessibility client is active or when the desktop has general UI
// effects switched off. The answer is worked out on each call, so a changed setting counts from
// the next slide or the next time the badge is shown.
bool displayReducesMotion() {
    if (g_reduceMotionOverride) return *g_reduceMotionOverride;
    return QAccessible::isActive() || !QApplication::isEffectEnabled(Qt::UI_General);
}

void setDisplayReducesMotionForTests(std::optional<bool> value) { g_reduceMotionOverride = value; }

// ---- logo -------------------------------------------------------------------------

DisplayLogo::DisplayLogo(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setObjectName(QStringLiteral("display_logo"));
    setFixedSize(size, size);
    // If the asset is not found or is not valid SVG, the constructor leaves early with mark_ null,
    // and face() then falls back to the storefront icon.
    const QString path = resolveAssetPath(BrandLogo::kMarkAsset);
    if (path.isEmpty()) return;
    QSvgRenderer svg(path);
    if (!svg.isValid()) return;
    // The mark is drawn once at twice the widget's size, so it stays sharp on dense screens and
    // paintEvent only has to scale an image.
    const int px = qMax(1, size * 2);
    QImage drawn(px, px, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keeps the drawing's proportions inside the square. With px 80, a 100x50 drawing becomes
    // 80x40 and sits 20 px from the top; a drawing with no default size fills the square.
    QSizeF fitted = svg.defaultSize().isEmpty() ? QSizeF(px, px) : QSizeF(svg.defaultSize());
    fitted.scale(px, px, Qt::KeepAspectRatio);
    svg.render(&painter,
               QRectF(QPointF((px - fitted.width()) / 2, (px - fitted.height()) / 2), fitted));
    // The painter must let go of the image before it is handed to mark_, which can then share the
    // finished pixels.
    painter.end();
    mark_ = drawn;
}

// The corner is 22 percent of the size, held between 8 and 16: size 20 gives 8, size 50 gives 11
// and size 100 gives 16.
int DisplayLogo::radiusFor(int size) { return qBound(8, qRound(0.22 * size), 16); }

// No value means there is no shop logo, so the built-in mark shows. A value holding a null image
// means there is a logo that could not be turned into a picture, and nothing is drawn for it.
void DisplayLogo::setImage(const std::optional<QImage>& image) {
    image_ = image;
    update();
}

DisplayLogo::Face DisplayLogo::face() const {
    if (image_) return image_->isNull() ? Face::brokenLogo : Face::logo;
    return mark_.isNull() ? Face::storefront : Face::brandMark;
}

// Only Face::logo gets past the switch, so image_ is known to hold a usable picture in the code
// below it.
void DisplayLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, size_, size_);
    switch (face()) {
        case Face::brandMark:
            p.drawImage(box, mark_);
            return;
        case Face::storefront:
            paintMaterialIcon(p, box, MaterialIcon::storefront, Qt::white,
                              qMax(1, qRound(0.55 * size_)));
            return;
        case Face::brokenLogo:
            return;
        case Face::logo:
            break;
    }
    const qreal r = radiusFor(size_);
    // A soft shadow: a few faint rounded rectangles growing outwards.
    const QRectF body = box.adjusted(3, 2, -3, -4);
    p.setPen(Qt::NoPen);
    // Each ring is shifted 2 px down: at i = 3 it reaches 1 px above the body and 5 px below. The
    // rings overlap, so the shadow is darkest next to the body, and the radius grows with i to
    // keep the corners parallel.
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 18));
        p.drawRoundedRect(body.adjusted(-i, -i + 2, i, i + 2), r + i, r + i);
    }
    QPainterPath clip;
    clip.addRoundedRect(body, r, r);
    // The clip rounds the picture's corners and also cuts off what coverRect lets stick out of the
    // body.
    p.setClipPath(clip);
    p.drawImage(coverRect(image_->size(), body), *image_);
}

// ---- clock ------------------------------------------------------------------------

DisplayClock::DisplayClock(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("display_clock"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    time_ = textLabel({}, PosColors::white, 26, 800);
    time_->setObjectName(QStringLiteral("display_clock_time"));
    date_ = textLabel({}, 0xFFFFD7DE, 13);
    date_->setObjectName(QStringLiteral("display_clock_date"));
    for (QLabel* l : {time_, date_}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        col->addWidget(l);
    }
    // Fills both labels before the first show, so the layout measures real text instead of empty
    // labels.
    tick();
}

QString DisplayClock::timeText() const { return time_->text(); }
QString DisplayClock::dateText() const { return date_->text(); }

void DisplayClock::tick() {
    // Time comes from the UI clock, not straight from the system, so the display follows whatever
    // that clock reports.
    const QDateTime now = uiClock(this).now().toQDateTime();
    const QLocale th = thaiLocale();
    time_->setText(th.toString(now.time(), QStringLiteral("HH:mm")));
    // "E d MMM": Qt writes the short day name as "ddd".
    date_->setText(th.toString(now.date(), QStringLiteral("ddd d MMM")));
}

// The text may be out of date after a spell hidden, so it is refreshed at once rather than after
// the first timer step. The timer source is looked up again on every show.
void DisplayClock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tick();
    timer_.bind(uiTimers(this));
    timer_.startPeriodic(kTickMs, [this] { tick(); });
}

void DisplayClock::hideEvent(QHideEvent* event) {
    timer_.cancel();
    QWidget::hideEvent(event);
}

// ---- payment QR -------------------------------------------------------------------

PaymentQrPanel::PaymentQrPanel(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("payment_qr_panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    col->addStretch(1);
    auto* faceHost = new QWidget;
    // The extra 28 px are the card's 14 px margins on both sides of the picture.
    faceHost->setFixedSize(kQrShown + 28, kQrShown + 28);
    face_ = new QStackedLayout(faceHost);
    spinner_ = new PosSpinner(Qt::white, 28);
    spinner_->setObjectName(QStringLiteral("payment_qr_loading"));
    auto* spinnerBox = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    card_ = new QWidget;
    card_->setObjectName(QStringLiteral("payment_qr_card"));
    card_->setStyleSheet(
        QStringLiteral("#payment_qr_card { background: white; border-radius: %1px; }")
            .arg(PosTheme::kCardRadius));
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    picture_ = new QLabel;
    picture_->setObjectName(QStringLiteral("payment_qr_image"));
    picture_->setFixedSize(kQrShown, kQrShown);
    // The picture is stretched to the fixed square whatever its pixel size.
    picture_->setScaledContents(true);
    cardLayout->addWidget(picture_);
    outline_ = materialIconLabel(kQrCodeGlyph, Qt::white, 120);
    outline_->setObjectName(QStringLiteral("payment_qr_outline"));
    auto* outlineBox = new QWidget;
    auto* outlineLayout = new QVBoxLayout(outlineBox);
    outlineLayout->addWidget(outline_, 0, Qt::AlignCenter);
    // The order matters: refresh() selects these faces by number, 0 for the spinner, 1 for the
    // card and 2 for the outline icon.
    face_->addWidget(spinnerBox);
    face_->addWidget(card_);
    face_->addWidget(outlineBox);
    col->addWidget(faceHost, 0, Qt::AlignHCenter);
    amount_ = textLabel({}, PosColors::white, 30, 800);
    amount_->setObjectName(QStringLiteral("merchant_qr_customer_amount"));
    amount_->setAlignment(Qt::AlignCenter);
    col->addWidget(amount_);
    caption_ = textLabel({}, PosColors::white, 18, 600);
    caption_->setObjectName(QStringLiteral("payment_qr_caption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setWordWrap(true);
    col->addWidget(caption_);
    col->addStretch(1);
    // Must come last, since it uses face_ and picture_.
    refresh();
}

void PaymentQrPanel::setRequest(const QString& storeId, const QString& channelId,
                                const QString& inlineB64, const std::optional<QString>& message,
                                std::optional<double> amount) {
    // Amount and caption follow every call, while the picture is loaded again only when its source
    // changes.
    amount_->setVisible(amount.has_value());
    if (amount)
        amount_->setText(QStringLiteral("ยอดชำระ ") + customerDisplayMoneyText(*amount) +
                         QStringLiteral(" บาท"));
    // With an amount, only the first part of the message is shown, as the amount has its own line
    // above. Without one the whole message is shown, and without a message a fixed prompt to scan.
    caption_->setText(!message ? QStringLiteral("สแกน QR เพื่อโอนเงิน")
                      : amount ? firstCaptionPart(*message)
                               : *message);
    // The first request counts as changed even if its values equal the fields' initial ones;
    // requested_ makes that difference.
    const bool changed =
        !requested_ || storeId != storeId_ || channelId != channelId_ || inlineB64 != inline_;
    requested_ = true;
    storeId_ = storeId;
    channelId_ = channelId;
    inline_ = inlineB64;
    // Before the first show the request is only stored. showEvent then loads the latest one, so
    // requests replaced while hidden cost no store read.
    if (changed && shownOnce_) load();
}

QString PaymentQrPanel::captionText() const { return caption_->text(); }

void PaymentQrPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows keep the picture already loaded; from here on only a changed request starts a
    // load.
    if (shownOnce_) return;
    shownOnce_ = true;
    load();
}

// Tries the sources in order: the inline picture, then nothing if the channel is blank, then the
// picture already held, and last the store. The counter rises on every path, so an inline picture
// also outdates a store read still under way.
void PaymentQrPanel::load() {
    const int serial = ++counter_;
    if (std::optional<QByteArray> bytes = decodeDisplayBase64(inline_)) {
        image_ = std::move(bytes);
        // No store key has a leading NUL.
        loadedKey_ = QStringLiteral("\u0000inline");
        loading_ = false;
        refresh();
        return;
    }
    // The trimmed text serves only for the blank test; the key and the store read use the channel
    // as it was given.
    const QString channel = channelId_.trimmed();
    if (channel.isEmpty()) {
        image_.reset();
        loadedKey_.reset();
        loading_ = false;
        refresh();
        return;
    }
    const QString key = storeId_ + QLatin1Char(':') + channelId_;
    // Both tests are needed. While a read is running, loadedKey_ can still name the picture before
    // it, but image_ is empty then. A channel whose read found nothing is also read again instead
    // of being remembered as empty.
    if (loadedKey_ == key && image_) return;
    image_.reset();
    loading_ = true;
    refresh();
    ++storeReads_;
    // The read runs on its own and may outlast the panel, so it gets a guarded pointer and its own
    // copies of the strings.
    platform::detach(fetch(QPointer<PaymentQrPanel>(this), serial, key, channelId_, storeId_),
                     QStringLiteral("payment qr load"));
}

QCoro::Task<void> PaymentQrPanel::fetch(QPointer<PaymentQrPanel> self, int serial, QString key,
                                        QString channelId, QString storeId) {
    // Taken before the wait, while the panel is still there; after co_await, self has to be
    // checked again.
    platform::EngineContext& ctx = self->ctx_;
    std::optional<QByteArray> bytes =
        co_await DevicePaymentQrStore::load(ctx, std::move(channelId), std::move(storeId));
    // If read 4 is still running when load 5 starts, read 4 finds the counter at 5 and leaves
    // without touching anything. loading_ then belongs to the newer load. The null test has to
    // come first, as the counter lives in the panel.
    if (!self || self->counter_ != serial) co_return;
    self->image_ = std::move(bytes);
    self->loadedKey_ = key;
    self->loading_ = false;
    self->refresh();
}

// Loading wins over everything else. After that the card shows only if the bytes decode to a
// picture; missing or unreadable bytes both end at the outline icon.
void PaymentQrPanel::refresh() {
    if (loading_) {
        face_->setCurrentIndex(0);
        return;
    }
    QPixmap pixmap;
    if (image_ && pixmap.loadFromData(*image_)) {
        picture_->setPixmap(pixmap);
        face_->setCurrentIndex(1);
        return;
    }
    face_->setCurrentIndex(2);
}

// ---- slideshow --------------------------------------------------------------------

QList<QImage> decodeCoverFrames(const QList<QByteArray>& images, const QSize& size) {
    // The result has one entry for each input, in the same order, and a picture that cannot be
    // decoded stays in as a null image. That keeps frame numbers in step with the slideshow's
    // index. With an empty size the pictures are returned uncropped and without band or corners.
    QList<QImage> frames;
    frames.reserve(images.size());
    for (const QByteArray& bytes : images) {
        // QBuffer needs a byte array it may modify, and this copy must live as long as the reader
        // that uses it.
        QByteArray data = bytes;
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        const QSize source = reader.size();
        // Scaling while reading avoids holding the full picture in memory where the format
        // supports it. For an 800x600 panel, a 4000x2000 source is read at 1200x600, the smallest
        // size that covers it.
        if (source.isValid() && !size.isEmpty())
            reader.setScaledSize(source.scaled(size, Qt::KeepAspectRatioByExpanding));
        QImage image = reader.read();
        if (!image.isNull() && !size.isEmpty()) {
            if (image.size() != size) {
                // A picture that is big enough on both sides is cropped as it is. One too short on
                // either side is enlarged first, so that the crop never reaches past its edge.
                QImage scaled =
                    image.size().width() >= size.width() && image.size().height() >= size.height()
                        ? image
                        : image.scaled(size, Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
                // Takes the middle: from 1200x600 to 800x600 the crop starts at x = 200, y = 0.
                const QRect crop(QPoint((scaled.width() - size.width()) / 2,
                                        (scaled.height() - size.height()) / 2),
                                 size);
                image = scaled.copy(crop);
            }
            // Opaque, with the caption's band and the panel's corners drawn
            // in once here: a fade step then only blends two images.
            image = image.convertToFormat(QImage::Format_RGB32);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paintCaptionBand(p, QRectF(image.rect()));
            QPainterPath outside;
            outside.addRect(image.rect());
            QPainterPath inside;
            inside.addRoundedRect(QRectF(image.rect()), PosTheme::kCardRadius,
                                  PosTheme::kCardRadius);
            // Only the four corner pieces outside the rounded shape are filled. RGB32 has no
            // transparency, so the page colour stands in for it and makes the panel look rounded.
            p.fillPath(outside.subtracted(inside), PosTheme::color(DisplayColors::page));
        }
        frames.append(image);
    }
    return frames;
}

IdleSlideshow::IdleSlideshow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("idle_slideshow"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 18);
    counter_ = textLabel({}, PosColors::white, 14, 700);
    counter_->setObjectName(QStringLiteral("idle_slideshow_counter"));
    counter_->setStyleSheet(
        QStringLiteral("background: rgba(0,0,0,90); border-radius: 10px; padding: 2px 10px;"));
    col->addWidget(counter_, 0, Qt::AlignRight | Qt::AlignTop);
    col->addStretch(1);
    caption_ = textLabel(QStringLiteral("กำลังเลือกซื้อสินค้า"), PosColors::white, 24, 700);
    caption_->setObjectName(QStringLiteral("idle_slideshow_caption"));
    col->addWidget(caption_, 0, Qt::AlignLeft | Qt::AlignBottom);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kFadeMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // The animation does nothing but move fade_ from 0 to 1; paintEvent turns that into the blend.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fade_ = v.toReal();
        update();
    });
    // Stays hidden until setImages reports more than one image.
    counter_->hide();
}

// Yields a valid position for the current count, and 0 when there are no images.
int IdleSlideshow::index() const { return count_ == 0 ? 0 : qBound(0, index_, count_ - 1); }

QString IdleSlideshow::counterText() const { return count_ > 1 ? counter_->text() : QString(); }

// The count comes separately from the frames, so the slideshow can count and step before its
// pictures are decoded. Frames arriving with an unchanged count swap the pictures in place and
// keep the position, fade and timer.
void IdleSlideshow::setImages(int count, const QList<QImage>& frames) {
    frames_ = frames;
    if (count != count_) {
        count_ = count;
        index_ = 0;
        // With no previous slide and a full fade, the next paint cannot blend in a picture from
        // the old set.
        previous_ = -1;
        fade_ = 1;
        animation_->stop();
        restartTimer();
    }
    counter_->setVisible(count_ > 1);
    counter_->setText(QStringLiteral("%1/%2").arg(index() + 1).arg(count_));
    update();
}

// Cancelling first gives the next slide a full step. A single image or a hidden panel needs no
// timer; showEvent calls this again once the panel is visible.
void IdleSlideshow::restartTimer() {
    timer_.cancel();
    if (count_ <= 1 || !isVisible()) return;
    timer_.bind(uiTimers(this));
    timer_.startPeriodic(kStepMs, [this] { advance(); });
}

void IdleSlideshow::advance() {
    if (count_ <= 1) return;
    // The outgoing slide must be recorded before index_ moves, as paintEvent draws it beneath the
    // new one. The step wraps round: with 3 images, index 2 is followed by 0.
    previous_ = index();
    index_ = (index() + 1) % count_;
    counter_->setText(QStringLiteral("%1/%2").arg(index_ + 1).arg(count_));
    if (displayReducesMotion()) {
        fade_ = 1;
        update();
    } else {
        // Set before the animation starts, so a paint in between still shows the old slide alone.
        fade_ = 0;
        animation_->stop();
        animation_->start();
    }
}

void IdleSlideshow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restartTimer();
}

void IdleSlideshow::hideEvent(QHideEvent* event) {
    timer_.cancel();
    animation_->stop();
    QWidget::hideEvent(event);
}

void IdleSlideshow::paintFrame(QPainter& p, int at, qreal opacity) {
    // Covers a previous slide of -1, a frame list shorter than the count and pictures that failed
    // to decode; each is simply not drawn.
    if (at < 0 || at >= frames_.size() || frames_[at].isNull()) return;
    p.setOpacity(opacity);
    const QImage& frame = frames_[at];
    // Frames decoded for another panel size still fill the widget, with the overflow cut at its
    // edge.
    p.drawImage(coverRect(frame.size(), rect()), frame);
}

void IdleSlideshow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The old slide is drawn at full strength and the new one over it. At fade 0.25 the result is
    // three quarters old and one quarter new, with no dip to the background as there would be if
    // both were faded.
    if (fade_ < 1) paintFrame(p, previous_, 1.0);
    paintFrame(p, index(), fade_);
    // paintFrame leaves its opacity on the painter, which would otherwise weaken the band.
    p.setOpacity(1);
    // Decoded frames carry the band; the plain panel needs its own.
    const int at = index();
    if (at >= frames_.size() || frames_[at].isNull()) paintCaptionBand(p, QRectF(rect()));
}

// ---- thank-you badge --------------------------------------------------------------

namespace {

// Draws the disc and heart at a scale read through a pointer to its owner's field. The owner
// changes that number and asks for an update, so the field must stay in place as long as the badge
// can paint.
class HeartBadge : public QWidget {
public:
    explicit HeartBadge(const qreal* scale, QWidget* parent) : QWidget(parent), scale_(scale) {
        setObjectName(QStringLiteral("thank_you_heart_badge"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the origin in the middle, scaling grows the badge evenly instead of away from the
        // top left corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(*scale_, *scale_);
        const qreal r = ThankYouBadge::kCircle / 2.0;
        p.setPen(QPen(QColor(0xFF, 0xD7, 0xDE), 4));
        p.setBrush(Qt::white);
        // The 4 px pen lies half outside the ellipse, so a radius of r - 2 puts the outer edge
        // exactly at r.
        p.drawEllipse(QPointF(0, 0), r - 2, r - 2);
        // A heart from two arcs and a point.
        QPainterPath heart;
        const qreal s = r * 0.5;
        // The path starts at the lower tip, runs up the left side to the notch and comes back down
        // the mirrored right side. For r = 50, s is 25, which puts the tip 22.5 below the centre
        // and the notch 11.25 above it.
        heart.moveTo(0, s * 0.9);
        heart.cubicTo(-s * 1.5, -s * 0.1, -s * 0.7, -s * 1.2, 0, -s * 0.45);
        heart.cubicTo(s * 0.7, -s * 1.2, s * 1.5, -s * 0.1, 0, s * 0.9);
        p.setPen(Qt::NoPen);
        p.setBrush(PosTheme::color(PosColors::crimson));
        p.drawPath(heart);
    }

private:
    const qreal* scale_;
};

}  // namespace

ThankYouBadge::ThankYouBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("thank_you_pulse"));
    setFixedSize(kSquare, kSquare);
    heart_ = new HeartBadge(&scale_, this);
    heart_->setGeometry(0, 0, kSquare, kSquare);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(2 * kHalfCycleMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // Loops without end; hideEvent is what stops it.
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Out and back, each way eased in and out.
        const qreal t = v.toReal();
        // Folds one run into a way out and a way back: t = 0.25 and t = 0.75 both give 0.5 and a
        // scale of 1.04, and t = 0.5 gives the peak of 1.08. Both ends give 1.0, so the loop has
        // no jump.
        const qreal way = t < 0.5 ? t * 2 : (1 - t) * 2;
        scale_ = 1.0 + 0.08 * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(way);
        heart_->update();
    });
}

bool ThankYouBadge::isPulsing() const { return animation_->state() == QAbstractAnimation::Running; }

void ThankYouBadge::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The preference is read on each show; with reduced motion the badge stands still at normal
    // size.
    if (displayReducesMotion()) {
        scale_ = 1.0;
        return;
    }
    animation_->start();
}

void ThankYouBadge::hideEvent(QHideEvent* event) {
    animation_->stop();
    // Resets the size, so a badge hidden in mid-pulse does not come back enlarged.
    scale_ = 1.0;
    QWidget::hideEvent(event);
}

// ---- cart lines -------------------------------------------------------------------

void DisplayLinesModel::setLines(const QList<CustomerDisplayLine>& lines) {
    const int before = lines_.size();
    const int after = lines.size();
    auto rowOf = [](int i, int n) { return n - 1 - i; };
    // One line added at the end with all others unchanged is an insertion at row 0, which pushes
    // the rest down. The count test comes first, so std::equal cannot read past the new list.
    if (after == before + 1 && std::equal(lines_.begin(), lines_.end(), lines.begin())) {
        beginInsertRows({}, 0, 0);
        lines_ = lines;
        endInsertRows();
        return;
    }
    if (after != before) {
        beginResetModel();
        lines_ = lines;
        endResetModel();
        ++resets_;
        return;
    }
    // The new lines must be in place before dataChanged goes out, as views answer it by calling
    // data(). The old ones are kept only for the comparison.
    const QList<CustomerDisplayLine> old = std::exchange(lines_, lines);
    for (int i = 0; i < after; ++i)
        if (!(old[i] == lines[i])) {
            const QModelIndex at = index(rowOf(i, after));
            Q_EMIT dataChanged(at, at);
        }
}

int DisplayLinesModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : int(lines_.size());
}

// The reverse of the mapping in setLines. It does not check the row, which must lie between 0 and
// the count less one; data() tests this before calling.
const CustomerDisplayLine& DisplayLinesModel::lineAt(int row) const {
    return lines_[lines_.size() - 1 - row];
}

QVariant DisplayLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lines_.size()) return {};
    const CustomerDisplayLine& line = lineAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return line.name;
        case qtyRole:
            return QStringLiteral("×") + customerDisplayQuantityText(line.qty);
        case totalRole:
            return customerDisplayMoneyText(line.lineTotal());
        // Gives assistive tools name, quantity and total as one phrase, since they do not know the
        // model's own roles.
        case Qt::AccessibleTextRole:
            return line.name + QLatin1Char(' ') + QStringLiteral("×") +
                   customerDisplayQuantityText(line.qty) + QLatin1Char(' ') +
                   customerDisplayMoneyText(line.lineTotal());
        default:
            return {};
    }
}

}  // namespace korvanta
