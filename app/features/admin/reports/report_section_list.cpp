/*
 * Stacks widgets and model rows in one scrolled column. Each section has a top and height in
 * content coordinates; relayout() sets them from the widgets' hints and the row sums, then sets
 * the scroll range and places the widgets. Sections of varying rows keep their heights along with
 * a Fenwick tree, which recount() builds and reask() adjusts, and prefix() and rowIn() turn rows
 * into offsets and back in logarithmic time. Painting and clicks add the scroll value to a view
 * position and look it up in the same sums, so heights must be current before relayout() runs.
 */
#include "app/features/admin/reports/report_section_list.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <climits>

namespace korvanta {

namespace {

QStyleOptionViewItem rowOption(const QWidget* viewport, const QRect& rect) {
    QStyleOptionViewItem option;
    option.initFrom(viewport);
    // Set after initFrom(), which puts the whole widget's rect here and does not fill the view
    // item's own font.
    option.rect = rect;
    option.font = viewport->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.widget = viewport;
    return option;
}

}  // namespace

void setUpReportScrollArea(QAbstractScrollArea& area) {
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area.verticalScrollBar()->setSingleStep(40);
    area.viewport()->setAutoFillBackground(false);
    area.setAutoFillBackground(false);
}

ReportSectionList::ReportSectionList(QWidget* parent) : QAbstractScrollArea(parent) {
    setUpReportScrollArea(*this);
}

ReportSectionList::~ReportSectionList() = default;

int ReportSectionList::addWidget(QWidget* widget) {
    Section s;
    s.widget = widget;
    widget->setParent(viewport());
    widget->installEventFilter(this);
    // setParent() hides a widget, so it has to be shown again; a caller that wants it hidden must
    // hide it after adding it.
    widget->show();
    sections_.push_back(std::move(s));
    relayout();
    return int(sections_.size()) - 1;
}

int ReportSectionList::addRows(QAbstractItemModel* model, QAbstractItemDelegate* delegate,
                               int rowHeight, bool rowsGrow) {
    const int number = int(sections_.size());
    Section s;
    s.model = model;
    s.delegate = delegate;
    s.fixedHeight = rowHeight;
    // Growing needs a height to start from; without one the section falls back to asking every
    // row.
    s.grows = rowsGrow && rowHeight > 0;
    delegate->setParent(this);
    sections_.push_back(std::move(s));
    // Sections are only ever appended: the number stays the section's.
    const auto whole = [this, number] {
        // Looked up by number on each signal, since a later push_back may move the sections in
        // memory. The recount comes first because relayout() reads the new count and sums.
        recount(sections_[size_t(number)]);
        relayout();
        viewport()->update();
    };
    connect(model, &QAbstractItemModel::modelReset, this, whole);
    connect(model, &QAbstractItemModel::rowsInserted, this, whole);
    connect(model, &QAbstractItemModel::rowsRemoved, this, whole);
    connect(model, &QAbstractItemModel::rowsMoved, this, whole);
    connect(model, &QAbstractItemModel::layoutChanged, this, whole);
    connect(
        model, &QAbstractItemModel::dataChanged, this,
        [this, number](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
            // Qt sends an empty role list when anything may have changed, so that counts as a size
            // change too.
            if (roles.isEmpty() || roles.contains(Qt::SizeHintRole))
                rowsChanged(sections_[size_t(number)], from.row(), to.row());
            viewport()->update();
        });
    recount(sections_.back());
    relayout();
    return number;
}

int ReportSectionList::rowCount(int section) const {
    if (section < 0 || section >= int(sections_.size())) return 0;
    const Section& s = sections_[size_t(section)];
    return s.model ? s.count : 1;
}

int ReportSectionList::askedHeight(const Section& s, const QStyleOptionViewItem& option,
                                   int row) const {
    // An invalid size hint has height -1 and becomes 0 here; the search in rowIn() relies on no
    // height being negative.
    return std::max(0, s.delegate->sizeHint(option, s.model->index(row, 0)).height());
}

QStyleOptionViewItem ReportSectionList::sizeOption() const {
    return rowOption(viewport(), QRect(0, 0, viewport()->width(), 0));
}

// Rebuilds the section's sizes from the model. Grown rows fall back to fixedHeight, so the model
// must name its taller rows again after any change that leads here. Uniform sections leave both
// vectors empty and work by multiplication.
void ReportSectionList::recount(Section& s) {
    s.count = s.model->rowCount();
    s.heights.clear();
    s.tree.clear();
    if (uniform(s)) return;
    const int n = s.count;
    s.tree.assign(size_t(n) + 1, 0);
    if (s.grows) {
        // No row is asked: the model names the rows that are taller.
        s.heights.assign(size_t(n), s.fixedHeight);
    } else {
        s.heights.resize(size_t(n));
        // One option for every row: a year of rows is asked at each reset.
        const QStyleOptionViewItem option = sizeOption();
        for (int i = 0; i < n; ++i) s.heights[size_t(i)] = askedHeight(s, option, i);
    }
    // Linear build: each slot starts as its own row's height and is then added to the next slot
    // that covers it. Heights 10, 20, 30, 40 give slots 1 to 4 the sums 10, 30, 30, 100.
    for (int i = 0; i < n; ++i) s.tree[size_t(i) + 1] = s.heights[size_t(i)];
    for (int i = 1; i <= n; ++i) {
        const int j = i + (i & -i);
        if (j <= n) s.tree[size_t(j)] += s.tree[size_t(i)];
    }
}

void ReportSectionList::reask(Section& s, const QStyleOptionViewItem& option, int row) {
    const int n = int(s.heights.size());
    const int height = askedHeight(s, option, row);
    const qint64 delta = height - s.heights[size_t(row)];
    if (delta == 0) return;
    s.heights[size_t(row)] = height;
    // Only the slots covering the row change: with four rows, row 1 growing from 20 to 25 adds 5
    // to slots 2 and 4.
    for (int i = row + 1; i <= n; i += i & -i) s.tree[size_t(i)] += delta;
}

void ReportSectionList::rowsChanged(Section& s, int first, int last) {
    if (uniform(s)) return;
    const int n = int(s.heights.size());
    const QStyleOptionViewItem option = sizeOption();
    for (int row = std::max(0, first); row <= last && row < n; ++row) reask(s, option, row);
    relayout();
}

qint64 ReportSectionList::prefix(const Section& s, int rows) const {
    if (uniform(s)) return qint64(std::clamp(rows, 0, s.count)) * s.fixedHeight;
    qint64 sum = 0;
    // Dropping the lowest set bit walks the covering slots: for 10, 20, 30, 40, three rows give
    // slot 3 plus slot 2, 30 + 30 = 60.
    for (int i = std::min(rows, int(s.heights.size())); i > 0; i -= i & -i)
        sum += s.tree[size_t(i)];
    return sum;
}

int ReportSectionList::rowHeight(const Section& s, int row) const {
    if (row < 0 || row >= s.count) return 0;
    return uniform(s) ? s.fixedHeight : s.heights[size_t(row)];
}

qint64 ReportSectionList::rowTop(const Section& s, int row) const { return s.top + prefix(s, row); }

// The row holding offset (from the section's top), -1 past the last.
int ReportSectionList::rowIn(const Section& s, qint64 offset) const {
    if (offset < 0 || s.count == 0) return -1;
    if (uniform(s)) {
        const qint64 row = offset / s.fixedHeight;
        return row < s.count ? int(row) : -1;
    }
    const int n = int(s.heights.size());
    int pos = 0;
    int step = 1;
    while (step * 2 <= n) step *= 2;
    // Walks down the tree by halving steps, passing a block of rows when it ends at or before
    // offset. With 10, 20, 30, 40 and offset 35, step 4 is too far (100), step 2 passes 30 and
    // leaves 5, step 1 is too far (30), so the row is 2. Rows of height 0 are passed over.
    for (; step > 0; step /= 2) {
        if (pos + step <= n && s.tree[size_t(pos + step)] <= offset) {
            pos += step;
            offset -= s.tree[size_t(pos)];
        }
    }
    return pos < n ? pos : -1;
}

ReportSectionList::Hit ReportSectionList::hitAt(qint64 contentY) const {
    for (int i = 0; i < int(sections_.size()); ++i) {
        const Section& s = sections_[size_t(i)];
        // The end is exclusive, so a shared edge belongs to the lower section and an empty section
        // is never hit.
        if (contentY < s.top || contentY >= s.top + s.height) continue;
        if (!s.model) return {i, 0};
        return {i, rowIn(s, contentY - s.top)};
    }
    return {};
}

QRect ReportSectionList::rowRect(int section, int row) const {
    if (section < 0 || section >= int(sections_.size())) return {};
    const Section& s = sections_[size_t(section)];
    const int width = viewport()->width();
    if (!s.model) return QRect(0, int(s.top), width, int(s.height));
    if (row < 0 || row >= s.count) return {};
    return QRect(0, int(rowTop(s, row)), width, rowHeight(s, row));
}

int ReportSectionList::contentHeight() const {
    if (sections_.empty()) return 0;
    const Section& last = sections_.back();
    return int(std::min<qint64>(last.top + last.height + kEndRoom, INT_MAX));
}

void ReportSectionList::scrollToRow(int section, int row) {
    // The bar clamps the value to its range; an unknown section or row gives an empty rect and so
    // scrolls to the top.
    verticalScrollBar()->setValue(rowRect(section, row).top());
}

void ReportSectionList::relayout() {
    const int width = viewport()->width();
    // A new width may give the rows new heights.
    if (width != laidWidth_) {
        laidWidth_ = width;
        for (Section& s : sections_) {
            if (!s.model || uniform(s)) continue;
            if (!s.grows) {
                recount(s);
                continue;
            }
            const QStyleOptionViewItem option = sizeOption();
            // Only rows that have already left the starting height are asked again, which spares
            // the delegate the rest.
            for (int row = 0; row < int(s.heights.size()); ++row)
                if (s.heights[size_t(row)] != s.fixedHeight) reask(s, option, row);
        }
    }
    qint64 top = 0;
    for (Section& s : sections_) {
        s.top = top;
        // A widget that was destroyed leaves a null QPointer and takes no room, like a hidden one.
        if (s.model) {
            s.height = prefix(s, s.count);
        } else if (!s.widget || s.widget->isHidden()) {
            s.height = 0;
        } else {
            s.height = s.widget->hasHeightForWidth() ? s.widget->heightForWidth(width)
                                                     : s.widget->sizeHint().height();
        }
        top += s.height;
    }
    QScrollBar* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    bar->setPageStep(viewHeight);
    // Setting the range can clamp the value and so scroll at once. The tops are therefore final
    // before this, and the offset is read only after it.
    bar->setRange(0, std::max(0, contentHeight() - viewHeight));
    const int offset = bar->value();
    for (const Section& s : sections_)
        if (s.widget && !s.widget->isHidden())
            s.widget->setGeometry(0, int(s.top) - offset, width, int(s.height));
}

void ReportSectionList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ReportSectionList::scrollContentsBy(int, int) {
    const int offset = verticalScrollBar()->value();
    // Placed from the bar's value rather than moved by the deltas, so positions cannot drift from
    // relayout()'s.
    for (const Section& s : sections_)
        if (s.widget) s.widget->move(0, int(s.top) - offset);
    viewport()->update();
}

bool ReportSectionList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            // A section widget that changed its layout, or was shown or hidden, may need other
            // room, so everything below it is placed anew. The event still goes on to the widget.
            for (const Section& s : sections_)
                if (s.widget == watched) {
                    relayout();
                    viewport()->update();
                    break;
                }
            break;
        default:
            break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ReportSectionList::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const int offset = verticalScrollBar()->value();
    const QRect exposed = event->rect();
    const qint64 from = qint64(offset) + exposed.top();
    const qint64 until = qint64(offset) + exposed.bottom();
    const int width = viewport()->width();
    for (const Section& s : sections_) {
        if (!s.model || s.count == 0 || s.top + s.height <= from || s.top > until) continue;
        // Only the first exposed row is searched for; the rest follow by adding heights. With 40
        // px rows, a section top of 60 and from at 100, the offset 40 gives row 1, whose top 100
        // is painted at y 0 if the scroll value is 100.
        int row = rowIn(s, std::max<qint64>(0, from - s.top));
        if (row < 0) continue;
        qint64 top = rowTop(s, row);
        for (; row < s.count && top <= until; ++row) {
            const int h = rowHeight(s, row);
            const QRect rect(0, int(top - offset), width, h);
            s.delegate->paint(&p, rowOption(viewport(), rect), s.model->index(row, 0));
            top += h;
        }
    }
}

void ReportSectionList::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton
                   ? hitAt(qint64(event->position().y()) + verticalScrollBar()->value())
                   : Hit{};
    event->accept();
}

void ReportSectionList::mouseReleaseEvent(QMouseEvent* event) {
    const Hit hit = hitAt(qint64(event->position().y()) + verticalScrollBar()->value());
    const bool same = hit.section == pressed_.section && hit.row == pressed_.row;
    pressed_ = {};
    event->accept();
    // Two misses also compare as the same, hence the tests for negative numbers. pressed_ is
    // cleared before this, so a release that ends here leaves no old press behind.
    if (event->button() != Qt::LeftButton || !same || hit.section < 0 || hit.row < 0) return;
    if (!sections_[size_t(hit.section)].model) return;
    Q_EMIT rowClicked(hit.section, hit.row);
}

}  // namespace korvanta
