/*
 * Draws the overview's rows in a list view that takes its whole height from the number of rows.
 * OverviewRowList creates the model and the delegate and keeps both as its children. setRows()
 * hands the rows to the model, which resets the view, and then sets the list's height and
 * visibility to match. The delegate paints straight from the model's row structs, because data()
 * gives out the label alone.
 */
#include "app/features/admin/reports/admin_sales_overview_rows.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

class OverviewRowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The swap has to sit between begin and end so that the view drops its old indexes. A
    // reference taken earlier from rows() shows the new content afterwards.
    void setRows(QList<OverviewRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const QList<OverviewRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || index.row() >= rows_.size()) return {};
        return rows_[index.row()].label;
    }

private:
    QList<OverviewRow> rows_;
};

namespace {

constexpr int kGap = 8;

// The text in at most two lines of width, the second cut with an ellipsis.
std::pair<QString, QString> twoLines(const QFontMetrics& fm, const QString& text, int width) {
    if (fm.horizontalAdvance(text) <= width) return {text, QString()};
    // The prefix shrinks one character at a time until it fits. A text without spaces is therefore
    // cut at the last character that fits.
    qsizetype cut = text.size();
    while (cut > 0 && fm.horizontalAdvance(text.left(cut)) > width) --cut;
    // Prefer a break at a space.
    const qsizetype space = text.left(cut).lastIndexOf(u' ');
    // With "Red bean soup" and ten fitting characters, the last space is at 8, so cut becomes 9:
    // "Red bean" stays above and "soup" goes below. A space at position 0 is not used, as it would
    // leave the first line empty.
    if (space > 0) cut = space + 1;
    return {text.left(cut).trimmed(), fm.elidedText(text.mid(cut), Qt::ElideRight, width)};
}

class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(OverviewRowModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // This height must stay the one setRows() multiplies by, or the fixed list height would no
        // longer fit its rows.
        return {option.rect.width(), OverviewRowList::kRowHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const OverviewRow* row =
            index.row() < model_->rows().size() ? &model_->rows()[index.row()] : nullptr;
        if (!row) return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (row->dividerAbove) {
            p->setPen(PosTheme::color(PosColors::line));
            p->drawLine(r.left(), r.top(), r.right(), r.top());
        }
        int x = r.left();
        if (row->dot) {
            p->setPen(Qt::NoPen);
            p->setBrush(*row->dot);
            p->drawEllipse(QRect(x, r.center().y() - OverviewRowList::kDot / 2,
                                 OverviewRowList::kDot, OverviewRowList::kDot));
            x += OverviewRowList::kDot + kGap;
        }
        // QRect::right() is the last pixel inside, hence the + 1. For a row 400 wide from 0
        // without a dot, the value starts at 312, free is 296, the label gets 185, and the detail
        // runs from 193 to 304, one gap before the value.
        const int valueLeft = r.right() + 1 - OverviewRowList::kValueWidth;
        const int free = std::max(0, valueLeft - kGap - x - kGap);
        const int labelWidth = free * 5 / 8;
        const int detailLeft = x + labelWidth + kGap;
        const int detailWidth = free - labelWidth;

        const QFont bold = PosTheme::thai({}, 13, 700).font(option.font);
        const QFont small = PosTheme::thai({}, 12).font(option.font);
        const QFontMetrics bm(bold);
        const auto [first, second] = twoLines(bm, row->label, labelWidth);
        p->setFont(bold);
        p->setPen(PosTheme::color(PosColors::ink));
        if (second.isEmpty()) {
            p->drawText(QRect(x, r.top(), labelWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        first);
        } else {
            // The two lines form a block centred on the row: one line height above the centre, one
            // below.
            const int top = r.center().y() - bm.height();
            p->drawText(QRect(x, top, labelWidth, bm.height()), Qt::AlignLeft, first);
            p->drawText(QRect(x, top + bm.height(), labelWidth, bm.height()), Qt::AlignLeft,
                        second);
        }
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        // Eliding on the left keeps the end of the text, which lies next to the value.
        p->drawText(QRect(detailLeft, r.top(), detailWidth, r.height()),
                    Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(row->detail, Qt::ElideLeft, detailWidth));
        p->setFont(bold);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(valueLeft, r.top(), OverviewRowList::kValueWidth, r.height()),
                    Qt::AlignRight | Qt::AlignVCenter,
                    bm.elidedText(row->value, Qt::ElideLeft, OverviewRowList::kValueWidth));
        p->restore();
    }

private:
    OverviewRowModel* model_;
};

}  // namespace

OverviewRowList::OverviewRowList(QWidget* parent)
    : QListView(parent), model_(new OverviewRowModel(this)) {
    setModel(model_);
    // setItemDelegate() does not take ownership, so the delegate gets the list as its parent.
    setItemDelegate(new RowDelegate(model_, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setFixedHeight(0);
}

void OverviewRowList::setRows(QList<OverviewRow> rows) {
    // The count is taken before the move, since rows can't be relied on after it. Three rows give
    // 132 pixels; none hides the list.
    const int n = int(rows.size());
    model_->setRows(std::move(rows));
    setFixedHeight(n * kRowHeight);
    setVisible(n > 0);
}

const QList<OverviewRow>& OverviewRowList::rows() const { return model_->rows(); }

}  // namespace korvanta
