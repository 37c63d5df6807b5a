/*
 * Lays items out in rows, starting a new row when the next item does not fit the width. doLayout()
 * does this both for measuring and for placing, so the height reported for a width and the actual
 * placement follow the same breaks. Empty items, such as hidden widgets, are skipped and take no
 * spacing.
 */
#include "app/core/ui/pos_wrap_layout.h"

#include <QWidget>

namespace korvanta {

PosWrapLayout::PosWrapLayout(QWidget* parent, int spacing, int runSpacing, Qt::Alignment alignment)
    : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing), runAlignment_(alignment) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt() returns null once the list is empty, which ends the loop.
PosWrapLayout::~PosWrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void PosWrapLayout::setSpacings(int spacing, int runSpacing) {
    spacing_ = spacing;
    runSpacing_ = runSpacing;
    // Makes Qt drop cached sizes and lay out again with the new gaps.
    invalidate();
}

void PosWrapLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* PosWrapLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

int PosWrapLayout::heightForWidth(int width) const {
    // Breaks depend on the width alone, so a height of 0 will do for measuring.
    return doLayout(QRect(0, 0, width, 0), false);
}

int PosWrapLayout::runCount(int width) const {
    int runs = 0;
    doLayout(QRect(0, 0, width, 0), false, &runs);
    return runs;
}

// Large enough for the widest and the tallest item, since the others can wrap to further rows.
QSize PosWrapLayout::minimumSize() const {
    QSize s;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The preferred size is a single row: widths 40, 50 and 60 with spacing 8 give 166, plus margins.
QSize PosWrapLayout::sizeHint() const {
    int w = 0;
    int h = 0;
    bool first = true;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        w += s.width() + (first ? 0 : spacing_);
        h = qMax(h, s.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void PosWrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int PosWrapLayout::doLayout(const QRect& rect, bool apply, int* runs) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    struct Run {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Run> lines;
    Run current;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // An item wider than the area is cut to its width, with at least 1 left; the height is not
        // limited. The height for width is asked afterwards, because a narrower item may need to
        // be taller.
        QSize s = item->sizeHint().boundedTo(QSize(qMax(1, area.width()), QWIDGETSIZE_MAX));
        if (item->hasHeightForWidth()) s.setHeight(item->heightForWidth(s.width()));
        const int add = current.items.isEmpty() ? s.width() : current.width + spacing_ + s.width();
        // With width 100 and spacing 8, items of 40, 40 and 30 reach 40, 88 and 126, so the third
        // starts a new row. A row's first item is accepted without this test, so no empty rows
        // arise.
        if (!current.items.isEmpty() && add > area.width()) {
            lines << current;
            current = Run{};
        }
        current.width = current.items.isEmpty() ? s.width() : current.width + spacing_ + s.width();
        current.height = qMax(current.height, s.height());
        current.items << item;
    }
    // The loop stores a row only when the next one begins, so the last is added here.
    if (!current.items.isEmpty()) lines << current;
    if (runs) *runs = int(lines.size());

    int y = area.top();
    for (int i = 0; i < lines.size(); ++i) {
        const Run& run = lines[i];
        if (apply) {
            int x = area.left();
            // QRect::right() is left + width - 1, hence the + 1 to reach the true edge.
            if (runAlignment_ & Qt::AlignRight)
                x = area.right() + 1 - run.width;
            else if (runAlignment_ & Qt::AlignHCenter)
                x = area.left() + (area.width() - run.width) / 2;
            for (QLayoutItem* item : run.items) {
                // Must match the size computed in the measuring loop, or items would not fit the
                // row's width and height.
                QSize s = item->sizeHint().boundedTo(QSize(qMax(1, area.width()), QWIDGETSIZE_MAX));
                if (item->hasHeightForWidth()) s.setHeight(item->heightForWidth(s.width()));
                // Centred across the run.
                item->setGeometry(QRect(QPoint(x, y + (run.height - s.height()) / 2), s));
                x += s.width() + spacing_;
            }
        }
        // The gap goes only between rows: two rows of 44 with a gap of 8 give 96. Without items
        // the result is just the margins.
        y += run.height + (i + 1 < lines.size() ? runSpacing_ : 0);
    }
    return y - area.top() + m.top() + m.bottom();
}

}  // namespace korvanta
