/*
 * Shows the cart as a list painted by a delegate, with no widgets per line. For a row, laidOut
 * turns the model's line into finished texts, fonts and rectangles and keeps them by line id;
 * painting and hit testing both read that one layout, so a tap lands on what is drawn. A tap on a
 * stepper goes through partTapped to stepRow and out through the step callback. The new quantity
 * returns as a model change, which repaints the row and makes its layout afresh.
 */
#include "app/features/till/cart/cart_lines_view.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSet>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/thumbs/product_thumb.h"
#include "app/features/common/thumbs/row_thumb_cache.h"
#include "app/features/till/cart/cart_icons.h"
#include "app/features/till/cart/cart_lines_model.h"
#include "app/features/till/cart/cart_panel.h"

namespace korvanta {

// Formats the strings once per layout, so painting a row does no number formatting.
CartLineTexts CartLineTexts::of(const CartLine& line) {
    return {line.name, cartNumberText(line.unitPrice) + QStringLiteral(" ×"),
            cartNumberText(line.qty), QStringLiteral("฿") + formatSlipMoney(line.netAmount())};
}

namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 8;
constexpr int kGap = 10;
constexpr int kStepGap = 4;
constexpr int kQtyMinWidth = 28;
constexpr int kMaxNameLines = 2;
constexpr int kStepIconSize = 20;
constexpr int kThumbRadius = 10;
constexpr int kTileIconSize = 22;

// Plain text keeps a product name with markup characters from being read as rich text, and a width
// of -1 turns wrapping off. Preparing with the font makes size() right before the first paint; the
// painter must then use that same font or the text is laid out again.
QStaticText staticText(const QString& text, const QFont& font) {
    QStaticText out(text);
    out.setTextFormat(Qt::PlainText);
    out.setTextWidth(-1);
    out.prepare(QTransform(), font);
    return out;
}

}  // namespace

// A row's texts as laid out, with where its parts sit relative to the row.
struct CartLinesView::Laid {
    // What the layout was made from.
    QString name;
    double unitPrice = 0;
    double qty = 0;
    double discount = 0;
    std::optional<QString> lineImage;
    QString productId;
    // No real row has this width, so an unfilled layout matches nothing.
    int width = -1;

    CartLineTexts texts;
    QString image;
    QStringList nameLines;
    // One entry for each line in nameLines, already cut to the column width.
    std::vector<QStaticText> nameText;
    int nameLineHeight = 0;
    QStaticText price;
    // The quantity as drawn; qty above is the number it was made from.
    QStaticText qty_;
    QStaticText total;
    // Kept with the texts because paint must set the font each was prepared with.
    QFont nameFont;
    QFont priceFont;
    QFont qtyFont;
    QFont totalFont;
    QRect thumbRect;
    QRect nameRect;
    QRect priceRect;
    QRect minusRect;
    QRect qtyRect;
    QRect plusRect;
    QRect totalRect;

    // Tells whether the layout can be reused for this line at width w. Anything new that a row
    // shows must be stored and compared here too, or the row keeps showing its old value. The
    // cheap comparisons come before the strings.
    bool madeFrom(const CartLine& line, int w) const {
        return w == width && unitPrice == line.unitPrice && qty == line.qty &&
               discount == line.discount && productId == line.productId &&
               lineImage == line.imageUrl && name == line.name;
    }
};

class CartLinesView::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CartLinesView* view) : QStyledItemDelegate(view), view_(view) {}

    // The extra pixel holds the separator under the row. The hint of 1 for the width asks for no
    // room, as the layout works from the width of the rectangle it is given.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, kRowHeight + 1};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row();
        const QRect r = option.rect;
        // The layout stays owned by the view, so the reference holds for this paint.
        const Laid& laid = view_->laidOut(row, r.width());
        ++view_->rowsPainted_;
        p->save();
        // The layout's rectangles are relative to the row, so the painter's origin moves to the
        // row's corner.
        p->translate(r.topLeft());
        p->fillRect(QRect(0, 0, r.width(), kRowHeight), Qt::white);
        p->setPen(PosTheme::color(PosColors::line));
        p->drawLine(0, kRowHeight, r.width(), kRowHeight);
        paintThumb(*p, laid);

        p->setPen(PosTheme::color(PosColors::ink));
        p->setFont(laid.nameFont);
        // drawStaticText takes the top left of the text, not its baseline, so y starts at the top
        // of the box and goes down one line height at a time.
        int y = laid.nameRect.top();
        for (const QStaticText& line : laid.nameText) {
            p->drawStaticText(laid.nameRect.left(), y, line);
            y += laid.nameLineHeight;
        }
        p->setPen(PosTheme::color(PosColors::slate));
        p->setFont(laid.priceFont);
        p->drawStaticText(centredIn(laid.priceRect, laid.price, Qt::AlignLeft), laid.price);
        // The pressed look needs both the row and the part to match, so only the button under the
        // press is shaded.
        const bool pressedRow = view_->pressedRow() == row;
        paintStepper(*p, laid.minusRect, false, pressedRow && view_->pressedPart() == kMinusPart);
        paintStepper(*p, laid.plusRect, true, pressedRow && view_->pressedPart() == kPlusPart);
        p->setPen(PosTheme::color(PosColors::ink));
        p->setFont(laid.qtyFont);
        p->drawStaticText(centredIn(laid.qtyRect, laid.qty_, Qt::AlignHCenter), laid.qty_);
        p->setFont(laid.totalFont);
        p->drawStaticText(centredIn(laid.totalRect, laid.total, Qt::AlignRight), laid.total);
        p->restore();
    }

    // These fonts must be the ones the layout measures with, so laidOut takes them from here. They
    // carry no colour; paint sets the pen itself.
    QFont nameFont() const { return PosTheme::thai(std::nullopt, 14, 600).font(view_->font()); }
    QFont priceFont() const { return PosTheme::thai(std::nullopt, 13).font(view_->font()); }
    QFont qtyFont() const { return PosTheme::thai(std::nullopt, 15, 700).font(view_->font()); }
    QFont totalFont() const { return PosTheme::thai(std::nullopt, 15, 800).font(view_->font()); }

private:
    // Places a text in its box, always centred vertically. For example a 28 wide text centred in a
    // 40 wide box starts 6 px from its left edge, and a 20 high text in a 40 high box starts 10 px
    // down.
    static QPointF centredIn(const QRect& box, const QStaticText& text, Qt::Alignment h) {
        const QSizeF size = text.size();
        qreal x = box.left();
        if (h & Qt::AlignRight)
            x = box.right() + 1 - size.width();
        else if (h & Qt::AlignHCenter)
            x = box.left() + (box.width() - size.width()) / 2;
        return {x, box.top() + (box.height() - size.height()) / 2};
    }

    void paintThumb(QPainter& p, const Laid& laid) const {
        // Without an address the cache is not asked at all, and the null image leads to the tile
        // below.
        const QImage image =
            laid.image.isEmpty() ? QImage() : view_->thumbs_->thumbFor(view_->ctx_, laid.image);
        if (!image.isNull()) {
            // The white ground goes first because a contained picture may leave part of the square
            // uncovered.
            p.drawPixmap(laid.thumbRect.topLeft(), face(Face::backdrop, p));
            paintFittedImage(p, QRectF(laid.thumbRect), image, ThumbFit::contain);
            return;
        }
        // Only the white square while the picture loads; the cart tile without one.
        const bool loading = !laid.image.isEmpty() && !view_->thumbs_->failed(laid.image);
        p.drawPixmap(laid.thumbRect.topLeft(), face(loading ? Face::backdrop : Face::tile, p));
    }

    void paintStepper(QPainter& p, const QRect& box, bool plus, bool pressed) const {
        const Face f = plus ? (pressed ? Face::plusPressed : Face::plus)
                            : (pressed ? Face::minusPressed : Face::minus);
        p.drawPixmap(box.topLeft(), face(f, p));
    }

    // The fixed pieces of a row, drawn once at the screen's pixel ratio.
    enum class Face { backdrop, tile, minus, minusPressed, plus, plusPressed };
    // Draws a piece on first use and returns the stored copy afterwards.
    const QPixmap& face(Face f, const QPainter& on) const {
        const qreal dpr = on.device() ? on.device()->devicePixelRatioF() : 1.0;
        // The key joins the piece and the pixel ratio: plus is 4, so at a ratio of 1.5 it is 4 *
        // 1000 + 150 = 4150. Ratios below 10 cannot run into the next piece's keys.
        const int key = int(f) * 1000 + int(dpr * 100);
        const auto it = faces_.constFind(key);
        if (it != faces_.cend()) return *it;
        const bool thumb = f == Face::backdrop || f == Face::tile;
        const int size = thumb ? kThumbSize : kStepperSize;
        // The pixmap is sized in device pixels and then told its ratio, so the drawing below uses
        // logical units. A 40 px piece at 1.5 is 60 x 60 device pixels and stays sharp.
        QPixmap pm(QSize(size, size) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, size, size);
        QPainterPath shape;
        if (thumb) {
            shape.addRoundedRect(box, kThumbRadius, kThumbRadius);
            p.fillPath(shape,
                       f == Face::tile ? PosTheme::color(PosColors::crimson) : QColor(Qt::white));
            if (f == Face::tile)
                paintMaterialIcon(p, box, cart_icons::shoppingCart, Qt::white, kTileIconSize);
        } else {
            // A 1 px pen straddles its path, so the half pixel inset keeps the whole border inside
            // the pixmap.
            shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), PosTheme::kControlRadius,
                                 PosTheme::kControlRadius);
            p.fillPath(shape, PosTheme::color(PosColors::white));
            if (f == Face::minusPressed || f == Face::plusPressed) {
                QColor shade = PosTheme::color(PosColors::ink);
                shade.setAlphaF(0.06);
                p.fillPath(shape, shade);
            }
            p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
            const bool plus = f == Face::plus || f == Face::plusPressed;
            paintMaterialIcon(p, box, plus ? cart_icons::add : cart_icons::remove,
                              PosTheme::color(PosColors::ink), kStepIconSize);
        }
        // Painting must be finished before pm is copied into the hash.
        p.end();
        return *faces_.insert(key, pm);
    }

    // Mutable because paint is const and fills it on demand.
    mutable QHash<int, QPixmap> faces_;
    CartLinesView* view_;
};

CartLinesView::CartLinesView(platform::EngineContext& ctx, CartLinesModel* model, ImageOf imageOf,
                             Step step, QWidget* parent)
    : PosRowListView(parent),
      model_(model),
      imageOf_(std::move(imageOf)),
      step_(std::move(step)),
      ctx_(ctx),
      thumbs_(std::make_unique<RowThumbCache>(viewport(), QSize(kThumbDecodeSize, kThumbDecodeSize),
                                              QStringLiteral("cart line picture"))) {
    setStyleSheet(QStringLiteral("QListView { background: white; border: none; }"));
    // A tap on a stepper leaves the focus where the scanner types.
    setFocusPolicy(Qt::TabFocus);
    // laidOut casts the view's delegate to this type, so no other kind of delegate may be set on
    // this view.
    setItemDelegate(new Delegate(this));
    setModel(model);
    connect(this, &PosRowListView::partTapped, this, [this](int row, int part) {
        if (part == kMinusPart) stepRow(row, -1);
        if (part == kPlusPart) stepRow(row, 1);
    });
    // A reset means another cart, so no layout is worth keeping. Insertions and moves need no
    // handler, because layouts are kept by line id and not by row.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { laid_.clear(); });
    // rowsRemoved arrives after the model has dropped the line, so prune sees only the lines that
    // remain.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { prune(); });
}

CartLinesView::~CartLinesView() = default;

int CartLinesView::count() const { return model_->rowCount(); }

// Sweeps only once the layouts exceed twice the rows plus 16: with 10 lines left, 36 layouts are
// left alone and the 37th triggers it. This saves walking the whole cart on every removal.
void CartLinesView::prune() {
    // Lines gone from the cart leave their layouts behind; drop them now and then.
    if (laid_.size() <= 2 * qsizetype(model_->rowCount()) + 16) return;
    QSet<QString> kept;
    for (const CartLine& line : model_->lines()) kept.insert(line.lineId);
    for (auto it = laid_.begin(); it != laid_.end();)
        it = kept.contains(it.key()) ? std::next(it) : laid_.erase(it);
}

// Returns the row's layout, made again only if the line or the width has changed. The row must be
// in range, since lineAt does not check it.
const CartLinesView::Laid& CartLinesView::laidOut(int row, int width) {
    const CartLine& line = model_->lineAt(row);
    // A new line id gets an empty slot here. The reference points into laid_, so the code up to
    // the final assignment, imageOf_ included, must leave laid_ alone.
    std::shared_ptr<Laid>& slot = laid_[line.lineId];
    if (slot && slot->madeFrom(line, width)) return *slot;
    ++layoutsMade_;
    auto laid = std::make_shared<Laid>();
    laid->name = line.name;
    laid->unitPrice = line.unitPrice;
    laid->qty = line.qty;
    laid->discount = line.discount;
    laid->lineImage = line.imageUrl;
    laid->productId = line.productId;
    laid->width = width;
    laid->texts = CartLineTexts::of(line);
    // imageOf_ chooses the picture when it is set, else the line's own address is used. An address
    // that is missing or blank ends up empty, which paintThumb takes as no picture.
    laid->image = (imageOf_ ? imageOf_(line) : line.imageUrl).value_or(QString()).trimmed();

    const auto* d = static_cast<const Delegate*>(itemDelegate());
    const QFont nameFont = laid->nameFont = d->nameFont();
    const QFont priceFont = laid->priceFont = d->priceFont();
    const QFont qtyFont = laid->qtyFont = d->qtyFont();
    // A copy that can change, unlike the other fonts, because the total may have to shrink.
    QFont totalFont = d->totalFont();

    laid->thumbRect = QRect(kPadX, kPadY, kThumbSize, kThumbSize);
    const int left = kPadX + kThumbSize + kGap;
    // At least 1, so a very narrow view does not hand a zero or negative width to the line
    // breaking.
    const int columnWidth = std::max(1, width - kPadX - left);
    // The stepper strip is measured from the bottom of the row, so it sits at the same height
    // whether the name takes one line or two.
    const int stepsTop = kRowHeight - kPadY - kStepperSize;
    laid->nameLines =
        PosElidedLabel::linesOf(laid->texts.name, nameFont, columnWidth, kMaxNameLines);
    laid->nameLineHeight = QFontMetrics(nameFont).height();
    for (const QString& text : laid->nameLines)
        laid->nameText.push_back(staticText(text, nameFont));
    laid->nameRect = QRect(left, kPadY, columnWidth, stepsTop - kStepGap - kPadY);

    laid->price = staticText(laid->texts.price, priceFont);
    // Rounded up so that a fractional text width does not run into the gap.
    const int priceWidth = int(std::ceil(laid->price.size().width()));
    laid->priceRect = QRect(left, stepsTop, priceWidth, kStepperSize);
    // From here each box starts after the one before it. QRect::right() is the last pixel inside,
    // so the + 1 gives the first free one.
    laid->minusRect =
        QRect(laid->priceRect.right() + 1 + kStepGap, stepsTop, kStepperSize, kStepperSize);
    laid->qty_ = staticText(laid->texts.qty, qtyFont);
    // The minimum keeps the plus button in place under the finger while the number still fits in
    // 28 px.
    const int qtyWidth = std::max(kQtyMinWidth, int(std::ceil(laid->qty_.size().width())));
    laid->qtyRect = QRect(laid->minusRect.right() + 1 + kStepGap, stepsTop, qtyWidth, kStepperSize);
    laid->plusRect =
        QRect(laid->qtyRect.right() + 1 + kStepGap, stepsTop, kStepperSize, kStepperSize);
    const int totalLeft = laid->plusRect.right() + 1 + kStepGap;
    // The total takes what is left up to the padding, which can be nothing in a narrow view.
    laid->totalRect =
        QRect(totalLeft, stepsTop, std::max(0, width - kPadX - totalLeft), kStepperSize);
    // A total wider than its room shrinks to fit rather than being cut.
    const int natural = QFontMetrics(totalFont).horizontalAdvance(laid->texts.total);
    // For example a 15 px total needing 90 in a room of 60 becomes 10 px, and never less than 6.
    // pixelSize() is -1 for a font sized in points, so such a font is left as it is.
    if (natural > laid->totalRect.width() && natural > 0 && totalFont.pixelSize() > 0)
        totalFont.setPixelSize(
            std::max(6, int(totalFont.pixelSize() * qreal(laid->totalRect.width()) / natural)));
    laid->totalFont = totalFont;
    // Prepared only now, after the font has its final size.
    laid->total = staticText(laid->texts.total, totalFont);
    // Releases the line's previous layout, so a reference returned earlier for the same line must
    // not be used after this.
    slot = std::move(laid);
    return *slot;
}

// Reports what a row shows, taken from the same layout that paint uses; a row out of range gives
// an empty result.
CartLinesView::Shown CartLinesView::shownAt(int row) {
    if (row < 0 || row >= count()) return {};
    const Laid& laid = laidOut(row, rowRect(row).width());
    return {model_->lineAt(row).lineId, laid.nameLines, laid.texts, laid.image};
}

// The row in viewport coordinates without its separator pixel, or a null rectangle when out of
// range.
QRect CartLinesView::rowRect(int row) const {
    if (row < 0 || row >= count()) return {};
    const QRect r = visualRect(model_->index(row));
    return {r.topLeft(), QSize(r.width(), kRowHeight)};
}

// Moves the button's box from row to viewport coordinates. It may have to make the layout first,
// so it is not const.
QRect CartLinesView::minusRect(int row) {
    const QRect r = rowRect(row);
    return r.isNull() ? QRect() : laidOut(row, r.width()).minusRect.translated(r.topLeft());
}

QRect CartLinesView::plusRect(int row) {
    const QRect r = rowRect(row);
    return r.isNull() ? QRect() : laidOut(row, r.width()).plusRect.translated(r.topLeft());
}

// Hands out the line id and not the row, since rows shift as lines come and go. Nothing is changed
// here; the view waits for the model to report the new quantity.
void CartLinesView::stepRow(int row, double delta) {
    if (row < 0 || row >= count() || !step_) return;
    step_(model_->lineAt(row).lineId, delta);
}

void CartLinesView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                const QList<int>& roles) {
    // Rows keep their height, so a changed line repaints its own rows only;
    // the list's own handling lays out and repaints every row on screen. A
    // screen reader still hears of the change through it.
    if (QAccessible::isActive()) {
        PosRowListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Asking for a repaint is enough: the changed line no longer matches its stored layout, so
    // laidOut makes a new one when the row is painted.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        viewport()->update(visualRect(model_->index(row)));
}

int CartLinesView::rowPartAt(int row, const QRect& rowRect, const QPoint& point) const {
    // Hit testing may come before the row is painted at this width, so the layout may have to be
    // made here; the cast lets this const method fill the store.
    const Laid& laid = const_cast<CartLinesView*>(this)->laidOut(row, rowRect.width());
    const QPoint at = point - rowRect.topLeft();
    if (laid.minusRect.contains(at)) return kMinusPart;
    if (laid.plusRect.contains(at)) return kPlusPart;
    // A tap outside both steppers belongs to the row as a whole, for which the tap handler changes
    // no quantity.
    return kRowPart;
}

QString CartLinesView::partToolTip(int, int part) const {
    if (part == kMinusPart) return QStringLiteral("ลดจำนวน");
    if (part == kPlusPart) return QStringLiteral("เพิ่มจำนวน");
    return {};
}

}  // namespace korvanta
