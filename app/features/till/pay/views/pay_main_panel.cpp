/*
 * Builds the widgets with which a cashier picks a payment channel and enters the money received,
 * all from one model copied in at construction. Panel size is the only input that changes
 * afterwards: resizeEvent() reduces it to a Shape, and build() deletes and recreates the whole
 * body when that Shape differs from the last one. build() places the keypad beside or below
 * controls(), which stacks header() on top of the rows from addChannelRows(). User actions leave
 * through the model's callbacks and nothing here writes to the model, so a new amount or channel
 * shows up only in a panel built from a new model.
 */
#include "app/features/till/pay/views/pay_main_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/common/pay_view_kit.h"
#include "app/features/till/pay/pay_sheet_state.h"
#include "app/features/till/pay/views/cash_keypad.h"

namespace korvanta {

using namespace payview;

namespace {

QColor ink() { return PosTheme::color(PosColors::ink); }

// Takes over fn and checks it on each click, because calling an empty std::function would throw.
QToolButton* roundIcon(MaterialIcon icon, const QString& tip, std::function<void()> fn,
                       QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(materialIconImage(icon, accent(), 22));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    b->setFixedSize(44, 44);
    b->setCursor(Qt::PointingHandCursor);
    // The radius of 22 is half the fixed size of 44, which turns the square button into a circle.
    b->setStyleSheet(QStringLiteral(
        "QToolButton { background: #FFF0F3; border: 1px solid #F5C2CD; border-radius: 22px; }"));
    QObject::connect(b, &QToolButton::clicked, b, [fn = std::move(fn)] {
        if (fn) fn();
    });
    return b;
}

// Without an icon the button shows just its label, and an empty name leaves the object name unset.
PosButton* outlined(const QString& label, std::optional<MaterialIcon> icon, const QString& name,
                    std::function<void()> fn, QWidget* parent) {
    auto* b = new PosButton(PosButtonKind::outlined, label, parent);
    if (icon) b->setMaterialIcon(icon, 18);
    if (!name.isEmpty()) b->setObjectName(name);
    b->setOnPressed(std::move(fn));
    return b;
}

// A tappable two-line tile leading to the payment settings.
class SetupTile : public QWidget {
public:
    SetupTile(const QString& title, const QString& line, std::function<void()> onTap,
              QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral(
            "SetupTile, QWidget#pay_setup_tile { background: #FFF7ED; border-radius: 12px; }"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 8, 8);
        row->addWidget(materialIconLabel(MaterialIcon::settings, amber(), 20, this));
        auto* col = new QVBoxLayout;
        col->setSpacing(0);
        col->addWidget(text(title, 14, 700, ink(), this));
        col->addWidget(text(line, 12, 400, grey(), this));
        row->addLayout(col, 1);
        row->addWidget(materialIconLabel(MaterialIcon::chevronRight, grey(), 18, this));
    }

protected:
    // The tap counts on release and only inside the tile, so sliding off before letting go cancels
    // it. Other mouse buttons and a missing callback do nothing.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

// One fixed-size channel button that paints itself. It is deliberately not checkable: the
// highlight is set at construction, and a click only emits clicked(), so the highlight moves when
// the tabs are rebuilt with another current channel.
class ChannelTab : public QAbstractButton {
public:
    ChannelTab(const PaymentChannel& c, bool selected, QWidget* parent)
        : QAbstractButton(parent), icon_(channelIcon(c.icon())), selected_(selected) {
        setText(c.name);
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(ChannelTabs::kTabWidth, ChannelTabs::kHeight - 4);
    }
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The fixed 96 by 48 tab leaves a body of 94 by 44 here. The 3 pixels kept free at the
        // bottom hold the shadow, which is the same shape moved down by 2.
        QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
        if (selected_) {
            // A slight elevation under the chosen tab.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 40));
            p.drawRoundedRect(r.translated(0, 2), 12, 12);
            p.setBrush(accent());
        } else {
            p.setPen(QPen(PosTheme::color(PosColors::line), 1));
            p.setBrush(Qt::white);
        }
        p.drawRoundedRect(r, 12, 12);
        const QColor fg = selected_ ? QColor(Qt::white) : ink();
        // The icon takes the 20 pixels from 3 below the body's top, and the name starts at 22, so
        // the two rectangles nearly touch without the text running over the icon.
        paintMaterialIcon(p, QRectF(r.left(), r.top() + 3, r.width(), 20), icon_,
                          selected_ ? fg : accent(), 18);
        QFont f = PosTextStyle::of(std::nullopt, 12, 600).font(font());
        p.setFont(f);
        p.setPen(fg);
        // The limit matches the text rectangle below: 94 - 8 = 86 pixels. A longer name ends in an
        // ellipsis instead of being cut off.
        const QString name = QFontMetrics(f).elidedText(text(), Qt::ElideRight, int(r.width()) - 8);
        p.drawText(QRectF(r.left() + 4, r.top() + 22, r.width() - 8, r.height() - 22),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, name);
    }

private:
    MaterialIcon icon_;
    bool selected_;
};

}  // namespace

// ---- model --------------------------------------------------------------

bool PayMainPanelModel::hasMember() const {
    // Either field is enough, and one holding only spaces counts as empty. Points alone do not
    // make a member.
    return !memberName.trimmed().isEmpty() || !memberPhone.trimmed().isEmpty();
}

// Points are tested for presence, not value, so a member with none still shows them: name "A",
// phone "081" and 0 points give "A · 081 · แต้ม 0". A blank name or phone drops out together with
// its separator.
QString PayMainPanelModel::memberLabel() const {
    QStringList parts;
    if (const QString n = memberName.trimmed(); !n.isEmpty()) parts << n;
    if (const QString p = memberPhone.trimmed(); !p.isEmpty()) parts << p;
    if (memberPoints) parts << QStringLiteral("แต้ม ") + QString::number(*memberPoints);
    return parts.join(QStringLiteral(" · "));
}

bool PayMainPanelModel::merchantQr() const {
    // An uploaded image wins: a channel that has both an image and a payload is not treated as a
    // merchant QR.
    return !current.usesUploadedQr() && !current.qrPayload.isEmpty();
}

// The first match wins. A compact panel of 700 by 360 becomes landscapeRow, but at 700 by 400 it
// falls through to limitedColumn, since compact never yields column. A panel that is not compact
// changes from limitedColumn to column at a height of 700.
PayControlsArrangement payControlsArrangement(bool compact, QSize panel) {
    const int w = panel.width();
    const int h = panel.height();
    if (compact && w >= 440 && h < 400 && w > h) return PayControlsArrangement::landscapeRow;
    if (!compact && h >= 700) return PayControlsArrangement::column;
    return PayControlsArrangement::limitedColumn;
}

// Reserves 258 for what lies below the controls, with a floor so that they do not vanish on a
// short panel. Height 600 gives 342; height 300 gives max(42, 96) = 96; height 200 gives max(-58,
// 70) = 70. The floor stops mattering above 354, and the result is not negative for any height
// from 0 up.
int payControlsHeightLimit(int h) { return std::max(h - 258, int(std::min(0.35 * h, 96.0))); }

// ---- channel tabs -------------------------------------------------------

ChannelTabs::ChannelTabs(const PaymentChannel& current, const QList<PaymentChannel>& channels,
                         std::function<void(const PaymentChannel&)> select, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pay_channel_tabs"));
    // With no channels the strip takes no height and gets no layout, so the column above the
    // keypad closes up.
    if (channels.isEmpty()) {
        setFixedHeight(0);
        return;
    }
    setFixedHeight(kHeight);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = plainScroll(this, Qt::Horizontal);
    scroll->setWidgetResizable(true);
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(kSpacing);
    for (const PaymentChannel& c : channels) {
        // Selection compares ids. If the current channel is not in the list, no tab is
        // highlighted.
        auto* tab = new ChannelTab(c, c.id == current.id, strip);
        tab->setObjectName(QStringLiteral("pay_channel_") + c.id);
        // Both captures are copies, because the loop's reference points into the caller's list,
        // which need not outlive the constructor.
        connect(tab, &QAbstractButton::clicked, tab, [select, c] {
            if (select) select(c);
        });
        row->addWidget(tab);
    }
    // The stretch takes the spare width, keeping a few fixed-size tabs together at the left.
    row->addStretch(1);
    // Comes after the strip has its layout, as QScrollArea::setWidget() requires, and hands
    // ownership of the strip to the scroll area.
    scroll->setWidget(strip);
    outer->addWidget(scroll);
}

// ---- panel --------------------------------------------------------------

PayMainPanel::PayMainPanel(PayMainPanelModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("pay_main_panel"));
    // This layout must exist before build() runs, since build() adds the body to layout().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The size at this point is the one from before any layout has run, so this shape is
    // provisional and the first resize may replace it.
    build(shapeFor(size()));
}

// Reduces a size to just the facts that build() depends on. sideWidth is one of them, so while it
// lies between its clamps even a small width change forces a rebuild: without compact, 800 gives
// 240 and 810 gives 243, whereas from about 934 up it stays at 280. In landscapeRow a width of 700
// gives 252. A compact panel in limitedColumn keeps 0, as nothing there reads it.
PayMainPanel::Shape PayMainPanel::shapeFor(QSize s) const {
    Shape shape;
    shape.arrangement = payControlsArrangement(model_.compact, s);
    shape.narrow = s.width() < 560;
    shape.wide = s.width() >= 900;
    if (shape.arrangement == PayControlsArrangement::landscapeRow)
        shape.sideWidth = std::clamp(int(std::lround(0.36 * s.width())), 180, 320);
    else if (!model_.compact)
        shape.sideWidth = std::clamp(int(std::lround(0.3 * s.width())), 140, 280);
    return shape;
}

void PayMainPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const Shape next = shapeFor(event->size());
    // A rebuild throws away every child widget, and with them state such as scroll position and
    // focus, so it is skipped while the shape stays the same.
    if (!shape_ || !(*shape_ == next)) build(next);
    // Needed even without a rebuild: the limit depends on the panel's height, which is not itself
    // part of Shape.
    limitControls();
}

// Does nothing outside limitedColumn, where limited_ is null. build() and resizeEvent() both call
// it, so the height is right from the start and follows later resizes.
void PayMainPanel::limitControls() {
    if (!limited_ || !limited_->widget()) return;
    // As tall as the controls, up to the limit; beyond it they scroll.
    QWidget* inner = limited_->widget();
    // The panel's width stands in for the scroll area's, since the layouts between them have no
    // side margins. At least 1 is passed so that a panel with no width yet still gets a usable
    // query.
    const int w = std::max(1, width());
    const int want =
        inner->hasHeightForWidth() ? inner->heightForWidth(w) : inner->sizeHint().height();
    // In a panel 500 high the limit is 242, so controls wanting 300 get 242 and scroll, while
    // controls wanting 200 get exactly 200.
    limited_->setFixedHeight(std::min(want, payControlsHeightLimit(height())));
}

// Replaces the whole body for the given shape and records that shape for the comparison in
// resizeEvent(). Each arrangement installs its own single layout on the new body_ and puts the
// keypad into it.
void PayMainPanel::build(Shape shape) {
    shape_ = shape;
    arrangement_ = shape.arrangement;
    // limited_ points inside the old body, so it is cleared before that body is deleted and cannot
    // be left dangling.
    limited_ = nullptr;
    // Built from resize and construction only, never inside a child's handler.
    delete body_;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    // Wraps the controls in a vertical scroll area owned by body_. setWidget() takes ownership of
    // inner, which is why the callers create the controls without a parent.
    const auto scrolled = [&](QWidget* inner) {
        auto* s = plainScroll(body_);
        s->setObjectName(QStringLiteral("mobile_pay_controls"));
        s->setWidgetResizable(true);
        s->setWidget(inner);
        return s;
    };
    CashKeypadModel k;
    k.canConfirm = model_.canConfirm;
    k.busy = model_.busy;
    k.tendered = model_.sum;
    k.key = model_.key;
    k.backspace = model_.backspace;
    // The keypad's clear runs clearKeypad, whereas the cross in receivedBlock() runs clearAmount.
    // They are separate callbacks, so a change to one does not reach the other.
    k.clear = model_.clearKeypad;
    k.exact = model_.exact;
    k.quick = model_.quick;
    k.confirm = model_.confirm;
    // Belongs to body_, so the next rebuild deletes it along with the controls.
    auto* keypad = new CashKeypad(k, body_);
    switch (shape.arrangement) {
        case PayControlsArrangement::landscapeRow: {
            auto* row = new QHBoxLayout(body_);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(12);
            auto* s = scrolled(controls(nullptr, shape));
            // The controls column keeps the width from shapeFor(), between 180 and 320, and the
            // keypad takes the rest of the row.
            s->setFixedWidth(shape.sideWidth);
            row->addWidget(s);
            row->addWidget(keypad, 1);
            break;
        }
        case PayControlsArrangement::column: {
            auto* col = new QVBoxLayout(body_);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(8);
            // No scroll area here: this arrangement needs a height of at least 700, and the
            // controls take their natural height from it.
            col->addWidget(controls(body_, shape));
            // Centred, at most 1200 wide: the side stretches take what is left.
            keypad->setMaximumWidth(kKeypadMaxWidth);
            keypad->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            auto* centred = new QHBoxLayout;
            // In a panel 1400 wide each side gets 100. At 1000 the keypad's stretch of 1 takes
            // everything and both spacers shrink to nothing.
            centred->addStretch(0);
            centred->addWidget(keypad, 1);
            centred->addStretch(0);
            col->addLayout(centred, 1);
            break;
        }
        case PayControlsArrangement::limitedColumn: {
            auto* col = new QVBoxLayout(body_);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(8);
            limited_ = scrolled(controls(nullptr, shape));
            // Works from the panel's own size, so it can run before the new body has been laid
            // out.
            limitControls();
            col->addWidget(limited_);
            col->addWidget(keypad, 1);
            break;
        }
    }
    // A child created under a parent that is already visible starts out hidden, as happens when a
    // later resize rebuilds the body.
    body_->show();
}

// parent is null when the caller is about to hand the box to a scroll area, and body_ when it goes
// straight into the column.
QWidget* PayMainPanel::controls(QWidget* parent, Shape shape) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("pay_controls"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(header(box, shape));
    addChannelRows(col, box);
    return box;
}

// compact drops the first caption to save a line, and narrow lowers the total's font size from 40
// to 28.
QWidget* PayMainPanel::amountBlock(QWidget* parent, bool narrow) {
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (!model_.compact) col->addWidget(text(QStringLiteral("รับชำระเงิน"), 13, 600, grey(), box));
    col->addWidget(text(QStringLiteral("ยอดที่ต้องชำระ"), 15, 700, ink(), box));
    auto* total = new FitLabel(paySheetMoney(model_.total), narrow ? 28 : 40, 800, box);
    total->setObjectName(QStringLiteral("pay_total"));
    total->setColor(accent());
    col->addWidget(total);
    return box;
}

// Shows a chip with the member's label and a clear button, or a plain pick button when there is no
// member. The pick control has the object name pay_member_pick in both states, so a lookup by name
// works either way.
QWidget* PayMainPanel::memberControls(QWidget* parent, bool narrow) {
    auto* box = new QWidget(parent);
    auto* wrap = new PosWrapLayout(box, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    if (model_.hasMember()) {
        auto* chip = new QWidget(box);
        chip->setObjectName(QStringLiteral("pay_member_chip"));
        chip->setAttribute(Qt::WA_StyledBackground);
        // The id selector keeps the border and background on the chip itself. A bare QWidget rule
        // would also match the widgets inside it.
        chip->setStyleSheet(QStringLiteral(
            "QWidget#pay_member_chip { background: #FFF0F3; border: 1px solid #F5C2CD;"
            " border-radius: 14px; }"));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(4);
        row->addWidget(materialIconLabel(MaterialIcon::person, accent(), 18, chip));
        auto* pick = new QToolButton(chip);
        pick->setObjectName(QStringLiteral("pay_member_pick"));
        pick->setAutoRaise(true);
        pick->setCursor(Qt::PointingHandCursor);
        const int maxW = narrow ? 200 : 280;
        // Long labels are cut to 200 or 280 pixels so that the chip cannot push the header wider;
        // the tooltip carries the full text.
        pick->setText(pick->fontMetrics().elidedText(model_.memberLabel(), Qt::ElideRight, maxW));
        pick->setToolTip(model_.memberLabel());
        // The handler holds its own copy of the callback, so it does not reach back into the panel
        // when clicked.
        connect(pick, &QToolButton::clicked, pick, [fn = model_.pickMember] {
            if (fn) fn();
        });
        row->addWidget(pick);
        auto* clear = new QToolButton(chip);
        clear->setObjectName(QStringLiteral("pay_member_clear"));
        clear->setAutoRaise(true);
        clear->setIcon(materialIconImage(kCancel, grey(), 18));
        connect(clear, &QToolButton::clicked, clear, [fn = model_.clearMember] {
            if (fn) fn();
        });
        row->addWidget(clear);
        wrap->addWidget(chip);
    } else {
        wrap->addWidget(outlined(QStringLiteral("สมาชิก"), MaterialIcon::person,
                                 QStringLiteral("pay_member_pick"), model_.pickMember, box));
    }
    // The button exists only when the callback is set. While a card is printing its label changes
    // and it is disabled, which prevents a second print from being started; busy disables it too.
    if (model_.printMemberCard) {
        auto* print =
            outlined(model_.printingMemberCard ? QStringLiteral("กำลังพิมพ์...")
                                               : QStringLiteral("พิมพ์บัตรสมาชิก"),
                     kPrint, QStringLiteral("pay_print_member_card"), model_.printMemberCard, box);
        print->setEnabled(!model_.busy && !model_.printingMemberCard);
        wrap->addWidget(print);
    }
    wrap->addWidget(outlined(QStringLiteral("QR สมัครสมาชิก"), kQrCode,
                             QStringLiteral("pay_member_join_qr"), model_.showMemberJoinQr, box));
    return box;
}

// The space-saving form of memberControls(). It does not show who the member is, so header() adds
// the full controls on a separate row when there is one.
QWidget* PayMainPanel::memberIconButtons(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(
        roundIcon(MaterialIcon::person, QStringLiteral("สมาชิก"), model_.pickMember, box));
    row->addWidget(
        roundIcon(kQrCode, QStringLiteral("QR สมัครสมาชิก"), model_.showMemberJoinQr, box));
    return box;
}

QWidget* PayMainPanel::receivedBlock(QWidget* parent, bool narrow) {
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    // Once tender lines have been committed, the amount covers this channel only, and the caption
    // changes to say so.
    col->addWidget(
        text(model_.committed.isEmpty() ? QStringLiteral("รับเงินมา") : QStringLiteral("รับเงินช่องนี้"),
             13, 700, grey(), box));
    auto* field = new QWidget(box);
    field->setObjectName(QStringLiteral("pay_received_box"));
    field->setAttribute(Qt::WA_StyledBackground);
    field->setStyleSheet(
        QStringLiteral("QWidget#pay_received_box { background: white; border: 1.5px solid #DCE2EB;"
                       " border-radius: 14px; }"));
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(12, 4, 4, 4);
    auto* amount = new FitLabel(model_.amountText, narrow ? 28 : 40, 800, field);
    amount->setObjectName(QStringLiteral("pay_received_amount"));
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Compares the displayed text, not a number: only exactly "0" is greyed, so a display of
    // "0.00" would be drawn in ink.
    amount->setColor(model_.amountText == QLatin1String("0") ? grey() : ink());
    row->addWidget(amount, 1);
    auto* clear = new QToolButton(field);
    clear->setObjectName(QStringLiteral("pay_received_clear"));
    clear->setAutoRaise(true);
    clear->setToolTip(QStringLiteral("ล้างยอด"));
    clear->setIcon(materialIconImage(kCancel, grey(), 22));
    clear->setIconSize(QSize(22, 22));
    connect(clear, &QToolButton::clicked, clear, [fn = model_.clearAmount] {
        if (fn) fn();
    });
    row->addWidget(clear);
    col->addWidget(field);
    return box;
}

// There are three layouts. Compact stacks everything and may add a balance line, wide puts the
// member controls between the total and the received box, and the middle one shows only the member
// icons in that row.
QWidget* PayMainPanel::header(QWidget* parent, Shape shape) {
    const bool narrow = shape.narrow;
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("pay_amount_header"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    if (model_.compact) {
        auto* row = new QHBoxLayout;
        row->addWidget(amountBlock(box, narrow), 1);
        row->addWidget(memberIconButtons(box), 0, Qt::AlignTop);
        col->addLayout(row);
        if (model_.hasMember()) col->addWidget(memberControls(box, narrow));
        col->addWidget(receivedBlock(box, narrow));
        // No balance line until something has been entered. With a total of 250, a sum of 300
        // shows change of 50, and 200 shows 50 remaining. Exactly 250 counts as not over, so it
        // shows zero remaining in amber.
        if (model_.sum > 0) {
            const bool over = model_.sum > model_.total;
            const QString line =
                over ? QStringLiteral("เงินทอน ") + paySheetMoney(model_.sum - model_.total)
                     : QStringLiteral("คงเหลือ ") + paySheetMoney(model_.total - model_.sum);
            auto* l = text(line, 16, 800, over ? accent() : amber(), box);
            l->setObjectName(QStringLiteral("pay_compact_balance"));
            col->addWidget(l);
        }
        return box;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(amountBlock(box, narrow), 1);
    if (shape.wide)
        row->addWidget(memberControls(box, narrow), 2);
    else
        row->addWidget(memberIconButtons(box), 0, Qt::AlignTop);
    auto* received = receivedBlock(box, narrow);
    // Only panels that are not compact get here, and shapeFor() gives those a sideWidth of at
    // least 140, so this is never zero.
    received->setFixedWidth(shape.sideWidth);
    row->addWidget(received, 0, Qt::AlignBottom);
    col->addLayout(row);
    // Below 900 wide the row above holds icons only, so an attached member gets a row here with
    // the name and the clear button.
    if (!shape.wide && model_.hasMember()) col->addWidget(memberControls(box, narrow));
    return box;
}

// Appends the rows in display order: channel picker, setup or QR rows for the current channel,
// then the message. parent owns the widgets, while col only positions them.
void PayMainPanel::addChannelRows(QBoxLayout* col, QWidget* parent) {
    const PaymentChannel& c = model_.current;
    if (model_.compact) {
        col->addWidget(text(QStringLiteral("ช่องทางชำระเงิน"), 13, 700, grey(), parent));
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("mobile_pay_channel"));
        combo->setMinimumHeight(44);
        combo->setMaxVisibleItems(8);  // about 360 high
        for (const PaymentChannel& ch : model_.channels)
            combo->addItem(materialIconImage(channelIcon(ch.icon()), accent(), 20), ch.name, ch.id);
        // findData() returns -1 for a channel that is not in the list; the first entry is then
        // shown without selectChannel being called.
        combo->setCurrentIndex(std::max(0, combo->findData(c.id)));
        combo->setEnabled(!model_.busy);
        // activated fires for user choices only, not for setCurrentIndex(), so filling the box
        // cannot trigger a channel change. It also fires when the same entry is picked again.
        connect(combo, qOverload<int>(&QComboBox::activated), combo,
                [combo, channels = model_.channels, fn = model_.selectChannel,
                 busy = model_.busy](int index) {
                    if (busy || !fn) return;
                    const QString id = combo->itemData(index).toString();
                    for (const PaymentChannel& ch : channels)
                        if (ch.id == id) {
                            fn(ch);
                            return;
                        }
                });
        col->addWidget(combo);
    } else {
        col->addWidget(new ChannelTabs(c, model_.channels, model_.selectChannel, parent));
    }

    if (c.kind == PaymentChannelKind::edc) {
        auto* tile = new SetupTile(QStringLiteral("ตั้งค่า EDC ในช่องทางชำระเงิน"),
                                   QStringLiteral("เปิด/ปิด · MID/TID · โหมดทดลอง"),
                                   model_.openPaymentSettings, parent);
        tile->setObjectName(QStringLiteral("pay_edc_setup"));
        col->addWidget(tile);
    }

    // A lambda so that the switch is created only in the rows that use it. The initial state goes
    // in before toggled is connected, so building it does not call setPrintQrOnSlip. The caption
    // beside it reads the model's value and changes only with a new panel.
    const auto qrSwitch = [&] {
        auto* sw = new PaySwitch(model_.printQrOnSlip, parent);
        sw->setObjectName(QStringLiteral("pay_print_qr_switch"));
        connect(sw, &QAbstractButton::toggled, sw, [fn = model_.setPrintQrOnSlip](bool on) {
            if (fn) fn(on);
        });
        return sw;
    };
    // Both QR rows share this caption builder, so the second line has the object name
    // pay_qr_slip_line in either.
    const auto twoLines = [&](const QString& title, const QString& line) {
        auto* w = new QWidget(parent);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(text(title, 14, 700, ink(), w));
        auto* l = text(line, 12, 400, grey(), w);
        l->setObjectName(QStringLiteral("pay_qr_slip_line"));
        v->addWidget(l);
        return w;
    };

    if (c.kind == PaymentChannelKind::promptPay) {
        // An id of only spaces counts as not set up, and the row is replaced by a tile that opens
        // the payment settings.
        if (!model_.promptPayId.trimmed().isEmpty()) {
            auto* row = new QHBoxLayout;
            row->addWidget(twoLines(QStringLiteral("พิมพ์ QR พร้อมเพย์ลงสลิป"),
                                    model_.printQrOnSlip ? QStringLiteral("ใบเสร็จบิลนี้จะมี QR พร้อมเพย์")
                                                         : QStringLiteral("ใบเสร็จบิลนี้ไม่พิมพ์ QR")),
                           1);
            row->addWidget(qrSwitch());
            row->addWidget(outlined(QStringLiteral("ส่ง"), kQrCode, QStringLiteral("pay_send_qr"),
                                    model_.resendPromptPayQr, parent));
            col->addLayout(row);
        } else {
            auto* tile = new SetupTile(QStringLiteral("ตั้งค่าพร้อมเพย์ในช่องทางชำระเงิน"),
                                       QStringLiteral("กรอกเบอร์/เลขนิติ · ชื่อบัญชี"),
                                       model_.openPaymentSettings, parent);
            tile->setObjectName(QStringLiteral("pay_promptpay_setup"));
            col->addWidget(tile);
        }
    }

    const bool merchant = model_.merchantQr();
    if (c.usesUploadedQr() || merchant) {
        // Having got here without a merchant payload, the channel must be using an uploaded image.
        // The hint asks for the amount to be typed in to match the one displayed, and for the
        // payment to be checked before confirming.
        if (c.isPaotang() && !merchant)
            col->addWidget(text(QStringLiteral("ใช้ QR ต้นฉบับ · กรอกยอดในเป๋าตังตามยอดที่แสดง "
                                               "และตรวจเงินเข้าก่อนยืนยัน"),
                                12, 500, grey(), parent));
        auto* row = new QHBoxLayout;
        // When the QR is not ready, a warning naming the missing setup takes the place of the
        // caption and the switch.
        if (model_.qrReady) {
            const QString title =
                merchant ? QStringLiteral("พิมพ์ QR ") + c.name + QStringLiteral(" ลงสลิป")
                         : QStringLiteral("QR ") + c.name + QStringLiteral(" (รูปอัปโหลด)");
            row->addWidget(
                twoLines(title, model_.printQrOnSlip ? QStringLiteral("ใบเสร็จบิลนี้จะมี QR ") + c.name
                                                     : QStringLiteral("ใบเสร็จบิลนี้ไม่พิมพ์ QR")),
                1);
            row->addWidget(qrSwitch());
        } else {
            auto* warn =
                text(c.isPaotang() ? QStringLiteral("ตั้งค่า Biller ID รหัสร้านค้า "
                                                    "และรหัสธุรกรรมถุงเงินในช่องทางชำระเงินก่อน")
                                   : QStringLiteral("อัปโหลดรูป QR เงินโอนในช่องทางชำระเงินก่อน"),
                     13, 700, darkRed(), parent);
            warn->setWordWrap(true);
            warn->setObjectName(QStringLiteral("pay_qr_warning"));
            row->addWidget(warn, 1);
        }
        auto* send =
            outlined(merchant || c.isPaotang() ? QStringLiteral("ส่ง") : QStringLiteral("ส่ง QR"),
                     kQrCode, QStringLiteral("pay_send_qr"), model_.sendChannelQr, parent);
        // The send button stays in place but is disabled until the QR is ready, so the row keeps
        // its shape.
        send->setEnabled(model_.qrReady);
        row->addWidget(send);
        col->addLayout(row);
    }

    if (model_.message) {
        auto* m = text(*model_.message, 14, 800, darkRed(), parent);
        // A wrapped label's height depends on its width, one reason limitControls() asks for
        // heightForWidth() before falling back to the size hint.
        m->setWordWrap(true);
        m->setObjectName(QStringLiteral("pay_message"));
        col->addWidget(m);
    }
}

}  // namespace korvanta
