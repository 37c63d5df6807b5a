/*
 * Lays out and paints a cash keypad that reports taps through callbacks. The constructor hands the
 * callbacks to the buttons and reads canConfirm, busy and tendered once, so a changed state needs
 * a new keypad. From then on control runs from resizeEvent to place, which asks CashKeypadGeometry
 * how to split the height and then positions the scroll area, the confirm button and the three key
 * columns. Both button classes paint themselves and pick their font sizes from their current size.
 */
#include "app/features/till/pay/views/cash_keypad.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/pay_view_kit.h"
#include "app/features/till/pay/pay_sheet_state.h"

namespace korvanta {

using namespace payview;

namespace {

QFont fontOf(const QFont& base, int px, int weight) {
    return PosTextStyle::of(std::nullopt, px, weight).font(base);
}

// Steps down a pixel at a time until the text fits the box both ways. The search stops at 8, so a
// text too long even for that, or a box with no room at all, still gets 8.
int shrinkToFit(const QFont& base, const QString& text, int px, int weight, QSize box) {
    while (px > 8) {
        const QFontMetrics m(fontOf(base, px, weight));
        if (m.horizontalAdvance(text) <= box.width() && m.height() <= box.height()) break;
        --px;
    }
    return px;
}

}  // namespace

// The confirm button takes 12% of the height within 54 to 72, and the grid gets the rest less one
// gap. At 360, 43 is raised to 54, the grid is 360 - 54 - 6 = 300 and a cell (300 - 18) / 4 =
// 70.5. Scrolling starts once the grid is under 178, which is a keypad height below 238.
CashKeypadGeometry CashKeypadGeometry::forHeight(int height) {
    CashKeypadGeometry g;
    g.confirmHeight = std::clamp(int(std::lround(0.12 * height)), 54, 72);
    // Without the floor at 0, a keypad shorter than the button and gap would give the scroll area
    // a negative height.
    g.gridHeight = std::max(0, height - g.confirmHeight - kGap);
    g.cell = (g.gridHeight - 3 * kGap) / 4.0;
    g.scrolls = g.cell < kMinCell;
    return g;
}

// ---- keys ---------------------------------------------------------------

KeyPadBtn::KeyPadBtn(std::optional<QString> label, std::optional<MaterialIcon> icon,
                     std::function<void()> onTap, bool actionKey, bool accent, QWidget* parent)
    : QAbstractButton(parent),
      label_(std::move(label)),
      icon_(icon),
      actionKey_(actionKey),
      accent_(accent) {
    setCursor(Qt::PointingHandCursor);
    // A tap must not take keyboard focus away from whatever holds it.
    setFocusPolicy(Qt::NoFocus);
    if (label_) setText(*label_);
    connect(this, &QAbstractButton::clicked, this, [fn = std::move(onTap)] {
        if (fn) fn();
    });
}

int KeyPadBtn::labelPixelSize() const {
    // An icon key has no label to measure, and paintEvent returns before asking for this size.
    if (!label_) return 0;
    const int px = actionKey_ ? 22 : 32;
    return shrinkToFit(font(), *label_, px, 700, size() - QSize(8, 4));
}

void KeyPadBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline inside the widget, where it is not cut off
    // at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = actionKey_ ? accent() : QColor(0xF4, 0xF6, 0xFA);
    if (isDown()) fill = fill.darker(actionKey_ ? 115 : 106);
    p.setPen(actionKey_ ? Qt::NoPen : QPen(PosTheme::color(PosColors::line), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 12, 12);
    const QColor fg =
        actionKey_ ? Qt::white : (accent_ ? accent() : PosTheme::color(PosColors::ink));
    if (icon_) {
        // The icon follows the key height between 12 and 28: a key 30 high gets 22, one of 36 or
        // more gets 28.
        const int px = std::min(28, std::max(12, height() - 8));
        paintMaterialIcon(p, QRectF(rect()), *icon_, fg, px);
        return;
    }
    if (!label_) return;
    p.setFont(fontOf(font(), labelPixelSize(), 700));
    p.setPen(fg);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, *label_);
}

// ---- confirm ------------------------------------------------------------

ConfirmPayButton::ConfirmPayButton(bool canConfirm, bool busy, double tendered,
                                   std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), canConfirm_(canConfirm), busy_(busy), tendered_(tendered) {
    setObjectName(QStringLiteral("confirm_pay_button"));
    setText(QStringLiteral("ยืนยัน"));
    setCursor(Qt::PointingHandCursor);
    // Inert unless a tap could confirm.
    setEnabled(canConfirm && !busy);
    // The spinner exists only for a busy button. Its side of 24 is repeated in resizeEvent, which
    // centres it, so change both together.
    if (busy) spinner_ = new PosSpinner(Qt::white, 24, this);
    connect(this, &QAbstractButton::clicked, this, [fn = std::move(onTap)] {
        if (fn) fn();
    });
}

QString ConfirmPayButton::amountLine() const {
    return QStringLiteral("รับเงิน ") + paySheetMoney(tendered_);
}

void ConfirmPayButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    if (spinner_) spinner_->move((width() - 24) / 2, (height() - 24) / 2);
}

void ConfirmPayButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A busy button is disabled yet keeps the accent fill, so the grey look is left for a payment
    // that cannot be confirmed.
    const bool lit = canConfirm_ || busy_;
    QColor fill = lit ? accent() : PosTheme::color(PosColors::disabledFill);
    if (isDown()) fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 14, 14);
    // While busy the spinner child stands in for both text lines.
    if (busy_) return;
    const QColor fg = lit ? QColor(Qt::white) : PosTheme::color(PosColors::disabledText);
    const int title = titlePixelSize();
    const QFont big = fontOf(font(), title, 800);
    const QFont small = fontOf(font(), 14, 600);
    const int h1 = QFontMetrics(big).height();
    const int h2 = QFontMetrics(small).height();
    // Centres the title and amount as one block. The title is 24 px from a button height of 64,
    // which the keypad reaches at a height of 530, and 20 px below that.
    const int top = (height() - h1 - h2) / 2;
    p.setPen(fg);
    p.setFont(big);
    p.drawText(QRect(0, top, width(), h1), Qt::AlignCenter, text());
    p.setFont(small);
    p.drawText(QRect(0, top + h1, width(), h2), Qt::AlignCenter, amountLine());
}

// ---- keypad -------------------------------------------------------------

CashKeypad::CashKeypad(CashKeypadModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("cash_keypad"));
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it along with the keys.
    grid_ = new QWidget;
    const QLocale thai(QStringLiteral("th_TH"));
    for (int q : kQuick) {
        // The label is formatted for the Thai locale, while the callback and the object name use
        // the plain number.
        auto* b = new KeyPadBtn(
            thai.toString(q), std::nullopt,
            [fn = model_.quick, q] {
                if (fn) fn(q);
            },
            false, true, grid_);
        b->setObjectName(QStringLiteral("keypad_quick_%1").arg(q));
        quick_.append(b);
    }
    // The order fixes the positions: place puts index i in row i / 3, column i % 3, so "." at
    // index 9 starts the last row.
    for (const char* k : {"1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "0", "00"}) {
        const QString key = QString::fromLatin1(k);
        auto* b = new KeyPadBtn(
            key, std::nullopt,
            [fn = model_.key, key] {
                if (fn) fn(key);
            },
            false, true, grid_);
        b->setObjectName(QStringLiteral("keypad_") + key);
        digits_.append(b);
    }
    auto* back = new KeyPadBtn(std::nullopt, kBackspace, model_.backspace, true, false, grid_);
    back->setObjectName(QStringLiteral("keypad_backspace"));
    auto* clear =
        new KeyPadBtn(QStringLiteral("ล้าง"), std::nullopt, model_.clear, true, false, grid_);
    clear->setObjectName(QStringLiteral("keypad_clear"));
    auto* exact =
        new KeyPadBtn(QStringLiteral("พอดี"), std::nullopt, model_.exact, true, false, grid_);
    exact->setObjectName(QStringLiteral("keypad_exact"));
    // Must match the shares 1, 1, 2 in place, which make the exact key two rows tall.
    actions_ = {back, clear, exact};
    confirm_ =
        new ConfirmPayButton(model_.canConfirm, model_.busy, model_.tendered, model_.confirm, this);
    scroll_ = plainScroll(this);
    // place sizes the grid itself. A resizable scroll area would override that and squeeze the
    // fixed 178 height.
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(grid_);
}

void CashKeypad::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void CashKeypad::place() {
    // This is the keypad's own geometry(), which hides QWidget::geometry() and returns the height
    // split, not a rectangle.
    const CashKeypadGeometry g = geometry();
    const int gap = CashKeypadGeometry::kGap;
    const int w = width();
    scroll_->setGeometry(0, 0, w, g.gridHeight);
    confirm_->setGeometry(0, g.gridHeight + gap, w, g.confirmHeight);
    const int gridH = g.scrolls ? CashKeypadGeometry::kScrollHeight : g.gridHeight;
    // When the grid scrolls, 12 px on the right stay clear of keys.
    const int gridW = std::max(0, w - (g.scrolls && g.gridHeight < gridH ? 12 : 0));
    grid_->resize(gridW, gridH);

    // Columns share the width 1 : 4 : 1.
    const double unit = std::max(0, gridW - 2 * gap) / 6.0;
    const int quickW = int(unit);
    const int digitsX = quickW + gap;
    const int digitsW = int(unit * 4);
    const int actionsX = digitsX + digitsW + gap;
    // The last column takes what truncation left over. At width 420 the unit is 68 and the columns
    // are 68, 272 and 68; at 425 they are 68, 275 and 70.
    const int actionsW = std::max(0, gridW - actionsX);
    // Stacks keys downwards by share. With a grid of 300, the action column's unit is (300 - 18) /
    // 4 = 70.5, so its keys start at 0, 76.5 and 153, and the last is 2 * 70.5 + 6 = 147 high,
    // ending at 300. y stays fractional so that rounding does not add up from key to key.
    const auto stack = [&](const QList<KeyPadBtn*>& keys, const QList<int>& shares, int x, int cw) {
        int total = 0;
        for (int s : shares) total += s;
        const double unitH = (gridH - gap * (total - 1)) / double(total);
        double y = 0;
        for (int i = 0; i < keys.size(); ++i) {
            // A key of two shares also spans the gap between them.
            const double h = unitH * shares[i] + gap * (shares[i] - 1);
            keys[i]->setGeometry(x, int(std::lround(y)), cw, int(std::lround(h)));
            y += h + gap;
        }
    };
    stack(quick_, {1, 1, 1, 1, 1}, 0, quickW);
    stack(actions_, {1, 1, 2}, actionsX, actionsW);
    const double keyW = (digitsW - 2 * gap) / 3.0;
    // Same unit as the action column, so digit and action rows line up, while the five quick keys
    // divide the height on their own.
    const double keyH = (gridH - 3 * gap) / 4.0;
    for (int i = 0; i < digits_.size(); ++i) {
        const int r = i / 3;
        const int c = i % 3;
        digits_[i]->setGeometry(int(std::lround(digitsX + c * (keyW + gap))),
                                int(std::lround(r * (keyH + gap))), int(keyW), int(keyH));
    }
}

}  // namespace korvanta
