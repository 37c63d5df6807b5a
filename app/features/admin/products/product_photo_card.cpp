/*
 * Draws a product photo card and turns a photo reference or raw bytes into the picture it shows.
 * setPhoto settles the photo and preview state at once, then either decodes inline data on a
 * worker or asks the image loader for a web reference; both roads end in showPicture. The nested
 * View keeps no picture of its own and paints from the card's picture_ and preview_, so a change
 * to either needs an update() on it. serial_ ties each pending load to the setPhoto call that
 * began it. Both layouts share one set of widgets, and refreshButtons decides which of them can be
 * seen.
 */
#include "app/features/admin/products/product_photo_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/media/product_image_loader.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

constexpr MaterialIcon kAddPhotoIcon = MaterialIcon(0xE439);
constexpr MaterialIcon kBrokenIcon = MaterialIcon(0xE3AD);
constexpr MaterialIcon kDeleteIcon = MaterialIcon(0xE872);
constexpr int kPreviewRadius = 14;
constexpr int kButtonHeight = 44;

// Rounds to the nearest 1024-byte kilobyte: 1536 bytes gives 2, 500 bytes gives 0.
qint64 kilobytes(qint64 bytes) {
    return static_cast<qint64>(std::llround(static_cast<double>(bytes) / 1024.0));
}

// Runs on a worker thread, where QImage may be used and QPixmap may not. Bytes that are no
// readable picture give a null image, which showPicture turns into the broken state.
QImage decodeOnWorkerBody(const QByteArray& bytes) { return QImage::fromData(bytes); }

}  // namespace

QByteArray decodeDataReference(const QString& reference) {
    // The Base64 alphabet has no comma, so the last one ends the header whatever the header holds.
    // "data:image/png;base64,AAEC" gives the bytes 0, 1, 2.
    const qsizetype comma = reference.lastIndexOf(QLatin1Char(','));
    if (comma < 0) return {};
    return QByteArray::fromBase64(reference.mid(comma + 1).toLatin1());
}

QString pickedPhotoNotice(qint64 pickedBytes, qint64 bytes) {
    const qint64 size = kilobytes(bytes);
    // An output larger than the input counts as nothing saved, not as a negative saving.
    const qint64 saved = kilobytes(std::max<qint64>(0, pickedBytes - bytes));
    // Savings up to 20 KB get the plain notice. 1,048,576 bytes brought down to 204,800 gives size
    // 200 and saved 824, so the second text is used.
    if (saved <= 20) return QStringLiteral("บันทึกรูปแล้ว · %1 KB").arg(size);
    return QStringLiteral("ย่อรูปแล้ว · %1 KB (ประหยัด ~%2 KB)").arg(size).arg(saved);
}

// The rounded preview: the picture cropped to cover, else an icon.
class PhotoCard::View : public QWidget {
public:
    explicit View(PhotoCard* card) : QWidget(card), card_(card) {
        setObjectName(QStringLiteral("product_photo"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = QRectF(rect());
        QPainterPath clip;
        clip.addRoundedRect(box, kPreviewRadius, kPreviewRadius);
        p.fillPath(clip, QColor(0xF1, 0xF5, 0xF9));
        p.setClipPath(clip);
        const QImage& image = card_->picture_;
        if (card_->preview_ == Preview::picture && !image.isNull()) {
            // The larger ratio makes the picture cover the box on both axes, and the clip cuts
            // what hangs over. A 560 × 280 picture in a 280 × 280 box has ratios 0.5 and 1, so it
            // is drawn at full size with 140 cut from each side.
            const qreal scale =
                std::max(box.width() / image.width(), box.height() / image.height());
            const QSizeF drawn(image.width() * scale, image.height() * scale);
            const QRectF target(box.center().x() - drawn.width() / 2,
                                box.center().y() - drawn.height() / 2, drawn.width(),
                                drawn.height());
            p.drawImage(target, image);
            return;
        }
        // Reached when there is no picture to draw. The loading state matches neither branch, so
        // only the filled tile shows until a result is in.
        const QColor slate = PosTheme::color(PosColors::slate);
        if (card_->preview_ == Preview::broken) {
            paintIcon(p, kBrokenIcon, slate, box.center().toPoint());
        } else if (card_->preview_ == Preview::empty) {
            const QPoint c = box.center().toPoint();
            paintIcon(p, kAddPhotoIcon, slate, c - QPoint(0, 14));
            p.setFont(PosTheme::thai(slate, 14, 600).font(font()));
            p.setPen(slate);
            p.drawText(QRectF(box.left(), c.y() + 14, box.width(), 24), Qt::AlignCenter,
                       QStringLiteral("เพิ่มรูปสินค้า"));
        }
    }

private:
    static void paintIcon(QPainter& p, MaterialIcon icon, const QColor& color, QPoint centre) {
        const int side = 40;
        p.drawPixmap(centre - QPoint(side / 2, side / 2),
                     materialIconImage(icon, color, side).pixmap(side, side));
    }

    PhotoCard* card_;
};

PhotoCard::PhotoCard(platform::EngineContext& ctx, PhotoCardActions actions, QWidget* parent)
    : QFrame(parent), ctx_(ctx), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("product_photo_card"));
    setStyleSheet(QStringLiteral("QFrame#product_photo_card { background: #FFFFFF; "
                                 "border-radius: %1px; }")
                      .arg(PosTheme::kCardRadius));
    view_ = new View(this);
    // The action is copied into the press handler. An empty one is skipped there, since calling an
    // empty std::function throws.
    const auto button = [this](const char* name, const QString& text, PosButtonKind kind,
                               const std::function<void()>& action) {
        auto* b = new PosButton(kind, text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedHeight(kButtonHeight);
        b->setOnPressed([action] {
            if (action) action();
        });
        return b;
    };
    gallery_ = button("product_photo_gallery", QStringLiteral("เลือกจากคลัง"),
                      PosButtonKind::outlined, actions_.gallery);
    camera_ = button("product_photo_camera", QStringLiteral("ถ่ายรูป"), PosButtonKind::outlined,
                     actions_.camera);
    crop_ = button("product_photo_crop", QStringLiteral("ครอบรูป"), PosButtonKind::outlined,
                   actions_.crop);
    remove_ = button("product_photo_remove", QStringLiteral("ลบรูป"), PosButtonKind::text,
                     actions_.remove);
    auto* icon = new QToolButton(this);
    icon->setObjectName(QStringLiteral("product_photo_remove_icon"));
    icon->setToolTip(QStringLiteral("ลบรูป"));
    icon->setAccessibleName(icon->toolTip());
    icon->setAutoRaise(true);
    icon->setIcon(materialIconImage(kDeleteIcon, PosTheme::color(PosColors::slate), 22));
    icon->setFixedSize(kButtonHeight, kButtonHeight);
    connect(icon, &QToolButton::clicked, this, [this] {
        if (actions_.remove) actions_.remove();
    });
    removeIcon_ = icon;
    // Each button and the view must exist by now: relayout adds them to the layout, and
    // refreshButtons uses all five buttons without a null check.
    relayout();
    refreshButtons();
}

PhotoCard::~PhotoCard() = default;

void PhotoCard::setWide(bool wide) {
    if (laidOut_ && wide == wide_) return;
    wide_ = wide;
    relayout();
    refreshButtons();
}

void PhotoCard::setLocked(bool locked) {
    locked_ = locked;
    refreshButtons();
}

void PhotoCard::relayout() {
    laidOut_ = true;
    // A widget takes a new layout only once its old one is gone. Deleting a layout also deletes
    // the row nested in it but leaves the widgets alone, as they are children of the card.
    delete layout_;
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(10);
    if (wide_) {
        view_->setMinimumHeight(0);
        view_->setFixedHeight(kWidePreviewSide);
        layout_->addWidget(view_);
        layout_->addWidget(gallery_);
        layout_->addWidget(camera_);
        layout_->addWidget(crop_);
        // The remove widget that the current layout does not hold stays a child of the card at its
        // old place, so refreshButtons has to run after relayout to hide it.
        layout_->addWidget(remove_);
    } else {
        view_->setFixedHeight(kNarrowPreviewHeight);
        layout_->addWidget(view_);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(camera_, 1);
        row->addWidget(gallery_, 1);
        row->addWidget(removeIcon_);
        layout_->addLayout(row);
        layout_->addWidget(crop_);
    }
}

void PhotoCard::refreshButtons() {
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(gallery_), static_cast<QAbstractButton*>(camera_),
          static_cast<QAbstractButton*>(crop_), static_cast<QAbstractButton*>(remove_),
          removeIcon_})
        b->setEnabled(!locked_);
    // Locking only disables; what is visible depends on the photo and the width. The text button
    // and the icon are never shown together.
    crop_->setVisible(hasPhoto_);
    remove_->setVisible(hasPhoto_ && wide_);
    removeIcon_->setVisible(hasPhoto_ && !wide_);
}

void PhotoCard::setPhoto(const std::optional<QString>& reference,
                         const std::optional<QByteArray>& bytes) {
    // Makes the results of earlier calls stale. If a first photo is loading under serial 1 and a
    // second call takes 2, the first result finds 1 against 2 and is dropped, even when it arrives
    // last.
    const quint64 serial = ++serial_;
    const QString ref = reference.value_or(QString()).trimmed();
    const bool withBytes = bytes && !bytes->isEmpty();
    hasPhoto_ = withBytes || !ref.isEmpty();
    refreshButtons();
    picture_ = QImage();
    if (!hasPhoto_) {
        preview_ = Preview::empty;
        view_->update();
        return;
    }
    preview_ = Preview::loading;
    view_->update();
    QPointer<PhotoCard> self(this);
    // Bytes win over the reference when both are given; empty bytes count as none.
    if (withBytes || ProductImageLoader::sourceOf(ref) == ProductImageLoader::Source::dataUrl) {
        const QByteArray raw = withBytes ? *bytes : decodeDataReference(ref);
        // The values go in as parameters, not captures: parameters are copied into the coroutine's
        // frame, while captures would die with the temporary lambda at the first suspension.
        platform::detach(
            [](QPointer<PhotoCard> self, QByteArray raw, quint64 serial) -> QCoro::Task<void> {
                const QImage image =
                    co_await platform::onWorker([raw] { return decodeOnWorkerBody(raw); });
                if (self && self->serial_ == serial) self->showPicture(image);
            }(self, raw, serial),
            QStringLiteral("product photo decode"));
        return;
    }
    if (ProductImageLoader::sourceOf(ref) == ProductImageLoader::Source::web) {
        platform::detach(loadWeb(self, ref, serial), QStringLiteral("product photo load"));
        return;
    }
    // A reference that is neither inline data nor a web source cannot be loaded here, so it shows
    // as broken.
    showPicture(QImage());
}

// Static, with the card held by QPointer, because the card may be destroyed during the wait. self
// is used unchecked only before the co_await; after it, both the pointer and the serial are
// checked. The load asks for 560 × 560, twice the wide preview's side.
QCoro::Task<void> PhotoCard::loadWeb(QPointer<PhotoCard> self, QString reference, quint64 serial) {
    ProductImageLoader& loader = productImageLoaderOf(self->ctx_);
    const QImage image =
        co_await loader.load(reference, QSize(kWidePreviewSide * 2, kWidePreviewSide * 2));
    if (self && self->serial_ == serial) self->showPicture(image);
}

void PhotoCard::showPicture(const QImage& image) {
    picture_ = image;
    preview_ = image.isNull() ? Preview::broken : Preview::picture;
    view_->update();
}

}  // namespace korvanta
