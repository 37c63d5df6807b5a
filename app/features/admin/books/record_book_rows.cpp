/*
 * Holds the rows in a flat model and paints them with a delegate. A new list reaches the view as
 * at most one removal, one insertion and some single-row repaints, so rows that did not change
 * keep their place. The delegate reads the row structs directly and takes the framed flag and
 * pressed row from the view, while data() offers the same texts by role. Size, painting and
 * tileRect() share the tile helpers and therefore agree on the geometry.
 */
#include "app/features/admin/books/record_book_rows.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

RecordBookModel::RecordBookModel(QObject* parent) : QAbstractListModel(parent) {}

// Matches ids from both ends and replaces what lies between. Old A B C D and new A X D give head 1
// and tail 1: rows 1 to 2 are removed, then one row is inserted at 1.
void RecordBookModel::setRows(QList<RecordBookRow> next) {
    const qsizetype oldSize = rows_.size();
    const qsizetype newSize = next.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && rows_[head].id == next[head].id) ++head;
    qsizetype tail = 0;
    // Subtracting head keeps a row from being matched from both ends. Old A A and new A give head
    // 1 and no room for a tail, so exactly one row is removed.
    while (tail < oldSize - head && tail < newSize - head &&
           rows_[oldSize - 1 - tail].id == next[newSize - 1 - tail].id)
        ++tail;
    // Collected while rows_ still holds the old contents, but as positions in the new list: a kept
    // tail row can move when the middle grows or shrinks.
    std::vector<qsizetype> changed;
    for (qsizetype k = 0; k < head; ++k)
        if (!(rows_[k] == next[k])) changed.push_back(k);
    for (qsizetype t = 0; t < tail; ++t)
        if (!(rows_[oldSize - 1 - t] == next[newSize - 1 - t])) changed.push_back(newSize - 1 - t);

    const int first = int(head);
    const qsizetype removeCount = oldSize - head - tail;
    const qsizetype insertCount = newSize - head - tail;
    if (removeCount > 0) {
        beginRemoveRows({}, first, int(first + removeCount - 1));
        rows_.remove(head, removeCount);
        endRemoveRows();
    }
    if (insertCount > 0) {
        beginInsertRows({}, first, int(first + insertCount - 1));
        // After the removal rows_ holds just the kept rows, so the whole new list has exactly
        // insertCount more, as announced. It is a copy, because next is still needed below; QList
        // shares the data, so this is cheap.
        rows_ = next;
        endInsertRows();
    }
    // Needed even when nothing was inserted: kept rows have the same ids but may have new texts.
    rows_ = std::move(next);
    // Sent last, so that a view reading back in response finds the new contents at the new
    // positions.
    for (qsizetype k : changed) Q_EMIT dataChanged(index(int(k)), index(int(k)));
}

int RecordBookModel::rowOf(const QString& id) const {
    for (qsizetype k = 0; k < rows_.size(); ++k)
        if (rows_[k].id == id) return int(k);
    return -1;
}

int RecordBookModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant RecordBookModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const RecordBookRow& r = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        // The rows are painted and are not widgets, so assistive tools get their texts through the
        // accessible roles.
        case Qt::AccessibleTextRole:
            return r.title;
        case SubtitleRole:
        case Qt::AccessibleDescriptionRole:
            return r.subtitle;
        case IdRole:
            return r.id;
        case BadgeRole:
            return r.badge;
        default:
            return {};
    }
}

// ---- view ------------------------------------------------------------------

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kBadge = 40;
constexpr int kBadgeGap = 14;
constexpr int kChevron = 22;
constexpr int kTextGap = 2;

QFont titleFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont plainTitleFont() { return PosTheme::thai(std::nullopt, 15, 500).font(); }
QFont subtitleFont() { return PosTheme::thai(std::nullopt, 13).font(); }
QFont badgeFont() { return PosTheme::thai(std::nullopt, 16, 700).font(); }

// Depends on the fonts and style but not on the row, so a row without a subtitle is as tall as the
// others. A framed tile is at least 60 px: the 40 px badge and 10 px above and below.
int tileHeight(bool framed) {
    const int texts = QFontMetrics(framed ? titleFont() : plainTitleFont()).height() + kTextGap +
                      QFontMetrics(subtitleFont()).height();
    return std::max({framed ? kBadge : 0, PosTheme::kMinTouch, texts}) + 2 * kPadY;
}

QRect tileIn(const QRect& item, bool framed) {
    return framed ? PosRowListView::framedTileIn(item) : item;
}

class RecordRowDelegate : public QStyledItemDelegate {
public:
    explicit RecordRowDelegate(RecordBookListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const int h = tileHeight(view_->framed());
        return {1, view_->framed() ? PosRowListView::framedRowHeight(h) : h};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const RecordBookRow& r = view_->rows()->rows().at(index.row());
        const bool framed = view_->framed();
        const QRect tile = tileIn(option.rect, framed);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, tile, framed, view_->pressedRow() == index.row());

        int left = tile.left() + kPadX;
        // QRect::right() is the last pixel inside, hence the + 1. A tile at 0 with width 300 gives
        // 300 - 12 = 288.
        int right = tile.right() + 1 - kPadX;
        if (framed) {
            // The + 1 makes up for center() rounding down on even heights. A 60 px tile at 0 has
            // its center at 29, so the badge starts at 10 and leaves 10 px on both sides.
            const QRect badge(left, tile.center().y() - kBadge / 2 + 1, kBadge, kBadge);
            p->setPen(Qt::NoPen);
            p->setBrush(PosTheme::color(PosColors::paleRose));
            p->drawEllipse(badge);
            p->setFont(badgeFont());
            p->setPen(PosTheme::color(PosColors::crimson));
            p->drawText(badge, Qt::AlignCenter, r.badge.isEmpty() ? QStringLiteral("?") : r.badge);
            left = badge.right() + 1 + kBadgeGap;
            const QRect chevron(right - kChevron, tile.center().y() - kChevron / 2 + 1, kChevron,
                                kChevron);
            paintMaterialIcon(*p, chevron, MaterialIcon::chevronRight,
                              PosTheme::color(PosColors::slate), kChevron);
            right = chevron.left() - 8;
        }
        // In a framed 300 px tile the text runs from 66 to 258, so 192 px. The minimum of 1 keeps
        // a very narrow tile from producing a negative width.
        const int width = std::max(1, right - left);
        const QFont title = framed ? titleFont() : plainTitleFont();
        const QFont subtitle = subtitleFont();
        const int th = QFontMetrics(title).height();
        // Without a subtitle the gap is left out as well, and the title alone is centred in the
        // tile.
        const int sh = r.subtitle.isEmpty() ? 0 : QFontMetrics(subtitle).height() + kTextGap;
        const int top = tile.center().y() + 1 - (th + sh) / 2;
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(left, top, width, th), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(title).elidedText(r.title, Qt::ElideRight, width));
        if (sh > 0) {
            p->setFont(subtitle);
            p->setPen(PosTheme::color(PosColors::slate));
            p->drawText(QRect(left, top + th + kTextGap, width, sh - kTextGap),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(subtitle).elidedText(r.subtitle, Qt::ElideRight, width));
        }
        p->restore();
    }

private:
    RecordBookListView* view_;
};

}  // namespace

RecordBookListView::RecordBookListView(RecordBookModel* model, bool framed, QWidget* parent)
    : PosRowListView(parent), model_(model), framed_(framed) {
    // setItemDelegate() takes no ownership; the delegate is freed as a child of the view, which
    // also keeps its view pointer valid.
    setItemDelegate(new RecordRowDelegate(this));
    setModel(model);
    setCursor(Qt::PointingHandCursor);
}

QRect RecordBookListView::tileRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    // Uses the same helper as painting, so the rectangle matches the tile as drawn, without the
    // frame's margins.
    return tileIn(visualRect(model_->index(row)), framed_);
}

}  // namespace korvanta
