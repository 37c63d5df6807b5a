/*
 * Lays notification cards out as a list whose rows are lines of one or two cards, then paints them
 * and finds the card under a tap. The model holds the cards in one flat list and turns (line,
 * part) into a card number; the view supplies card sizes and positions, and its delegate paints
 * from both. The column count lives in the model and is set by the view on resize, so row count,
 * card height and hit testing all follow it. Painting and hit testing must keep the same card
 * geometry, or taps land on the wrong card.
 */
#include "app/features/admin/notifications/notification_feed.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

// ---- model -----------------------------------------------------------------

NotificationFeedModel::NotificationFeedModel(QObject* parent) : QAbstractListModel(parent) {}

void NotificationFeedModel::setNotifications(const QList<ShopNotification>& shown) {
    bool aligned = shown.size() == shown_.size();
    for (qsizetype i = 0; aligned && i < shown.size(); ++i) aligned = shown[i].id == shown_[i].id;
    if (!aligned) {
        beginResetModel();
        shown_ = shown;
        endResetModel();
        return;
    }
    // The old list is kept for the comparison because shown_ must hold the new cards before
    // dataChanged goes out: a view reading on that signal has to get the new values.
    const QList<ShopNotification> before = shown_;
    shown_ = shown;
    // A read mark changes one card: only its line repaints.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (before[i] == shown[i]) continue;
        const QModelIndex line = index(int(i) / columns_);
        Q_EMIT dataChanged(line, line);
    }
}

void NotificationFeedModel::setColumns(int columns) {
    // At least 1, since the other methods divide by columns_.
    columns = std::max(1, columns);
    if (columns == columns_) return;
    // Another column count changes both the number of rows and which cards each row holds, so a
    // full reset is needed. The early return above spares that reset on resizes that stay on the
    // same side of the width limit.
    beginResetModel();
    columns_ = columns;
    endResetModel();
}

int NotificationFeedModel::cardOf(int line, int part) const {
    if (line < 0 || part < PosRowListView::kRowPart || part > columns_) return -1;
    const int card = line * columns_ + part - 1;
    return card < shown_.size() ? card : -1;
}

int NotificationFeedModel::lineOf(const QString& id) const {
    for (qsizetype i = 0; i < shown_.size(); ++i)
        if (shown_[i].id == id) return int(i) / columns_;
    return -1;
}

int NotificationFeedModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Rounds up so that a half-filled line still counts: five cards in two columns give (5 + 1) /
    // 2 = 3 lines, and no cards give 0.
    return int((shown_.size() + columns_ - 1) / columns_);
}

QVariant NotificationFeedModel::data(const QModelIndex& index, int role) const {
    const int card = cardOf(index.row(), PosRowListView::kRowPart);
    if (!index.isValid() || card < 0) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        QStringList titles;
        // The upper limit stops at the last card, so a half-filled last line gives a single title.
        for (int k = card; k < std::min<qsizetype>(card + columns_, shown_.size()); ++k)
            titles << shown_[k].title;
        return titles.join(QStringLiteral(" · "));
    }
    return {};
}

// ---- view ------------------------------------------------------------------

namespace {

constexpr int kPad = 14;
constexpr int kLabelWidth = 96;
constexpr int kRowGap = 2;
constexpr int kDot = 7;

QFont labelFont() { return PosTheme::thai(std::nullopt, 13, 500).font(); }
QFont valueFont(bool unread) { return PosTheme::thai(std::nullopt, 13, unread ? 700 : 400).font(); }

// Measured with the bold value font even for read cards, so marking a card read does not change
// its row heights.
int lineHeight() {
    return std::max(QFontMetrics(labelFont()).height(), QFontMetrics(valueFont(true)).height());
}

// The height of six rows in one column.
int listCardHeight() { return 2 * kPad + 6 * lineHeight() + 5 * kRowGap; }

class NotificationCardDelegate : public QStyledItemDelegate {
public:
    explicit NotificationCardDelegate(NotificationFeedView* view)
        : QStyledItemDelegate(view), view_(view) {}

    // The gap under a card belongs to the line's height, while paint() and cardIn() use
    // cardHeight() alone, which leaves that strip empty and outside the card.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, view_->cardHeight() + NotificationFeedView::kGap};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const NotificationFeedModel* feed = view_->feed();
        for (int column = 0; column < feed->columns(); ++column) {
            const int card = feed->cardOf(index.row(), column + 1);
            if (card < 0) break;
            // The same offsets as cardIn(). At a viewport width of 800 with two columns, a card is
            // (800 - 32 - 10) / 2 = 379 wide and the second starts at 16 + 389 = 405.
            const int x = NotificationFeedView::kSide +
                          column * (view_->cardWidth() + NotificationFeedView::kGap);
            paintCard(*p,
                      QRect(option.rect.left() + x, option.rect.top(), view_->cardWidth(),
                            view_->cardHeight()),
                      feed->cardAt(card));
        }
    }

private:
    static void paintCard(QPainter& p, const QRect& rect, const ShopNotification& n) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset is half of the 1.5 pen, which keeps the unread border within the card's
        // rectangle.
        shape.addRoundedRect(QRectF(rect).adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);
        p.fillPath(shape, PosTheme::color(PosColors::white));
        if (!n.read) p.strokePath(shape, QPen(QColor(0xF2, 0xA7, 0xB4), 1.5));

        const QString dash = QStringLiteral("—");
        const auto orDash = [&](const QString& v) { return v.isEmpty() ? dash : v; };
        const std::pair<QString, QString> rows[] = {
            {QStringLiteral("หัวข้อ"), orDash(n.title)},
            {QStringLiteral("เวลา"), NotificationFeedView::timeText(n.createdAt)},
            {QStringLiteral("เนื้อหา"), orDash(n.body)},
            {QStringLiteral("ยอดเงิน"), NotificationFeedView::amountText(n.amount)},
            {QStringLiteral("โดย"), orDash(n.actor)},
            {QStringLiteral("เลขที่ใบเสร็จ"), orDash(n.receiptNo)},
        };
        const int lh = lineHeight();
        const int left = rect.left() + kPad;
        const int valueLeft = left + kLabelWidth;
        // QRect::right() is left + width - 1, so 1 is added back to get the true edge.
        const int valueWidth = std::max(1, rect.right() + 1 - kPad - valueLeft);
        // Centred in a two-column card that is taller than its rows.
        const int used = 6 * lh + 5 * kRowGap;
        // In one column the spare height is exactly two pads, so both arguments give 14.
        int y = rect.top() + std::max(kPad, (rect.height() - used) / 2);
        const QFont value = valueFont(!n.read);
        const QFontMetrics vm(value);
        bool first = true;
        for (const auto& [label, text] : rows) {
            // In a card too low for six rows, the rows that would pass the lower edge are left out
            // rather than drawn over it.
            if (y + lh > rect.bottom() - 4) break;
            p.setFont(labelFont());
            p.setPen(PosTheme::color(PosColors::slate));
            p.drawText(QRect(left, y, kLabelWidth - 8, lh), Qt::AlignLeft | Qt::AlignVCenter,
                       label);
            p.setFont(value);
            p.setPen(PosTheme::color(PosColors::ink));
            // The unread title gives up 13 pixels, 6 for the space and 7 for the dot, so that even
            // an elided title leaves the dot inside the value column.
            const int room = first && !n.read ? valueWidth - kDot - 6 : valueWidth;
            const QString shown = vm.elidedText(text, Qt::ElideRight, std::max(1, room));
            p.drawText(QRect(valueLeft, y, std::max(1, room), lh), Qt::AlignLeft | Qt::AlignVCenter,
                       shown);
            if (first && !n.read) {
                const int dotX = valueLeft + vm.horizontalAdvance(shown) + 6;
                p.setPen(Qt::NoPen);
                p.setBrush(PosTheme::color(PosColors::crimson));
                p.drawEllipse(QRect(dotX, y + (lh - kDot) / 2, kDot, kDot));
            }
            first = false;
            y += lh + kRowGap;
        }
        p.restore();
    }

    NotificationFeedView* view_;
};

}  // namespace

NotificationFeedView::NotificationFeedView(NotificationFeedModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // Line heights follow the width; they are measured again on resize.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    // setItemDelegate() does not take ownership; the delegate is freed as a child of the view.
    setItemDelegate(new NotificationCardDelegate(this));
    setModel(model);
    setCursor(Qt::PointingHandCursor);
}

int NotificationFeedView::cardWidth() const {
    const int columns = model_->columns();
    return std::max(1, (viewport()->width() - 2 * kSide - (columns - 1) * kGap) / columns);
}

int NotificationFeedView::cardHeight() const {
    if (model_->columns() == 1) return listCardHeight();
    // Two 379-wide cards are 379 / 2.35, rounded to 161, high.
    return int(std::lround(cardWidth() / kAspect));
}

QRect NotificationFeedView::cardIn(const QRect& lineRect, int column) const {
    return QRect(lineRect.left() + kSide + column * (cardWidth() + kGap), lineRect.top(),
                 cardWidth(), cardHeight());
}

// The result comes from visualRect(), so it moves with scrolling and should not be kept.
QRect NotificationFeedView::cardRect(int card) const {
    if (card < 0 || card >= model_->cardCount()) return {};
    const int columns = model_->columns();
    return cardIn(visualRect(model_->index(card / columns)), card % columns);
}

// Points in the side margins, between cards or in the empty half of the last line give kNoPart, so
// a tap there names no card.
int NotificationFeedView::rowPartAt(int row, const QRect& rowRect, const QPoint& point) const {
    for (int column = 0; column < model_->columns(); ++column)
        if (model_->cardOf(row, column + 1) >= 0 && cardIn(rowRect, column).contains(point))
            return column + 1;
    return kNoPart;
}

// The column count is set before the base handler runs, so that handler already works with the new
// lines.
void NotificationFeedView::resizeEvent(QResizeEvent* event) {
    // The page's available width decides, whatever the scroll bar takes.
    model_->setColumns(columnsFor(event->size().width()));
    PosRowListView::resizeEvent(event);
}

QString NotificationFeedView::timeText(const platform::DateTime& at) {
    const platform::DateTime::Fields f = at.fields();
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(f.day) + u'/' + two(f.month) + u'/' + QString::number(f.year) + u' ' + two(f.hour) +
           u':' + two(f.minute) + u':' + two(f.second) + QStringLiteral(" น.");
}

// Only a missing amount gives the dash; an amount of 0 is still formatted as money.
QString NotificationFeedView::amountText(const std::optional<double>& amount) {
    if (!amount) return QStringLiteral("—");
    return formatAdminMoney(*amount) + QStringLiteral(" บาท");
}

}  // namespace korvanta
