/*
 * Turns one page of a report table into a Qt model and paints its cells. setPage copies up to 50
 * rows out of the shared table, works out which columns hold numbers, and tells the view either to
 * reset or to change the rows that differ in number. data and headerData then answer from that
 * copy, with numeric_ deciding the alignment of cells and captions alike. The delegate measures a
 * cell in sizeHint and draws it in paint; both go through caches keyed by text, which keepFont
 * must check against the current font first.
 */
#include "app/features/admin/reports/report_table_model.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "platform/async/workers.h"

namespace korvanta {

QList<bool> reportNumericColumns(const QStringList& header, const QList<const ReportRow*>& page) {
    QList<bool> out(header.size(), false);
    if (page.isEmpty()) return out;
    for (qsizetype c = 0; c < header.size(); ++c) {
        // indexOf compares captions, so a later column that repeats the first caption also finds 0
        // and stays left-aligned. For {"A", "B", "A"} the results are 0, 1, 0, and only the middle
        // column can be numeric.
        if (header.indexOf(header[c]) < 1) continue;
        bool all = true;
        for (const ReportRow* row : page) {
            // A row may be shorter than the header; its missing cell counts as not a number, so
            // one short row keeps the column left-aligned.
            const ReportCell* cell = c < row->size() ? &row->at(c) : nullptr;
            if (!cell ||
                !(std::holds_alternative<qint64>(*cell) || std::holds_alternative<double>(*cell))) {
                all = false;
                break;
            }
        }
        out[c] = all;
    }
    return out;
}

ReportTableModel::ReportTableModel(QObject* parent) : QAbstractTableModel(parent) {}

namespace {

// The pointers lead into the list passed in and hold only until it changes, so callers use them at
// once and do not store them.
QList<const ReportRow*> pointersOf(const QList<ReportRow>& rows) {
    QList<const ReportRow*> out;
    out.reserve(rows.size());
    for (const ReportRow& r : rows) out.append(&r);
    return out;
}

}  // namespace

void ReportTableModel::setPage(Table table, Rows shown, int page, int itemsColumn) {
    QList<ReportRow> next;
    if (table) {
        // With 120 rows, page 2 runs from 100 to min(120, 150) and holds 20 rows. A page past the
        // end gives to < from: reserve gets 0 and the loop adds nothing.
        const qsizetype total = shown ? shown->size() : table->rowCount();
        const qsizetype from = qsizetype(page) * kPageSize;
        const qsizetype to = std::min(total, from + kPageSize);
        next.reserve(std::max<qsizetype>(0, to - from));
        // shown lists table row numbers in display order, so a position on the page is looked up
        // there first; without it the position is the row number.
        for (qsizetype i = from; i < to; ++i) next.append(table->row(shown ? shown->at(i) : i));
    }
    const QStringList oldHeader = table_ ? table_->header : QStringList();
    const QStringList newHeader = table ? table->header : QStringList();
    // Row signals cannot tell a view that its columns changed, so new captions or another items
    // column need a full reset. numeric_ is set inside the reset, before the view reads any
    // alignment.
    if (oldHeader != newHeader || itemsColumn != itemsColumn_) {
        beginResetModel();
        table_ = std::move(table);
        page_ = std::move(next);
        numeric_ = reportNumericColumns(newHeader, pointersOf(page_));
        itemsColumn_ = itemsColumn;
        endResetModel();
        return;
    }
    // Same columns: the rows that stay change in place, the rest come or go.
    table_ = std::move(table);
    const int oldCount = int(page_.size());
    const int newCount = int(next.size());
    const int common = std::min(oldCount, newCount);
    // Surplus rows leave from the end: going from 50 rows to 20 removes 20 to 49. The view must
    // hear of it before page_ shrinks, or it could ask for rows that are gone.
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        page_.resize(newCount);
        endRemoveRows();
    }
    for (int r = 0; r < common; ++r) page_[r] = next[r];
    // Judged on next, because page_ still lacks the rows to be added when the page grows. It has
    // to come before dataChanged, since the view answers that signal by reading the alignment
    // again.
    numeric_ = reportNumericColumns(newHeader, pointersOf(next));
    if (common > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(common - 1, columnCount() - 1));
    // Growing from 20 rows to 50 announces 20 to 49. Swapping in the whole list is fine here
    // because its first rows equal those just copied into page_.
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        page_ = std::move(next);
        endInsertRows();
    }
    // The captions are the same on this path, but their alignment follows numeric_, which may
    // differ from page to page.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(page_.size());
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !table_ ? 0 : int(table_->header.size());
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which rowAt gives null, so the column is not used as a
    // position before the row is known to exist.
    const ReportRow* row = rowAt(index.row());
    if (!row || index.column() >= row->size()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return reportScreenCellText(row->at(index.column()));
        case Qt::TextAlignmentRole:
            return int((numeric(index.column()) ? Qt::AlignRight : Qt::AlignLeft) |
                       Qt::AlignVCenter);
        case Qt::ToolTipRole:
            if (index.column() == itemsColumn_) return QStringLiteral("ดูรายการครบทั้งบิล");
            return {};
        default:
            return {};
    }
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || !table_ || section < 0 || section >= table_->header.size())
        return {};
    if (role == Qt::DisplayRole) return table_->header[section];
    if (role == Qt::TextAlignmentRole)
        return int((numeric(section) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

// ---- delegate ---------------------------------------------------------------

QStringList ReportCellDelegate::twoLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    QString flat = text;
    // QTextLayout breaks at a line separator but not at '\n'. One character replaces one, so
    // positions in flat still match those in text.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    // Words break in the middle when they are wider than the cell, so a long unbroken code cannot
    // run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int consumed = 0;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The last line takes the rest, cut with an ellipsis.
            QString rest = flat.mid(line.textStart());
            // Later breaks turn into spaces and the remaining text runs on in one line: "A\nB\nC"
            // gives "A" and "B C" when both fit.
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            consumed = int(flat.size());
            break;
        }
        QString part = flat.mid(line.textStart(), line.textLength());
        part.remove(QChar::LineSeparator);
        lines.append(part.trimmed());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    Q_UNUSED(consumed);
    return lines;
}

namespace {
// Limit on the distinct texts each cache holds before it is emptied as a whole.
constexpr qsizetype kKeptTexts = 4096;
}  // namespace

// The caches are keyed by text without the font, so a new font makes their entries wrong. Call
// this before lineWidth or linesOf.
void ReportCellDelegate::keepFont(const QFont& font) const {
    const QString key = font.key();
    if (key == fontKey_) return;
    fontKey_ = key;
    widths_.clear();
    lines_.clear();
}

// Needs an option already filled by initStyleOption, which sets the decoration flag and the icon.
// An 18-pixel decoration takes 24 pixels with its gap.
int ReportCellDelegate::iconRoom(const QStyleOptionViewItem& opt) {
    if (!(opt.features & QStyleOptionViewItem::HasDecoration) || opt.icon.isNull()) return 0;
    return opt.decorationSize.width() + kIconGap;
}

int ReportCellDelegate::lineWidth(const QFontMetrics& metrics, const QString& line) const {
    const auto it = widths_.constFind(line);
    if (it != widths_.constEnd()) return *it;
    if (widths_.size() >= kKeptTexts) widths_.clear();
    // The painted line is laid out in fractions of a pixel: a width rounded
    // down would wrap its last character onto a second line.
    const int width = int(std::ceil(QFontMetricsF(metrics).horizontalAdvance(line)));
    widths_.insert(line, width);
    return width;
}

const QStringList& ReportCellDelegate::linesOf(const QString& text, const QFont& font,
                                               int width) const {
    // This lookup already adds an empty entry for a new text, which is why the limit below is
    // tested with > and not >=. The returned reference lasts until a later call changes lines_.
    QHash<int, QStringList>& byWidth = lines_[text];
    const auto it = byWidth.constFind(width);
    if (it != byWidth.constEnd()) return *it;
    if (lines_.size() > kKeptTexts) {
        // Clearing destroys the map byWidth refers to, so the entry is made again through lines_.
        lines_.clear();
        return lines_[text][width] = twoLines(text, font, width);
    }
    return byWidth[width] = twoLines(text, font, width);
}

void ReportCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Background and alternate shading as the style draws them; the text is
    // ours.
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    // Null for a model of another class, which then gets no chevron.
    const auto* model = qobject_cast<const ReportTableModel*>(index.model());
    const bool items = model && index.column() == model->itemsColumn();
    QRect area = option.rect.adjusted(kPadding, 4, -kPadding, -4);
    if (items) area.setRight(area.right() - kChevron);
    const int icon = iconRoom(opt);
    keepFont(opt.font);
    // Text wraps at 280 pixels even in a wider column, and the icon's room is taken off first. The
    // loops below may call lineWidth while holding this reference, as that touches only widths_.
    const QStringList& lines = linesOf(text, opt.font, std::min(area.width() - icon, kMaxWidth));
    painter->save();
    painter->setFont(opt.font);
    // A cell may ask for its own colour and a leading icon (a text button).
    const QVariant fore = index.data(Qt::ForegroundRole);
    const QColor ink = fore.typeId() == QMetaType::QColor ? fore.value<QColor>()
                       : fore.canConvert<QBrush>()        ? fore.value<QBrush>().color()
                                                          : PosTheme::color(PosColors::ink);
    painter->setPen(ink);
    const int lineHeight = opt.fontMetrics.height();
    const int blockHeight = lineHeight * int(lines.size());
    int y = area.top() + std::max(0, (area.height() - blockHeight) / 2);
    const Qt::Alignment h =
        (opt.displayAlignment & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft;
    if (icon > 0) {
        int left = area.left();
        if (h & Qt::AlignRight) {
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, lineWidth(opt.fontMetrics, line));
            // right() is the last pixel inside the rectangle, hence the + 1. With right() at 109,
            // a widest line of 40 and 24 for the icon, the icon starts at 46 and the text at 70.
            left = std::max(area.left(), area.right() + 1 - widest - icon);
        }
        const QSize size = opt.decorationSize;
        const QRect square(left, area.top() + (area.height() - size.height()) / 2, size.width(),
                           size.height());
        opt.icon.paint(painter, square);
        if (!(h & Qt::AlignRight)) area.setLeft(area.left() + icon);
    }
    for (const QString& line : lines) {
        painter->drawText(QRect(area.left(), y, area.width(), lineHeight), h | Qt::AlignVCenter,
                          line);
        y += lineHeight;
    }
    if (items) {
        const QRectF chevron(area.right() + 2, option.rect.top(), kChevron, option.rect.height());
        paintMaterialIcon(*painter, chevron, MaterialIcon::chevronRight,
                          PosTheme::color(PosColors::crimson), 20);
    }
    painter->restore();
}

QSize ReportCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Measured line by line only up to the cap: a bill's item list has many
    // lines, and shaping Thai text is the cost of a page flip.
    keepFont(opt.font);
    int widest = 0;
    // Using <= lets an empty text or an empty last line be measured once. For "ab\nc" from goes 0,
    // 3, 5 and stops, as the length is 4.
    for (qsizetype from = 0; from <= opt.text.size() && widest < kMaxWidth;) {
        qsizetype to = opt.text.indexOf(QLatin1Char('\n'), from);
        if (to < 0) to = opt.text.size();
        widest = std::max(widest, lineWidth(opt.fontMetrics, opt.text.mid(from, to - from)));
        from = to + 1;
    }
    const auto* model = qobject_cast<const ReportTableModel*>(index.model());
    const bool items = model && index.column() == model->itemsColumn();
    const int width =
        std::min(widest, kMaxWidth) + 2 * kPadding + (items ? kChevron : 0) + iconRoom(opt);
    // Room for two lines whatever the text, plus the 4 pixels paint leaves free above and below.
    return {width, opt.fontMetrics.height() * 2 + 8};
}

}  // namespace korvanta
