/*
 * Shows products as rows with a check box, wrapped name, details line, count controls and remove
 * button, painted by a delegate instead of built from child widgets. The page hands rows to the
 * model through setRows, whose signals make the view repaint or lay out again. layoutRow is the
 * shared source of geometry: sizeHint, paint, partRect, detailsRect and rowPartAt go through it,
 * so what is drawn and what is hit agree. A row counts as selected when its position is 0 or more,
 * and the model's busy flag disables its parts.
 */
#include "app/features/admin/price_tags/price_tag_list.h"

#include <QCheckBox>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <algorithm>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/print/price_tags/price_tag_pdf.h"

namespace korvanta {

// ---- model -----------------------------------------------------------------

PriceTagListModel::PriceTagListModel(QObject* parent) : QAbstractListModel(parent) {}

// Builds the details line, leaving out what is absent. A product at position 0 with a blank unit
// and two barcodes gives "ลำดับ 1", the price and the first barcode. layoutRow measures this same
// string and paint draws it, so a change here can change row heights.
QString PriceTagListModel::detailOf(const PriceTagRow& row) {
    const Product& product = row.product;
    QStringList parts;
    if (row.position >= 0) parts << QStringLiteral("ลำดับ %1").arg(row.position + 1);
    parts << PriceTagPdf::money(PriceTagPdf::shownPrice(product), false);
    if (const QString unit = product.unit.trimmed(); !unit.isEmpty()) parts << unit;
    if (!product.barcodes.isEmpty()) parts << product.barcodes.first();
    return parts.join(QStringLiteral(" · "));
}

// Picks the smallest update. The same ids in the same order, as after a count change, update rows
// in place; a different size, id or order resets the model, which makes views drop their indexes.
void PriceTagListModel::setRows(QList<PriceTagRow> rows, bool busy) {
    bool sameOrder = rows.size() == rows_.size();
    for (qsizetype i = 0; sameOrder && i < rows.size(); ++i)
        sameOrder = rows[i].product.id == rows_[i].product.id;
    if (!sameOrder) {
        beginResetModel();
        // The rows and the busy flag change together between the begin and end calls, so a view
        // that reads again after the reset never sees new rows with the old flag.
        rows_ = std::move(rows);
        busy_ = busy;
        endResetModel();
        return;
    }
    const bool busyChanged = busy != busy_;
    // Set before the signals below, so slots that ask busy() while handling dataChanged get the
    // new value.
    busy_ = busy;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A busy change touches rows whose data is equal too, because flags() and the painted
        // enabled state depend on it.
        if (!busyChanged && rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

// Linear search for the first match; -1 when the product is not listed.
int PriceTagListModel::rowOf(const QString& productId) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].product.id == productId) return int(i);
    return -1;
}

int PriceTagListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: an item used as parent has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PriceTagListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const PriceTagRow& row = rows_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.product.name;
        case DetailRole:
        case Qt::AccessibleDescriptionRole:
            return detailOf(row);
        case Qt::CheckStateRole:
            // The check state is derived from the position and not stored, so ticking a row takes
            // a new setRows call with a changed position.
            return row.position >= 0 ? Qt::Checked : Qt::Unchecked;
        case ProductIdRole:
            return row.product.id;
        default:
            return {};
    }
}

Qt::ItemFlags PriceTagListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // While busy the rows stay checkable but lose the enabled flag, so their tick remains readable
    // and they do not react.
    return busy_ ? Qt::ItemIsUserCheckable : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

// ---- geometry --------------------------------------------------------------

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 8;
constexpr int kLeadingGap = 14;
constexpr int kTrailingGap = 8;
constexpr int kTextGap = 2;
constexpr int kButton = 36;
constexpr int kCount = 28;
constexpr int kSpacing = 4;
// Room kept at the right of a wide row. The controls need 36 + 4 + 28 + 4 + 36 + 4 + 36 = 148,
// which leaves 12 spare; widen this along with kButton, kCount or kSpacing.
constexpr int kWideTrailing = 160;
constexpr int kMinRow = 48;

QFont titleFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont detailFont() { return PosTheme::thai(std::nullopt, 13).font(); }
QFont countFont() { return PosTheme::thai(std::nullopt, 16, 800).font(); }

// The name's first two lines at a width; the second elided when more is left.
QStringList titleLines(const QString& text, int width) {
    const QFont font = titleFont();
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int second = 0;
    int rest = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (i == 1) second = line.textStart();
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        rest = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // If line one covers characters 0 to 17 and line two 18 to 35 of a 50 character name, second
    // is 18 and rest is 36. Text remains, so line two is rebuilt from character 18 to the end and
    // elided to the width.
    if (lines.size() == 2 && rest < text.size())
        lines[1] = QFontMetrics(font).elidedText(text.mid(second).trimmed(), Qt::ElideRight, width);
    // At least one line is returned, so the title height is never zero.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// Rects share the coordinates of the item rect given to layoutRow. minus, count and plus stay null
// in an unselected row, and a null rect contains no point, so hit tests need no extra check.
struct RowGeometry {
    QRect row;  // without the divider
    QRect check;
    QRect title;
    QStringList titleLines;
    QRect details;
    QRect minus;
    QRect count;
    QRect plus;
    QRect remove;
    int height = 0;  // with the divider
};

// Reads the item's left, top and width but not its height, which lets sizeHint pass a rect of
// height 0 to find the height.
RowGeometry layoutRow(const PriceTagRow& row, int rowIndex, const QRect& item, bool narrow,
                      const QCheckBox* look) {
    RowGeometry g;
    const int divider = rowIndex > 0 ? 1 : 0;
    const bool selected = row.position >= 0;
    const QSize checkSize = look->sizeHint();
    const int textLeft = item.left() + kPadX + checkSize.width() + kLeadingGap;
    // Does not depend on the selection, so ticking a product leaves the wrap of its name
    // unchanged.
    const int trailing = narrow ? kButton : kWideTrailing;
    const int trailingLeft = item.right() + 1 - kPadX - trailing;
    // Kept at 1 or more, since a very narrow view would otherwise give a zero or negative wrap
    // width.
    const int textWidth = std::max(1, trailingLeft - kTrailingGap - textLeft);

    g.titleLines = titleLines(row.product.name, textWidth);
    const int lineHeight = QFontMetrics(titleFont()).height();
    const int titleHeight = lineHeight * int(g.titleLines.size());
    // The 10000 high rect lets the text wrap freely. Paint must use the same font, width and wrap
    // flag, or the text outgrows the height measured here.
    const int detailsHeight = QFontMetrics(detailFont())
                                  .boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap,
                                                PriceTagListModel::detailOf(row))
                                  .height();
    const bool controlsBelow = narrow && selected;
    const int texts =
        titleHeight + kTextGap + detailsHeight + (controlsBelow ? kSpacing + kButton : 0);
    // With a 40 high title and 18 high details, texts is 40 + 2 + 18 = 60, and 100 with controls
    // below. The row is then 116 high, or 117 with the divider that rows after the first carry.
    const int content = std::max({texts, checkSize.height(), kButton});
    const int rowHeight = std::max(kMinRow, content + 2 * kPadY);
    g.height = rowHeight + divider;
    g.row = QRect(item.left(), item.top() + divider, item.width(), rowHeight);

    // The check box and remove button centre on the row, and so does the text block, which
    // includes the count controls when they sit below.
    const int middle = g.row.top() + rowHeight / 2;
    g.check = QRect(QPoint(item.left() + kPadX, middle - checkSize.height() / 2), checkSize);
    const int textTop = middle - texts / 2;
    g.title = QRect(textLeft, textTop, textWidth, titleHeight);
    g.details = QRect(textLeft, g.title.bottom() + 1 + kTextGap, textWidth, detailsHeight);

    const int right = item.right() + 1 - kPadX;
    g.remove = QRect(right - kButton, middle - kButton / 2, kButton, kButton);
    if (selected) {
        // In a 600 wide item starting at 0, remove begins at 548 and minus at 548 - 4 - 72 - 28 -
        // 8 = 436. Count follows at 476 and plus at 508, ending 4 before remove. QRect::right() is
        // the last pixel inside, hence the + 1 in these sums.
        QPoint at = controlsBelow
                        ? QPoint(textLeft, g.details.bottom() + 1 + kSpacing)
                        : QPoint(g.remove.left() - kSpacing - 2 * kButton - kCount - 2 * kSpacing,
                                 middle - kButton / 2);
        g.minus = QRect(at, QSize(kButton, kButton));
        g.count = QRect(g.minus.right() + 1 + kSpacing, at.y(), kCount, kButton);
        g.plus = QRect(g.count.right() + 1 + kSpacing, at.y(), kButton, kButton);
    }
    return g;
}

void paintIcon(QPainter& p, const QRect& box, MaterialIcon icon, bool enabled) {
    QColor c = PosTheme::color(enabled ? PosColors::crimson : PosColors::ink);
    if (!enabled) c.setAlphaF(0.25);
    paintMaterialIcon(p, box, icon, c, 22);
}

constexpr auto kIconDelete = MaterialIcon(0xE92E);
constexpr auto kIconRemove = MaterialIcon(0xE15B);
constexpr auto kIconAdd = MaterialIcon(0xE145);

// Holds no row state: it asks the view for rows, busy flag, narrow mode and pressed part at each
// call. The view is its parent and outlives it.
class PriceTagRowDelegate : public QStyledItemDelegate {
public:
    explicit PriceTagRowDelegate(PriceTagListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // Wraps to the viewport's width while paint wraps to option.rect, so the two widths have
        // to match for the text to fit its row.
        const QRect item(0, 0, view_->viewport()->width(), 0);
        return {1, layoutRow(view_->rows()->rowAt(index.row()), index.row(), item, view_->narrow(),
                             view_->checkLook())
                       .height};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int r = index.row();
        const PriceTagRow& row = view_->rows()->rowAt(r);
        const RowGeometry g = layoutRow(row, r, option.rect, view_->narrow(), view_->checkLook());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (r > 0)
            p->fillRect(QRect(option.rect.left(), option.rect.top(), option.rect.width(), 1),
                        PosTheme::color(PosColors::line));
        // Drawn before the contents, which go on top. The pressed state is passed only for a press
        // on the row part, not for one on a button.
        PosRowListView::paintTile(
            *p, g.row, false,
            view_->pressedRow() == r && view_->pressedPart() == PosRowListView::kRowPart);

        QCheckBox* look = view_->checkLook();
        QStyleOptionButton box;
        box.initFrom(look);
        box.rect = g.check;
        // Replaces the state initFrom copied from the hidden check box, which knows nothing of
        // this row.
        box.state = (row.position >= 0 ? QStyle::State_On : QStyle::State_Off) |
                    (view_->rows()->busy() ? QStyle::State_None : QStyle::State_Enabled);
        look->style()->drawControl(QStyle::CE_CheckBox, &box, p, look);

        p->setPen(PosTheme::color(PosColors::ink));
        p->setFont(titleFont());
        const int lh = QFontMetrics(titleFont()).height();
        // Drawn line by line because titleLines already broke and elided the name; drawing it
        // whole would lose the two line limit.
        for (int i = 0; i < g.titleLines.size(); ++i)
            p->drawText(QRect(g.title.left(), g.title.top() + i * lh, g.title.width(), lh),
                        Qt::AlignLeft | Qt::AlignVCenter, g.titleLines.at(i));
        p->setPen(PosTheme::color(PosColors::slate));
        p->setFont(detailFont());
        p->drawText(g.details, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    PriceTagListModel::detailOf(row));

        paintIcon(*p, g.remove, kIconDelete, view_->partEnabled(r, PriceTagListView::kRemovePart));
        if (row.position >= 0) {
            paintIcon(*p, g.minus, kIconRemove,
                      view_->partEnabled(r, PriceTagListView::kMinusPart));
            paintIcon(*p, g.plus, kIconAdd, view_->partEnabled(r, PriceTagListView::kPlusPart));
            p->setPen(PosTheme::color(PosColors::ink));
            p->setFont(countFont());
            p->drawText(g.count, Qt::AlignCenter, QString::number(row.copies));
        }
        p->restore();
    }

private:
    PriceTagListView* view_;
};

}  // namespace

// ---- view ------------------------------------------------------------------

PriceTagListView::PriceTagListView(PriceTagListModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model), look_(new QCheckBox(this)) {
    // Lends its style and size to the painted boxes. Without an explicit hide, a child widget
    // would appear together with the view.
    look_->hide();
    look_->setAttribute(Qt::WA_DontShowOnScreen);
    // With uniform sizes QListView would give the rows one shared height, but names wrap to one or
    // two lines.
    setUniformItemSizes(false);
    setItemDelegate(new PriceTagRowDelegate(this));
    setModel(model);
    setEndRoom(12);
    // A row's height follows its texts and whether its count controls sit
    // below them.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this] { scheduleDelayedItemsLayout(); });
}

// In viewport coordinates, so it follows scrolling. The row part gives the check box's rect,
// although rowPartAt accepts a much larger area for it. Unknown rows and the buttons of unselected
// rows give an empty rect.
QRect PriceTagListView::partRect(int row, int part) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const RowGeometry g =
        layoutRow(model_->rowAt(row), row, visualRect(model_->index(row)), narrow(), look_);
    switch (part) {
        case kRowPart:
            return g.check;
        case kRemovePart:
            return g.remove;
        case kMinusPart:
            return g.minus;
        case kPlusPart:
            return g.plus;
        default:
            return {};
    }
}

QRect PriceTagListView::detailsRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    return layoutRow(model_->rowAt(row), row, visualRect(model_->index(row)), narrow(), look_)
        .details;
}

// Decides how the icons are painted. Minus stops at 1, so a count never steps down to 0 and a
// product leaves the selection by its tick or the remove button.
bool PriceTagListView::partEnabled(int row, int part) const {
    if (row < 0 || row >= model_->rowCount() || model_->busy()) return false;
    const PriceTagRow& r = model_->rowAt(row);
    switch (part) {
        case kRowPart:
        case kRemovePart:
            return true;
        case kMinusPart:
            return r.position >= 0 && r.copies > 1;
        case kPlusPart:
            return r.position >= 0 && r.copies < kMaxCopies;
        default:
            return false;
    }
}

// Expects a valid row. Buttons lie inside the row, so they are tested first and the rest of it,
// gaps between buttons included, counts as the row part. The divider belongs to no part. A
// disabled button is still reported as itself.
int PriceTagListView::rowPartAt(int row, const QRect& rowRect, const QPoint& point) const {
    const RowGeometry g = layoutRow(model_->rowAt(row), row, rowRect, narrow(), look_);
    if (!g.row.contains(point)) return kNoPart;
    if (g.remove.contains(point)) return kRemovePart;
    if (g.minus.contains(point)) return kMinusPart;
    if (g.plus.contains(point)) return kPlusPart;
    return kRowPart;
}

QString PriceTagListView::partToolTip(int, int part) const {
    switch (part) {
        case kRemovePart:
            return QStringLiteral("ลบออกจากรายการทำป้าย");
        case kMinusPart:
            return QStringLiteral("ลดจำนวนป้าย");
        case kPlusPart:
            return QStringLiteral("เพิ่มจำนวนป้าย");
        default:
            return {};
    }
}

// A change of height alone skips the new layout, as no row height depends on it.
void PriceTagListView::resizeEvent(QResizeEvent* event) {
    PosRowListView::resizeEvent(event);
    // Heights follow the width: the names wrap and narrow rows stack.
    if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

}  // namespace korvanta
