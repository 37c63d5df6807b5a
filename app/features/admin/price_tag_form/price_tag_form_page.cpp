/*
 * Edits the form of printed price tags, meaning fields, order, style, rotation and label size,
 * beside a live preview. The page's members are a draft: controls hand a changed form to patch or
 * a new order to commitOrder, and both end in refresh, which writes the draft to the preview and
 * the controls. The preview card draws upright content in one of three ways, as a free canvas,
 * stacked rows or the hot sale sticker, and a transform turns it onto the label. The draft reaches
 * the shop settings and the till's store only through save.
 */
#include "app/features/admin/price_tag_form/price_tag_form_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/price_tag_form/price_tag_position_editor.h"
#include "app/features/admin/price_tag_form/price_tag_sample.h"
#include "app/features/admin/price_tag_form/sticker_label_size_picker.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Glyphs of the icon font this screen alone uses.
constexpr auto kIconOpenWith = MaterialIcon(0xE89F);
constexpr auto kIconSave = MaterialIcon(0xE161);
constexpr auto kIconDragHandle = MaterialIcon(0xE25D);
constexpr auto kIconAlignLeft = MaterialIcon(0xE236);
constexpr auto kIconAlignCenter = MaterialIcon(0xE234);
constexpr auto kIconAlignRight = MaterialIcon(0xE237);

const QString kWriteFailed = QStringLiteral("บันทึกในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง");

// These names end up in widget object names, by which OrderHandle and rebuildRows find the rows
// again. The prefix and the name must match in all those places.
QString fieldName(PriceTagField f) { return platform::json::enumName(f, kPriceTagFieldNames); }

QString layoutNote(PriceTagLayoutStyle style) {
    switch (style) {
        case PriceTagLayoutStyle::standard:
            return QStringLiteral("ครบทุกช่อง เหมาะทั่วไป");
        case PriceTagLayoutStyle::priceFocus:
            return QStringLiteral("ตัวเลขราคาใหญ่ อ่านง่ายจากระยะ");
        case PriceTagLayoutStyle::compact:
            return QStringLiteral("ย่อระยะ เหมาะป้าย 40×30");
        case PriceTagLayoutStyle::hotSale:
            return QStringLiteral("สำหรับสติกเกอร์ HOT SALE สำเร็จรูป · พิมพ์เฉพาะข้อมูล");
    }
    // Reached only for a value outside the enum. Leaving out a default label lets a compiler warn
    // when a new style has no note.
    return {};
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 800).applyTo(label);
    return label;
}

QLabel* smallNote(const QString& text, QWidget* parent, bool centred = false) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (centred) label->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(label);
    return label;
}

// Gives back the host widget as its result and the layout through the pointer, which is written
// without a check and so must not be null. The page reuses one layout variable, so chips go into
// the row made last.
QWidget* wrapRow(QWidget* parent, PosWrapLayout** layout) {
    auto* row = new QWidget(parent);
    *layout = new PosWrapLayout(row, 8, 8);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return row;
}

Qt::Alignment horizontal(PriceTagAlign align) {
    switch (align) {
        case PriceTagAlign::left:
            return Qt::AlignLeft;
        case PriceTagAlign::center:
            return Qt::AlignHCenter;
        case PriceTagAlign::right:
            return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

constexpr double kLine = 1.25;  // line height of the one-line sample texts
// Inner margins of the standard drawing, in preview pixels on each side.
constexpr double kPadX = 6;
constexpr double kPadY = 5;
// One point in millimetres: 25.4 mm to the inch over 72 points, about 0.353.
constexpr double kPointMm = 25.4 / 72;

// Sizes of the standard drawing in preview pixels.
struct StandardLook {
    double shop, category, name, price, original, unit, bars, digits;
    int nameLines;
};

// Content 30 mm high or less gets the compact sizes whatever the style. A 40 by 30 label under
// priceFocus is therefore drawn compact, while the same label on its side has content 40 mm high
// and keeps the large price.
StandardLook lookOf(const PriceTagFormConfig& form, double contentHeightMm) {
    const bool compact = form.layout == PriceTagLayoutStyle::compact || contentHeightMm <= 30;
    // The values fill StandardLook in the order its members are declared, so a new member in the
    // middle would shift all three lists.
    if (compact) return {8, 7.5, 10, 14, 8, 8, 14, 7, 2};
    if (form.layout == PriceTagLayoutStyle::priceFocus) return {9, 8.5, 11, 22, 9, 9, 18, 8, 3};
    return {9, 8.5, 12, 18, 9, 9, 18, 8, 3};
}

// Starts a drag on a row's handle and reports where it was dropped.
class OrderHandle : public QLabel {
public:
    OrderHandle(SettingsPriceTagFormPage* page, QWidget* rowsHost, PriceTagField field,
                QWidget* parent)
        : QLabel(parent), page_(page), rowsHost_(rowsHost), field_(field) {
        setObjectName(QStringLiteral("price_tag_handle_") + fieldName(field));
        setPixmap(materialIconImage(kIconDragHandle, PosTheme::color(PosColors::slate), 24)
                      .pixmap(24, 24));
        setFixedSize(32, 40);
        setAlignment(Qt::AlignCenter);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        dragging_ = e->button() == Qt::LeftButton;
        if (!dragging_) return;
        setCursor(Qt::ClosedHandCursor);
        // Measured in global coordinates, because the handle travels with its row and local ones
        // would shift under the pointer.
        startY_ = e->globalPosition().y();
        if (QWidget* r = row(field_)) {
            rowStartY_ = r->y();
            // Raised so that the dragged row is drawn over the rows it passes.
            r->raise();
        }
        e->accept();
    }
    // The row follows the pointer; the list settles on release.
    void mouseMoveEvent(QMouseEvent* e) override {
        QWidget* r = row(field_);
        if (!dragging_ || !r) return;
        // Example: a row at y 100, pressed at 500 and dragged to 560, moves to 160. The clamp
        // keeps it inside the host, and the inner max keeps the upper bound from falling below 0
        // when the host is shorter than the row.
        const int y = int(rowStartY_ + e->globalPosition().y() - startY_);
        r->move(r->x(), std::clamp(y, 0, std::max(0, rowsHost_->height() - r->height())));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
        // A copy taken before the move, so the count below works on the order as it was at the
        // drop.
        const QList<PriceTagField> order = page_->order();
        const int from = int(order.indexOf(field_));
        if (from < 0) return;
        const double y = rowsHost_->mapFromGlobal(e->globalPosition()).y();
        // Counted among the other rows: how many centres lie above the drop.
        int to = 0;
        // Example: in A, B, C, D the row A is dropped between C and D. The centres of B and C lie
        // above, so to is 2. That is the index in the list without A, which is how onReorderItem
        // counts it.
        for (PriceTagField f : order) {
            if (f == field_) continue;
            const QWidget* other = row(f);
            if (other && other->geometry().center().y() < y) ++to;
        }
        if (to != from) page_->onReorderItem(from, to);
        // Needed even when the order did not change: the drag placed the row by hand with move,
        // and only a fresh layout pass puts it back into its slot.
        if (QLayout* layout = rowsHost_->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }

private:
    // Looked up by name on each call, so the handle keeps no pointers to other rows. Only direct
    // children are searched, which is where the page puts the tiles. A missing row gives null, and
    // the callers check for that.
    QWidget* row(PriceTagField f) const {
        return rowsHost_->findChild<QWidget*>(QStringLiteral("price_tag_row_") + fieldName(f),
                                              Qt::FindDirectChildrenOnly);
    }
    SettingsPriceTagFormPage* page_;
    QWidget* rowsHost_;
    PriceTagField field_;
    bool dragging_ = false;
    double startY_ = 0;
    int rowStartY_ = 0;
};

// Wrapped into at most maxLines lines of width, the last cut with an ellipsis.
QString elidedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        // An invalid line means the text is used up, so a short text ends with fewer lines than
        // allowed.
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last allowed line takes the rest, cut to fit.
        if (lines.size() == maxLines - 1) {
            // The whole rest of the text goes in, not just what this line holds, so that the
            // ellipsis appears when something is left over.
            lines << QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight,
                                                    width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // Joined with line breaks, so that the painter breaks where this layout did.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void registerPriceTagFormPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/price-tag-form"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsPriceTagFormPage(engine);
                      });
}

// The button that uses this also drops the positions placed by hand, as fieldBoxes is emptied. The
// label size is no part of the form and stays as chosen. Category and border are the two parts
// left hidden.
PriceTagFormConfig defaultPriceTagForm() {
    PriceTagFormConfig f;
    f.freeLayout = false;
    f.fieldBoxes = {};
    f.layout = PriceTagLayoutStyle::standard;
    f.align = PriceTagAlign::left;
    f.rotation = PriceTagRotation::degree0;
    f.fieldOrder = PriceTagFormConfig::defaultFieldOrder();
    f.showShopName = f.showProductName = f.showPrice = f.showUnit = true;
    f.showBarcode = f.showBarcodeText = f.showOriginalPrice = f.showBahtSign = true;
    f.showCategory = false;
    f.showBorder = false;
    return f;
}

// Works on a copy and sets the style, the alignment and the visibility of single parts. Rotation,
// field order, old price and free positions stay as they were. Picking another style afterwards
// changes only the layout value, so the switches set here keep their state.
PriceTagFormConfig withHotSalePreset(PriceTagFormConfig f) {
    f.layout = PriceTagLayoutStyle::hotSale;
    f.showBorder = f.showBahtSign = f.showCategory = f.showUnit = false;
    f.showBarcode = f.showBarcodeText = f.showShopName = f.showProductName = f.showPrice = true;
    f.align = PriceTagAlign::center;
    return f;
}

// ---- preview -------------------------------------------------------------------

PriceTagPreviewCard::PriceTagPreviewCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("price_tag_preview"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The width and height are those of the label itself; the rotation in form turns only the drawing
// inside it.
void PriceTagPreviewCard::setLabel(const PriceTagFormConfig& form, double widthMm,
                                   double heightMm) {
    form_ = form;
    widthMm_ = widthMm;
    heightMm_ = heightMm;
    const QSizeF box = boxSize();
    // Rounded up, so a box 200.4 pixels wide gets a widget of 201 and its edge is not cut off.
    setFixedSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
    update();
}

QSizeF PriceTagPreviewCard::boxSize(double widthMm, double heightMm) {
    double w = widthMm * kPxPerMm;
    double h = heightMm * kPxPerMm;
    // Only the width is capped. The height is scaled first, because the factor needs the old
    // width: a box twice as wide as kMaxWidth gets half its height and keeps its proportions.
    if (w > kMaxWidth) {
        h *= kMaxWidth / w;
        w = kMaxWidth;
    }
    return {w, h};
}

// Content means the label as its text is read. When the rotation swaps the axes, a 50 by 30 label
// has content 30 mm wide and 50 mm high.
double PriceTagPreviewCard::contentWidthMm() const {
    return swapsAxes(form_.rotation) ? heightMm_ : widthMm_;
}

double PriceTagPreviewCard::contentHeightMm() const {
    return swapsAxes(form_.rotation) ? widthMm_ : heightMm_;
}

QSizeF PriceTagPreviewCard::contentSize() const {
    const QSizeF box = boxSize();
    return swapsAxes(form_.rotation) ? box.transposed() : box;
}

// Takes upright content to its place in the box. A rotation turns about the origin and would leave
// the content outside, so a shift follows it; Qt applies the call made last to a point first.
// Example for 90 degrees and a box of 200 by 100: the content is 100 by 200, its origin lands at
// (200, 0) and its far corner at (0, 100).
QTransform PriceTagPreviewCard::contentTransform() const {
    const QSizeF box = boxSize();
    QTransform t;
    switch (form_.rotation) {
        case PriceTagRotation::degree0:
            break;
        case PriceTagRotation::degree90:
            t.translate(box.width(), 0);
            t.rotate(90);
            break;
        case PriceTagRotation::degree180:
            t.translate(box.width(), box.height());
            t.rotate(180);
            break;
        case PriceTagRotation::degree270:
            t.translate(0, box.height());
            t.rotate(270);
            break;
    }
    return t;
}

// Free layout comes before the style, so a hot sale form with its positions dragged by hand is
// drawn as a canvas.
PriceTagPreviewCard::Drawing PriceTagPreviewCard::drawing() const {
    if (form_.freeLayout) return Drawing::canvas;
    return form_.layout == PriceTagLayoutStyle::hotSale ? Drawing::hotSale : Drawing::standard;
}

QSize PriceTagPreviewCard::sizeHint() const {
    const QSizeF box = boxSize();
    return {int(std::ceil(box.width())), int(std::ceil(box.height()))};
}

// Works in two passes: the first adds up the heights of the visible fields, the second stacks them
// from the top in field order and gives the product name what is left over. paintStandard draws
// into exactly these rects.
QList<PriceTagPreviewCard::Row> PriceTagPreviewCard::standardRows(const PriceTagFormConfig& form,
                                                                  const QSizeF& content,
                                                                  double contentHeightMm) {
    const StandardLook look = lookOf(form, contentHeightMm);
    const double innerW = std::max(0.0, content.width() - 2 * kPadX);
    const auto height = [&](PriceTagField f) -> double {
        switch (f) {
            case PriceTagField::shopName:
                return look.shop * kLine;
            case PriceTagField::category:
                return look.category * kLine;
            case PriceTagField::productName:
                return 0;  // takes the free height
            case PriceTagField::price:
                // With the sizes 18 and 9 and the old price shown, this is 18 × 1.05 + 9 × 1.25 =
                // 30.15 pixels.
                return look.price * 1.05 + (form.showOriginalPrice ? look.original * kLine : 0);
            case PriceTagField::unit:
                return look.unit * kLine;
            case PriceTagField::barcode:
                // Example with digits: 2 + 18 + 8 × 1.25 = 30 pixels. paintStandard repeats the
                // gap of 2 and the line height, so a change here must be made there too.
                return 2 + look.bars + (form.showBarcodeText ? look.digits * kLine : 0);
        }
        return 0;
    };
    QList<PriceTagField> shown;
    double fixed = 0;
    for (PriceTagField f : form.resolvedFieldOrder()) {
        if (!form.isVisible(f)) continue;
        shown << f;
        fixed += height(f);
    }
    // Example: content 100 high with 60 taken leaves 100 - 10 - 60 = 30 for the name. When the
    // other rows need more than there is, the name gets 0 and the last rows run past the bottom,
    // where the clip cuts them. With the name hidden, the rest stays blank below the rows.
    const double free = std::max(0.0, content.height() - 2 * kPadY - fixed);
    QList<Row> rows;
    double y = kPadY;
    for (PriceTagField f : shown) {
        const double h = f == PriceTagField::productName ? free : height(f);
        rows.push_back({f, QRectF(kPadX, y, innerW, h)});
        y += h;
    }
    return rows;
}

void PriceTagPreviewCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QSizeF box = boxSize();
    // Set before the transform and so in widget coordinates, which keeps the clip on the label's
    // box for each rotation.
    p.setClipRect(QRectF(QPointF(0, 0), box));
    p.setTransform(contentTransform());
    const QSizeF content = contentSize();
    switch (drawing()) {
        case Drawing::canvas:
            PriceTagCanvas::paintPlain(p, content, form_, contentWidthMm(), contentHeightMm());
            break;
        case Drawing::standard:
            paintStandard(p, content);
            break;
        case Drawing::hotSale:
            paintHotSale(p, content);
            break;
    }
    // The outline belongs to the preview and does not depend on showBorder. It is drawn without
    // the rotation, and the half pixel of inset lets a pen one pixel wide fall on whole pixels.
    p.resetTransform();
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(QPointF(0.5, 0.5), box - QSizeF(1, 1)));
}

void PriceTagPreviewCard::paintStandard(QPainter& p, const QSizeF& content) const {
    p.fillRect(QRectF(QPointF(0, 0), content), Qt::white);
    const StandardLook look = lookOf(form_, contentHeightMm());
    const Qt::Alignment h = horizontal(form_.align);
    const QColor grey(0x6B, 0x72, 0x80);
    // Draws a sample as a single line and ends it with an ellipsis when it is wider than the rect,
    // so that it cannot wrap into the row below. Only the old price is struck out.
    const auto line = [&](const QRectF& r, const QString& text, double px, int weight,
                          const QColor& color, bool strike = false) {
        QFont font = sampleFont(px, weight);
        font.setStrikeOut(strike);
        p.setFont(font);
        p.setPen(color);
        p.drawText(r, int(h | Qt::AlignVCenter),
                   QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width()));
    };
    for (const Row& row : standardRows(form_, content, contentHeightMm())) {
        const QRectF& r = row.rect;
        switch (row.field) {
            case PriceTagField::shopName:
                line(r, QStringLiteral("ร้านตัวอย่าง"), look.shop, 500, grey);
                break;
            case PriceTagField::category:
                line(r, QStringLiteral("เครื่องดื่ม"), look.category, 400, grey);
                break;
            case PriceTagField::productName: {
                // Nothing is left for the name when the other rows fill the label. Without this
                // check the lower bound of one line below would still lay out a line.
                if (r.height() <= 0) break;
                const QFont font = sampleFont(look.name, 800);
                const QFontMetricsF fm(font);
                // As many whole lines as fit, at least one and at most nameLines. With 30 pixels
                // free and a spacing of 14, that is 2.
                const int lines =
                    std::max(1, std::min(look.nameLines, int(r.height() / fm.lineSpacing())));
                const QRectF used(r.left(), r.top(), r.width(),
                                  std::min(r.height(), lines * fm.lineSpacing()));
                p.setFont(font);
                p.setPen(Qt::black);
                p.drawText(used, int(h | Qt::AlignTop),
                           elidedLines(QStringLiteral("สินค้าตัวอย่าง"), font, r.width(), lines));
                break;
            }
            case PriceTagField::price: {
                QRectF priceRect = r;
                if (form_.showOriginalPrice) {
                    // The old price takes the top of the row and the price the rest. This height
                    // has to equal the share standardRows added for it.
                    const double oh = look.original * kLine;
                    line(QRectF(r.left(), r.top(), r.width(), oh), samplePrice(149, form_),
                         look.original, 400, grey, true);
                    priceRect.setTop(r.top() + oh);
                }
                line(priceRect, samplePrice(129, form_), look.price, 900, Qt::black);
                break;
            }
            case PriceTagField::unit:
                line(r, QStringLiteral("/ ขวด"), look.unit, 400, grey);
                break;
            case PriceTagField::barcode: {
                // The bars are at most 5.5 times as wide as they are high, so 18 pixels of height
                // give up to 99, or less in a narrow row. The two shifts then place them by the
                // alignment; left needs none.
                const double barsW = std::min(r.width(), look.bars * 5.5);
                double x = r.left();
                if (h == Qt::AlignHCenter) x += (r.width() - barsW) / 2;
                if (h == Qt::AlignRight) x += r.width() - barsW;
                paintSampleBarcode(p, QRectF(x, r.top() + 2, barsW, look.bars));
                if (form_.showBarcodeText)
                    line(QRectF(r.left(), r.top() + 2 + look.bars, r.width(), look.digits * kLine),
                         kSampleBarcode, look.digits, 400, Qt::black);
                break;
            }
        }
    }
}

void PriceTagPreviewCard::paintHotSale(QPainter& p, const QSizeF& content) const {
    p.fillRect(QRectF(QPointF(0, 0), content), Qt::white);
    const double W = contentWidthMm();
    const double H = contentHeightMm();
    // Written as negated comparisons so that a size which is not a number is turned away as well.
    // The scale below divides by W.
    if (!(W > 0) || !(H > 0)) return;
    // Places are worked out in millimetres and type sizes in points. Content 200 pixels wide on a
    // 50 mm label gives 4 pixels per mm and about 1.41 per point, so type of 7.5 points is about
    // 10.6 pixels high.
    const double px = content.width() / W;  // pixels per mm
    const double pt = kPointMm * px;        // pixels per point
    // A limit of its own, apart from the 30 mm in lookOf; it picks the smaller type sizes below.
    const bool compact = H <= 32;
    const PriceTagHotSaleLayout hs{W, H};
    const double m = 1.435, gap = 0.635;
    // The width between the side margins. 2.87 is twice the margin m of 1.435, so the two have to
    // be changed together.
    const double iw = W - 2.87;
    // Turns a place in millimetres into pixels. A negative width or height becomes 0, so a label
    // too small for a part yields an empty rect that the drawing steps skip.
    const auto mm = [px](double x, double y, double w, double h) {
        return QRectF(x * px, y * px, std::max(0.0, w) * px, std::max(0.0, h) * px);
    };
    const auto text = [&](const QRectF& r, const QString& s, double sizePt, int flags,
                          int maxLines) {
        if (r.width() <= 0 || r.height() <= 0) return;
        // The wrap setting is taken from the same flags drawText gets, so fitting and drawing
        // follow one rule.
        const QFont font = shrunkToFit(sampleFont(sizePt * pt, 700), s, r.size(),
                                       (flags & Qt::TextWordWrap) != 0, maxLines);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(r, flags, s);
    };
    // Header: the sticker's own printed header on the left, the shop on the right.
    const double headerH = hs.headerHeightMm();
    // The left 38 percent of the inner width stays blank for the header already on the sticker. On
    // a 50 mm label the inner width is 47.13 mm, so about 17.9 mm stay free and the shop name gets
    // 29.2.
    const double reserved = iw * 0.38;
    if (form_.showShopName)
        text(mm(m + reserved, m, iw - reserved, headerH), QStringLiteral("ร้านตัวอย่าง"),
             compact ? 6.5 : 7.5, Qt::AlignCenter, 1);
    // Counted from the header even when the shop name is hidden, so switching a field off leaves a
    // gap and does not move the others off their places on the sticker.
    const double nameTop = m + headerH + gap;
    const double nameH = hs.nameHeightMm();
    if (form_.showProductName) {
        const QRectF r = mm(m, nameTop, iw, nameH).adjusted(3 * pt, 1 * pt, -3 * pt, -1 * pt);
        text(r, QStringLiteral("สินค้าตัวอย่าง"), compact ? 6.5 : 7.5,
             Qt::AlignCenter | Qt::TextWordWrap, 2);
    }
    const double restTop = nameTop + nameH + gap;
    // The height from below the name down to the bottom margin. The barcode and the price share it
    // side by side.
    const double restH = H - m - restTop;
    const double barcodeW = hs.barcodeWidthMm();
    if (form_.showBarcode) {
        const QRectF area =
            mm(m, restTop, barcodeW, restH).adjusted(3 * pt, 2 * pt, -3 * pt, -2 * pt);
        // Checked after the inset, which can turn a very small area negative.
        if (area.width() > 0 && area.height() > 0) {
            if (form_.showBarcodeText) {
                const double digitsPt = compact ? 5.5 : 6.5;
                const double digitsH = digitsPt * pt * 1.2;
                // The digits take a line of 1.2 times their size at the foot with one point of
                // space above, and the bars get the rest, though never less than 0.
                const QRectF bars(area.left(), area.top(), area.width(),
                                  std::max(0.0, area.height() - digitsH - 1 * pt));
                paintSampleBarcode(p, bars);
                const QRectF digits(area.left(), bars.bottom() + 1 * pt, area.width(), digitsH);
                const QFont font =
                    shrunkToFit(sampleFont(digitsPt * pt, 400), kSampleBarcode, digits.size());
                p.setFont(font);
                p.setPen(Qt::black);
                p.drawText(digits, Qt::AlignCenter, kSampleBarcode);
            } else {
                paintSampleBarcode(p, area);
            }
        }
    }
    if (form_.showPrice) {
        // One gap to the right of the barcode column, whether or not the barcode shows, and then
        // up to the right margin.
        const double priceLeft = m + barcodeW + gap;
        text(mm(priceLeft, restTop, W - m - priceLeft, restH), samplePrice(55, form_),
             compact ? 36 : 52, Qt::AlignCenter, 1);
    }
}

// ---- page ----------------------------------------------------------------------

SettingsPriceTagFormPage::SettingsPriceTagFormPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_price_tag_form_page"));
    const StickerPrinterConfig stored = ctx.providers().read(shopSettingsProvider).stickerPrinter;
    form_ = stored.form;
    // No control turns the border on, so what the page saves has it off.
    form_.showBorder = false;
    labelSize_ = stored.labelSize;
    customWidthMm_ = stored.customWidthMm;
    customHeightMm_ = stored.customHeightMm;
    // order_ doubles form_.fieldOrder in its resolved form. patch and commitOrder keep the two in
    // step, and the draft and the save both write order_ back into the form.
    order_ = form_.resolvedFieldOrder();

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("price_tag_form_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget(scroll);
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(16, 16, 16, 24);
    auto* columnHost = new QWidget(body);
    columnHost->setMaximumWidth(760);
    outer->addWidget(columnHost);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    scroll->setWidget(body);

    // Preview.
    column->addWidget(sectionTitle(QStringLiteral("ตัวอย่างป้าย"), columnHost));
    auto* card = new QFrame(columnHost);
    card->setObjectName(QStringLiteral("price_tag_preview_card"));
    // The selector names this one frame. A rule for QFrame alone would also reach the labels
    // inside, since QLabel is a QFrame, and give them the border as well.
    card->setStyleSheet(QStringLiteral("QFrame#price_tag_preview_card { background: #FFFFFF; "
                                       "border: 1px solid %1; border-radius: %2px; }")
                            .arg(PosTheme::color(PosColors::line).name())
                            .arg(PosTheme::kCardRadius));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 12, 16, 16);
    cardColumn->setSpacing(10);
    previewHead_ = new QLabel(card);
    previewHead_->setObjectName(QStringLiteral("price_tag_preview_head"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(previewHead_);
    cardColumn->addWidget(previewHead_);
    auto* stage = new QFrame(card);
    stage->setObjectName(QStringLiteral("price_tag_preview_stage"));
    stage->setStyleSheet(
        QStringLiteral(
            "QFrame#price_tag_preview_stage { background: %1; border-radius: 12px; border: none; }")
            .arg(PosTheme::color(PosColors::page).name()));
    auto* stageLayout = new QVBoxLayout(stage);
    stageLayout->setContentsMargins(16, 20, 16, 20);
    preview_ = new PriceTagPreviewCard(stage);
    stageLayout->addWidget(preview_, 0, Qt::AlignCenter);
    cardColumn->addWidget(stage);
    column->addWidget(card);
    column->addWidget(
        smallNote(QStringLiteral("พิมพ์เฉพาะข้อมูลลงบนสติกเกอร์ที่มีอยู่แล้ว ไม่พิมพ์พื้นสี กรอบ หรือหัว HOT SALE"),
                  columnHost, true));

    auto* edit = new PosButton(PosButtonKind::outlined, QStringLiteral("ลากจัดตำแหน่ง"), columnHost);
    edit->setObjectName(QStringLiteral("price_tag_edit_positions"));
    edit->setMaterialIcon(kIconOpenWith, 20);
    edit->setMinimumTouchSize({0, PosTheme::kControlHeight});
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edit->setOnPressed([this] { editPositions(); });
    column->addWidget(edit);

    freeRow_ = new QWidget(columnHost);
    auto* freeLayout = new QHBoxLayout(freeRow_);
    freeLayout->setContentsMargins(0, 0, 0, 0);
    auto* freeTexts = new QVBoxLayout;
    freeTexts->setSpacing(0);
    auto* freeTitle = new QLabel(QStringLiteral("ใช้ตำแหน่งที่ลากจัดเอง"), freeRow_);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(freeTitle);
    freeTexts->addWidget(freeTitle);
    freeTexts->addWidget(smallNote(QStringLiteral("ปิดเพื่อกลับไปใช้การจัดตามแบบฟอร์ม"), freeRow_));
    freeLayout->addLayout(freeTexts, 1);
    freeSwitch_ = new QCheckBox(freeRow_);
    freeSwitch_->setObjectName(QStringLiteral("price_tag_free_switch"));
    freeSwitch_->setAccessibleName(QStringLiteral("ใช้ตำแหน่งที่ลากจัดเอง"));
    // clicked is sent for a user's press but not for setChecked, so refresh can set the box
    // without setting off another patch. The other check boxes on the page rely on the same.
    connect(freeSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        PriceTagFormConfig f = form_;
        f.freeLayout = on;
        patch(f);
    });
    freeLayout->addWidget(freeSwitch_);
    column->addWidget(freeRow_);

    // Label size.
    column->addSpacing(6);
    column->addWidget(sectionTitle(QStringLiteral("ขนาดป้ายเริ่มต้น"), columnHost));
    sizePicker_ = new StickerLabelSizePicker(
        labelSize_, customWidthMm_, customHeightMm_,
        [this](const StickerLabelSizeChange& c) {
            // Values missing from the change keep what the draft has. The size is no part of
            // form_, so this goes straight to refresh and not through patch.
            if (c.labelSize) labelSize_ = *c.labelSize;
            if (c.customWidthMm) customWidthMm_ = *c.customWidthMm;
            if (c.customHeightMm) customHeightMm_ = *c.customHeightMm;
            refresh();
        },
        columnHost);
    column->addWidget(sizePicker_);

    // Rotation.
    column->addSpacing(6);
    column->addWidget(sectionTitle(QStringLiteral("หมุนสติกเกอร์"), columnHost));
    PosWrapLayout* wrap = nullptr;
    QWidget* row = wrapRow(columnHost, &wrap);
    for (const auto& [rotation, key] : kPriceTagRotationNames) {
        // Copied to a plain variable, because a lambda could not capture a structured binding
        // before C++20. The loops further down do the same.
        const PriceTagRotation r = rotation;
        auto* chip =
            new PosChip(QString::number(degrees(r)) + QStringLiteral("°"), std::nullopt, row);
        chip->setObjectName(QStringLiteral("price_tag_rotation_") + QString::number(degrees(r)));
        connect(chip, &QAbstractButton::clicked, this, [this, r] {
            PriceTagFormConfig f = form_;
            f.rotation = r;
            patch(f);
        });
        wrap->addWidget(chip);
        rotationChips_[r] = chip;
    }
    column->addWidget(row);
    column->addWidget(
        smallNote(QStringLiteral("หมุนข้อมูลตามเข็มนาฬิกา · ขนาดสติกเกอร์คงเดิม"), columnHost));

    // Layout style.
    column->addSpacing(6);
    column->addWidget(sectionTitle(QStringLiteral("รูปแบบเลย์เอาต์"), columnHost));
    row = wrapRow(columnHost, &wrap);
    const std::pair<PriceTagLayoutStyle, QString> kStyles[] = {
        {PriceTagLayoutStyle::standard, QStringLiteral("มาตรฐาน")},
        {PriceTagLayoutStyle::priceFocus, QStringLiteral("เน้นราคา")},
        {PriceTagLayoutStyle::compact, QStringLiteral("กระชับ")},
        {PriceTagLayoutStyle::hotSale, QStringLiteral("HOT SALE")},
    };
    for (const auto& [style, text] : kStyles) {
        const PriceTagLayoutStyle s = style;
        auto* chip = new PosChip(text, std::nullopt, row);
        chip->setObjectName(QStringLiteral("price_tag_layout_") +
                            platform::json::enumName(s, kPriceTagLayoutStyleNames));
        connect(chip, &QAbstractButton::clicked, this, [this, s] {
            PriceTagFormConfig f = form_;
            if (s == PriceTagLayoutStyle::hotSale)
                f = withHotSalePreset(f);
            else
                f.layout = s;
            patch(f);
        });
        wrap->addWidget(chip);
        layoutChips_[s] = chip;
    }
    column->addWidget(row);
    layoutNote_ = smallNote(QString(), columnHost);
    layoutNote_->setObjectName(QStringLiteral("price_tag_layout_note"));
    column->addWidget(layoutNote_);

    // Alignment.
    column->addSpacing(6);
    column->addWidget(sectionTitle(QStringLiteral("ตำแหน่งข้อความ"), columnHost));
    row = wrapRow(columnHost, &wrap);
    const std::tuple<PriceTagAlign, QString, MaterialIcon> kAligns[] = {
        {PriceTagAlign::left, QStringLiteral("ชิดซ้าย"), kIconAlignLeft},
        {PriceTagAlign::center, QStringLiteral("กึ่งกลาง"), kIconAlignCenter},
        {PriceTagAlign::right, QStringLiteral("ชิดขวา"), kIconAlignRight},
    };
    for (const auto& [align, text, icon] : kAligns) {
        const PriceTagAlign a = align;
        auto* chip = new PosChip(text, icon, row);
        chip->setObjectName(QStringLiteral("price_tag_align_") +
                            platform::json::enumName(a, kPriceTagAlignNames));
        connect(chip, &QAbstractButton::clicked, this, [this, a] {
            PriceTagFormConfig f = form_;
            f.align = a;
            patch(f);
        });
        wrap->addWidget(chip);
        alignChips_[a] = chip;
    }
    column->addWidget(row);

    // Field order.
    column->addSpacing(6);
    column->addWidget(sectionTitle(QStringLiteral("ลำดับช่องบนป้าย"), columnHost));
    orderHint_ = smallNote(QString(), columnHost);
    orderHint_->setObjectName(QStringLiteral("price_tag_order_hint"));
    column->addWidget(orderHint_);
    rowsHost_ = new QWidget(columnHost);
    rowsHost_->setObjectName(QStringLiteral("price_tag_rows"));
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
    // Rows are made once, in the order of the name table. The refresh at the end of the
    // constructor moves them into order_, finding the tiles and their labels by the object names
    // given here.
    for (const auto& [field, key] : kPriceTagFieldNames) {
        const PriceTagField f = field;
        auto* title = new QLabel(priceTagFieldLabel(f));
        title->setObjectName(QStringLiteral("price_tag_title_") + fieldName(f));
        auto* position = new QLabel;
        position->setObjectName(QStringLiteral("price_tag_position_") + fieldName(f));
        auto* show = new QCheckBox;
        show->setObjectName(QStringLiteral("price_tag_show_") + fieldName(f));
        show->setAccessibleName(priceTagFieldLabel(f));
        connect(show, &QCheckBox::clicked, this,
                [this, f](bool on) { patch(form_.withVisibility(f, on)); });
        PosRecordTileOptions o;
        o.framed = true;
        o.dense = true;
        // The handle works on rowsHost_ directly, so the host has to exist before the rows are
        // made.
        o.leading = new OrderHandle(this, rowsHost_, f, nullptr);
        o.title = title;
        o.subtitle = position;
        o.trailing = show;
        auto* tile = new PosRecordTile(o, rowsHost_);
        tile->setObjectName(QStringLiteral("price_tag_row_") + fieldName(f));
        rows_->addWidget(tile);
    }
    column->addWidget(rowsHost_);

    // Extras.
    column->addSpacing(6);
    column->addWidget(sectionTitle(QStringLiteral("ตัวเลือกเพิ่ม"), columnHost));
    originalRow_ = toggle(QStringLiteral("แสดงราคาเดิมเมื่อมีโปร (ขีดฆ่า)"), &originalSwitch_,
                          "price_tag_original_price");
    connect(originalSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        PriceTagFormConfig f = form_;
        f.showOriginalPrice = on;
        patch(f);
    });
    bahtRow_ = toggle(QStringLiteral("สัญลักษณ์ ฿"), &bahtSwitch_, "price_tag_baht_sign");
    connect(bahtSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        PriceTagFormConfig f = form_;
        f.showBahtSign = on;
        patch(f);
    });
    barcodeTextRow_ =
        toggle(QStringLiteral("ตัวเลขใต้บาร์โค้ด"), &barcodeTextSwitch_, "price_tag_barcode_text");
    connect(barcodeTextSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        PriceTagFormConfig f = form_;
        f.showBarcodeText = on;
        patch(f);
    });
    // toggle makes its rows without a parent. They get one here, and the list sets the order in
    // which they show.
    for (QWidget* w : {originalRow_, bahtRow_, barcodeTextRow_}) {
        w->setParent(columnHost);
        column->addWidget(w);
    }

    column->addSpacing(10);
    auto* saveButton =
        new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกแบบฟอร์ม"), columnHost);
    saveButton->setObjectName(QStringLiteral("price_tag_save"));
    saveButton->setMaterialIcon(kIconSave, 20);
    saveButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveButton->setOnPressed([this] { save(); });
    column->addWidget(saveButton);
    column->addWidget(
        smallNote(QStringLiteral("ใช้เมื่อพิมพ์จากเมนู “ทำป้ายราคา” · เก็บที่เครื่องนี้"), columnHost, true));
    column->addStretch(1);

    auto* defaults = new PosButton(PosButtonKind::text, QStringLiteral("ค่าเริ่มต้น"));
    defaults->setObjectName(QStringLiteral("price_tag_defaults"));
    // Changes the draft alone; the stored form stays until the save button is pressed.
    defaults->setOnPressed([this] { patch(defaultPriceTagForm()); });
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {defaults};
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("กำหนดแบบฟอร์มป้ายราคา"), bar), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
    // Must come last, since refresh writes to the widgets made above and does not check the
    // pointers.
    refresh();
}

SettingsPriceTagFormPage::~SettingsPriceTagFormPage() = default;

// Returns the row and hands its check box out through box, which must not be null. The caller
// places the row and connects the box.
QWidget* SettingsPriceTagFormPage::toggle(const QString& title, QCheckBox** box,
                                          const char* objectName) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14).applyTo(label);
    layout->addWidget(label, 1);
    *box = new QCheckBox(row);
    (*box)->setObjectName(QLatin1String(objectName));
    (*box)->setAccessibleName(title);
    (*box)->setMinimumHeight(36);
    layout->addWidget(*box);
    return row;
}

// The sticker settings as the page now stands. The device has no control here, so it is read from
// the shop settings on each call, and order_ overrides the form's own field order.
StickerPrinterConfig SettingsPriceTagFormPage::stickerDraft() const {
    StickerPrinterConfig draft;
    draft.labelSize = labelSize_;
    draft.customWidthMm = customWidthMm_;
    draft.customHeightMm = customHeightMm_;
    draft.device = ctx_->providers().read(shopSettingsProvider).stickerPrinter.device;
    draft.form = form_;
    draft.form.fieldOrder = order_;
    return draft;
}

// The editor is given upright content, so the sides change places when the rotation swaps the
// axes: a 50 by 30 label on its side opens as 30 by 50.
std::pair<double, double> SettingsPriceTagFormPage::editorSizeMm() const {
    const auto [w, h] = stickerDraft().pageSizeMm();
    if (swapsAxes(form_.rotation)) return {h, w};
    return {w, h};
}

// Replaces the whole form. order_ has to follow before refresh, because stickerDraft writes order_
// over the order in the form and an old one would win.
void SettingsPriceTagFormPage::patch(const PriceTagFormConfig& form) {
    form_ = form;
    order_ = form_.resolvedFieldOrder();
    refresh();
}

// Both copies are set. An order kept in order_ alone would be lost at the next patch, which
// derives order_ from the form again.
void SettingsPriceTagFormPage::commitOrder(const QList<PriceTagField>& order) {
    order_ = order;
    form_.fieldOrder = order;
    refresh();
}

// newIndex counts in the list without the moved field. From A, B, C, D, a move from 0 to 2 first
// leaves B, C, D and then gives B, C, A, D. An old index out of range does nothing, while a new
// one is clamped, so one too large puts the field last.
void SettingsPriceTagFormPage::onReorderItem(int oldIndex, int newIndex) {
    QList<PriceTagField> next = order_;
    if (oldIndex < 0 || oldIndex >= next.size()) return;
    const PriceTagField moved = next.takeAt(oldIndex);
    next.insert(std::clamp(newIndex, 0, int(next.size())), moved);
    commitOrder(next);
}

void SettingsPriceTagFormPage::editPositions() {
    const auto [w, h] = editorSizeMm();
    platform::detach(runEditor(QPointer<SettingsPriceTagFormPage>(this), stickerDraft().form, w, h),
                     QStringLiteral("price tag positions"));
}

// The form comes by value, because the coroutine outlives the temporary draft that editPositions
// passes in, and a reference would dangle once the editor is awaited.
QCoro::Task<void> SettingsPriceTagFormPage::runEditor(QPointer<SettingsPriceTagFormPage> self,
                                                      PriceTagFormConfig form, double widthMm,
                                                      double heightMm) {
    const std::optional<PriceTagFormConfig> result =
        co_await PriceTagPositionEditor::open(self, form, widthMm, heightMm);
    // The page may be closed while the editor is open. In that case, or when the editor returns
    // nothing, the draft is left as it was.
    if (!self || !result) co_return;
    self->patch(*result);
}

void SettingsPriceTagFormPage::save() {
    // saving_ is true until the store has answered, so a second press in between is ignored.
    if (saving_) return;
    platform::detach(runSave(QPointer<SettingsPriceTagFormPage>(this), ctx_),
                     QStringLiteral("price tag form save"));
}

QCoro::Task<void> SettingsPriceTagFormPage::runSave(QPointer<SettingsPriceTagFormPage> self,
                                                    EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    // Starts from the settings as they are now and not from those read when the page opened. The
    // form and the label size are replaced; the sticker device, the slip printer and the rest keep
    // changes made meanwhile.
    ShopSettings settings = cells.read(shopSettingsProvider);
    StickerPrinterConfig sticker = settings.stickerPrinter;
    sticker.form = self->form_;
    sticker.form.fieldOrder = self->order_;
    sticker.labelSize = self->labelSize_;
    sticker.customWidthMm = self->customWidthMm_;
    sticker.customHeightMm = self->customHeightMm_;
    settings.stickerPrinter = sticker;
    // Done before the till's store is written, so readers of the shop settings get the new form at
    // once, whatever the write below returns.
    cells.set(shopSettingsProvider, settings);
    std::optional<QString> storeId;
    // Stays empty when nobody is signed in, and is passed to the store that way.
    if (const SessionPtr session = cells.read(sessionProvider)) storeId = session->storeId;
    self->saving_ = true;
    const bool written = co_await ShopPrinterSettingsStore::save(
        *ctx, settings.slipPrinter, sticker, settings.idCardReader, storeId);
    // The values for the store live in the coroutine and last through the wait; the page itself
    // may not, so it is checked before its flag is reset.
    if (!self) co_return;
    self->saving_ = false;
    const QString text =
        written ? QStringLiteral("บันทึกแล้ว · ขนาด ") + sticker.sizeLabel() : kWriteFailed;
    if (PosNoticeMessenger* notice = PosNotice::maybeOf(self)) {
        PosSnackBar bar;
        bar.text = text;
        notice->showSnackBar(bar);
    }
}

// Carries the draft one way, out to the widgets, and assigns neither form_ nor order_. Each change
// of the draft has to end here, or the preview and the controls would show old values.
void SettingsPriceTagFormPage::refresh() {
    const StickerPrinterConfig draft = stickerDraft();
    const auto [w, h] = draft.pageSizeMm();
    previewHead_->setText(QStringLiteral("ตัวอย่างข้อมูลที่จะพิมพ์ · ") + draft.sizeLabel());
    preview_->setLabel(draft.form, w, h);

    // The row also shows with free layout off as long as dragged positions exist, so they can be
    // switched on again. A form that never had any does not offer the switch.
    freeRow_->setVisible(form_.freeLayout || !form_.fieldBoxes.isEmpty());
    freeSwitch_->setChecked(form_.freeLayout);
    sizePicker_->setValues(labelSize_, customWidthMm_, customHeightMm_);
    for (auto& [r, chip] : rotationChips_) chip->setSelected(r == form_.rotation);
    for (auto& [s, chip] : layoutChips_) chip->setSelected(s == form_.layout);
    for (auto& [a, chip] : alignChips_) chip->setSelected(a == form_.align);
    layoutNote_->setText(layoutNote(form_.layout));
    orderHint_->setText(form_.freeLayout
                            ? QStringLiteral("สวิตช์เพื่อเปิด/ปิดช่อง · ตำแหน่งใช้จากการลากจัดเอง")
                            : QStringLiteral("ลาก ≡ เพื่อจัดตำแหน่งบน–ล่าง · สวิตช์เพื่อเปิด/ปิด"));
    rebuildRows();

    originalSwitch_->setChecked(form_.showOriginalPrice);
    // The old price and the currency sign make sense only beside a price, so their boxes are
    // greyed out without one. They keep their ticks, and the choice is back once the price is
    // shown again. The barcode digits depend on the barcode in the same way.
    originalSwitch_->setEnabled(form_.showPrice);
    bahtSwitch_->setChecked(form_.showBahtSign);
    bahtSwitch_->setEnabled(form_.showPrice);
    barcodeTextSwitch_->setChecked(form_.showBarcodeText);
    barcodeTextSwitch_->setEnabled(form_.showBarcode);
}

void SettingsPriceTagFormPage::rebuildRows() {
    // Rows are kept and only moved, so a handle's own release may reorder them.
    for (int i = 0; i < order_.size(); ++i) {
        const PriceTagField f = order_.at(i);
        const QString name = fieldName(f);
        auto* tile = rowsHost_->findChild<PosRecordTile*>(QStringLiteral("price_tag_row_") + name);
        if (!tile) continue;
        // Taking the tile out only detaches it from the layout; it stays a child of rowsHost_ and
        // is not deleted. Each pass puts the next field at place i, so the places before it are
        // already final.
        rows_->removeWidget(tile);
        rows_->insertWidget(i, tile);
        const bool shown = form_.isVisible(f);
        // A hidden field keeps its row, in grey, so that it holds its place in the order and can
        // be switched on again.
        const QColor ink = shown ? PosTheme::color(PosColors::ink) : QColor(0x9A, 0xA3, 0xAF);
        if (auto* title = tile->findChild<QLabel*>(QStringLiteral("price_tag_title_") + name))
            PosTheme::thai(ink, 15, 700).applyTo(title);
        if (auto* position =
                tile->findChild<QLabel*>(QStringLiteral("price_tag_position_") + name)) {
            position->setText(QStringLiteral("ลำดับที่ ") + QString::number(i + 1));
            PosTheme::thai(shown ? PosTheme::color(PosColors::slate) : ink, 12).applyTo(position);
        }
        if (auto* show = tile->findChild<QCheckBox*>(QStringLiteral("price_tag_show_") + name))
            show->setChecked(shown);
    }
}

}  // namespace korvanta
