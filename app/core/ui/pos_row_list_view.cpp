/*
 * Maps mouse, keyboard and tooltip events on painted rows to a row and a part, then reports taps
 * and long presses as signals. partAt is the shared lookup: it finds the row and leaves the part
 * to rowPartAt, which a subclass can override together with partToolTip. A press stores row, part
 * and time, and the release compares against them. Separately, updateGeometries adds the end room
 * to the contents height while remembering the rows' own height.
 */
#include "app/core/ui/pos_row_list_view.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <utility>

#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"

namespace korvanta {

PosRowListView::PosRowListView(QWidget* parent) : QListView(parent) {
    // Qt measures one row and uses its size for the rest, which keeps long lists cheap but
    // requires rows of equal height.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    verticalScrollBar()->setSingleStep(40);
    // The page shows between the rows, as around a plain column of tiles.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
}

namespace {

constexpr QMargins kFramedOuter(8, 5, 8, 5);
constexpr int kFramedGap = 8;

}  // namespace

// The inverse of framedRowHeight: a 64-pixel tile needs a row of 64 + 5 + 5 + 8 = 82, and from
// that row this returns a 64-pixel tile starting 5 below its top. Change both together.
QRect PosRowListView::framedTileIn(const QRect& item) {
    return QRect(item.left() + kFramedOuter.left(), item.top() + kFramedOuter.top(),
                 item.width() - kFramedOuter.left() - kFramedOuter.right(),
                 item.height() - kFramedOuter.top() - kFramedOuter.bottom() - kFramedGap);
}

int PosRowListView::framedRowHeight(int tileHeight) {
    return tileHeight + kFramedOuter.top() + kFramedOuter.bottom() + kFramedGap;
}

// QRect's right() is the last pixel inside, hence the + 1. For a tile at 0, 0 of 300 by 64 with
// padding 16 and a 44-pixel square, the left is 300 - 16 - 44 = 240 and the top 31 - 22 + 1 = 10,
// leaving 10 above and below.
QRect PosRowListView::trailingTouchIn(const QRect& tile, int padding) {
    const int s = PosTheme::kMinTouch;
    return QRect(tile.right() + 1 - padding - s, tile.center().y() - s / 2 + 1, s, s);
}

void PosRowListView::paintTile(QPainter& p, const QRect& tile, bool framed, bool pressed) {
    QPainterPath shape;
    const qreal r = PosTheme::kControlRadius;
    shape.addRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.fillPath(shape, PosTheme::color(PosColors::white));
    if (framed) p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
    if (pressed) {
        QColor overlay = PosTheme::color(PosColors::ink);
        overlay.setAlphaF(0.06);
        p.fillPath(shape, overlay);
    }
}

// A negative room counts as 0, and the scroll range is updated at once.
void PosRowListView::setEndRoom(int pixels) {
    endRoom_ = std::max(0, pixels);
    updateGeometries();
}

// The row can be valid while the part is kNoPart, when rowPartAt leaves a gap in the row, so
// callers that act on a hit have to check the part.
int PosRowListView::partAt(const QPoint& point, int* rowOut) const {
    const QModelIndex index = indexAt(point);
    const int row = index.isValid() ? index.row() : -1;
    if (rowOut) *rowOut = row;
    return row < 0 ? kNoPart : rowPartAt(row, visualRect(index), point);
}

int PosRowListView::rowPartAt(int, const QRect& rowRect, const QPoint& point) const {
    return rowRect.contains(point) ? kRowPart : kNoPart;
}

QString PosRowListView::partToolTip(int, int) const { return {}; }

// Ignores -1 as well as a row the model no longer has.
void PosRowListView::repaintRow(int row) {
    if (row >= 0 && model() && row < model()->rowCount())
        viewport()->update(visualRect(model()->index(row, 0)));
}

void PosRowListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    int row = -1;
    pressedPart_ = partAt(event->position().toPoint(), &row);
    pressedRow_ = pressedPart_ == kNoPart ? -1 : row;
    // QListView's own press handling is skipped here, so the current row is set by hand; the
    // Return, Enter and Space keys act on it later.
    if (pressedRow_ >= 0) setCurrentIndex(model()->index(pressedRow_, 0));
    repaintRow(pressedRow_);
    event->accept();
    pressedAtMs_ = uiClock(this).elapsedMs();
}

// No rubber band, no drag: a move only keeps the press.
void PosRowListView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// The second press of a double click is treated as a press of its own, so two quick clicks give
// two taps.
void PosRowListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void PosRowListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressedRow_ < 0) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // The press is cleared before any signal goes out, so a slot that changes the list finds no
    // old press left behind.
    const int row = std::exchange(pressedRow_, -1);
    const int pressed = std::exchange(pressedPart_, kNoPart);
    repaintRow(row);
    event->accept();
    int released = -1;
    const int part = partAt(event->position().toPoint(), &released);
    // Pressing one of a row's buttons and letting go on the row itself, or on another row, reports
    // nothing.
    if (released != row || part != pressed) return;
    // A long press is reported for the row alone, even when it was held on a button part.
    if (longPressMs_ > 0 && uiClock(this).elapsedMs() - pressedAtMs_ >= longPressMs_)
        Q_EMIT rowLongPressed(row);
    else
        Q_EMIT partTapped(row, part);
}

void PosRowListView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    if (longPressMs_ > 0 && partAt(event->pos(), &row) != kNoPart) {
        event->accept();
        Q_EMIT rowLongPressed(row);
        return;
    }
    QListView::contextMenuEvent(event);
}

void PosRowListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const int key = event->key();
    // The keys report the row part whichever part was pressed last, and do nothing without a
    // current row.
    if (current.isValid() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        Q_EMIT partTapped(current.row(), kRowPart);
        return;
    }
    QListView::keyPressEvent(event);
}

bool PosRowListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        int row = -1;
        const int part = partAt(help->pos(), &row);
        const QString tip = row >= 0 ? partToolTip(row, part) : QString();
        // An empty tip also hides one still showing from another part. Returning true keeps Qt
        // from handling the event as an item tooltip.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

void PosRowListView::doItemsLayout() {
    // A new layout measures the rows afresh: its height holds no end room yet.
    paddedHeight_ = -1;
    QListView::doItemsLayout();
}

// The end room is part of the contents before Qt sizes the scroll bar from
// them, so the bar is shown or hidden once for rows and room together; set
// on the bar afterwards, it would show the bar that Qt's own pass hides, and
// every pass would undo the last.
void PosRowListView::updateGeometries() {
    const QSize contents = contentsSize();
    // A height other than the one last set here means the rows were laid out anew. With rows of
    // 800 and room of 60, the contents become 860; the next pass sees 860, keeps 800 as the rows'
    // height and does not add the room twice.
    if (contents.height() != paddedHeight_) rowsHeight_ = contents.height();
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    // An empty list gets no end room, so there is nothing to scroll.
    const int padded = rowsHeight_ + (rows > 0 ? endRoom_ : 0);
    if (padded != contents.height()) resizeContents(contents.width(), padded);
    paddedHeight_ = padded;
    QListView::updateGeometries();
}

}  // namespace korvanta
