#pragma once
// Painted row lists in tests: what a model tells its views, counted; a tap
// on a point of a view's viewport; a row as a screen reader sees it.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMouseEvent>
#include <QScrollBar>
#include <functional>
#include <utility>

#include "app/core/ui/pos_row_list_view.h"

namespace korvanta::testing {

struct ModelSignals {
    explicit ModelSignals(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::modelReset, &guard, [this] { ++resets; });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &guard, [this] { ++inserted; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &guard, [this] { ++removed; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &guard,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             changed.append({first.row(), last.row()});
                         });
    }
    int structural() const { return resets + inserted + removed; }

    QObject guard;  // disconnects when the counter goes
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    QList<std::pair<int, int>> changed;  // first and last row of each
};

// A press and release at a point of the view's viewport.
inline void tapAt(QAbstractItemView* view, QPoint at) {
    QWidget* target = view->viewport();
    QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
    QApplication::processEvents();
}

// A row of a list view through its accessible interface, or null.
inline QAccessibleInterface* accessibleRow(QAbstractItemView* view, int row) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    if (row < 0 || !list || !list->tableInterface()) return nullptr;
    return list->tableInterface()->cellAt(row, 0);
}
inline bool accessiblyChecked(QAbstractItemView* view, int row) {
    QAccessibleInterface* cell = accessibleRow(view, row);
    return cell && cell->state().checkable && cell->state().checked;
}

// A scrolling list's geometry passes: its viewport resized, its scroll bar
// shown or hidden. A list whose bar feeds back into its own layout never
// stops passing; at `limit` the bar is pinned on so the test still ends.
class GeometryPasses : public QObject {
public:
    explicit GeometryPasses(QAbstractScrollArea* view, int limit = 400)
        : view_(view), limit_(limit) {
        view->viewport()->installEventFilter(this);
        view->verticalScrollBar()->installEventFilter(this);
    }
    // The passes while the event loop runs for at least `ms` (and 20 rounds),
    // long enough for a view's delayed layouts.
    int during(int ms = 0) {
        const int before = passes;
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < 20 || clock.elapsed() < ms; ++round)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return passes - before;
    }
    int passes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type t = event->type();
        if ((t == QEvent::Resize || t == QEvent::Show || t == QEvent::Hide) && ++passes == limit_)
            view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return false;
    }

private:
    QAbstractScrollArea* view_;
    int limit_;
};

// Resizes window (its width kept) until view's viewport is height high, as
// far as the window's layout allows; answers whether it is.
inline bool setViewportHeight(QWidget* window, QAbstractScrollArea* view, int height) {
    for (int step = 0; step < 4 && view->viewport()->height() != height; ++step) {
        window->resize(window->width(), window->height() + height - view->viewport()->height());
        QApplication::processEvents();
    }
    return view->viewport()->height() == height;
}

// A list with an end room at 1280 and 390 wide, showing each row count of
// rowCounts (showRows makes them), its viewport set just above its rows,
// between rows and rows with the room, and just below both: each settles in
// a few geometry passes, its scroll bar shown only where rows and room
// overflow. settleMs: the view's delayed layouts (QListView::Adjust).
inline void expectEndRoomSettles(QWidget* window, PosRowListView* view,
                                 const std::function<void(int rows)>& showRows,
                                 QList<int> rowCounts = {2, 4, 5, 6, 8}, int settleMs = 0) {
    int placed[2] = {0, 0};
    for (const int rows : rowCounts) {
        showRows(rows);
        QAbstractItemModel* model = view->model();
        EXPECT_EQ(model->rowCount(view->rootIndex()), rows);
        if (model->rowCount(view->rootIndex()) != rows) continue;
        for (const int wide : {0, 1}) {
            const int width = wide ? 1280 : 390;
            window->resize(width, 844);
            GeometryPasses(view).during(settleMs);
            const QRect first = view->visualRect(model->index(0, 0, view->rootIndex()));
            const QRect last = view->visualRect(model->index(rows - 1, 0, view->rootIndex()));
            const int rowsHeight = last.bottom() + 1 - first.top();
            const int room = view->endRoom();
            for (const int viewport : {rowsHeight - 1, rowsHeight + room / 2, rowsHeight + room - 1,
                                       rowsHeight + room + 1}) {
                if (!setViewportHeight(window, view, viewport)) continue;
                ++placed[wide];
                SCOPED_TRACE(::testing::Message()
                             << width << " wide, " << rows << " rows of " << rowsHeight << ", room "
                             << room << ", viewport " << viewport);
                GeometryPasses passes(view);
                passes.during(settleMs);
                EXPECT_LE(passes.passes, 12);
                EXPECT_EQ(passes.during(settleMs), 0);
                EXPECT_EQ(view->verticalScrollBar()->isVisible(), rowsHeight + room > viewport);
            }
        }
    }
    // Most cases fit a window this size: the table is not empty.
    EXPECT_GE(placed[0], 4) << "390 wide";
    EXPECT_GE(placed[1], 4) << "1280 wide";
}

}  // namespace korvanta::testing
