#pragma once
// What a model tells its views, counted: resets, rows coming and going, and
// the rows of each dataChanged.

#include <QAbstractItemModel>
#include <QList>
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

}  // namespace korvanta::testing
