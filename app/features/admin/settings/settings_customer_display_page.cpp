/*
 * Shows the customer display's pictures as a strip of tiles and lets staff add, remove, reorder
 * and save them. Edits change images_ first and then call redraw(), which builds the tiles and
 * button states anew and starts a decode for each picture whose thumbnail is neither cached nor
 * under way. A finished decode goes into thumbnails_ and calls redraw() again. Picking, decoding
 * and saving run as detached coroutines; they hold the page through a QPointer and test it after a
 * wait before touching it, because the page can be closed meanwhile. Saving puts a copy of the
 * list into freshly read shop settings and persists those.
 */
#include "app/features/admin/settings/settings_customer_display_page.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <functional>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/media/product_image_codec.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Glyphs of the icon font the kit has no name for.
constexpr MaterialIcon kImageIcon = MaterialIcon(0xE3F4);
constexpr MaterialIcon kAspectRatioIcon = MaterialIcon(0xE85B);
constexpr MaterialIcon kLargePhotoIcon = MaterialIcon(0xE433);
constexpr MaterialIcon kStorageIcon = MaterialIcon(0xE1C2);
constexpr MaterialIcon kCollectionsIcon = MaterialIcon(0xE3B6);
constexpr MaterialIcon kBrokenImageIcon = MaterialIcon(0xE3AD);
constexpr MaterialIcon kAddPhotoIcon = MaterialIcon(0xE43E);
constexpr MaterialIcon kAddIcon = MaterialIcon(0xE145);
constexpr MaterialIcon kChevronLeftIcon = MaterialIcon(0xE5CB);

constexpr QSize kThumbSize{168, 112};
// Equal to the height of kThumbSize and of the add tile; the strip has no vertical scroll bar, so
// a taller tile would be cut off.
constexpr int kStripHeight = 112;
constexpr int kStripGap = 10;
constexpr QRgb kDarkVeil = 0xA0000000;

QColor red() { return PosTheme::color(PosColors::crimson); }

// The picture to cover a tile, cut from its middle; null when the bytes do
// not decode. Runs on a worker.
QImage coverThumbnail(const QByteArray& bytes) {
    // The data goes in before open(), since QBuffer ignores setData() once it is open.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file; without it a photo taken with the camera turned
    // would lie on its side.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return {};
    // Expanding makes the picture at least as large as the tile on both sides. A 1920×1080 picture
    // becomes 199×112, and the copy below then takes 168 columns starting at (199 - 168) / 2 = 15.
    const QImage scaled =
        image.scaled(kThumbSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - kThumbSize.width()) / 2,
                       (scaled.height() - kThumbSize.height()) / 2, kThumbSize.width(),
                       kThumbSize.height());
}

// A picked file's bytes; empty when it cannot be read or is too large.
QByteArray readImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Turns a large file away before any of it is loaded into memory.
    if (file.size() > ProductImageCodec::kPickerMaxFileBytes) return {};
    // Asks for one byte more than allowed, so a file that grew after the size check shows up as
    // too long instead of being silently cut at the limit.
    const QByteArray raw = file.read(ProductImageCodec::kPickerMaxFileBytes + 1);
    return raw.size() > ProductImageCodec::kPickerMaxFileBytes ? QByteArray() : raw;
}

QStringList imageFilters() { return {QStringLiteral("รูปภาพ (*.jpg *.jpeg *.png *.webp)")}; }

// A white rounded card with a thin grey border around the advice lines.
QWidget* guideCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("display_guide"));
    // The object name in the selector keeps the border off the labels inside, which are QFrames
    // too.
    card->setStyleSheet(
        QStringLiteral("QFrame#display_guide { background: #FFFFFF; border: 1px solid %1; "
                       "border-radius: %2px; }")
            .arg(PosTheme::color(PosColors::line).name())
            .arg(PosTheme::kControlRadius));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("ชนิดไฟล์และขนาดที่แนะนำ"), card);
    title->setStyleSheet(QStringLiteral("border: none;"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 700).applyTo(title);
    column->addWidget(title);
    // The numbers in these lines are plain text. A new kMaxImages has to be repeated here and in
    // the notice of runPick().
    const std::pair<MaterialIcon, const char*> lines[] = {
        {kImageIcon, "ไฟล์: JPG / JPEG / PNG / WebP"},
        {kAspectRatioIcon, "สัดส่วน: แนวนอน 16:9 (แนะนำ 1920×1080)"},
        {kLargePhotoIcon, "ขนาดขั้นต่ำที่ใช้ได้: 1280×720"},
        {kStorageIcon, "ขนาดไฟล์: ไม่เกิน 2 MB ต่อรูป (บีบอัดอัตโนมัติ)"},
        {kCollectionsIcon, "จำนวน: สูงสุด 6 รูป"},
    };
    for (const auto& [icon, text] : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* glyph = materialIconLabel(icon, red(), 16, card);
        glyph->setStyleSheet(QStringLiteral("border: none;"));
        row->addWidget(glyph, 0, Qt::AlignTop);
        auto* label = new QLabel(QString::fromUtf8(text), card);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("border: none;"));
        PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(label);
        row->addWidget(label, 1);
        column->addLayout(row);
    }
    return card;
}

// A button painted by a function of its rectangle.
class PaintedButton : public QAbstractButton {
public:
    // paint is stored and run at every repaint, so it must not be empty, and what it captures must
    // be held by value or outlive the button.
    PaintedButton(QSize size, std::function<void(QPainter&, const QRect&)> paint, QWidget* parent)
        : QAbstractButton(parent), paint_(std::move(paint)) {
        setFixedSize(size);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, rect());
    }

private:
    std::function<void(QPainter&, const QRect&)> paint_;
};

// A small white icon on a dark translucent square (round for close).
QAbstractButton* tinyIconButton(MaterialIcon icon, bool round, const QString& name,
                                QWidget* parent) {
    auto* b = new PaintedButton(
        {28, 28},
        [icon, round](QPainter& p, const QRect& r) {
            p.setPen(Qt::NoPen);
            // fromRgba() keeps the alpha of the veil; building a QColor straight from a QRgb would
            // make it opaque.
            p.setBrush(QColor::fromRgba(kDarkVeil));
            if (round)
                p.drawEllipse(r);
            else
                p.drawRoundedRect(r, 6, 6);
            paintMaterialIcon(p, r, icon, Qt::white, 18);
        },
        parent);
    b->setObjectName(name);
    return b;
}

// The tap-to-add tile shown while there are no images.
QAbstractButton* emptyPreview(QWidget* parent) {
    auto* b = new PaintedButton(
        {200, 112},
        [](QPainter& p, const QRect& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(red());
            p.drawRoundedRect(r, 12, 12);
            paintMaterialIcon(p, QRectF(r.x(), r.y() + 14, r.width(), 36), kAddPhotoIcon, Qt::white,
                              32);
            p.setPen(Qt::white);
            p.setFont(PosTheme::thai(Qt::white, 14, 700).font());
            // The icon takes the rows from 14 to 50 and the two text lines those from 54 to 98,
            // which leaves 14 free at the bottom of the 112 as at the top.
            p.drawText(QRect(r.x(), r.y() + 54, r.width(), 44), Qt::AlignHCenter | Qt::AlignTop,
                       QStringLiteral("ยังไม่มีรูป\nแตะเพื่อเพิ่ม"));
        },
        parent);
    b->setObjectName(QStringLiteral("display_empty"));
    // The caption is only painted, so assistive tools learn it from this name.
    b->setAccessibleName(QStringLiteral("ยังไม่มีรูป แตะเพื่อเพิ่ม"));
    return b;
}

// Ends the strip while there is at least one picture and still room for another; with none, the
// larger empty tile stands in its place.
QAbstractButton* addTile(QWidget* parent) {
    auto* b = new PaintedButton(
        {112, 112},
        [](QPainter& p, const QRect& r) {
            p.setPen(QPen(PosTheme::color(PosColors::line), 1));
            p.setBrush(PosTheme::color(PosColors::tableHead));
            // A 1 px pen is centred on its path. Half a pixel inwards puts the line on whole
            // pixels and keeps its outer half from being cut off at the widget's edge.
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
            paintMaterialIcon(p, QRectF(r.x(), r.y() + 24, r.width(), 36), kAddIcon, red(), 32);
            p.setPen(red());
            p.setFont(PosTheme::thai(red(), 14, 700).font());
            p.drawText(QRect(r.x(), r.y() + 64, r.width(), 24), Qt::AlignCenter,
                       QStringLiteral("เพิ่ม"));
        },
        parent);
    b->setObjectName(QStringLiteral("display_add_tile"));
    b->setAccessibleName(QStringLiteral("เพิ่ม"));
    return b;
}

// One image with its position badge, its remove button and its move
// chevrons.
class ThumbTile : public QWidget {
public:
    // thumbnail: the decoded picture, null while decoding or when broken.
    ThumbTile(int index, int count, QImage thumbnail, bool broken,
              const std::function<void()>& remove, const std::function<void(int)>& moveTo,
              QWidget* parent)
        : QWidget(parent), thumbnail_(std::move(thumbnail)) {
        // The names follow the position, not the picture: after a move the same picture sits in a
        // tile of another name.
        const QString name = QStringLiteral("display_thumb_") + QString::number(index);
        setObjectName(name);
        // Set before the children are placed, because their positions are worked out from width()
        // and height().
        setFixedSize(kThumbSize);

        auto* badge = new QLabel(
            QString::number(index + 1) + QLatin1Char('/') + QString::number(count), this);
        badge->setObjectName(name + QStringLiteral("_badge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet(
            QStringLiteral("background: rgba(0,0,0,160); color: white; "
                           "border-radius: 8px; padding: 1px 8px;"));
        PosTheme::thai(Qt::white, 12, 700).applyTo(badge);
        // No layout manages the badge, so it is sized by hand, after its style and font are set
        // because both change the size it needs.
        badge->adjustSize();
        badge->move(6, 6);

        QAbstractButton* close =
            tinyIconButton(MaterialIcon::close, true, name + QStringLiteral("_remove"), this);
        close->setAccessibleName(QStringLiteral("ลบรูป"));
        // With a 168 px wide tile and a 28 px button this gives x = 168 - 6 - 28 = 134.
        close->move(width() - 6 - close->width(), 6);
        // The lambda holds its own copy of the callback; the reference passed in need not outlive
        // the constructor.
        connect(close, &QAbstractButton::clicked, this, [remove] { remove(); });

        // The first tile gets no left chevron and the last no right one, so the targets index - 1
        // and index + 1 stay inside the list. A lone picture has neither.
        if (index > 0) {
            QAbstractButton* left =
                tinyIconButton(kChevronLeftIcon, false, name + QStringLiteral("_left"), this);
            left->setAccessibleName(QStringLiteral("เลื่อนไปทางซ้าย"));
            left->move(6, height() - 6 - left->height());
            connect(left, &QAbstractButton::clicked, this, [moveTo, index] { moveTo(index - 1); });
        }
        if (index < count - 1) {
            QAbstractButton* right = tinyIconButton(MaterialIcon::chevronRight, false,
                                                    name + QStringLiteral("_right"), this);
            right->setAccessibleName(QStringLiteral("เลื่อนไปทางขวา"));
            right->move(width() - 6 - right->width(), height() - 6 - right->height());
            connect(right, &QAbstractButton::clicked, this, [moveTo, index] { moveTo(index + 1); });
        }
        if (broken) {
            QLabel* mark = materialIconLabel(kBrokenImageIcon, Qt::white, 36, this);
            mark->setObjectName(name + QStringLiteral("_broken"));
            mark->move((width() - mark->sizeHint().width()) / 2,
                       (height() - mark->sizeHint().height()) / 2);
            // Puts the mark beneath the badge and the buttons, which were created before it and
            // would otherwise lie under it.
            mark->lower();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        p.setClipPath(clip);
        // The fill is what shows while the picture is still being decoded, behind the mark of a
        // broken one and through transparent parts of a picture.
        p.fillRect(rect(), red());
        // coverThumbnail() has already cut the picture to the tile's size, so filling the
        // rectangle does not distort it.
        if (!thumbnail_.isNull()) p.drawImage(rect(), thumbnail_);
    }

private:
    QImage thumbnail_;
};

}  // namespace

// Creates the fixed widgets once. Their visibility, the button captions and the tiles are left to
// redraw().
SettingsCustomerDisplayPage::SettingsCustomerDisplayPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_customer_display_page"));
    // Each image copied: the page's list never shares the settings' bytes.
    for (const QByteArray& image : ctx.providers().read(shopSettingsProvider).customerDisplayImages)
        images_.append(QByteArray(image.constData(), image.size()));

    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    auto* bar = new PosChromeAppBar(QStringLiteral("จอลูกค้า (จอ 2)"), barOptions);

    const LoyaltyFormColumn form = loyaltyFormColumn(QStringLiteral("display_form"), nullptr);
    QVBoxLayout* column = form.layout;
    column->addWidget(loyaltyHeading(QStringLiteral("รูปบนจอตอนรอซื้อ"), form.host));
    QLabel* intro = loyaltyNote(QStringLiteral("แสดงเต็มพื้นที่แดงตอน「กำลังเลือกซื้อสินค้า」\n"
                                               "มีหลายรูปจะสลับอัตโนมัติประมาณทุก 5 วินาที"),
                                QStringLiteral("display_intro"), form.host);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(intro);
    column->addWidget(intro);
    column->addWidget(guideCard(form.host));

    QAbstractButton* empty = emptyPreview(form.host);
    connect(empty, &QAbstractButton::clicked, this, [this] { pickMore(); });
    empty_ = empty;
    column->addWidget(empty_, 0, Qt::AlignLeft);

    strip_ = new QScrollArea(form.host);
    strip_->setObjectName(QStringLiteral("display_strip"));
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the scroll area size the row from its layout as tiles come and go; otherwise the row
    // would have to be resized by hand after each change.
    strip_->setWidgetResizable(true);
    strip_->setFixedHeight(kStripHeight);
    strip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    strip_->viewport()->setAutoFillBackground(false);
    stripRow_ = new QWidget(strip_);
    stripRow_->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(stripRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kStripGap);
    // Keeps a few tiles packed at the left instead of spread over the width of the strip.
    row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    strip_->setWidget(stripRow_);
    column->addWidget(strip_);

    add_ = new PosButton(PosButtonKind::filled, QString(), form.host);
    add_->setObjectName(QStringLiteral("display_add"));
    add_->setMaterialIcon(kAddPhotoIcon, 20);
    add_->setMinimumTouchSize({0, PosTheme::kMinTouch});
    column->addWidget(add_, 0, Qt::AlignLeft);

    save_ = new PosButton(PosButtonKind::filled, QString(), form.host);
    save_->setObjectName(QStringLiteral("display_save"));
    save_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save_->setFixedHeight(PosTheme::kControlHeight);
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(save_);
    column->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar, form.scroll, options));

    // Comes last, because it uses empty_, strip_, the row's layout, add_ and save_, which must all
    // exist by then.
    redraw();
}

// Brings the page in line with images_, thumbnails_ and saving_; whoever changes what is shown
// calls this afterwards. The tiles' callbacks capture plain positions, which stay right only
// because a change to the list replaces the tiles.
void SettingsCustomerDisplayPage::redraw() {
    const int n = int(images_.size());
    empty_->setVisible(n == 0);
    strip_->setVisible(n > 0);
    add_->setVisible(n > 0);

    // A tile's own button may be what asked for this redraw: old tiles leave
    // the tree now and are deleted once that press is over.
    for (QWidget* old : stripRow_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        // Losing its parent also takes the tile out of the row's layout, and the next redraw no
        // longer finds it among the children.
        old->setParent(nullptr);
        old->deleteLater();
    }
    // The cast relies on the constructor having given this row a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(stripRow_->layout());
    for (int i = 0; i < n; ++i) {
        // The cache is keyed by the picture's bytes, so a thumbnail survives reordering and equal
        // pictures share one entry.
        const auto found = thumbnails_.constFind(images_[i]);
        // Three cases follow: no entry means the decode is still pending and the tile stays plain,
        // a null entry marks the tile as broken, and any other entry is drawn.
        const bool decoded = found != thumbnails_.constEnd();
        auto* tile = new ThumbTile(
            i, n, decoded ? *found : QImage(), decoded && found->isNull(),
            [this, i] { removeAt(i); }, [this, i](int to) { move(i, to); }, stripRow_);
        row->addWidget(tile);
    }
    if (n > 0 && n < kMaxImages) {
        QAbstractButton* tile = addTile(stripRow_);
        connect(tile, &QAbstractButton::clicked, this, [this] { pickMore(); });
        row->addWidget(tile);
    }

    add_->setText(QStringLiteral("เพิ่มรูป (") + QString::number(n) + QLatin1Char('/') +
                  QString::number(kMaxImages) + QLatin1Char(')'));
    // At the limit the button stays visible with its count, such as 6/6, but has no callback.
    if (n < kMaxImages)
        add_->setOnPressed([this] { pickMore(); });
    else
        add_->setOnPressed({});

    // saving_ drives both the caption and the callback, so redraw() has to run when a save begins
    // and again when it ends.
    save_->setText(saving_ ? QStringLiteral("กำลังบันทึก…") : QStringLiteral("บันทึก"));
    if (saving_)
        save_->setOnPressed({});
    else
        save_->setOnPressed([this] { save(); });

    fitStrip();
    startThumbnails();
}

void SettingsCustomerDisplayPage::fitStrip() {
    // The strip is 112 high; a scroll bar, when the tiles overflow, goes
    // below it.
    const bool overflows = stripRow_->sizeHint().width() > strip_->width();
    // Six pictures need 6 × 168 + 5 × 10 = 1058 px. On a narrower strip the bar's height is added,
    // so that it does not cover the lower edge of the tiles with their chevrons.
    strip_->setFixedHeight(kStripHeight +
                           (overflows ? strip_->horizontalScrollBar()->sizeHint().height() : 0));
}

void SettingsCustomerDisplayPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can make the tiles overflow or fit again, which needs another strip height but
    // no new tiles.
    fitStrip();
}

void SettingsCustomerDisplayPage::startThumbnails() {
    for (const QByteArray& image : images_) {
        // A failed decode is cached as a null image and so counts as done; a broken picture is not
        // tried again at each redraw.
        if (thumbnails_.contains(image) || decoding_.contains(image)) continue;
        // Noted before the task starts, so a redraw during the decode, or the same picture twice
        // in the list, does not start a second one.
        decoding_.append(image);
        platform::detach(loadThumbnail(QPointer<SettingsCustomerDisplayPage>(this), image),
                         QStringLiteral("customer display thumbnail"));
    }
}

// A static coroutine with its arguments held by value: the bytes live in its frame and stay valid
// even if the list or the page goes away during the decode.
QCoro::Task<void> SettingsCustomerDisplayPage::loadThumbnail(
    QPointer<SettingsCustomerDisplayPage> self, QByteArray bytes) {
    const QImage thumbnail = co_await platform::onWorker([bytes] { return coverThumbnail(bytes); });
    if (!self) co_return;
    self->decoding_.removeAll(bytes);
    // Kept even if the picture was removed in the meantime; only the redraw depends on its still
    // being in the list.
    self->thumbnails_.insert(bytes, thumbnail);
    if (self->images_.contains(bytes)) self->redraw();
}

void SettingsCustomerDisplayPage::removeAt(int index) {
    // The method is public and its index comes from outside, so a position beyond the list is
    // ignored.
    if (index < 0 || index >= images_.size()) return;
    images_.removeAt(index);
    redraw();
}

// Takes the picture out and puts it back at to, shifting those between: moving 0 to 2 turns A, B,
// C into B, C, A. The name hides QWidget::move(), so on this class two numbers reorder pictures
// and do not place the widget.
void SettingsCustomerDisplayPage::move(int from, int to) {
    const int n = int(images_.size());
    if (from < 0 || from >= n || to < 0 || to >= n) return;
    images_.move(from, to);
    redraw();
}

// Returns at once while the dialog and the reading go on. Nothing stops a second pick from running
// beside the first, which is why runPick() counts the free places again before it appends.
void SettingsCustomerDisplayPage::pickMore() {
    platform::detach(runPick(QPointer<SettingsCustomerDisplayPage>(this), ctx_),
                     QStringLiteral("customer display pick"));
}

QCoro::Task<void> SettingsCustomerDisplayPage::runPick(QPointer<SettingsCustomerDisplayPage> self,
                                                       EngineContext* ctx) {
    if (!self) co_return;
    const int held = int(self->images_.size());
    if (held >= kMaxImages) {
        showStaffNotice(self, QStringLiteral("เพิ่มได้สูงสุด 6 รูป"));
        co_return;
    }
    FileDialogs& dialogs = fileDialogsOf(*ctx);
    const QString title = QStringLiteral("เลือกรูปจอลูกค้า");
    const QString folder = ctx->get<FileDialogFolder>().current();
    QStringList files;
    // With five pictures held only one place is left, so the dialog for a single file is used from
    // the start.
    bool single = held == kMaxImages - 1;
    if (!single) {
        try {
            files = co_await dialogs.openFiles(self, title, folder, imageFilters());
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("customer display multi pick failed (%1)")
                                   .arg(platform::errorTypeName(e)));
            // Falls back to the dialog for one file. That happens after the handler, because
            // co_await is not allowed inside a catch block.
            single = true;
        }
    }
    if (single && self) {
        const std::optional<QString> one =
            co_await dialogs.openFile(self, title, folder, imageFilters());
        if (one) files = {*one};
    }
    // An empty list means the dialog was cancelled; this leaves before the remembered folder is
    // changed.
    if (!self || files.isEmpty()) co_return;
    ctx->get<FileDialogFolder>().remember(files.constFirst());

    // Counted again, since the list may have changed while the dialog was open.
    const int start = int(self->images_.size());
    QList<QByteArray> kept;
    for (const QString& path : files) {
        // Files beyond the free places are dropped without a notice: with four held and five
        // picked, the first two that read well are kept. A file that fails takes no place, so a
        // later one can fill it.
        if (start + kept.size() >= kMaxImages) break;
        bool failed = false;
        try {
            // Files are read and compressed one after another, so the kept pictures stay in the
            // order the dialog returned them.
            const QByteArray raw =
                co_await platform::onWorker([path] { return readImageFile(path); });
            // Joins an unreadable, empty or too large file to the path of a failed compression, so
            // all of them end in the same notice.
            if (raw.isEmpty()) throw platform::StateError(QStringLiteral("อ่านไฟล์รูปไม่ได้"));
            const ProductImageResult result =
                co_await ProductImageCodec::compress(raw, kMaxDimension, kTargetBytes);
            kept.append(result.bytes);
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("customer display image read failed (%1)")
                                   .arg(platform::errorTypeName(e)));
            failed = true;
        }
        if (failed && self) {
            // Without a slash lastIndexOf() gives -1, and mid(0) then yields the whole path.
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            showStaffNotice(self, QStringLiteral("อ่านรูป \"") + name + QStringLiteral("\" ไม่ได้"));
        }
    }
    if (!self || kept.isEmpty()) co_return;
    // A pick that ran beside this one may have filled places meanwhile.
    const qsizetype room = kMaxImages - self->images_.size();
    // The clamp matters because mid() takes a negative length as "up to the end". If three
    // pictures were kept and a parallel pick left one place, only the first of them is added.
    self->images_.append(kept.mid(0, qMax<qsizetype>(0, room)));
    self->redraw();
}

void SettingsCustomerDisplayPage::save() {
    // Allows one save at a time, also for callers other than the button.
    if (saving_) return;
    platform::detach(runSave(QPointer<SettingsCustomerDisplayPage>(this), ctx_),
                     QStringLiteral("customer display images save"));
}

QCoro::Task<void> SettingsCustomerDisplayPage::runSave(QPointer<SettingsCustomerDisplayPage> self,
                                                       EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    // Asked before saving_ is set, so a refusal leaves the page as it was.
    if (!allowStaffSetting(cells, self, StaffPermission::customerDisplay)) co_return;
    self->saving_ = true;
    self->redraw();
    // The pictures can still be edited during the save. This copy is what gets stored and what the
    // closing notice counts; later edits wait for the next save.
    const QList<QByteArray> images = self->images_;
    // Read now and not when the page opened, so other settings changed in between are kept and
    // only the pictures are replaced.
    ShopSettings next = cells.read(shopSettingsProvider);
    next.customerDisplayImages = images;
    // Stays false when the call below throws, so an exception and a reported failure give the same
    // notice.
    bool saved = false;
    try {
        saved = co_await persistShopSettings(*ctx, next);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("customer display images save failed (%1)")
                               .arg(platform::errorTypeName(e)));
    }
    if (!self) co_return;
    // Cleared after success and failure alike. images_ is untouched, so a failed save can be
    // repeated as it stands.
    self->saving_ = false;
    self->redraw();
    if (!saved)
        showStaffNotice(self, QStringLiteral("บันทึกไม่สำเร็จ — ลองลดจำนวนรูปหรือเลือกรูปที่เล็กลง"));
    else if (images.isEmpty())
        showStaffNotice(self, QStringLiteral("ลบรูปจอ 2 แล้ว — จอลูกค้าจะกลับไปแสดงโลโก้ร้าน"));
    else
        showStaffNotice(self, QStringLiteral("บันทึก ") + QString::number(images.size()) +
                                  QStringLiteral(" รูปแล้ว — จอลูกค้าจะสลับรูปตอนรอซื้อ"));
}

void registerSettingsCustomerDisplayPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/customer-display"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          // The page is made without a parent; whoever called the factory has to
                          // take it over.
                          return new SettingsCustomerDisplayPage(engine);
                      });
}

}  // namespace korvanta
