/*
 * Turns stored bills into the rows of a scrolling history list. The model keeps a shared list of
 * sales plus a vector of indices into it, so a row is an index and has meaning only for the list
 * it was made for. New rows come in through setRows, which finds the unchanged start and end by
 * bill id and tells the view about the differing middle. The delegate then fetches the bill by row
 * straight from the model and paints it at one fixed height. The painted tile and the accessible
 * description take their texts from the same function, so they agree.
 */
#include "app/features/till/history/sale_history_model.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/report_period.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

constexpr auto kUndoIcon = static_cast<MaterialIcon>(0xE166);  // undo
const QColor kGrey(0x94, 0xA3, 0xB8);
const QColor kDarkRed(0x99, 0x1B, 0x1B);

bool isCreditNote(const Sale& s) { return s.returnInfo != nullptr; }
bool isVoided(const Sale& s) { return s.status == SaleStatus::voided; }

// Pads with a leading zero: 7 gives "07", 12 stays "12".
QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

SaleTileTexts saleTileTexts(const Sale& bill) {
    SaleTileTexts t;
    t.receipt = bill.receiptNo;
    const platform::DateTime at = reportShopTime(bill.createdAt);
    // Day and month stay unpadded while hour and minute are padded: 5 March 2024, 9:07, with three
    // lines reads "5/3/2024 09:07 · 3 รายการ".
    t.time = QStringLiteral("%1/%2/%3 %4:%5 · %6 รายการ")
                 .arg(at.day())
                 .arg(at.month())
                 .arg(at.year())
                 .arg(twoDigits(at.hour()), twoDigits(at.minute()))
                 .arg(bill.lines.size());
    t.member = bill.memberName.value_or(QString());
    // The order decides: a voided credit note reads as voided, and a bill with refunds gets its
    // own text only if it is neither. Otherwise the status stays empty and the tile leaves that
    // line out.
    if (isVoided(bill))
        t.status = QStringLiteral("ยกเลิกแล้ว");
    else if (isCreditNote(bill))
        t.status = QStringLiteral("คืนสินค้า");
    else if (!bill.refundDocumentIds.isEmpty())
        t.status = QStringLiteral("มีการคืนสินค้า");
    t.amount = QStringLiteral("฿") + formatAdminMoney(bill.total);
    return t;
}

SaleHistoryRowsDiff saleHistoryRowsDiff(const SaleList& was, const std::vector<int>& wasRows,
                                        const SaleList& now, const std::vector<int>& nowRows) {
    const size_t oldSize = wasRows.size();
    const size_t newSize = nowRows.size();
    auto same = [&](size_t o, size_t n) {
        // Each row is looked up in its own list, since the same index may mean another bill in the
        // other one. Only ids are compared, so a bill with changed content still counts as the
        // same row.
        const QString& a = was.at(wasRows[o]).id;
        const QString& b = now.at(nowRows[n]).id;
        // Revisions of one list share their ids' texts.
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    };
    SaleHistoryRowsDiff d;
    while (d.head < oldSize && d.head < newSize && same(d.head, d.head)) ++d.head;
    // The tail may use only what the head left over. With two equal lists the head takes every row
    // and the tail stays 0; counting rows twice would make the unsigned subtractions in setRows
    // wrap. Going from A B C D to A X D gives head 1 and tail 1: two rows removed, one inserted.
    while (d.tail < oldSize - d.head && d.tail < newSize - d.head &&
           same(oldSize - 1 - d.tail, newSize - 1 - d.tail))
        ++d.tail;
    return d;
}

SaleHistoryModel::SaleHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

SaleHistoryModel::~SaleHistoryModel() {
    platform::freeOnWorker(std::const_pointer_cast<SaleList>(std::move(sales_)));
}

// A diff passed in must describe the step from the rows held now to the next ones, because its
// counts are used unchecked.
void SaleHistoryModel::setRows(Sales sales, std::vector<int> next,
                               std::optional<SaleHistoryRowsDiff> diff) {
    if (!sales) sales = std::make_shared<const SaleList>();
    if (!diff) diff = saleHistoryRowsDiff(*sales_, rows_, *sales, next);
    ++generation_;
    const size_t oldSize = rows_.size();
    const size_t newSize = next.size();
    const size_t head = diff->head;
    const size_t tail = diff->tail;
    // Has to be taken before the swap below, which moves the new list away.
    const bool listChanged = sales_ != sales;

    const int first = int(head);
    const size_t removeCount = oldSize - head - tail;
    const size_t insertCount = newSize - head - tail;
    if (removeCount > 0) {
        // Removal comes first, while the old list is still in place, so the indices that remain
        // are still valid for it. Qt wants the last row inclusive: head 1 with two removed means
        // rows 1 to 2.
        beginRemoveRows({}, first, int(first + removeCount - 1));
        rows_.erase(rows_.begin() + std::ptrdiff_t(head),
                    rows_.begin() + std::ptrdiff_t(head + removeCount));
        endRemoveRows();
    }
    // The old list may be the last copy of 100,000 sales.
    Sales old;
    if (insertCount > 0) {
        beginInsertRows({}, first, int(first + insertCount - 1));
        // List and indices change together. The whole vector is replaced, not just the middle,
        // because a kept bill can sit at another index in the new list.
        old = std::exchange(sales_, std::move(sales));
        rows_ = std::move(next);
        endInsertRows();
    } else {
        // After the removal the row count already equals the new size, so the swap needs no insert
        // signals.
        old = std::exchange(sales_, std::move(sales));
        rows_ = std::move(next);
    }
    platform::freeOnWorker(std::const_pointer_cast<SaleList>(std::move(old)));
    // A kept bill may have changed with the list (voided, a new member).
    if (!listChanged) return;
    if (head > 0) Q_EMIT dataChanged(index(0), index(int(head) - 1));
    // The inserted middle was already announced, so only the kept ends are reported: 10 rows with
    // a tail of 3 gives rows 7 to 9.
    if (tail > 0) Q_EMIT dataChanged(index(int(newSize - tail)), index(int(newSize) - 1));
}

int SaleHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SaleHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const Sale& s = saleAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return s.receiptNo;
        case Qt::AccessibleDescriptionRole: {
            const SaleTileTexts t = saleTileTexts(s);
            QStringList parts = {t.time, t.member, t.status, t.amount};
            // Member and status may be empty; dropping them avoids stray commas in the spoken
            // text.
            parts.removeAll(QString());
            return parts.join(QStringLiteral(", "));
        }
        default:
            return {};
    }
}

// ---- view ------------------------------------------------------------------

namespace {

constexpr int kPadX = 14;
constexpr int kPadY = 10;
constexpr int kIcon = 42;
constexpr int kIconGap = 14;
constexpr int kChevron = 22;
constexpr int kGap = 10;

QFont receiptFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont detailFont() { return PosTheme::thai(std::nullopt, 13).font(); }
QFont statusFont() { return PosTheme::thai(std::nullopt, 13, 600).font(); }
QFont amountFont() { return PosTheme::thai(std::nullopt, 17, 800).font(); }

// Room for the receipt, the time, the member and the status: every row
// alike, so a long list lays out without measuring each bill.
int tileHeight() {
    // The detail font counts twice, for the time and the member.
    const int lines = QFontMetrics(receiptFont()).height() +
                      2 * QFontMetrics(detailFont()).height() + QFontMetrics(statusFont()).height();
    return std::max(PosTheme::kMinTouch, lines) + 2 * kPadY;
}

class SaleTileDelegate : public QStyledItemDelegate {
public:
    explicit SaleTileDelegate(SaleHistoryListView* view)
        : QStyledItemDelegate(view), view_(view), height_(tileHeight()) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, PosRowListView::framedRowHeight(height_)};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        view_->countPainted();
        const Sale& bill = view_->bills()->saleAt(index.row());
        const SaleTileTexts t = saleTileTexts(bill);
        const bool voided = isVoided(bill);
        const QRect tile = PosRowListView::framedTileIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, tile, true, view_->pressedRow() == index.row());

        // QRect::center rounds down: a tile of height 80 at top 0 gives 39, and adding 1 gives the
        // true middle, 40.
        const int cy = tile.center().y() + 1;
        // left and right close in as the icon, chevron and amount are placed; the text lines get
        // what remains between them.
        int left = tile.left() + kPadX;
        int right = tile.right() + 1 - kPadX;
        const QRect icon(left, cy - kIcon / 2, kIcon, kIcon);
        p->setPen(Qt::NoPen);
        p->setBrush(voided ? PosTheme::color(PosColors::disabledFill)
                           : PosTheme::color(PosColors::paleRose));
        p->drawEllipse(icon);
        const MaterialIcon glyph = voided               ? MaterialIcon::block
                                   : isCreditNote(bill) ? kUndoIcon
                                                        : MaterialIcon::receiptLong;
        paintMaterialIcon(*p, icon, glyph, voided ? kGrey : PosTheme::color(PosColors::crimson),
                          22);
        left = icon.right() + 1 + kIconGap;

        const QRect chevron(right - kChevron, cy - kChevron / 2, kChevron, kChevron);
        paintMaterialIcon(*p, chevron, MaterialIcon::chevronRight,
                          PosTheme::color(PosColors::slate), kChevron);
        right = chevron.left() - 6;
        // The width doesn't depend on the bill, so the amounts line up in one column.
        const int amountW = view_->amountWidth();
        const QRect amount(right - amountW, tile.top(), amountW, tile.height());
        const QFont af = amountFont();
        p->setFont(af);
        p->setPen(voided ? kGrey : PosTheme::color(PosColors::crimson));
        p->drawText(amount, Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(af).elidedText(t.amount, Qt::ElideLeft, amountW));
        right = amount.left() - kGap;

        // Keeps the text width positive when a narrow window leaves no room.
        const int width = std::max(1, right - left);
        struct Line {
            QString text;
            QFont font;
            QColor color;
            bool strike = false;
        };
        std::vector<Line> lines;
        lines.push_back({t.receipt, receiptFont(), PosTheme::color(PosColors::ink), voided});
        lines.push_back({t.time, detailFont(), PosTheme::color(PosColors::slate)});
        if (!t.member.isEmpty())
            lines.push_back({t.member, detailFont(), PosTheme::color(PosColors::ink)});
        if (!t.status.isEmpty())
            lines.push_back({t.status, statusFont(), voided ? kGrey : kDarkRed});
        // Sums only the lines present, so a bill without member or status is still centred on the
        // icon.
        int total = 0;
        for (const Line& l : lines) total += QFontMetrics(l.font).height();
        int y = cy - total / 2;
        for (Line& l : lines) {
            l.font.setStrikeOut(l.strike);
            const QFontMetrics fm(l.font);
            p->setFont(l.font);
            p->setPen(l.color);
            p->drawText(QRect(left, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(l.text, Qt::ElideRight, width));
            y += fm.height();
        }
        p->restore();
    }

private:
    SaleHistoryListView* view_;
    int height_;
};

}  // namespace

SaleHistoryListView::SaleHistoryListView(SaleHistoryModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // The view doesn't take ownership of a delegate, so the delegate is parented to it.
    setItemDelegate(new SaleTileDelegate(this));
    setModel(model);
    setCursor(Qt::PointingHandCursor);
}

int SaleHistoryListView::amountWidth() const {
    // Follows the top-level window, not the list: 250 wide gives 90, 400 gives 120, 1000 gives
    // 180.
    return std::clamp(int(window()->width() * 0.3), 90, 180);
}

}  // namespace korvanta
