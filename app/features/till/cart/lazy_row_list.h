#pragma once
// A scrolling column of fixed-height rows, each made only when it first
// scrolls into view, so a long cart or member list costs what is visible.
// Given a model, the made rows follow it: an inserted, removed or moved row
// shifts the rows after it (a moved row keeps its widget), a changed row is
// handed back to be updated in place, and only a reset drops them all.

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <functional>

class QAbstractItemModel;

namespace korvanta {

class LazyRowList : public QScrollArea {
    Q_OBJECT
public:
    using RowBuilder = std::function<QWidget*(int index)>;
    using RowUpdater = std::function<void(QWidget* row, int index)>;

    // rowHeight excludes the 1-px divider under each row.
    LazyRowList(int count, int rowHeight, RowBuilder build, QWidget* parent = nullptr);
    // The rows of model's root; update gets a made row whose data changed.
    LazyRowList(QAbstractItemModel* model, int rowHeight, RowBuilder build, RowUpdater update,
                QWidget* parent = nullptr);

    int count() const { return int(rows_.size()); }
    // The rows made so far.
    int builtCount() const;
    // The row at index, made now when it was not yet.
    QWidget* rowAt(int index);
    // The row at index if it was made, else null.
    QWidget* builtRowAt(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followModel();
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void moveRows(int first, int last, int before);
    void updateRows(int first, int last);
    void resetRows();
    void placeFrom(int first);
    void layoutContent();
    void fill();

    int rowHeight_;
    RowBuilder build_;
    RowUpdater update_;
    QPointer<QAbstractItemModel> model_;
    QWidget* content_;
    QList<QWidget*> rows_;
};

}  // namespace korvanta
