#pragma once
// One scrolling body for a report page of several lists: sections top to
// bottom, each a widget that scrolls with the rows (the page's header, a
// heading, an empty box) or the rows of a list model painted by its
// delegate. Only rows on screen are painted; a row section of one fixed
// height asks no row for its size, and a row that changes size moves the
// rows below it through a sum tree of the heights.

#include <QAbstractScrollArea>
#include <QPointer>
#include <vector>

class QAbstractItemDelegate;
class QAbstractItemModel;
class QStyleOptionViewItem;

namespace korvanta {

// The report lists' scroll area: no frame, vertical scrolling only, 40 px a
// step, the page showing through.
void setUpReportScrollArea(QAbstractScrollArea& area);

class ReportSectionList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kEndRoom = 16;

    explicit ReportSectionList(QWidget* parent = nullptr);
    ~ReportSectionList() override;

    // As wide as the view and as tall as its height for that width; a hidden
    // widget takes no room. The list becomes its parent.
    int addWidget(QWidget* widget);
    // The rows of a flat list model; rowHeight > 0 gives every row that
    // height, else each row is as tall as the delegate's size hint. With
    // rowsGrow, rows start rowHeight tall and only the rows a dataChanged of
    // Qt::SizeHintRole names are asked (the model names its taller rows
    // after a reset). The list becomes the delegate's parent; the model
    // stays its owner's.
    int addRows(QAbstractItemModel* model, QAbstractItemDelegate* delegate, int rowHeight = 0,
                bool rowsGrow = false);

    int rowCount(int section) const;
    // Content coordinates (tests, screenshots); a widget section is one row.
    QRect rowRect(int section, int row = 0) const;
    int contentHeight() const;
    // Scrolls so the row's top is at the top of the view, as far as it goes.
    void scrollToRow(int section, int row = 0);
    // Room left and right of every section.
    void setSideMargins(int left, int right) { setViewportMargins(left, 0, right, 0); }

Q_SIGNALS:
    // A press and release on the same row of a row section.
    void rowClicked(int section, int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Section {
        QPointer<QWidget> widget;
        QAbstractItemModel* model = nullptr;
        QAbstractItemDelegate* delegate = nullptr;
        int fixedHeight = 0;
        bool grows = false;  // fixedHeight is where rows start
        int count = 0;
        std::vector<int> heights;  // rows of a section without a fixed height
        std::vector<qint64> tree;  // Fenwick tree over heights
        qint64 top = 0;
        qint64 height = 0;
    };
    struct Hit {
        int section = -1;
        int row = -1;
    };

    void recount(Section& s);
    static bool uniform(const Section& s) { return s.fixedHeight > 0 && !s.grows; }
    void rowsChanged(Section& s, int first, int last);
    void reask(Section& s, const QStyleOptionViewItem& option, int row);
    int askedHeight(const Section& s, const QStyleOptionViewItem& option, int row) const;
    QStyleOptionViewItem sizeOption() const;
    qint64 prefix(const Section& s, int rows) const;
    int rowIn(const Section& s, qint64 offset) const;
    qint64 rowTop(const Section& s, int row) const;
    int rowHeight(const Section& s, int row) const;
    Hit hitAt(qint64 contentY) const;
    void relayout();

    std::vector<Section> sections_;
    int laidWidth_ = -1;
    Hit pressed_;
};

}  // namespace korvanta
