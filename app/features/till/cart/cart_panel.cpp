/*
 * Builds the till's cart panel and keeps it in step with the shared cells. A change in a watched
 * cell queues one refresh, which reads the cells into cart_, figures_ and held_ and then updates
 * the existing widgets from those copies. The blocks are built once and moved between a tall
 * arrangement and a compact, scrolling one as the height changes. Taps go out through the till
 * controller, the cells or the caller's actions. Sheets and dialogs run as coroutines that hold a
 * QPointer to the panel, because the panel can be destroyed while they wait.
 */
#include "app/features/till/cart/cart_panel.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/common/member_join_qr_card.h"
#include "app/features/till/cart/cart_fit_label.h"
#include "app/features/till/cart/cart_header_actions_layout.h"
#include "app/features/till/cart/cart_icons.h"
#include "app/features/till/cart/cart_lines_model.h"
#include "app/features/till/cart/cart_lines_view.h"
#include "app/features/till/cart/member_picker_sheet.h"
#include "app/features/till/cart/summary_row.h"
#include "app/features/till/sheets/delivery_map_sheet.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Works out the amounts and VAT texts the summary shows, without touching a widget. While the
// cart's totals are dirty, the goods amount is the cart's subtotal hint and no promotion is shown;
// once they are settled, both come from the coalesced totals.
CartFigures CartFigures::of(const CartState& cart, const ShopSettings& settings, bool wholesale,
                            double deliveryFee) {
    CartFigures f;
    const double goods = cart.totalsDirty ? cart.subtotalHint : cart.coalescedSubtotal;
    f.displayTotal = cart.displayTotal();
    // A goods amount of zero or less falls back to the display total.
    f.goods = goods > 0 ? goods : f.displayTotal;
    f.promotion = cart.totalsDirty ? 0 : std::max(0.0, cart.coalescedDiscount);
    if (wholesale) {
        // Summed in whole satang so that many lines add up without floating-point drift. A line
        // with no list price counts at its unit price. Ten pieces listed at 12 and sold for 100 in
        // all give 12000 - 10000 = 2000 satang, a saving of 20 baht; goods dearer than their list
        // price give 0, not a negative saving.
        qint64 list = 0;
        for (const CartLine& line : cart.lines)
            list += money::timesSatang(line.listPrice.value_or(line.unitPrice), line.qty);
        f.wholesaleSaving = money::fromSatang(std::max<qint64>(0, list - money::toSatang(goods)));
    }
    f.vatOn = settings.vatEnabled;
    // The till's own VAT rule, so the panel shows what the pay sheet asks
    // and the sale stores (fee lines carry their own VAT).
    f.vat = tillVatOf(cart, settings, tillBillDiscount(cart)).total();
    // Rounded because a rate such as 0.07 has no exact double, and cutting off the fraction could
    // show one percent too little.
    const qint64 percent = qint64(std::llround(settings.vatRate * 100));
    if (!settings.vatEnabled)
        f.vatLabel = QStringLiteral("VAT");
    else if (settings.pricesIncludeVat)
        f.vatLabel = QStringLiteral("VAT ที่รวมในราคา %1%").arg(percent);
    else
        f.vatLabel = QStringLiteral("VAT %1%").arg(percent);
    // The "off" text needs both conditions: with the shop's VAT off, a fee line may still bring
    // VAT of its own, and then the amount is shown.
    f.vatText = !settings.vatEnabled && f.vat <= 0 ? QStringLiteral("ปิดอยู่")
                                                   : QStringLiteral("฿") + formatSlipMoney(f.vat);
    // A NaN, infinite or negative fee counts as none. The net below uses this cleaned value, so a
    // bad fee can't spread into the amount due.
    f.deliveryFee = std::isfinite(deliveryFee) && deliveryFee > 0 ? deliveryFee : 0;
    f.net = tillAmountDue(cart, settings, f.deliveryFee);
    return f;
}

// Counts grapheme clusters rather than QChars, so a cut never parts a Thai consonant from its
// vowel or tone marks. The loop notes where cluster number kNameClusters ends, but cuts only when
// one more cluster follows: a name of exactly that length comes back whole, without the ellipsis.
// A missing or blank name gives the general customer caption.
QString cartMemberButtonText(const std::optional<QString>& memberName) {
    const QString name = memberName.value_or(QString());
    if (name.trimmed().isEmpty()) return QStringLiteral("ลูกค้า");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int clusters = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++clusters;
        if (clusters == CartPanel::kNameClusters) cut = finder.position();
        if (clusters > CartPanel::kNameClusters) return name.left(cut) + QStringLiteral("…");
    }
    return name;
}

// Formats with Thai grouping and at most two decimals, dropping those that say nothing: 20 gives
// "20", 20.5 gives "20.5" and 1234.25 gives "1,234.25". NaN and infinity give "0".
QString cartNumberText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    QString text = QLocale(QStringLiteral("th_TH")).toString(money::roundSatang(value), 'f', 2);
    // Zeros are stripped only behind a decimal point; without this check "100" would shrink to
    // "1".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    // A value that rounds to negative zero would otherwise keep its minus sign.
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

// Joins the parts that are present with middle dots: a fee of 35.5 over 2.5 km gives the fee as
// "35.5", then "2.50" kilometres, then the courier. A missing or zero distance and a blank courier
// name are left out.
QString cartDeliveryNotice(const DeliveryQuote& quote) {
    // Written as a negated comparison so that a NaN fee, too, reads as cleared.
    if (!(quote.fee > 0)) return QStringLiteral("ล้างค่าส่งแล้ว");
    QString text = QStringLiteral("บันทึกค่าส่ง ") + cartNumberText(quote.fee) + QStringLiteral(" บาท");
    if (quote.km && *quote.km > 0)
        text += QStringLiteral(" · ") + QString::number(*quote.km, 'f', 2) + QStringLiteral(" กม.");
    const QString courier = quote.courierName.value_or(QString()).trimmed();
    if (!courier.isEmpty()) text += QStringLiteral(" · คนส่ง ") + courier;
    return text;
}

// Adds to the base height what the 18-pixel label gains from the text scale: at 1.5 the label is
// 27, so the button is 56 + 9 = 65. Scales below 1 keep 56, and the growth stops at 54, for a
// height of 110.
int CartPanel::payButtonHeight(qreal textScale) {
    const qreal s18 = 18 * textScale;
    return 56 + int(std::lround(std::clamp(s18 - 18, 0.0, 54.0)));
}

// Gives the details 24% of the height, within bounds that follow the text size. At scale 1 the
// bounds are 6 * 14 + 32 = 116 and 6 * 14 + 168 = 252, so a height of 400 gives 116, 700 gives 168
// and 1200 gives 252. The upper bound stays 136 above the lower one, as std::clamp needs.
int CartPanel::detailsMaxHeight(int panelHeight, qreal textScale) {
    const qreal s14 = 14 * textScale;
    return int(std::lround(std::clamp(0.24 * panelHeight, 6 * s14 + 32, 6 * s14 + 168)));
}

namespace {

// In pixels at header scale 1; buildMemberGroup multiplies it by the scale.
constexpr int kCustomerMaxWidth = 100;

QString baht(double amount) { return QStringLiteral("฿") + formatSlipMoney(amount); }

PosTextStyle netStyle(bool compact) {
    return PosTheme::thai(PosTheme::color(PosColors::crimson), compact ? 24 : 28, 900);
}

// Scales every measure of a header button, but keeps font and icon at 8 pixels or more: at scale
// 0.5 the font would be 7 and becomes 8. The button has no parent until the caller adds it to a
// layout.
PosButton* headerButton(const QString& text, std::optional<MaterialIcon> icon, qreal scale) {
    auto* b = new PosButton(PosButtonKind::text, text);
    b->setForegroundColor(Qt::white);
    b->setLabelFont(std::max(8, int(std::lround(14 * scale))), 700);
    if (icon) b->setMaterialIcon(*icon, std::max(8, int(std::lround(18 * scale))));
    b->setMinimumTouchSize(QSize(int(36 * scale), int(40 * scale)));
    b->setContentPadding(QMargins(int(6 * scale), 0, int(6 * scale), 0));
    return b;
}

// Takes a widget out of the layout it sits in, keeping its parent.
void takeOut(QWidget* w) {
    // Does nothing for a widget that has no parent or whose parent has no such item, which is the
    // case the first time the blocks are arranged.
    if (QWidget* parent = w->parentWidget())
        if (QLayout* layout = parent->layout()) layout->removeWidget(w);
}

// Out of the tree at once so nothing finds it, deleted once the event that
// led here returned.
void drop(QWidget* w) {
    // Null is accepted, since arrange has no old containers to drop the first time it runs.
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

QWidget* giftHintCard(const QString& hint) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("cart_gift_hint"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("QWidget#cart_gift_hint { background: #FFF0F3; "
                       "border: 1px solid #F4B4C2; border-radius: 10px; }"));
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(8, 6, 8, 6);
    h->addWidget(materialIconLabel(cart_icons::giftCard, PosTheme::color(PosColors::crimson), 18));
    auto* text = new QLabel(hint);
    text->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 13, 600).applyTo(text);
    h->addWidget(text, 1);
    return card;
}

}  // namespace

// Sets up the watchers, then the blocks, then the first contents. The watchers only queue work on
// the event loop, so the blocks exist by the time a queued refresh runs.
CartPanel::CartPanel(platform::EngineContext& ctx, Actions actions, std::optional<int> headerHeight,
                     Openers openers, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      actions_(std::move(actions)),
      headerHeight_(headerHeight),
      openers_(std::move(openers)) {
    setObjectName(QStringLiteral("cart_panel"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    holdTimer_.bind(ctx.timers());
    platform::ProviderContainer& cells = ctx.providers();
    const auto later = [this] { scheduleRefresh(); };
    cells.watch(tillCartProvider, this, later);
    cells.watch(heldBillsProvider, this, later);
    cells.watch(sessionProvider, this, later);
    cells.watch(wholesaleModeProvider, this, later);
    cells.watch(deliveryFeeProvider, this, later);
    cells.watch(shopSettingsProvider, this, later);
    cells.watch(promoGiftHintsProvider, this, later);
    // No layout has sized the panel yet, so this is only a first guess; resizeEvent corrects it.
    compact_ = isCompactHeight(height());
    buildBlocks();
    // Called directly, because scheduleRefresh would merely mark a panel that is still hidden as
    // stale and leave it unarranged until shown.
    refresh();
}

CartPanel::~CartPanel() = default;

// Counts the held bills of the session's store only; without a session there are none to offer.
int CartPanel::heldCount() const {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) return 0;
    return int(cells.notifier(heldBillsProvider).forStore(session->storeId).size());
}

// Folds every change that arrives before the event loop runs again into one refresh, so an action
// that touches several watched cells updates the widgets once.
void CartPanel::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    // With the panel as the context object, Qt discards the queued call if the panel is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh runs, so that a change made during it can queue another
            // one.
            refreshQueued_ = false;
            // A hidden panel catches up when it shows again.
            if (!isVisible()) {
                stale_ = true;
                return;
            }
            refresh();
        },
        Qt::QueuedConnection);
}

void CartPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at once rather than queued, so the panel doesn't paint old figures first.
    if (stale_) refresh();
}

// Copies the cells into the members first, because arrange and the show methods work from cart_,
// figures_ and held_. A new step that depends on these must come after the copies.
void CartPanel::refresh() {
    stale_ = false;
    platform::ProviderContainer& cells = ctx_->providers();
    cart_ = cells.read(tillCartProvider);
    figures_ = CartFigures::of(cart_, cells.read(shopSettingsProvider),
                               cells.read(wholesaleModeProvider), cells.read(deliveryFeeProvider));
    held_ = heldCount();
    arrange();
    // Both are called before the test: inside an || the second would be skipped whenever the first
    // returned true, and the bill group would keep its old state.
    const bool member = showMemberGroup();
    const bool bill = showBillGroup();
    // The header is fitted again only if a caption or a button's visibility changed, since those
    // alter the width the groups need.
    if (member || bill) headerActions_->refit();
    {
        // setChecked emits toggled, which is connected to setWholesale. Unblocked, showing the
        // mode would apply it again as if the cashier had tapped the box.
        const QSignalBlocker quiet(wholesale_);
        wholesale_->setChecked(cells.read(wholesaleModeProvider));
    }
    model_->setLines(cart_.lines);
    linesStack_->setCurrentWidget(cart_.lines.isEmpty() ? empty_ : static_cast<QWidget*>(list_));
    showSummary();
}

// Creates the blocks without placing them; arrange puts them into the layout that suits the
// height.
void CartPanel::buildBlocks() {
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("cart_body"));
    body_->setAttribute(Qt::WA_StyledBackground);
    body_->setStyleSheet(QStringLiteral("QWidget#cart_body { background: white; }"));
    bodyColumn_ = new QVBoxLayout(body_);
    bodyColumn_->setContentsMargins(0, 0, 0, 0);
    bodyColumn_->setSpacing(0);
    header_ = buildHeader();
    wholesaleRow_ = buildWholesaleRow();
    lines_ = buildLines();
    summary_ = buildSummary();
    // Gives the blocks an owner while they are still in no layout.
    for (QWidget* block : {header_, wholesaleRow_, lines_, summary_}) block->setParent(body_);
    root_->addWidget(body_);
}

// Moves the blocks only when the wanted arrangement differs from the one in place. The pay
// button's height and the details' height are set on each call, since they also depend on the text
// scale.
void CartPanel::arrange() {
    pay_->setFixedHeight(payButtonHeight(PosResponsive::textScale(this)));
    if (arrangedCompact_ != compact_) {
        const std::initializer_list<QWidget*> moved = {header_,  wholesaleRow_, lines_,
                                                       summary_, net_,          pay_};
        // The blocks still belong to their old containers after this; the addWidget calls below
        // give them new parents. That has to happen before the old containers are dropped, or the
        // blocks would be deleted along with them.
        for (QWidget* w : moved) takeOut(w);
        // Kept aside because the branches below overwrite both members.
        QPointer<QScrollArea> oldScroll = compactScroll_;
        QPointer<QWidget> oldBar = bottomBar_;
        if (compact_) {
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("cart_compact_scroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidgetResizable(true);
            auto* blocks = new QWidget;
            // In the compact arrangement the blocks keep this fixed height and the panel scrolls
            // over them, so the cart lines get what the other blocks leave of it however low the
            // panel is.
            blocks->setFixedHeight(kCompactBlocksHeight);
            auto* inner = new QVBoxLayout(blocks);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(0);
            inner->addWidget(header_);
            inner->addWidget(wholesaleRow_);
            inner->addWidget(lines_, 1);
            inner->addWidget(summary_);
            scroll->setWidget(blocks);
            bodyColumn_->addWidget(scroll, 1);
            compactScroll_ = scroll;

            auto* bar = new QWidget;
            bar->setObjectName(QStringLiteral("cart_bottom_bar"));
            bar->setAttribute(Qt::WA_StyledBackground);
            bar->setStyleSheet(
                QStringLiteral("QWidget#cart_bottom_bar { background: white; "
                               "border-top: 1px solid #DCE2EB; }"));
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(12, 8, 12, 8);
            row->setSpacing(12);
            // The net total and the pay button move out of the summary into a bar below the scroll
            // area, so they stay in view while the blocks scroll.
            net_->restyle(netStyle(true), Qt::AlignLeft);
            row->addWidget(net_, 1);
            row->addWidget(pay_, 1);
            bodyColumn_->addWidget(bar);
            bottomBar_ = bar;
            // Its total now sits in the bar, and the row would show a caption with no amount.
            netRow_->hide();
        } else {
            bodyColumn_->addWidget(header_);
            bodyColumn_->addWidget(wholesaleRow_);
            bodyColumn_->addWidget(lines_, 1);
            bodyColumn_->addWidget(summary_);
            net_->restyle(netStyle(false), Qt::AlignRight);
            netRowLayout_->addWidget(net_, 1);
            summaryColumn_->addWidget(pay_);
            netRow_->show();
            compactScroll_ = nullptr;
            bottomBar_ = nullptr;
        }
        // Emptied of the blocks, the old containers go.
        drop(oldScroll);
        drop(oldBar);
        // Qt hides a widget when its parent changes, so the moved ones are shown explicitly.
        // Children hidden on purpose, such as a zero promotion row, keep their own state.
        for (QWidget* w : moved) w->show();
        arrangedCompact_ = compact_;
    }
    // Needed even when nothing moved, since the contents or the text scale may have changed.
    fitDetails();
}

QWidget* CartPanel::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("cart_header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QStringLiteral("QWidget#cart_header { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                       "stop:0 #C51436, stop:1 #A20F2D); }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    // The layout gets builders rather than finished groups, so a group can be made at whatever
    // scale is asked for. Each build points the panel's members at the new buttons.
    headerActions_ = new CartHeaderActionsLayout([this](qreal s) { return buildMemberGroup(s); },
                                                 [this](qreal s) { return buildBillGroup(s); });
    row->addWidget(headerActions_);
    if (headerHeight_) header->setFixedHeight(*headerHeight_);
    return header;
}

// Builds the join, customer and clear buttons and the item badge at the given scale, and points
// customer_, memberClear_ and badge_ at them. Texts are filled in from cart_ before returning, so
// the group already has its real width.
QWidget* CartPanel::buildMemberGroup(qreal scale) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(4 * scale));

    auto* join = headerButton(QStringLiteral("สมัคร"), cart_icons::qrCode, scale);
    join->setObjectName(QStringLiteral("cart_join_qr"));
    join->setOnPressed([this] { showMemberJoinQr(); });
    row->addWidget(join);

    auto* customer = headerButton({}, MaterialIcon::person, scale);
    customer->setObjectName(QStringLiteral("cart_customer"));
    customer->setMaximumWidth(int(kCustomerMaxWidth * scale));
    customer->setOnPressed([this] { pickMember(); });
    row->addWidget(customer);
    customer_ = customer;

    auto* clear = headerButton({}, MaterialIcon::close, scale);
    clear->setObjectName(QStringLiteral("cart_member_clear"));
    clear->setToolTip(QStringLiteral("ยกเลิกสมาชิก"));
    clear->setAccessibleName(QStringLiteral("ยกเลิกสมาชิก"));
    clear->setOnPressed([this] { clearMember(); });
    row->addWidget(clear);
    memberClear_ = clear;

    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("cart_item_badge"));
    // The corner radius is half this side: at scale 1 a 24-pixel badge with radius 12 is a circle,
    // and a longer count stretches it into a pill.
    const int side = int(std::lround(24 * scale));
    badge->setMinimumSize(side, side);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("QLabel { background: white; color: #C51436; "
                                        "border-radius: %1px; font-weight: 800; "
                                        "font-size: %2px; padding: 0 %3px; }")
                             .arg(side / 2)
                             .arg(std::max(8, int(std::lround(13 * scale))))
                             .arg(int(4 * scale)));
    row->addWidget(badge);
    badge_ = badge;
    showMemberGroup();
    return group;
}

// Brings the member group up to date and tells whether its width may have changed, which refresh
// uses to decide on a new fit. Unchanged values are not set again. The null checks allow a call
// while no group exists.
bool CartPanel::showMemberGroup() {
    bool changed = false;
    if (customer_) {
        const QString text = cartMemberButtonText(cart_.memberName);
        if (customer_->text() != text) {
            customer_->setText(text);
            changed = true;
        }
    }
    // Equal values mean the button is in the wrong state: hidden with a member set, or shown
    // without one. isHidden reads the button's own flag, whereas isVisible would also be false
    // when only a parent is hidden.
    if (memberClear_ && memberClear_->isHidden() == bool(cart_.memberId)) {
        memberClear_->setVisible(bool(cart_.memberId));
        changed = true;
    }
    if (badge_) {
        const QString count = QString::number(cart_.itemCount());
        if (badge_->text() != count) {
            badge_->setText(count);
            changed = true;
        }
    }
    return changed;
}

// Builds the hold and clear buttons. The hold button answers a short press through its pressed
// callback and a long one through the panel's event filter; holdLongPressed_ links the two.
QWidget* CartPanel::buildBillGroup(qreal scale) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(4 * scale));

    auto* hold = headerButton({}, std::nullopt, scale);
    hold->setObjectName(QStringLiteral("cart_hold"));
    hold->setOnPressed([this] {
        // The long press has already opened the held bills, so the press reported on its release
        // is swallowed once. Otherwise the same touch would also hold the cart.
        if (holdLongPressed_) {
            holdLongPressed_ = false;
            return;
        }
        pressHold();
    });
    hold->installEventFilter(this);
    // A press on the old hold button ends with it; its release never comes.
    holdLongPressed_ = false;
    holdButton_ = hold;
    row->addWidget(hold);

    auto* clear = headerButton(QStringLiteral("ล้างตะกร้า"), std::nullopt, scale);
    clear->setObjectName(QStringLiteral("cart_clear"));
    clear->setOnPressed([this] { clearCart(); });
    row->addWidget(clear);
    clear_ = clear;
    showBillGroup();
    return group;
}

// Returns true only for a changed caption, such as one going from no count to "(3)". Enabling or
// disabling a button doesn't alter its width, so it calls for no new fit.
bool CartPanel::showBillGroup() {
    const bool hasLines = !cart_.lines.isEmpty();
    bool changed = false;
    if (holdButton_) {
        const QString text =
            held_ > 0 ? QStringLiteral("พักบิล (%1)").arg(held_) : QStringLiteral("พักบิล");
        if (holdButton_->text() != text) {
            holdButton_->setText(text);
            changed = true;
        }
        // Stays enabled on an empty cart while bills are held, because pressHold then opens their
        // list.
        holdButton_->setEnabled(hasLines || held_ > 0);
    }
    if (clear_) clear_->setEnabled(hasLines);
    return changed;
}

QWidget* CartPanel::buildWholesaleRow() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("cart_wholesale_row"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 4, 12, 4);
    auto* label = new QLabel(QStringLiteral("ใช้ราคาส่ง"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(label);
    row->addWidget(label, 1);
    wholesale_ = new QCheckBox;
    wholesale_->setObjectName(QStringLiteral("cart_wholesale"));
    wholesale_->setAccessibleName(QStringLiteral("ใช้ราคาส่ง"));
    connect(wholesale_, &QCheckBox::toggled, this, [this](bool on) { setWholesale(on); });
    row->addWidget(wholesale_);
    return box;
}

// The line's own picture wins unless it is missing or blank; then the catalog product's is used.
// With no such product, the line's missing or blank value is handed back as it is.
std::optional<QString> CartPanel::imageOf(const CartLine& line) const {
    if (!line.imageUrl.value_or(QString()).trimmed().isEmpty()) return line.imageUrl;
    if (const std::optional<Product> product =
            ctx_->providers().read(catalogIndexProvider).byId(line.productId))
        return product->imageUrl;
    return line.imageUrl;
}

// Stacks the empty-cart message and the list of lines in one place; refresh picks which of them
// shows.
QWidget* CartPanel::buildLines() {
    auto* area = new QWidget;
    linesStack_ = new QStackedLayout(area);
    linesStack_->setContentsMargins(0, 0, 0, 0);

    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("cart_empty"));
    auto* col = new QVBoxLayout(empty_);
    col->addStretch(1);
    col->addWidget(materialIconLabel(cart_icons::shoppingBag, PosTheme::color(PosColors::line), 48),
                   0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("ตะกร้ายังว่าง"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(title);
    col->addWidget(title, 0, Qt::AlignHCenter);
    auto* hint = new QLabel(QStringLiteral("เลือกหรือสแกนสินค้าเพื่อเริ่มขาย"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(hint);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint);
    col->addStretch(1);
    linesStack_->addWidget(empty_);

    model_ = new CartLinesModel(this);
    list_ = new CartLinesView(
        *ctx_, model_, [this](const CartLine& line) { return imageOf(line); },
        [this](const QString& lineId, double delta) {
            tillController(ctx_->providers()).bumpQty(lineId, delta);
        });
    list_->setObjectName(QStringLiteral("cart_lines"));
    linesStack_->addWidget(list_);
    // A scanned line comes in or moves up at the top: show it.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first) {
        // Only an insertion at the top scrolls; one further down leaves the cashier's scroll
        // position alone.
        if (first == 0) list_->scrollToTop();
    });
    connect(model_, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int, int, const QModelIndex&, int to) {
                if (to == 0) list_->scrollToTop();
            });
    return area;
}

// Builds the scrolling details, the net row and the pay button. net_ and pay_ are created here but
// put into no layout, because their place depends on the arrangement; arrange adds them to the
// summary or to the bottom bar.
QWidget* CartPanel::buildSummary() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("cart_summary"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        QStringLiteral("QWidget#cart_summary { background: #F7F9FC; "
                       "border-top: 1px solid #DCE2EB; }"));
    summaryColumn_ = new QVBoxLayout(box);
    summaryColumn_->setContentsMargins(12, 8, 12, 12);
    summaryColumn_->setSpacing(6);

    details_ = new QWidget;
    details_->setObjectName(QStringLiteral("cart_summary_details"));
    auto* rows = new QVBoxLayout(details_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    const auto add = [rows](const char* name, SummaryRow* row) {
        row->setObjectName(QString::fromLatin1(name));
        rows->addWidget(row);
        return row;
    };
    goodsRow_ = add("cart_goods_row", new SummaryRow(QStringLiteral("รวมสินค้า"), {}));
    savingRow_ = add("cart_wholesale_saving_row",
                     new SummaryRow(QStringLiteral("ประหยัดจากราคาส่ง"), {}, true));
    promotionRow_ =
        add("cart_promotion_row", new SummaryRow(QStringLiteral("ส่วนลดโปรโมชั่น"), {}, true));
    vatRow_ = add("cart_vat_row", new SummaryRow({}, {}, true));

    auto* delivery = new QPushButton;
    delivery->setObjectName(QStringLiteral("cart_delivery_row"));
    delivery->setFlat(true);
    delivery->setCursor(Qt::PointingHandCursor);
    delivery->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; "
                       "padding: 0; background: transparent; }"));
    auto* deliveryRow = new QHBoxLayout(delivery);
    deliveryRow->setContentsMargins(0, 0, 0, 0);
    deliveryRow->setSpacing(2);
    deliveryValue_ = new SummaryRow(QStringLiteral("ค่าจัดส่ง"), QStringLiteral("ไม่มี"));
    deliveryValue_->setObjectName(QStringLiteral("cart_delivery_value"));
    // The row and the arrow lie on top of the button, so they let the mouse through; otherwise
    // they would take the clicks meant for it.
    deliveryValue_->setAttribute(Qt::WA_TransparentForMouseEvents);
    deliveryRow->addWidget(deliveryValue_, 1);
    QLabel* arrow =
        materialIconLabel(cart_icons::arrowDropDown, PosTheme::color(PosColors::ink), 20);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    deliveryRow->addWidget(arrow);
    // A push button takes its size from its own text and icon, not from a layout inside it. This
    // one has neither, so the height comes from the row.
    delivery->setMinimumHeight(deliveryValue_->sizeHint().height());
    connect(delivery, &QPushButton::clicked, this, [this] { editDelivery(); });
    rows->addWidget(delivery);

    hintsColumn_ = new QVBoxLayout;
    hintsColumn_->setContentsMargins(0, 0, 0, 0);
    hintsColumn_->setSpacing(2);
    rows->addLayout(hintsColumn_);

    detailsScroll_ = new QScrollArea;
    detailsScroll_->setObjectName(QStringLiteral("cart_summary_scroll"));
    detailsScroll_->setFrameShape(QFrame::NoFrame);
    detailsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsScroll_->setWidgetResizable(true);
    detailsScroll_->setWidget(details_);
    // Clears the viewport and the contents as well as the scroll area, so the summary's background
    // shows through.
    detailsScroll_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    summaryColumn_->addWidget(detailsScroll_);

    netRow_ = new QWidget;
    netRowLayout_ = new QHBoxLayout(netRow_);
    netRowLayout_->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("ยอดสุทธิ"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(label);
    netRowLayout_->addWidget(label);
    net_ = new CartFitLabel({}, netStyle(false), Qt::AlignRight);
    net_->setObjectName(QStringLiteral("cart_net_total"));
    summaryColumn_->addWidget(netRow_);

    pay_ = new PosButton(PosButtonKind::filled, QStringLiteral("ชำระเงิน"));
    pay_->setObjectName(QStringLiteral("cart_pay"));
    pay_->setMaterialIcon(MaterialIcon::payments, 22);
    pay_->setLabelFont(18, 800);
    pay_->setOnPressed([this] {
        if (actions_.pay) actions_.pay();
    });
    return box;
}

// Writes figures_ into the rows. Rows for a saving or a promotion of zero are hidden, while the
// delivery row stays visible because tapping it is how a fee is entered.
void CartPanel::showSummary() {
    goodsRow_->setTexts(QStringLiteral("รวมสินค้า"), baht(figures_.goods));
    savingRow_->setTexts(QStringLiteral("ประหยัดจากราคาส่ง"),
                         QStringLiteral("-") + baht(figures_.wholesaleSaving));
    savingRow_->setVisible(figures_.wholesaleSaving > 0);
    promotionRow_->setTexts(QStringLiteral("ส่วนลดโปรโมชั่น"),
                            QStringLiteral("-") + baht(figures_.promotion));
    promotionRow_->setVisible(figures_.promotion > 0);
    vatRow_->setTexts(figures_.vatLabel, figures_.vatText);
    deliveryValue_->setTexts(QStringLiteral("ค่าจัดส่ง"), figures_.deliveryFee > 0
                                                           ? baht(figures_.deliveryFee)
                                                           : QStringLiteral("ไม่มี"));
    const QStringList hints = ctx_->providers().read(promoGiftHintsProvider);
    // The cards are rebuilt only when the list of hints differs, so ordinary cart changes don't
    // recreate them.
    if (hints != shownHints_) {
        // takeAt hands over the layout item, and deleting that does not delete its widget, so the
        // card is dropped separately.
        while (QLayoutItem* item = hintsColumn_->takeAt(0)) {
            drop(item->widget());
            delete item;
        }
        for (const QString& hint : hints) hintsColumn_->addWidget(giftHintCard(hint));
        shownHints_ = hints;
    }
    net_->setText(baht(figures_.net));
    // Decided by the lines, not the amount: an empty cart can't be paid even if a delivery fee
    // leaves a net above zero.
    pay_->setEnabled(!cart_.lines.isEmpty());
    // Comes last, because rows and cards shown or hidden above change the height the details ask
    // for.
    fitDetails();
}

// Gives the details the height they ask for up to the limit; beyond it they scroll. The compact
// arrangement measures against the fixed height of its blocks, not the panel's.
void CartPanel::fitDetails() {
    const int limit = detailsMaxHeight(compact_ ? kCompactBlocksHeight : height(),
                                       PosResponsive::textScale(this));
    // Remembered so that resizeEvent can tell whether a new size changes the limit.
    builtDetailsLimit_ = limit;
    detailsScroll_->setFixedHeight(std::min(limit, details_->sizeHint().height()));
}

void CartPanel::notice(const QString& text, int ms) {
    // Without a messenger for this panel the notice is dropped.
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this))
        messenger->showSnackBar(PosSnackBar{.text = text, .durationMs = ms});
}

// ---- actions ----------------------------------------------------------------

void CartPanel::pickMember() {
    platform::detach(runPickMember(QPointer<CartPanel>(this)), QStringLiteral("cart member pick"));
}

// Waits for a member to be picked and sets it on the cart. The first lines run before the
// coroutine suspends, while the panel still exists; after the wait self may be null.
QCoro::Task<void> CartPanel::runPickMember(QPointer<CartPanel> self) {
    // Copied into the coroutine, so the callable survives if the panel and its openers_ are
    // destroyed during the wait. Without one the default picker opens.
    auto open = self->openers_.pickMember;
    const std::optional<Member> member =
        open ? co_await open(self) : co_await openMemberPicker(self);
    // A member picked after the panel went is dropped.
    if (!self || !member) co_return;
    tillController(self->ctx_->providers())
        .setMember({.id = member->id,
                    .phone = member->phone,
                    .name = member->name,
                    .points = qint64(member->points)});
}

// A member with no fields set takes the current one off the cart.
void CartPanel::clearMember() { tillController(ctx_->providers()).setMember({}); }

// A cart with lines is held; an empty one opens the held bills, if there are any. The cart decides
// first, so a short press never opens the list while lines are present.
void CartPanel::pressHold() {
    if (!cart_.lines.isEmpty()) {
        if (actions_.hold) actions_.hold();
    } else if (held_ > 0) {
        if (actions_.showHeld) actions_.showHeld();
    }
}

void CartPanel::longPressHold() {
    // Unlike a short press, this opens the held bills even when the cart has lines.
    if (held_ > 0 && actions_.showHeld) actions_.showHeld();
}

// Watches the hold button for long presses but passes each event on, so the button still handles
// its own clicks.
bool CartPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == holdButton_.data()) {
        // The button now outlives a long press whose release went elsewhere:
        // every press starts afresh.
        if (event->type() == QEvent::MouseButtonPress) holdLongPressed_ = false;
    }
    // With no held bills there is nothing for a long press to show, so no timer starts.
    if (watched == holdButton_.data() && held_ > 0) {
        if (event->type() == QEvent::MouseButtonPress) {
            QPointer<CartPanel> self(this);
            // The timer holds a QPointer, as the panel may be gone when it fires. The flag is set
            // before the list opens, so the release that follows is recognised as the end of a
            // long press.
            holdTimer_.start(kLongPressMs, [self] {
                if (!self) return;
                self->holdLongPressed_ = true;
                self->longPressHold();
            });
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A release before kLongPressMs stops the timer and leaves an ordinary press.
            holdTimer_.cancel();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CartPanel::clearCart() { tillController(ctx_->providers()).clearCart(); }

// Applies the price mode and explains when turning it on made no difference. An empty cart, or
// turning the mode off, gives no notice.
void CartPanel::setWholesale(bool on) {
    // Read from the cell rather than cart_, which lags behind until a queued refresh has run.
    const bool hadLines = !ctx_->providers().read(tillCartProvider).lines.isEmpty();
    const int changed = tillController(ctx_->providers()).applyWholesaleMode(on);
    if (on && hadLines && changed == 0)
        notice(QStringLiteral("สินค้าในตะกร้ายังไม่มีราคาส่ง ราคาเท่าเดิม"), kWholesaleNoticeMs);
}

void CartPanel::showMemberJoinQr() {
    platform::detach(runJoinQr(QPointer<CartPanel>(this)), QStringLiteral("cart member join qr"));
}

// Puts the shop's join code on the customer display while the dialog is open, then puts the cart
// back. The display is switched before the dialog is awaited, so customer and cashier see the code
// together.
QCoro::Task<void> CartPanel::runJoinQr(QPointer<CartPanel> self) {
    platform::EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    const QString storeId = session->storeId;
    ShopSettings settings = settingsForSession(cells.read(shopSettingsProvider), *session);
    // Changes only this coroutine's copy of the settings, not the stored ones.
    settings.shopName = activeShopHeaderName(settings, *session);
    QString link;
    try {
        link = MemberJoinCloud::joinUrl(*ctx, storeId);
    } catch (const std::exception& e) {
        // A shop kept only on this device has no join page.
        platform::debugLog(QStringLiteral("member join link refused: ") +
                           platform::errorTypeName(e));
        co_return;
    }
    const QByteArray png = PromptPayQr::toPng(link, kJoinQrPngSize);
    const CartState cart = cells.read(tillCartProvider);
    const double amount = tillAmountDue(cart, settings, cells.read(deliveryFeeProvider));
    CustomerDisplaySnapshot qr;
    // The join code travels as a payment code: the link takes the payload field, and the channel
    // id "member_join" tells it apart. The cart's lines and amount due go along with it.
    qr.mode = CustomerDisplayMode::paymentQr;
    for (const CartLine& line : cart.lines) qr.lines.append(CustomerDisplayLine::fromCart(line));
    qr.totalHint = amount;
    qr.promoTotal = amount;
    qr.promptPayPayload = link;
    qr.qrChannelId = QStringLiteral("member_join");
    qr.qrImageB64 = QString::fromLatin1(png.toBase64());
    qr.message = QStringLiteral("สแกนสมัครสมาชิกร้าน");
    qr.shopName = settings.shopName;
    cells.read(customerDisplayBridgeProvider).pushLean(withTillMoney(qr, cart, settings, amount));

    auto dialog = self->openers_.joinQrDialog;
    if (dialog) {
        co_await dialog(self, link);
    } else {
        co_await showFormDialog(self, [link]() -> QDialog* {
            auto* d = new QDialog;
            d->setObjectName(QStringLiteral("member_join_qr_dialog"));
            auto* layout = new QVBoxLayout(d);
            layout->setContentsMargins(0, 0, 0, 0);
            QPointer<QDialog> guard(d);
            layout->addWidget(new MemberJoinQrCard(link, [guard] {
                if (!guard) return;
                // Closes through the route if the dialog sits on one; otherwise the dialog is
                // rejected directly.
                if (platform::Route* route = platform::Route::of(guard))
                    route->close();
                else
                    guard->reject();
            }));
            return d;
        });
    }
    // With the panel gone, the session ended or another store active, nothing more is pushed;
    // otherwise this cart could appear under the wrong store.
    if (!self) co_return;
    const SessionPtr now = cells.read(sessionProvider);
    if (!now || now->storeId != storeId) co_return;
    // Read again, since the cart, the fee or the member may have changed while the dialog was
    // open.
    const CartState back = cells.read(tillCartProvider);
    const double total = tillAmountDue(cells);
    CustomerDisplaySnapshot snapshot;
    snapshot.mode = CustomerDisplayMode::cart;
    for (const CartLine& line : back.lines)
        snapshot.lines.append(CustomerDisplayLine::fromCart(line));
    snapshot.totalHint = total;
    snapshot.promoTotal = total;
    snapshot.memberName = back.memberName;
    snapshot.memberPhone = back.memberPhone;
    snapshot.memberPoints = back.memberPoints;
    cells.read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(snapshot, back, cells.read(shopSettingsProvider), total));
}

void CartPanel::editDelivery() {
    platform::detach(runDelivery(QPointer<CartPanel>(this)), QStringLiteral("cart delivery fee"));
}

// Asks for a delivery quote, stores it in the cells and then tells the cashier. Only the closing
// notice needs the panel.
QCoro::Task<void> CartPanel::runDelivery(QPointer<CartPanel> self) {
    // The engine outlives the navigator the sheet sits on, so a quote that
    // arrives after the panel went is still stored.
    platform::EngineContext* ctx = self->ctx_;
    const double current = ctx->providers().read(deliveryFeeProvider);
    auto open = self->openers_.deliveryQuote;
    const std::optional<DeliveryQuote> quote =
        open ? co_await open(self, current) : co_await openDeliveryMapSheet(self, current);
    // A dismissed sheet leaves the stored delivery as it was. Clearing it takes a quote whose fee
    // is not above zero.
    if (!quote) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    // NaN, infinite and negative fees become 0, and the rest are rounded to whole satang: 35.456
    // is stored as 35.46.
    const double fee =
        std::isfinite(quote->fee) && quote->fee > 0 ? money::roundSatang(quote->fee) : 0.0;
    cells.set(deliveryFeeProvider, fee);
    // Distance, courier and commission belong to the fee and are stored or cleared with it, so a
    // cleared delivery leaves no courier or commission behind for the sale.
    if (fee > 0) {
        cells.set(deliveryKmProvider, quote->km);
        cells.set(deliveryCourierIdProvider, quote->courierId);
        cells.set(deliveryCourierNameProvider, quote->courierName);
        cells.set(deliveryCommissionProvider, quote->commission);
    } else {
        cells.set(deliveryKmProvider, std::optional<double>());
        cells.set(deliveryCourierIdProvider, std::optional<QString>());
        cells.set(deliveryCourierNameProvider, std::optional<QString>());
        cells.set(deliveryCommissionProvider, std::optional<double>());
    }
    if (!self) co_return;
    // The notice gets the stored fee instead of the quoted one, so the text agrees with the
    // summary.
    DeliveryQuote shown = *quote;
    shown.fee = fee;
    self->notice(cartDeliveryNotice(shown), kDeliveryNoticeMs);
}

// ---- layout -----------------------------------------------------------------

void CartPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = isCompactHeight(height());
    // Computed just as in fitDetails, or the comparison below would find a difference at every
    // resize.
    const int limit =
        detailsMaxHeight(compact ? kCompactBlocksHeight : height(), PosResponsive::textScale(this));
    // Many resizes change neither value. At text scale 1, for example, the limit stays 252 for
    // panels taller than 1050, so growing from 1100 to 1200 queues nothing.
    if (compact != compact_ || limit != builtDetailsLimit_) {
        compact_ = compact;
        // The blocks are moved by the queued refresh, not within the resize event. Until then
        // compact_ holds the wanted arrangement and arrangedCompact_ the one in place.
        scheduleRefresh();
    }
}

}  // namespace korvanta
