/*
 * Computes where the parts of one shelf tile sit, which part a point hits and how the tile is
 * painted, together with the texts and edit rule it shows. layoutProductTile turns a product, a
 * rectangle and a context into part rectangles; hitProductTile and ProductTileDelegate::paint both
 * work from that result. The caller must pass the same context to all three, or taps and pixels
 * drift apart. An empty rectangle means the part is absent. Nothing is kept between calls.
 */
#include "app/features/till/shelf/product_tile.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/session_records.h"
#include "app/features/common/thumbs/product_thumb.h"
#include "app/features/till/shelf/shelf_icons.h"

namespace korvanta {

namespace {

constexpr int kPad = 8;
// Side of the tap area for add and pencil. The pencil's painted box is only 28 wide, so its tap
// area reaches beyond what is drawn.
constexpr int kTouch = 44;
constexpr int kArrow = 32;
constexpr qreal kNameLineHeight = 1.4;

// Rounds to whole pixels: 11 at a text scale of 1.25 is 13.75 and becomes 14. Layout and paint
// both size their text through here, so boxes and glyphs grow by the same steps.
int scaled(qreal size, qreal textScale) { return int(std::lround(size * textScale)); }

QFont tileFont(qreal pixelSize, int weight) {
    QFont f = PosTheme::thai(std::nullopt, pixelSize, weight).font();
    // QFont refuses a pixel size of zero or less, so very small scales end at 1.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return f;
}

// A missing category and a blank one both come back empty, which layout and paint read as no
// badge.
QString trimmedCategory(const Product& product) {
    return product.categoryName ? product.categoryName->trimmed() : QString();
}

// The pill's width for its text; Thai marks make the advance a little
// short of what the painter needs.
int badgeWidth(const QFontMetrics& fm, const QString& text) {
    // Text 45 wide gives 49.5, rounded up to 50, plus 20 makes 70. paintBadge takes 8 off each
    // side, which leaves 4 spare pixels before it would elide.
    return int(std::ceil(fm.boundingRect(text).width() * 1.1)) + 20;
}

// Two lines at 14 pixels need 39.2, so the box is 40 high. Rounding down would cut the second
// line's marks.
int nameBoxHeight(qreal pixelSize) { return int(std::ceil(2 * kNameLineHeight * pixelSize)); }

// Text drawn on at most two lines, the second elided.
void drawTwoLines(QPainter& p, const QRect& box, const QString& text, const QFont& font,
                  qreal lineHeight) {
    const QFontMetricsF fm(font);
    p.setFont(font);
    const qreal lh = font.pixelSize() * lineHeight;
    QStringList lines;
    // simplified() also turns line breaks into single spaces, so a name cannot force extra lines.
    QString rest = text.simplified();
    for (int i = 0; i < 2 && !rest.isEmpty(); ++i) {
        if (i == 1 || fm.horizontalAdvance(rest) <= box.width()) {
            lines << (i == 1 ? fm.elidedText(rest, Qt::ElideRight, box.width()) : rest);
            if (i == 0) rest.clear();
            break;
        }
        // Longest prefix that fits, broken at a space when one is near.
        int fit = 1;
        while (fit < rest.size() && fm.horizontalAdvance(rest.left(fit + 1)) <= box.width()) ++fit;
        // The search takes in the character just after the fitting prefix. If "Green tea" fits
        // exactly in "Green tea latte", fit is 9 and the space at index 9 keeps both words; if fit
        // is 11, the same space pulls the cut back to 9. A space in the first half is ignored, so
        // a long unspaced run still fills its line.
        const int space = rest.left(fit + 1).lastIndexOf(QLatin1Char(' '));
        if (space > fit / 2) fit = space;
        lines << rest.left(fit);
        rest = rest.mid(fit).trimmed();
    }
    if (lines.size() == 1 && !rest.isEmpty())
        lines << fm.elidedText(rest, Qt::ElideRight, box.width());
    // Lines start at the top of the box, so a one-line name leaves its gap below. The colour is
    // the painter's current pen, which the caller sets.
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(box.left(), box.top() + i * lh, box.width(), lh),
                   Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
}

// Text shrunk until it fits the box (down to half its size).
void drawShrunk(QPainter& p, const QRect& box, const QString& text, qreal pixelSize, int weight,
                Qt::Alignment align) {
    // Steps down one pixel at a time: a 22 pixel price may shrink to 11 and no further, even if it
    // is still too wide.
    qreal size = pixelSize;
    QFont f = tileFont(size, weight);
    while (size > pixelSize / 2 && QFontMetricsF(f).horizontalAdvance(text) > box.width()) {
        size -= 1;
        f = tileFont(size, weight);
    }
    p.setFont(f);
    p.drawText(box, align | Qt::AlignVCenter, text);
}

QColor faded(QRgb rgb, qreal opacity) {
    QColor c = PosTheme::color(rgb);
    c.setAlphaF(opacity);
    return c;
}

}  // namespace

ProductTileForm productTileForm(bool compact, bool arrange) {
    // Compact wins over arranging. A compact tile that is being arranged is therefore known only
    // by the context's arrange flag, which hit testing and painting check beside the form.
    if (compact) return ProductTileForm::compact;
    return arrange ? ProductTileForm::arrange : ProductTileForm::standard;
}

double productTilePrice(const Product& product, bool wholesale) {
    return productUnitPrice(product, wholesale, 1);
}

QString productTilePriceText(double price) { return QStringLiteral("฿") + formatSlipMoney(price); }

QString arrangeTilePriceLabel(double price) {
    // Rounding NaN or infinity to an integer has no defined result, so those prices leave here.
    if (!std::isfinite(price)) return QStringLiteral("0");
    // The tolerance absorbs floating-point residue: 1250.0000000001 prints as 1250, while 1250.5
    // goes on to the money format.
    if (std::abs(price - std::round(price)) < 1e-9)
        return QString::number(qint64(std::llround(price)));
    return formatAdminMoney(price);
}

bool productTileCanEdit(const Product& product, const StoreSession* session,
                        const StaffPermissionSet& rights, bool arrange) {
    // Must come before the next line, which reads through the session pointer.
    if (arrange || !session) return false;
    return product.storeId == session->storeId && rights.contains(StaffPermission::products);
}

std::optional<QString> productTilePhotoUrl(const Product& product, ProductTileForm form) {
    const QString url = product.imageUrl.value_or(QString());
    // The arrange form returns the address untrimmed. The shelf's view keys photo states by this
    // string, so an address with outer spaces has its own entry there.
    if (form == ProductTileForm::arrange) {
        if (url.isEmpty()) return std::nullopt;
        return url;
    }
    if (url.trimmed().isEmpty()) return std::nullopt;
    return url.trimmed();
}

QString productTileKey(const Product& product) {
    return QString::fromLatin1(kProductTileKeyPrefix) + product.id;
}

QString productTileAddTooltip(const Product& product) {
    return QStringLiteral("เพิ่ม ") + product.name;
}
QString productTileEditTooltip(const Product& product) {
    return QStringLiteral("แตะสองครั้งเพื่อแก้ไข ") + product.name;
}
QString productTileEditLabel(const Product& product) {
    return QStringLiteral("แก้ไข ") + product.name;
}
QString productTileMoveTitle(const Product& product) {
    return QStringLiteral("ย้าย \"") + product.name + QLatin1Char('"');
}

ProductTileLayout layoutProductTile(const Product& product, const QRect& tile,
                                    const ProductTileContext& c) {
    ProductTileLayout l;
    l.form = c.form;
    l.tile = tile;
    const qreal s = c.textScale;
    const bool hasBadge = !trimmedCategory(product).isEmpty();
    if (c.form == ProductTileForm::standard) {
        // The standard form is stacked from the bottom up and the photo takes what is left.
        // QRect's right() and bottom() are the last pixels inside, hence the + 1 terms. A wide 200
        // × 300 tile at the origin with scale 1 gets price and add at y 248, barcode at 228, name
        // at 184 and a photo of 184 × 170 from y 8.
        const int inner = tile.width() - 2 * kPad;
        const int bottom = tile.bottom() - kPad;
        l.price = QRect(tile.left() + kPad, bottom - kTouch + 1, inner - kTouch - 6, kTouch);
        l.add = QRect(tile.right() - kPad - kTouch + 1, bottom - kTouch + 1, kTouch, kTouch);
        int y = l.price.top() - 4;
        if (!c.narrow) {
            const int h = int(std::ceil(scaled(11, s) * 1.4));
            l.barcode = QRect(tile.left() + kPad + 2, y - h, inner - 4, h);
            y = l.barcode.top() - 2;
        }
        const int nameH = nameBoxHeight(scaled(c.narrow ? 14 : 15, s));
        l.name = QRect(tile.left() + kPad + 2, y - nameH, inner - 4, nameH);
        // On a tile too short for all parts this can rise above the photo's top; the height below
        // is then held at 1 rather than going negative.
        const int photoBottom = l.name.top() - 6;
        l.photo = QRect(tile.left() + kPad, tile.top() + kPad, inner,
                        std::max(1, photoBottom - tile.top() - kPad));
        if (hasBadge) {
            const QFontMetrics fm(tileFont(scaled(11, s), 600));
            // Caps the pill so that it ends before the pencil: with inner 184 and the right to
            // edit, at most 184 - 44 - 12 = 128.
            const int w = std::min(badgeWidth(fm, trimmedCategory(product)),
                                   inner - (c.canEdit ? kTouch : 0) - 12);
            // The offset of 11 is half of 44 - 22, which centres the pill on the pencil's row.
            l.badge = QRect(l.photo.left() + 6, l.photo.top() + 11, std::max(0, w), 22);
        }
        if (c.canEdit)
            l.pencil = QRect(l.photo.right() - kTouch + 1, l.photo.top(), kTouch, kTouch);
    } else if (c.form == ProductTileForm::compact) {
        l.photo = QRect(tile.left() + 10, tile.center().y() - 34, 60, 68);
        const int x = l.photo.right() + 11;
        const int w = tile.right() - 10 - x;
        if (c.canEdit) l.pencil = QRect(tile.right() - kTouch - 4, tile.top() + 4, kTouch, kTouch);
        if (hasBadge) {
            const QFontMetrics fm(tileFont(scaled(11, s), 600));
            const int bw =
                std::min(badgeWidth(fm, trimmedCategory(product)), w - (c.canEdit ? kTouch : 0));
            l.badge = QRect(x, tile.top() + 15, std::max(0, bw), 22);
        }
        const int nameH = int(std::ceil(2 * 1.3 * scaled(14, s)));
        l.name = QRect(x, tile.top() + 4 + kTouch, w, nameH);
        const int rowTop = tile.bottom() - 4 - kTouch + 1;
        // On a tile 91 pixels wide or less, w is zero or negative. The price, add and arrow
        // rectangles then stay empty and no point can hit them.
        if (c.form == ProductTileForm::compact && w > 0) {
            // Price and add outside arrange mode; arrows and the number in it.
            l.add = QRect(tile.right() - 8 - kTouch + 1, rowTop, kTouch, kTouch);
            l.price = QRect(x, rowTop, std::max(0, l.add.left() - 6 - x), kTouch);
            // Arrows are 32 high in a 44 high row, so they sit 6 lower. Forward overlaps add,
            // because both sets are filled in whatever the mode; readers must choose by the
            // arrange flag.
            l.back = QRect(x, rowTop + (kTouch - kArrow) / 2, kArrow, kArrow);
            l.forward = QRect(tile.right() - 8 - kArrow + 1, rowTop + (kTouch - kArrow) / 2, kArrow,
                              kArrow);
            l.position =
                QRect(l.back.right() + 1, rowTop, l.forward.left() - l.back.right() - 1, kTouch);
        }
    } else {
        // Here the arrows hang from the top, price and name stand on the bottom, and the photo
        // fills the space between.
        const int rowTop = tile.top() + kPad;
        l.back = QRect(tile.left() + kPad, rowTop, kArrow, kArrow);
        l.forward = QRect(tile.right() - kPad - kArrow + 1, rowTop, kArrow, kArrow);
        // A 200 wide tile has room for the full 64; at 120 wide the arrows leave 80 - 39 - 8 = 33.
        const int posW = std::min(64, l.forward.left() - l.back.right() - 8);
        l.position = QRect(tile.center().x() - posW / 2, rowTop, std::max(0, posW), kArrow);
        const int bottom = tile.bottom() - kPad;
        const int priceH = int(std::ceil(scaled(20, s) * 1.3));
        l.price =
            QRect(tile.left() + kPad + 2, bottom - priceH + 1, tile.width() - 2 * kPad - 4, priceH);
        const int nameH = int(std::ceil(2 * 1.3 * scaled(14, s)));
        l.name = QRect(l.price.left(), l.price.top() - 4 - nameH, l.price.width(), nameH);
        const int photoTop = rowTop + kArrow + 6;
        l.photo = QRect(tile.left() + kPad, photoTop, tile.width() - 2 * kPad,
                        std::max(1, l.name.top() - 6 - photoTop));
    }
    return l;
}

TileHit hitProductTile(const ProductTileLayout& l, const ProductTileContext& c,
                       const QPoint& point) {
    if (!l.tile.contains(point)) return TileHit::none;
    // Tested before the photo, since the pencil lies on top of it in the standard form.
    if (!l.pencil.isEmpty() && l.pencil.contains(point)) return TileHit::pencil;
    const bool arrows =
        c.form == ProductTileForm::arrange || (c.form == ProductTileForm::compact && c.arrange);
    if (arrows) {
        // A disabled arrow must answer inert. Falling through to body would make a tap on it count
        // as a tap on the tile.
        if (l.back.contains(point)) return c.position > 0 ? TileHit::back : TileHit::inert;
        if (l.forward.contains(point))
            return c.position < c.length - 1 ? TileHit::forward : TileHit::inert;
        // The compact form has no separate hit for its number; a tap there ends as body.
        if (c.form == ProductTileForm::arrange && l.position.contains(point))
            return TileHit::position;
    } else if (l.add.contains(point)) {
        return TileHit::add;
    }
    // A tap on the badge of a standard tile counts as photo, because the badge lies inside it.
    return l.photo.contains(point) ? TileHit::photo : TileHit::body;
}

namespace {

void paintArrow(QPainter& p, const QRect& r, MaterialIcon icon, bool enabled) {
    const QColor c = enabled ? PosTheme::color(PosColors::crimson) : faded(PosColors::ink, 0.25);
    paintMaterialIcon(p, r, icon, c, 18);
}

void paintPhoto(QPainter& p, const QRect& r, const ProductTilePhoto& photo, ThumbFit fit,
                qreal radius, QColor ground) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r), radius, radius);
    // The clip would cut everything painted later, so it has to be undone by the matching restore.
    p.save();
    p.setClipPath(clip);
    // The ground shows around an image fitted with contain, and is all that appears while a photo
    // loads.
    p.fillRect(r, ground);
    switch (photo.state) {
        case ProductTilePhoto::State::shown:
            paintFittedImage(p, r, photo.image, fit);
            break;
        case ProductTilePhoto::State::none:
            paintProductImageFallback(p, r, QString::fromUtf8(kNoPhotoText));
            break;
        case ProductTilePhoto::State::failed:
            paintProductImageFallback(p, r, QString::fromUtf8(kPhotoFailedText));
            break;
        case ProductTilePhoto::State::loading:
            break;
    }
    p.restore();
}

void paintBadge(QPainter& p, const QRect& r, const QString& text, qreal scale) {
    // Layout gives a width of zero when the pencil or a narrow tile leaves no room for the pill.
    if (r.width() <= 0) return;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(PosTheme::color(PosColors::paleRose));
    p.drawRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
    p.setFont(tileFont(scaled(11, scale), 600));
    p.setPen(PosTheme::color(PosColors::deepCrimson));
    const QRect inner = r.adjusted(8, 0, -8, 0);
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text, Qt::ElideRight, inner.width()));
    p.restore();
}

void paintPencil(QPainter& p, const QRect& touch, bool focused) {
    // center() of a 44 wide QRect is 21 from its left, so the box starts at 7.5. On a half pixel
    // the one-pixel outline covers whole pixels and stays sharp.
    const QRectF box(touch.center().x() - 13.5, touch.center().y() - 13.5, 28, 28);
    p.save();
    p.setBrush(Qt::white);
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.drawRoundedRect(box, 8, 8);
    paintMaterialIcon(p, box, kShelfEditIcon, PosTheme::color(PosColors::crimson), 18);
    if (focused) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(PosTheme::color(PosColors::crimson), 2));
        p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 10, 10);
    }
    p.restore();
}

void paintAddButton(QPainter& p, const QRect& r) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(PosTheme::gradient(PosGradient::primary, r));
    p.drawRoundedRect(QRectF(r), 12, 12);
    paintMaterialIcon(p, r, kShelfAddIcon, Qt::white, 24);
    p.restore();
}

}  // namespace

void ProductTileDelegate::paint(QPainter& p, const Product& product, const ProductTileLayout& l,
                                const ProductTileContext& c, const ProductTilePhoto& photo,
                                bool pressed, TileFocusPart focus) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = c.textScale;
    // Half a pixel inward puts the one-pixel border on whole pixels.
    const QRectF card = QRectF(l.tile).adjusted(0.5, 0.5, -0.5, -0.5);
    // Must stay the same test as in hitProductTile, or the tile would show one mode and answer
    // taps in the other.
    const bool arranging =
        c.form == ProductTileForm::arrange || (c.form == ProductTileForm::compact && c.arrange);
    p.setBrush(pressed ? PosTheme::color(PosColors::tableHead) : QColor(Qt::white));
    QColor border = arranging ? faded(PosColors::crimson, 0.45) : PosTheme::color(PosColors::line);
    // Focus replaces the arranging tint, so a focused tile looks the same in both modes apart from
    // its contents.
    if (focus == TileFocusPart::tile) border = PosTheme::color(PosColors::crimson);
    p.setPen(QPen(border, focus == TileFocusPart::tile ? 2 : 1));
    p.drawRoundedRect(card, PosTheme::kCardRadius, PosTheme::kCardRadius);

    const QString category = trimmedCategory(product);
    const QColor ink = PosTheme::color(PosColors::ink);
    const QColor darkRed = PosTheme::color(PosColors::deepCrimson);
    const double price = productTilePrice(product, c.wholesale);

    if (c.form == ProductTileForm::standard) {
        paintPhoto(p, l.photo, photo, ThumbFit::cover, 12, PosTheme::color(PosColors::page));
        if (!category.isEmpty()) paintBadge(p, l.badge, category, s);
        if (!l.pencil.isEmpty()) paintPencil(p, l.pencil, focus == TileFocusPart::pencil);
        // drawTwoLines and drawShrunk set the font but not the pen, so each text needs its colour
        // chosen just before.
        p.setPen(ink);
        drawTwoLines(p, l.name, product.name, tileFont(scaled(c.narrow ? 14 : 15, s), 700),
                     kNameLineHeight);
        if (!l.barcode.isEmpty() && !product.barcodes.isEmpty()) {
            const QFont f = tileFont(scaled(11, s), 400);
            p.setFont(f);
            p.setPen(PosTheme::color(PosColors::slate));
            p.drawText(l.barcode, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(f).elidedText(product.barcodes.first(), Qt::ElideRight,
                                                  l.barcode.width()));
        }
        p.setPen(darkRed);
        drawShrunk(p, l.price, productTilePriceText(price), scaled(22, s), 800, Qt::AlignLeft);
        paintAddButton(p, l.add);
    } else if (c.form == ProductTileForm::compact) {
        paintPhoto(p, l.photo, photo, ThumbFit::contain, 10, PosTheme::color(PosColors::page));
        if (!category.isEmpty()) paintBadge(p, l.badge, category, s);
        if (!l.pencil.isEmpty()) paintPencil(p, l.pencil, focus == TileFocusPart::pencil);
        p.setPen(ink);
        drawTwoLines(p, l.name, product.name, tileFont(scaled(14, s), 700), 1.3);
        if (c.arrange) {
            paintArrow(p, l.back, kShelfChevronLeftIcon, c.position > 0);
            paintArrow(p, l.forward, MaterialIcon::chevronRight, c.position < c.length - 1);
            p.setPen(darkRed);
            p.setFont(tileFont(scaled(16, s), 800));
            p.drawText(l.position, Qt::AlignCenter, QString::number(c.position + 1));
        } else {
            p.setPen(darkRed);
            drawShrunk(p, l.price, productTilePriceText(price), scaled(18, s), 800, Qt::AlignLeft);
            paintAddButton(p, l.add);
        }
    } else {
        paintArrow(p, l.back, MaterialIcon::arrowBack, c.position > 0);
        paintArrow(p, l.forward, kShelfArrowForwardIcon, c.position < c.length - 1);
        // Without this the position pill would be outlined with the card's border pen.
        p.setPen(Qt::NoPen);
        p.setBrush(PosTheme::color(PosColors::paleRose));
        p.drawRoundedRect(QRectF(l.position), 10, 10);
        p.setPen(darkRed);
        p.setFont(tileFont(scaled(16, s), 800));
        p.drawText(l.position, Qt::AlignCenter, QString::number(c.position + 1));
        paintPhoto(p, l.photo, photo, ThumbFit::contain, 12, PosTheme::color(PosColors::page));
        p.setPen(ink);
        drawTwoLines(p, l.name, product.name, tileFont(scaled(14, s), 700), 1.3);
        p.setPen(darkRed);
        drawShrunk(p, l.price, arrangeTilePriceLabel(price), scaled(20, s), 800, Qt::AlignLeft);
    }
    p.restore();
}

}  // namespace korvanta
