#pragma once
// Painted row lists in tests: what a model tells its views, counted; a tap
// on a point of a view's viewport; a row as a screen reader sees it.

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QList>
#include <QMouseEvent>
#include <utility>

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

}  // namespace korvanta::testing
