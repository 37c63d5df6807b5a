/*
 * Maps a scroll position to row indexes by dividing by one fixed pitch, the row height plus a 1-px
 * divider. A list holds one slot per row, null until that row is built, and the slot's position is
 * the row's index. Model signals edit the slots first, then reposition the built rows and fill the
 * visible range; scrolling, resizing and showing end in the same fill. Built rows stay in their
 * slots when scrolled out of view.
 */
#include "app/features/till/cart/lazy_row_list.h"

#include <QAbstractItemModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

namespace {

// Draws the thin divider under every row.
class RowsContent : public QWidget {
public:
    explicit RowsContent(int pitch) : pitch_(pitch) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const QRect dirty = event->rect();
        p.fillRect(dirty, Qt::white);
        p.setPen(PosTheme::color(PosColors::line));
        const int first = std::max(0, dirty.top() / pitch_);
        // A divider sits on the last pixel of its pitch: with pitch 61 and a dirty top of 130,
        // first is 2 and the line is drawn at y = 182.
        for (int y = first * pitch_ + pitch_ - 1; y < height() && y <= dirty.bottom(); y += pitch_)
            p.drawLine(0, y, width(), y);
    }

private:
    int pitch_;
};

// A row leaving the list may hold the button whose press led here: out of
// the tree at once so nothing finds it, deleted once that press returned.
void dropRow(QWidget* row) {
    if (!row) return;
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
}

}  // namespace

LazyRowList::LazyRowList(int count, int rowHeight, RowBuilder build, QWidget* parent)
    : QScrollArea(parent), rowHeight_(rowHeight), build_(std::move(build)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    content_ = new RowsContent(rowHeight_ + 1);
    content_->setObjectName(QStringLiteral("lazy_rows_content"));
    setWidget(content_);

    rows_.resize(std::max(0, count));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
    layoutContent();
}

LazyRowList::LazyRowList(QAbstractItemModel* model, int rowHeight, RowBuilder build,
                         RowUpdater update, QWidget* parent)
    : LazyRowList(model ? model->rowCount() : 0, rowHeight, std::move(build), parent) {
    // The delegated constructor builds no rows, because filling waits until the list is visible,
    // so setting the updater and model afterwards is early enough.
    update_ = std::move(update);
    model_ = model;
    followModel();
}

void LazyRowList::followModel() {
    if (!model_) return;
    QAbstractItemModel* m = model_;
    connect(m, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid()) insertRows(first, last);
            });
    connect(m, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid()) removeRows(first, last);
            });
    connect(m, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex& from, int first, int last, const QModelIndex& to, int row) {
                if (!from.isValid() && !to.isValid()) moveRows(first, last, row);
            });
    connect(m, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                if (!from.parent().isValid()) updateRows(from.row(), to.row());
            });
    connect(m, &QAbstractItemModel::modelReset, this, [this] { resetRows(); });
    // A layout change can reorder rows arbitrarily, so no slot can be matched to its old row and
    // all are rebuilt.
    connect(m, &QAbstractItemModel::layoutChanged, this, [this] { resetRows(); });
}

int LazyRowList::builtCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(), [](QWidget* w) { return w != nullptr; }));
}

QWidget* LazyRowList::builtRowAt(int index) const {
    return index >= 0 && index < rows_.size() ? rows_[index] : nullptr;
}

QWidget* LazyRowList::rowAt(int index) {
    if (index < 0 || index >= rows_.size()) return nullptr;
    if (!rows_[index]) {
        QWidget* row = build_(index);
        row->setParent(content_);
        row->setGeometry(0, index * (rowHeight_ + 1), viewport()->width(), rowHeight_);
        // Reparenting leaves a widget hidden, so it needs an explicit show.
        row->show();
        rows_[index] = row;
    }
    return rows_[index];
}

void LazyRowList::insertRows(int first, int last) {
    if (first < 0 || last < first || first > rows_.size()) return;
    // The new slots start null; first equal to the count appends. Built rows further down are only
    // repositioned, not told their new index, so an index kept from the builder goes stale here.
    rows_.insert(first, last - first + 1, nullptr);
    placeFrom(first);
}

void LazyRowList::removeRows(int first, int last) {
    if (first < 0 || last < first || last >= rows_.size()) return;
    for (int i = first; i <= last; ++i) dropRow(rows_[i]);
    rows_.remove(first, last - first + 1);
    placeFrom(first);
}

void LazyRowList::moveRows(int first, int last, int before) {
    if (first < 0 || last < first || last >= rows_.size()) return;
    const int n = last - first + 1;
    const QList<QWidget*> moving = rows_.mid(first, n);
    rows_.remove(first, n);
    // The target row counts positions before the move, so a move downwards subtracts the rows just
    // taken out. Moving 1 to 2 before 5 in A B C D E gives at = 3 and A D E B C.
    const int at = before > last ? before - n : before;
    for (int i = 0; i < n; ++i) rows_.insert(at + i, moving[i]);
    placeFrom(std::min(first, at));
}

void LazyRowList::updateRows(int first, int last) {
    if (!update_) return;
    first = std::max(0, first);
    last = std::min(int(rows_.size()) - 1, last);
    // Unbuilt rows are skipped: the builder runs for them later, when they scroll into view.
    for (int i = first; i <= last; ++i)
        if (rows_[i]) update_(rows_[i], i);
}

void LazyRowList::resetRows() {
    for (QWidget* row : rows_) dropRow(row);
    // Replace the slots before the scroll bar moves: its valueChanged runs fill at once, which
    // would otherwise find the dropped rows.
    rows_ = QList<QWidget*>(model_ ? model_->rowCount() : 0, nullptr);
    verticalScrollBar()->setValue(0);
    layoutContent();
}

void LazyRowList::placeFrom(int first) {
    const int w = viewport()->width();
    content_->resize(w, int(rows_.size()) * (rowHeight_ + 1));
    for (int i = std::max(0, first); i < rows_.size(); ++i)
        if (rows_[i]) rows_[i]->setGeometry(0, i * (rowHeight_ + 1), w, rowHeight_);
    fill();
}

void LazyRowList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutContent();
}

void LazyRowList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    fill();
}

void LazyRowList::layoutContent() { placeFrom(0); }

void LazyRowList::fill() {
    if (rows_.isEmpty() || !isVisible()) return;
    const int pitch = rowHeight_ + 1;
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, top / pitch);
    // With pitch 61, top 130 and a 300-px viewport, rows 2 to 7 are built, partly visible ones
    // included.
    const int last = std::min(int(rows_.size()) - 1, (top + viewport()->height()) / pitch);
    for (int i = first; i <= last; ++i) rowAt(i);
}

}  // namespace korvanta
