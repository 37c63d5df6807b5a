#pragma once
// The sales overview's data rows: an optional dot, the label (bold, two
// lines at most) on five parts of the free width, the detail (grey, right)
// on three, and the value (bold, right) in a column 88 wide. Painted by a
// delegate; the list is as tall as its rows, so the page scrolls.

#include <QColor>
#include <QList>
#include <QListView>
#include <QString>
#include <optional>

namespace korvanta {

struct OverviewRow {
    QString label;
    QString detail;
    QString value;
    std::optional<QColor> dot;
    bool dividerAbove = false;
};

class OverviewRowModel;

class OverviewRowList : public QListView {
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kValueWidth = 88;
    static constexpr int kDot = 10;

    explicit OverviewRowList(QWidget* parent = nullptr);
    void setRows(QList<OverviewRow> rows);
    const QList<OverviewRow>& rows() const;

private:
    OverviewRowModel* model_;
};

}  // namespace korvanta
