#include "app/features/till/cart/lazy_row_list.h"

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
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(PosTheme::color(PosColors::line));
        for (int y = pitch_ - 1; y < height(); y += pitch_) p.drawLine(0, y, width(), y);
    }

private:
    int pitch_;
};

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

int LazyRowList::builtCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(), [](QWidget* w) { return w != nullptr; }));
}

QWidget* LazyRowList::rowAt(int index) {
    if (index < 0 || index >= rows_.size()) return nullptr;
    if (!rows_[index]) {
        QWidget* row = build_(index);
        row->setParent(content_);
        row->setGeometry(0, index * (rowHeight_ + 1), viewport()->width(), rowHeight_);
        row->show();
        rows_[index] = row;
    }
    return rows_[index];
}

void LazyRowList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutContent();
}

void LazyRowList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    fill();
}

void LazyRowList::layoutContent() {
    const int w = viewport()->width();
    content_->resize(w, int(rows_.size()) * (rowHeight_ + 1));
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i]) rows_[i]->setGeometry(0, i * (rowHeight_ + 1), w, rowHeight_);
    fill();
}

void LazyRowList::fill() {
    if (rows_.isEmpty() || !isVisible()) return;
    const int pitch = rowHeight_ + 1;
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, top / pitch);
    const int last = std::min(int(rows_.size()) - 1, (top + viewport()->height()) / pitch);
    for (int i = first; i <= last; ++i) rowAt(i);
}

}  // namespace korvanta
