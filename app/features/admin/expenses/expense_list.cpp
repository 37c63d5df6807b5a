/*
 * Filters the expenses, reports changes as row signals and paints each one as a card with a bin.
 * The model holds the full list all_, a parallel list of search texts texts_, and rows_, the
 * positions in all_ that pass the filter. A new list or filter goes through pick() and then
 * replaceRows(), which is where rows_ changes. The delegate reads expenses straight from the model
 * and measures with the same fonts and text column it paints with, and painting and hit testing
 * share deleteRect().
 */
#include "app/features/admin/expenses/expense_list.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

// ---- model -----------------------------------------------------------------

ExpenseListModel::ExpenseListModel(QObject* parent) : QAbstractListModel(parent) {}

// The text is lower-cased here and the query in setFilter, so matching ignores case. The
// category's label is included, so typing a category name finds its expenses; the pay method is
// not.
QString ExpenseListModel::searchTextOf(const ShopExpense& e) {
    return QStringList{e.title, e.note, e.actor, expenseCategoryLabel(e.category)}
        .join(u' ')
        .toLower();
}

// An expense must pass all three tests; a filter without a category and an empty query each let
// everything through. Index i counts in all_, not in shown rows, and texts_ must have the same
// order and length.
bool ExpenseListModel::accepts(int i) const {
    const ShopExpense& e = all_.at(i);
    if (filter_.category && *filter_.category != e.category) return false;
    if (!filter_.period.contains(e.spentAt)) return false;
    return query_.isEmpty() || texts_[std::size_t(i)].contains(query_);
}

// The positions come out ascending, so the cards keep the order of the list that was given.
std::vector<int> ExpenseListModel::pick() const {
    std::vector<int> rows;
    rows.reserve(std::size_t(all_.size()));
    for (int i = 0; i < int(all_.size()); ++i)
        if (accepts(i)) rows.push_back(i);
    return rows;
}

// The list itself does not change, so all_ serves as both the old and the new list in the
// comparison. A query of spaces trims to empty and matches everything.
void ExpenseListModel::setFilter(const ExpenseFilter& filter) {
    filter_ = filter;
    query_ = filter.query.trimmed().toLower();
    replaceRows(pick(), all_);
}

// rows_ still holds positions in the old list until replaceRows has compared them, so that list is
// kept in before. texts_ is replaced together with all_ because accepts() reads both at the same
// index.
void ExpenseListModel::setExpenses(const QList<ShopExpense>& expenses) {
    const QList<ShopExpense> before = all_;
    std::vector<QString> texts;
    texts.reserve(std::size_t(expenses.size()));
    for (const ShopExpense& e : expenses) texts.push_back(searchTextOf(e));
    all_ = expenses;
    texts_ = std::move(texts);
    replaceRows(pick(), before);
}

// Compares old and new rows by id from both ends and replaces only the stretch between, so a view
// can keep its place for the rest. Going from A B C D to A X D gives head 1 and tail 1: rows 1 and
// 2 are removed, then one row is inserted at 1.
void ExpenseListModel::replaceRows(std::vector<int> rows, const QList<ShopExpense>& before) {
    const auto oldAt = [&](std::size_t k) -> const ShopExpense& { return before.at(rows_[k]); };
    const auto newAt = [&](std::size_t k) -> const ShopExpense& { return all_.at(rows[k]); };
    std::size_t head = 0;
    while (head < rows_.size() && head < rows.size() && oldAt(head).id == newAt(head).id) ++head;
    std::size_t tail = 0;
    // Subtracting head keeps a row from being counted at both ends. From A B to A, head is 1 and
    // the new list has nothing left, so tail stays 0.
    while (tail < rows_.size() - head && tail < rows.size() - head &&
           oldAt(rows_.size() - 1 - tail).id == newAt(rows.size() - 1 - tail).id)
        ++tail;
    // Rows with the same id but different content are noted while rows_ still has the old
    // positions. The noted numbers are rows of the new list, as their signals go out last.
    std::vector<int> changed;
    for (std::size_t k = 0; k < head; ++k)
        if (!(oldAt(k) == newAt(k))) changed.push_back(int(k));
    for (std::size_t t = 0; t < tail; ++t)
        if (!(oldAt(rows_.size() - 1 - t) == newAt(rows.size() - 1 - t)))
            changed.push_back(int(rows.size() - 1 - t));

    const int first = int(head);
    const int removeCount = int(rows_.size() - head - tail);
    const int insertCount = int(rows.size() - head - tail);
    if (removeCount > 0) {
        // The kept rows, pointing into the new list.
        std::vector<int> kept(rows.begin(), rows.begin() + first);
        // After the removal the model has head plus tail rows. Their positions must come from the
        // new rows, because all_ has already been replaced; in the example this leaves A and D.
        kept.insert(kept.end(), rows.end() - std::ptrdiff_t(tail), rows.end());
        beginRemoveRows({}, first, first + removeCount - 1);
        rows_ = std::move(kept);
        endRemoveRows();
    }
    if (insertCount > 0) {
        beginInsertRows({}, first, first + insertCount - 1);
        rows_ = rows;
        endInsertRows();
    }
    // Needed even when no row was removed or inserted. If a hidden expense at position 0 is
    // deleted, shown positions 1 and 2 become 0 and 1 although the same cards stay.
    rows_ = std::move(rows);
    // Sent once rows_ is final, so whoever reads the row in response gets the new expense.
    for (int k : changed) Q_EMIT dataChanged(index(k), index(k));
}

QList<ShopExpense> ExpenseListModel::shown() const {
    QList<ShopExpense> out;
    out.reserve(qsizetype(rows_.size()));
    for (int i : rows_) out.append(all_.at(i));
    return out;
}

// Gives -1 for an expense that the filter hides as well as for an unknown id.
int ExpenseListModel::rowOf(const QString& id) const {
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (all_.at(rows_[k]).id == id) return int(k);
    return -1;
}

qint64 ExpenseListModel::shownSatang() const {
    qint64 sum = 0;
    for (int i : rows_) {
        const double amount = all_.at(i).amount;
        if (std::isfinite(amount)) sum += std::llround(amount * 100.0);
    }
    return sum;
}

// A flat list has no children, so a valid parent has 0 rows.
int ExpenseListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

// The delegate does not use these roles to paint; they supply the title and a spoken summary of
// the card.
QVariant ExpenseListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ShopExpense& e = expenseAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return e.title;
        case Qt::AccessibleDescriptionRole:
            return ExpenseListView::metaLine(e) + QStringLiteral(" · ") +
                   formatAdminMoney(e.amount) + QStringLiteral(" บาท");
        default:
            return {};
    }
}

// ---- view ------------------------------------------------------------------

namespace {

// textColumn, cardHeight and the painting all use these distances, so a card's measured height
// follows when one is changed.
constexpr int kPad = 14;
constexpr int kIcon = 44;
constexpr int kGap = 12;
constexpr int kLineGap = 3;

// Measuring and painting both take their fonts from these functions; a different font in one of
// them would cut off or misplace lines.
QFont titleFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont smallFont() { return PosTheme::thai(std::nullopt, 13).font(); }
QFont amountFont() { return PosTheme::thai(std::nullopt, 16, 800).font(); }

int amountWidth(const ShopExpense& e) {
    return QFontMetrics(amountFont()).horizontalAdvance(formatAdminMoney(e.amount));
}

// The text column of a card in a tile.
QRect textColumn(const QRect& tile, const ShopExpense& e) {
    // The right-hand column is as wide as the amount or the bin's touch square, whichever is
    // wider. For a tile 360 wide at x 0 and a right column of 60, the text starts at 70 and is 360
    // - 14 - 60 - 12 - 70 = 204 wide.
    const int right = std::max(PosTheme::kMinTouch, amountWidth(e));
    const int left = tile.left() + kPad + kIcon + kGap;
    // The width is at least 1, so a very narrow tile cannot produce a negative one. The + 1 is
    // there because QRect::right() is the last pixel inside.
    return QRect(left, tile.top() + kPad,
                 std::max(1, tile.right() + 1 - kPad - right - kGap - left),
                 tile.height() - 2 * kPad);
}

// Lines a text takes at a width, at most two.
int linesOf(const QString& text, const QFont& font, int width) {
    if (text.isEmpty()) return 0;
    // Uses the same width test as twoLines, so the number of lines measured is the number drawn.
    return QFontMetrics(font).horizontalAdvance(text) > width ? 2 : 1;
}

// A note of spaces alone counts as no note, in measuring and in painting.
QString blankFree(const QString& text) { return text.trimmed(); }

// The lines of a text that fit two lines, the second elided.
QStringList twoLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics fm(font);
    if (fm.horizontalAdvance(text) <= width) return {text};
    // The longest head that fits, broken at a space when there is one.
    int fit = 1;
    while (fit < text.size() && fm.horizontalAdvance(text.left(fit + 1)) <= width) ++fit;
    // One character past the fit is included, so a space right after the last fitting word counts.
    // If "shop rent" just fits in "shop rent march", the break falls after "rent"; if only "shop
    // re" fits, it falls after "shop". Without a space, or with one only at the start, the text
    // breaks between characters.
    const int space = text.left(fit + 1).lastIndexOf(u' ');
    if (space > 0) fit = space;
    const QString rest = text.mid(fit).trimmed();
    return {text.left(fit), fm.elidedText(rest, Qt::ElideRight, width)};
}

// Must add up the same lines and gaps as paint() does, or the text would run out of its card.
int cardHeight(const ShopExpense& e, int textWidth) {
    const QFontMetrics title(titleFont());
    const QFontMetrics small(smallFont());
    int h = linesOf(e.title, titleFont(), textWidth) * title.height();
    // The category line and the date line are elided to one line each, so they always count as
    // two.
    h += 2 * (kLineGap + small.height());
    if (!blankFree(e.note).isEmpty())
        h += kLineGap + linesOf(blankFree(e.note), smallFont(), textWidth) * small.height();
    // The amount stands above the bin, and both must fit even when the text is short.
    const int right = QFontMetrics(amountFont()).height() + PosTheme::kMinTouch;
    return std::max({h, right, kIcon}) + 2 * kPad;
}

class ExpenseCardDelegate : public QStyledItemDelegate {
public:
    explicit ExpenseCardDelegate(ExpenseListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const ShopExpense& e = view_->expenses()->expenseAt(index.row());
        // Only the width of the text column is taken from this rectangle; the height of 100 does
        // not enter the result.
        const QRect item(0, 0, view_->viewport()->width(), 100);
        const QRect tile = PosRowListView::framedTileIn(item);
        return {1, PosRowListView::framedRowHeight(cardHeight(e, textColumn(tile, e).width()))};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const ShopExpense& e = view_->expenses()->expenseAt(index.row());
        const QRect tile = PosRowListView::framedTileIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool pressed = view_->pressedRow() == index.row();
        // The tile is shaded only for a press on the card itself; a press on the bin shades just
        // the bin's circle further down.
        PosRowListView::paintTile(*p, tile, true,
                                  pressed && view_->pressedPart() == PosRowListView::kRowPart);

        // The tinted square with the payments icon.
        const QRect icon(tile.left() + kPad, tile.top() + kPad, kIcon, kIcon);
        QPainterPath square;
        square.addRoundedRect(QRectF(icon), 12, 12);
        p->fillPath(square, PosTheme::color(PosColors::paleRose));
        paintMaterialIcon(*p, icon, MaterialIcon::payments, PosTheme::color(PosColors::crimson),
                          24);

        const QRect text = textColumn(tile, e);
        const QFontMetrics tm(titleFont());
        const QFontMetrics sm(smallFont());
        int y = text.top();
        p->setFont(titleFont());
        p->setPen(PosTheme::color(PosColors::ink));
        for (const QString& line : twoLines(e.title, titleFont(), text.width())) {
            p->drawText(QRect(text.left(), y, text.width(), tm.height()),
                        Qt::AlignLeft | Qt::AlignVCenter, line);
            y += tm.height();
        }
        p->setFont(smallFont());
        p->setPen(PosTheme::color(PosColors::slate));
        // The gap is added before each line, matching the two gaps counted in cardHeight.
        for (const QString& line : {ExpenseListView::metaLine(e), ExpenseListView::dateLine(e)}) {
            y += kLineGap;
            p->drawText(QRect(text.left(), y, text.width(), sm.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        sm.elidedText(line, Qt::ElideRight, text.width()));
            y += sm.height();
        }
        const QString note = blankFree(e.note);
        if (!note.isEmpty()) {
            y += kLineGap;
            p->setPen(PosTheme::color(PosColors::ink));
            for (const QString& line : twoLines(note, smallFont(), text.width())) {
                p->drawText(QRect(text.left(), y, text.width(), sm.height()),
                            Qt::AlignLeft | Qt::AlignVCenter, line);
                y += sm.height();
            }
        }

        const QFontMetrics am(amountFont());
        p->setFont(amountFont());
        p->setPen(PosTheme::color(PosColors::crimson));
        p->drawText(QRect(tile.left(), tile.top() + kPad, tile.width() - kPad, am.height()),
                    Qt::AlignRight | Qt::AlignVCenter, formatAdminMoney(e.amount));
        // The same rectangle decides in rowPartAt whether a tap hits the bin, so the drawn icon
        // and its touch area stay together.
        const QRect del = view_->deleteRect(index.row());
        if (pressed && view_->pressedPart() == ExpenseListView::kDeletePart) {
            QColor shade = PosTheme::color(PosColors::ink);
            shade.setAlphaF(0.08);
            p->setPen(Qt::NoPen);
            p->setBrush(shade);
            p->drawEllipse(del);
        }
        paintMaterialIcon(*p, del, MaterialIcon(0xE872), PosTheme::color(PosColors::slate), 22);
        p->restore();
    }

private:
    ExpenseListView* view_;
};

}  // namespace

ExpenseListView::ExpenseListView(ExpenseListModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // Cards differ in height; they are measured a batch at a time.
    setUniformItemSizes(false);
    setLayoutMode(QListView::Batched);
    setBatchSize(40);
    // Card heights depend on the width through line breaks, so a resize has to lay the rows out
    // again.
    setResizeMode(QListView::Adjust);
    setItemDelegate(new ExpenseCardDelegate(this));
    setModel(model);
    setEndRoom(kEndRoom);
    setCursor(Qt::PointingHandCursor);
}

// The rectangle is in viewport coordinates and moves as the list scrolls; a row out of range gives
// a null one, which deleteRect passes on.
QRect ExpenseListView::cardRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    return framedTileIn(visualRect(model_->index(row)));
}

// The square reaches into the card's padding: with a side of 48 in a 360 by 120 tile at the origin
// it spans x 306 to 354 and y 64 to 112, 6 pixels from the right edge and 8 from the bottom.
QRect ExpenseListView::deleteRect(int row) const {
    const QRect tile = cardRect(row);
    if (tile.isNull()) return {};
    const int s = PosTheme::kMinTouch;
    return QRect(tile.right() + 1 - kPad - s + 8, tile.bottom() + 1 - kPad - s + 6, s, s);
}

// The bin lies inside the tile, so it has to be tested first. Points in the space around the tile
// belong to no part.
int ExpenseListView::rowPartAt(int row, const QRect& rowRect, const QPoint& point) const {
    if (deleteRect(row).contains(point)) return kDeletePart;
    return framedTileIn(rowRect).contains(point) ? kRowPart : kNoPart;
}

QString ExpenseListView::partToolTip(int, int part) const {
    return part == kDeletePart ? QStringLiteral("ลบ") : QString();
}

// The month name is Thai, but QLocale formats in the Gregorian calendar by default, so the year is
// not in the Buddhist era.
QString ExpenseListView::cardDate(const platform::DateTime& at) {
    const platform::DateTime::Fields f = at.toLocal().fields();
    return QLocale(QLocale::Thai, QLocale::Thailand)
        .toString(QDate(f.year, f.month, f.day), QStringLiteral("d MMM yyyy"));
}

QString ExpenseListView::metaLine(const ShopExpense& e) {
    return expenseCategoryLabel(e.category) + QStringLiteral(" · ") +
           expensePayMethodLabel(e.payMethod);
}

// An expense without a recorder shows the date alone.
QString ExpenseListView::dateLine(const ShopExpense& e) {
    QString line = cardDate(e.spentAt);
    if (!e.actor.isEmpty()) line += QStringLiteral(" · โดย ") + e.actor;
    return line;
}

}  // namespace korvanta
