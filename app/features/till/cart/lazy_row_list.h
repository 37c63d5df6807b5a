#pragma once
// A scrolling column of fixed-height rows, each made only when it first
// scrolls into view, so a long cart or member list costs what is visible.

#include <QList>
#include <QScrollArea>
#include <functional>

namespace korvanta {

class LazyRowList : public QScrollArea {
    Q_OBJECT
public:
    using RowBuilder = std::function<QWidget*(int index)>;

    // rowHeight excludes the 1-px divider under each row.
    LazyRowList(int count, int rowHeight, RowBuilder build, QWidget* parent = nullptr);

    int count() const { return int(rows_.size()); }
    // The rows made so far.
    int builtCount() const;
    // The row at index, made now when it was not yet.
    QWidget* rowAt(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutContent();
    void fill();

    int rowHeight_;
    RowBuilder build_;
    QWidget* content_;
    QList<QWidget*> rows_;
};

}  // namespace korvanta
