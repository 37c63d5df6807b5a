/*
 * Paints a long scrolling list of sales receipts as cards that open on a click, without a widget
 * per card. The drawing half is stateless: it computes a card's height from the receipt and paints
 * it by stepping down through the same row constants, so the two must change together. The view
 * keeps the ids of the open receipts, one height per row and a sum tree over those heights, from
 * which the scroll range, the painted rows and the clicked row are derived. Heights therefore have
 * to be current before the layout pass runs. Scrolling then only moves the header and repaints the
 * exposed rows.
 */
#include "app/features/admin/reports/sales_tax_receipt_list.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/report_period.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/reports/report_section_list.h"
#include "app/services/reports/sales_tax_report.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

const QColor kGreen(0x15, 0x80, 0x3D);
const QColor kAmber(0xB4, 0x53, 0x09);
const QColor kRed(0xC5, 0x14, 0x36);
constexpr int kPad = 16;
constexpr int kChevron = 28;
constexpr int kEndRoom = 16;

QString money(double baht) { return formatAdminMoney(baht); }

// An empty string counts as absent, so a buyer saved with blank fields adds neither a row nor a
// mark.
bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }
bool hasBuyer(const Sale& s) { return hasText(s.buyerName()) || hasText(s.buyerTaxId()); }
// Must match the number of key() calls at the end of paint: subtotal, VAT and total, plus the
// discount row when there is a discount.
int keyRows(const Sale& s) { return s.discount > 0 ? 4 : 3; }

QFont fontOf(const QFont& base, qreal size, int weight) {
    return PosTheme::thai({}, size, weight).font(base);
}

// A pill: the text in its colour on a pale tint of it. Answers its width.
int paintChip(QPainter& p, int x, int centerY, const QString& text, const QColor& color,
              bool compact, const QFont& base) {
    // The line rows in paint work out the compact chip's width beforehand from the same font size,
    // weight and padding of 12; change them in both places or the chip leaves the right edge.
    const QFont f = fontOf(base, compact ? 11 : 12, 700);
    const QFontMetrics fm(f);
    const int h = compact ? 20 : 24;
    const int w = fm.horizontalAdvance(text) + (compact ? 12 : 20);
    const QRect r(x, centerY - h / 2, w, h);
    QColor tint = color;
    tint.setAlpha(0x22);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(r, h / 2.0, h / 2.0);
    p.setFont(f);
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, text);
    return w;
}

}  // namespace

// Mirrors the steps of y in paint. Two lines with no buyer and no discount give 76 + 8 + 32 + 26 +
// 88 + 8 + 72 + 12 = 322; painting ends its last total at 302, and the remaining 20 are 12 of
// padding and the gap of 8 below the card.
int ReceiptCard::height(const Sale& s, bool expanded) {
    if (!expanded) return kHeaderHeight;
    return kHeaderHeight + 8 + kChipRow + (hasBuyer(s) ? kBuyerRow : 0) + kHeadingRow +
           int(s.lines.size()) * kLineRow + 8 + keyRows(s) * kKeyRow + 12;
}

QString ReceiptCard::title(const Sale& s) {
    return (s.returnInfo ? QStringLiteral("ใบลดหนี้ · ") : QString()) + s.receiptNo;
}

QString ReceiptCard::details(const Sale& s) {
    QString out =
        reportShopTime(s.createdAt).toQDateTime().toString(QStringLiteral("d/M/yyyy HH:mm")) +
        QStringLiteral(" · %1 รายการ").arg(s.lines.size());
    if (s.returnInfo) out += QStringLiteral(" · อ้างอิง ") + s.returnInfo->sourceReceiptNo;
    // Needs the tax id: a buyer with only a name gets no mark here, though the open card still
    // shows the buyer row.
    if (hasText(s.buyerTaxId())) out += QStringLiteral(" · มีใบกำกับ");
    return out;
}

void ReceiptCard::paint(QPainter& p, const QRect& row, const Sale& s, bool expanded,
                        const QFont& base) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The gap is part of the row's height but not of the card, so it stays unpainted between two
    // cards.
    const QRect card = row.adjusted(0, 0, 0, -kGap);
    p.setPen(PosTheme::color(PosColors::line));
    p.setBrush(Qt::white);
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp under
    // antialiasing.
    p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const QColor ink = PosTheme::color(PosColors::ink);
    const QColor slate = PosTheme::color(PosColors::slate);
    const QFont titleFont = fontOf(base, 15, 700);
    const QFont heavy = fontOf(base, 15, 800);
    const QFont small = fontOf(base, 12, 400);
    const int top = card.top() + 12;
    const QRect head(card.left() + kPad, top, card.width() - 2 * kPad - kChevron, 24);
    const QRect sub(head.left(), top + 26, head.width(), 20);
    // Limits only the title and the details, which are elided; the amounts are drawn right-aligned
    // over the whole head and never cut. A card 400 wide has a head of 340, so 113 is kept for the
    // amounts and the left text gets 219.
    const int rightWidth = std::min(180, head.width() / 3);
    const int leftWidth = head.width() - rightWidth - 8;

    p.setFont(titleFont);
    p.setPen(ink);
    p.drawText(QRect(head.left(), head.top(), leftWidth, head.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(title(s), Qt::ElideRight, leftWidth));
    p.setFont(small);
    p.setPen(slate);
    p.drawText(QRect(sub.left(), sub.top(), leftWidth, sub.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(details(s), Qt::ElideRight, leftWidth));
    p.setFont(heavy);
    p.setPen(ink);
    p.drawText(head, Qt::AlignRight | Qt::AlignVCenter, money(s.total));
    p.setFont(small);
    p.setPen(kRed);
    p.drawText(sub, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("VAT ") + money(s.vatAmount));
    p.setFont(fontOf(base, 16, 700));
    p.setPen(slate);
    p.drawText(
        QRect(card.right() - kPad - kChevron + 6, card.top(), kChevron, kHeaderHeight - kGap),
        Qt::AlignCenter, expanded ? QStringLiteral("▴") : QStringLiteral("▾"));
    if (!expanded) {
        p.restore();
        return;
    }

    const int left = card.left() + kPad;
    const int width = card.width() - 2 * kPad;
    // kHeaderHeight includes the gap below a closed card, so the header part of an open card ends
    // at 76 - 8 = 68 below its top.
    int y = card.top() + kHeaderHeight - kGap;
    p.setPen(PosTheme::color(PosColors::line));
    p.drawLine(left, y, left + width, y);
    y += 8;

    const TaxLineSplit split = taxLineSplit(s.lines);
    int x = left;
    const int chipY = y + kChipRow / 2;
    x += paintChip(p, x, chipY, QStringLiteral("มี VAT ") + money(split.vatSum), kGreen, false,
                   base) +
         8;
    x += paintChip(p, x, chipY, QStringLiteral("ไม่มี VAT ") + money(split.exemptSum), kAmber, false,
                   base) +
         8;
    if (s.discount > 0)
        paintChip(p, x, chipY, QStringLiteral("ส่วนลด ") + money(s.discount), slate, false, base);
    y += kChipRow;

    if (hasBuyer(s)) {
        QString buyer = QStringLiteral("ผู้ขอใบกำกับ: ") +
                        (hasText(s.buyerName()) ? *s.buyerName() : QStringLiteral("-"));
        if (hasText(s.buyerTaxId())) buyer += QStringLiteral(" · ") + *s.buyerTaxId();
        p.setFont(fontOf(base, 13, 400));
        p.setPen(ink);
        p.drawText(QRect(left, y, width, kBuyerRow), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(buyer, Qt::ElideRight, width));
        y += kBuyerRow;
    }

    p.setFont(fontOf(base, 14, 800));
    p.setPen(ink);
    p.drawText(QRect(left, y, width, kHeadingRow), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("สินค้าในใบเสร็จ"));
    y += kHeadingRow;

    const QFont nameFont = fontOf(base, 13, 600);
    for (const CartLine& l : s.lines) {
        const QString chip = l.vatExempt ? QStringLiteral("ไม่มี VAT") : QStringLiteral("มี VAT");
        // Measured before anything is drawn, because the line amount ends 8 pixels left of the
        // chip and the chip's width depends on its text.
        const int chipWidth = QFontMetrics(fontOf(base, 11, 700)).horizontalAdvance(chip) + 12;
        const int amountRight = left + width - chipWidth - 8;
        const QRect amountRect(left, y + 2, amountRight - left, 20);
        const int nameWidth = std::max(0, width * 2 / 3 - 8);
        p.setFont(nameFont);
        p.setPen(ink);
        p.drawText(QRect(left, y + 2, nameWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(nameFont).elidedText(l.name, Qt::ElideRight, nameWidth));
        p.drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, money(taxLineAmount(l)));
        QString qty = money(l.qty) + u' ' + l.unit + QStringLiteral(" × ") + money(l.unitPrice);
        if (l.discount > 0) qty += QStringLiteral(" (−") + money(l.discount) + u')';
        p.setFont(small);
        p.setPen(slate);
        p.drawText(QRect(left, y + 22, nameWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(small).elidedText(qty, Qt::ElideRight, nameWidth));
        paintChip(p, left + width - chipWidth, y + 12, chip, l.vatExempt ? kAmber : kGreen, true,
                  base);
        y += kLineRow;
    }

    y += 4;
    p.setPen(PosTheme::color(PosColors::line));
    p.drawLine(left, y, left + width, y);
    y += 4;
    // Captures y by reference: each call draws one label and value, then moves y down a row, so
    // the order of the calls is the order on the card.
    const auto key = [&](const QString& label, const QString& value, const QColor& accent,
                         bool bold) {
        p.setFont(fontOf(base, 13, 400));
        p.setPen(slate);
        p.drawText(QRect(left, y, width, kKeyRow), Qt::AlignLeft | Qt::AlignVCenter, label);
        p.setFont(fontOf(base, bold ? 15 : 13, bold ? 800 : 600));
        p.setPen(accent);
        p.drawText(QRect(left, y, width, kKeyRow), Qt::AlignRight | Qt::AlignVCenter, value);
        y += kKeyRow;
    };
    key(QStringLiteral("ยอดก่อนหักส่วนลด"), money(s.subtotal), ink, false);
    if (s.discount > 0) key(QStringLiteral("ส่วนลด"), u'-' + money(s.discount), ink, false);
    key(QStringLiteral("ภาษีมูลค่าเพิ่ม"), money(s.vatAmount), kRed, false);
    key(QStringLiteral("ยอดสุทธิ"), money(s.total), ink, true);
    p.restore();
}

TaxReceiptListView::TaxReceiptListView(QWidget* parent) : QAbstractScrollArea(parent) {
    setUpReportScrollArea(*this);
}

// The receipts may hold a year's tax base: let go on a worker.
TaxReceiptListView::~TaxReceiptListView() {
    platform::freeOnWorker(std::const_pointer_cast<QList<const Sale*>>(std::move(receipts_)));
}

// The header must not be null. It becomes a child of the viewport, which then owns it. Reparenting
// hides a widget, and a hidden header counts as height 0, so it has to be shown before the
// relayout.
void TaxReceiptListView::setHeader(QWidget* header) {
    header_ = header;
    header_->setParent(viewport());
    header_->installEventFilter(this);
    header_->show();
    relayout();
}

// A null list is treated as empty. Heights are rebuilt first because the scroll range set by
// relayout is read from the tree.
void TaxReceiptListView::setReceipts(Receipts receipts) {
    receipts_ = std::move(receipts);
    rebuildHeights();
    relayout();
    viewport()->update();
}

bool TaxReceiptListView::isExpanded(int row) const {
    return row >= 0 && row < count() && expanded_.contains((*receipts_)[row]->id);
}

void TaxReceiptListView::toggle(int row) {
    if (row < 0 || row >= count()) return;
    const Sale& s = *(*receipts_)[row];
    // remove() answers whether the id was there, so one lookup both closes an open card and tells
    // that a closed one has to be opened.
    const bool open = !expanded_.remove(s.id);
    if (open) expanded_.insert(s.id);
    setHeight(row, ReceiptCard::height(s, open));
    relayout();
    viewport()->update();
    // Sent last, so a listener that asks for row positions already gets the new geometry.
    Q_EMIT toggled(s.id, open);
}

void TaxReceiptListView::rebuildHeights() {
    const int n = int(count());
    // With six closed rows, node 4 holds 4 × 76 = 304 and node 6 holds 2 × 76 = 152.
    if (expanded_.isEmpty()) {
        // All closed: one height, and a Fenwick node i sums the (i & -i) rows up to i.
        heights_.assign(size_t(n), ReceiptCard::kHeaderHeight);
        tree_.assign(size_t(n) + 1, 0);
        for (int i = 1; i <= n; ++i)
            tree_[size_t(i)] = qint64(ReceiptCard::kHeaderHeight) * (i & -i);
        return;
    }
    heights_.assign(size_t(n), 0);
    tree_.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        const Sale& s = *(*receipts_)[i];
        // Nearly always none is open: no id looked up for a year of receipts.
        heights_[size_t(i)] =
            ReceiptCard::height(s, !expanded_.isEmpty() && expanded_.contains(s.id));
        tree_[size_t(i) + 1] = heights_[size_t(i)];
    }
    // Builds the tree in one linear pass: each node adds its finished sum to the next node that
    // covers it. The order must ascend, since node 2 has to have received node 1 before it passes
    // its sum on to node 4.
    for (int i = 1; i <= n; ++i) {
        const int j = i + (i & -i);
        if (j <= n) tree_[size_t(j)] += tree_[size_t(i)];
    }
}

// The row must be in range; toggle checks it. Only the nodes covering the row get the difference:
// for row 2 of 6 these are nodes 3 and 4.
void TaxReceiptListView::setHeight(int row, int height) {
    const qint64 delta = height - heights_[size_t(row)];
    heights_[size_t(row)] = height;
    const int n = int(heights_.size());
    for (int i = row + 1; i <= n; i += i & -i) tree_[size_t(i)] += delta;
}

// Adds up disjoint blocks from the end: the first 6 rows are node 6 (rows 5 and 6) plus node 4
// (rows 1 to 4). Counts beyond the list are clamped, and zero or less gives 0.
qint64 TaxReceiptListView::prefix(int rows) const {
    qint64 sum = 0;
    for (int i = std::min(rows, int(heights_.size())); i > 0; i -= i & -i) sum += tree_[size_t(i)];
    return sum;
}

int TaxReceiptListView::headerHeight() const {
    // A hidden header takes no room, so the cards start at the top of the content.
    if (!header_ || header_->isHidden()) return 0;
    const int w = viewport()->width();
    return header_->hasHeightForWidth() ? header_->heightForWidth(w) : header_->sizeHint().height();
}

int TaxReceiptListView::rowTop(int row) const { return headerHeight() + int(prefix(row)); }

int TaxReceiptListView::rowHeight(int row) const {
    return row >= 0 && row < int(heights_.size()) ? heights_[size_t(row)] : 0;
}

// Walks down the tree instead of adding up rows. With three closed rows and 160 below the header,
// node 2 (152) fits and leaves 8, node 3 (76) does not, so the answer is row 2. The gap under a
// card belongs to that card's row.
int TaxReceiptListView::rowAt(int contentY) const {
    qint64 rest = contentY - headerHeight();
    const int n = int(heights_.size());
    if (rest < 0 || n == 0) return -1;
    int pos = 0;
    int step = 1;
    while (step * 2 <= n) step *= 2;
    for (; step > 0; step /= 2) {
        // Equality moves on, so a point exactly on a boundary belongs to the lower row. Past the
        // last card every row is used up, pos reaches n and the answer is -1.
        if (pos + step <= n && tree_[size_t(pos + step)] <= rest) {
            pos += step;
            rest -= tree_[size_t(pos)];
        }
    }
    return pos < n ? pos : -1;
}

int TaxReceiptListView::contentHeight() const {
    return headerHeight() + int(prefix(int(heights_.size()))) + (count() > 0 ? kEndRoom : 0);
}

// The scroll bar clamps the value, so rows near the end may stop below the top of the view.
void TaxReceiptListView::scrollToRow(int row) { verticalScrollBar()->setValue(rowTop(row)); }

int TaxReceiptListView::cardWidth() const { return viewport()->width(); }

// The range is set before the header is placed: shrinking it, as when a card closes near the end,
// can lower the bar's value, and the header must follow the clamped one.
void TaxReceiptListView::relayout() {
    const int viewHeight = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewHeight);
    bar->setRange(0, std::max(0, contentHeight() - viewHeight));
    if (header_) header_->setGeometry(0, -bar->value(), viewport()->width(), headerHeight());
}

void TaxReceiptListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// The deltas are ignored: header and cards are both placed from the bar's absolute value, so no
// rounding or missed step can add up.
void TaxReceiptListView::scrollContentsBy(int, int) {
    if (header_) header_->move(0, -verticalScrollBar()->value());
    viewport()->update();
}

bool TaxReceiptListView::eventFilter(QObject* watched, QEvent* event) {
    // The header's own layout asks for a new pass when its contents change, which may alter its
    // height and so shift every card. The event is still passed on for the header to handle.
    if (watched == header_ && event->type() == QEvent::LayoutRequest) relayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool TaxReceiptListView::viewportEvent(QEvent* event) {
    // A child's updateGeometry() can post its request to the parent, here the viewport, so a
    // header whose size hint changes may be reported this way instead of through the filter.
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QAbstractScrollArea::viewportEvent(event);
}

void TaxReceiptListView::paintEvent(QPaintEvent* event) {
    const int n = int(count());
    if (n == 0) return;
    QPainter p(viewport());
    const int offset = verticalScrollBar()->value();
    const QRect exposed = event->rect();
    // An exposed area that begins within the header starts at the first card, as rowAt answers -1
    // for any point above the cards.
    const int from = std::max(headerHeight(), offset + exposed.top());
    const int until = offset + exposed.bottom();
    int row = rowAt(from);
    // Only the room below the last card is exposed.
    if (row < 0) return;
    int top = rowTop(row);
    const int width = cardWidth();
    // The tree is asked only for the first visible row; later tops follow by adding heights. until
    // is the last exposed pixel, hence the inclusive test.
    for (; row < n && top <= until; ++row) {
        const int h = heights_[size_t(row)];
        const Sale& s = *(*receipts_)[row];
        ReceiptCard::paint(p, QRect(0, top - offset, width, h), s, expanded_.contains(s.id),
                           font());
        top += h;
    }
}

void TaxReceiptListView::mousePressEvent(QMouseEvent* event) {
    // Other buttons store -1, which no release can match.
    pressedRow_ = event->button() == Qt::LeftButton
                      ? rowAt(int(event->position().y()) + verticalScrollBar()->value())
                      : -1;
    event->accept();
}

void TaxReceiptListView::mouseReleaseEvent(QMouseEvent* event) {
    const int row = rowAt(int(event->position().y()) + verticalScrollBar()->value());
    // Toggles only when press and release fall on the same row, so dragging to another card does
    // nothing. The whole row reacts, so a click among the lines of an open card closes it too.
    if (event->button() == Qt::LeftButton && row >= 0 && row == pressedRow_) toggle(row);
    pressedRow_ = -1;
    event->accept();
}

}  // namespace korvanta
