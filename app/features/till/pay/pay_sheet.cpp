/*
 * Draws the payment screen from PaySheetState, which holds the amounts, the tenders and the
 * actions. Cell changes, and resizes that alter the arrangement, go through changed(), which
 * queues a single rebuild; the rebuild deletes the old widgets and fills new models whose
 * callbacks lead back into the state. Once the sale is done the content is kept as a fading
 * picture under the success overlay. The rest serves the state as its host, opening dialogs,
 * notices and pages; the awaited ones hold a QPointer because the sheet may close first.
 */
#include "app/features/till/pay/pay_sheet.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/keyboard_back_guard.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/pay/pay_dialogs.h"
#include "app/features/till/pay/views/order_sidebar.h"
#include "app/features/till/pay/views/pay_main_panel.h"
#include "app/features/till/pay/views/pay_success_overlay.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/media/product_image_loader.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The style rule selects by object name, so the widget must be named before this call. The name
// also keeps the white background from spreading to child widgets.
void styleCard(QWidget* w) {
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("QWidget#%1 { background: white; border-radius: 18px; }")
                         .arg(w->objectName()));
}

}  // namespace

// Picks the layout from the size alone. At 1280 x 800 the inner width is 1248, so the sheet is
// wide with a sidebar of 0.26 * 1248, rounded to 324. At 700 x 650 the inner width is 668, so it
// is stacked, and 0.16 * 618 gives 99, raised to the minimum of 110.
PaySheetArrangement PaySheetArrangement::forSize(QSize size) {
    const int w = size.width();
    const int h = size.height();
    PaySheetArrangement a;
    // Compact means narrow, upright, or lying but less than 480 high. A square that low is already
    // under 600 wide, so the w > h test lets no size slip through.
    const bool compact = w < 600 || w < h || (w > h && h < 480);
    a.margin = compact ? 8 : 16;
    // Compact has no sidebar, so the extent and dense keep their defaults.
    if (compact) return a;
    const int innerW = w - 2 * a.margin;
    const int innerH = h - 2 * a.margin;
    if (innerW >= 740) {
        a.kind = Kind::wide;
        a.sidebarExtent = std::clamp(int(std::lround(0.26 * innerW)), 240, 340);
        // Heights under 480 were taken by compact above, so this covers 480 to 499.
        a.dense = h < 500;
    } else {
        a.kind = Kind::stacked;
        a.sidebarExtent = std::clamp(int(std::lround(0.16 * innerH)), 110, 150);
    }
    return a;
}

PaySheet::PaySheet(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), state_(new PaySheetState(ctx, *this, this)) {
    setObjectName(QStringLiteral("pay_sheet"));
    setStyleSheet(QStringLiteral("QWidget#pay_sheet { background: #F5F6FA; }"));
    setFocusPolicy(Qt::StrongFocus);
    arrangement_ = PaySheetArrangement::forSize(size());
    // What the panels show comes from these cells and the state.
    platform::ProviderContainer& cells = ctx.providers();
    cells.listen(tillCartProvider, this, [this] { changed(); });
    cells.listen(shopSettingsProvider, this, [this] { changed(); });
    cells.listen(deliveryFeeProvider, this, [this] { changed(); });
    cells.listen(catalogRevisionProvider, this, [this] { changed(); });
    cells.listen(isShopOwnerProvider, this, [this] { changed(); });
    // Called directly, not through changed(), so the content exists before the sheet is first
    // shown.
    rebuild();
}

PaySheet::~PaySheet() {
    // The state was given this sheet as its host, so it is disposed while the sheet's own members
    // still stand.
    state_->dispose();
    // A waiting dialog on the root navigator must not outlive the sheet.
    closeCardWaiting();
}

// Qt can send this more than once for the same sheet, so start() is called on each show, while the
// pop guard is added once. If no route is found yet, the next show tries again.
void PaySheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    state_->start();
    if (!guarded_) {
        if (platform::Route* route = platform::Route::of(this)) {
            guarded_ = true;
            // The system back never pops the sheet by itself.
            QPointer<PaySheet> self(this);
            route->addPopEntry(std::make_shared<platform::PopGuard>(
                false, [self](bool didPop, const platform::RouteResult&) {
                    if (self) self->state_->onSystemBack(didPop);
                }));
            // After the sale the focus belongs to the overlay's button.
            if (!state_->done_) setFocus();
        }
    }
}

void PaySheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Content, overlay and picture are placed by hand, not by a layout, so each must follow the
    // new size here.
    if (content_) content_->setGeometry(rect());
    if (overlay_) overlay_->setGeometry(rect());
    if (snapshot_) takeSnapshot();
    const PaySheetArrangement next = PaySheetArrangement::forSize(event->size());
    // Within one arrangement the layouts simply stretch. From 1340 wide, for instance, the sidebar
    // stays at its limit of 340, so widening further needs no rebuild.
    if (next.kind != arrangement_.kind || next.sidebarExtent != arrangement_.sidebarExtent ||
        next.dense != arrangement_.dense) {
        arrangement_ = next;
        changed();
    }
}

// Several changes in one turn of the event loop make one rebuild. The timer is tied to this, so it
// does not fire once the sheet is destroyed.
void PaySheet::changed() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change raised during it queues another one.
        rebuildQueued_ = false;
        rebuild();
    });
}

// The content is replaced whole, so no pointer to its child widgets may be kept across a rebuild.
// If the sale is already done but no content exists, it is still built, because showDone() takes
// its picture.
void PaySheet::rebuild() {
    // After the sale the content stays as it was, faded under the card.
    if (!(state_->done_ && content_)) {
        // Rebuilds run queued, never inside a handler of the old content.
        delete content_;
        content_ = buildContent();
        content_->setGeometry(rect());
        // A child made after its parent is visible stays hidden until it is shown.
        content_->show();
    }
    if (state_->done_) showDone();
}

void PaySheet::showDone() {
    // rebuild() comes here on every change after the sale; only the first call sets up the overlay
    // and starts the fade.
    if (overlay_) return;
    // The fade runs over a picture of the content: an opacity effect over
    // the live scroll areas paints them out of place.
    takeSnapshot();
    // Disabled and hidden but not deleted, since takeSnapshot() grabs it again when the sheet is
    // resized.
    content_->setEnabled(false);
    content_->hide();
    faded_ = new QGraphicsOpacityEffect(snapshot_);
    faded_->setOpacity(1.0);
    snapshot_->setGraphicsEffect(faded_);
    fade_ = new QPropertyAnimation(faded_, "opacity", this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(1.0);
    fade_->setEndValue(kFadedOpacity);
    fade_->start();
    // An unset change is shown as 0.
    overlay_ = new PaySuccessOverlay(
        state_->receiptNo_, state_->change_.value_or(0), [this] { state_->closePay(); }, this);
    overlay_->setGeometry(rect());
    overlay_->show();
    overlay_->raise();
    overlay_->nextButton()->setFocus();
}

// The label is made once and reused, because the opacity effect hangs on it and a new label would
// show the picture unfaded.
void PaySheet::takeSnapshot() {
    if (!snapshot_) {
        snapshot_ = new QLabel(this);
        snapshot_->setObjectName(QStringLiteral("pay_faded_content"));
        snapshot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The hidden content is sized first, so that the grab is drawn at the sheet's present size.
    content_->setGeometry(rect());
    snapshot_->setGeometry(rect());
    snapshot_->setPixmap(content_->grab());
    snapshot_->show();
    // Keeps the success card above the picture.
    if (overlay_) overlay_->raise();
}

// Fills the order sidebar for both of its places. wrap decides what surrounds each action: beside
// the panel an action runs directly, while on the compact order page it leaves that page first.
OrderSidebarModel PaySheet::sidebarModel(
    bool dense, std::function<std::function<void()>(std::function<void()>)> wrap) {
    PaySheetState& s = *state_;
    const CartState& cart = tillController(ctx_.providers()).cart();
    OrderSidebarModel m;
    m.cart = cart;
    platform::EngineContext* ctx = &ctx_;
    // Captures the context, not the sheet, and looks the product up at each call, so the picture
    // follows the current catalog. An unknown product gives nullopt.
    m.pictureOf = [ctx](const QString& productId) -> std::optional<QString> {
        const std::optional<Product> p =
            ctx->providers().read(catalogIndexProvider).byId(productId);
        return p ? p->imageUrl : std::nullopt;
    };
    m.images = &productImageLoaderOf(ctx_);
    const double total = s.billTotal();
    const double typed = s.paid();
    // With 250 due, 100 tendered and 200 typed, the sum is 300, nothing remains and the change is
    // 50. With 100 typed, the sum is 200, 50 remains and the change is 0. kEps keeps a rounding
    // remainder from showing as change.
    m.sum = s.tendered() + typed;
    m.remaining = std::max(0.0, total - m.sum);
    m.change = m.sum > total + PaySheetState::kEps ? m.sum - total : 0;
    m.hasEntry = !s.amountText_.isEmpty() || !s.tenders_.isEmpty();
    m.tenderLines = s.tenders_;
    // The amount still being typed is shown as a last line of its own. committedCount tells the
    // sidebar where the real tenders end.
    if (typed > PaySheetState::kEps) m.tenderLines.append(TenderLine{s.channel(), typed});
    m.committedCount = int(s.tenders_.size());
    m.current = s.channel();
    m.couponCode = cart.couponCode;
    m.compact = dense;
    PaySheetState* st = state_;
    // The index is known only at the press, so the action is wrapped then and called at once.
    m.removeTender = [wrap, st](int i) { wrap([st, i] { st->removeTender(i); })(); };
    // An empty function stands for plain going back; each wrap gives it its own meaning.
    m.back = wrap({});
    m.editDiscount =
        wrap([st] { platform::detach(st->editDiscount(), QStringLiteral("pay discount")); });
    // Left empty when there is nothing to clear; a coupon code that is present but empty counts as
    // none.
    if (cart.cartDiscount > 0 || (cart.couponCode && !cart.couponCode->isEmpty()))
        m.clearDiscount = wrap([st] { st->clearDiscount(); });
    m.editCoupon = wrap([st] { platform::detach(st->editCoupon(), QStringLiteral("pay coupon")); });
    return m;
}

// Takes the sidebar's place on a compact sheet: the order is reached through the button, which
// opens a separate page.
QWidget* PaySheet::compactHeader(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new PosBackButton([this] { state_->closePay(); }, std::nullopt, false, row));
    auto* title =
        payview::text(QStringLiteral("รับชำระเงิน"), 20, 800, PosTheme::color(PosColors::ink), row);
    title->setWordWrap(false);
    h->addWidget(title, 1);
    // Counts cart lines, not pieces, so one line with a quantity of three counts as 1.
    const int lines = int(tillController(ctx_.providers()).cart().lines.size());
    auto* order =
        new PosButton(PosButtonKind::text, QString::number(lines) + QStringLiteral(" รายการ"), row);
    order->setObjectName(QStringLiteral("mobile_pay_order_details"));
    order->setMaterialIcon(MaterialIcon::receiptLong, 20);
    order->setOnPressed([this] { state_->openMobileOrder(); });
    h->addWidget(order);
    return row;
}

// Reads the state once into the panel's model, so a later change shows only after the next
// rebuild. The callbacks reach the state through a pointer; those that wait are detached with a
// label.
QWidget* PaySheet::buildContent() {
    PaySheetState& s = *state_;
    const PaySheetArrangement a = arrangement_;
    const bool compact = a.kind == PaySheetArrangement::Kind::compact;
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("pay_content"));

    PayMainPanelModel p;
    p.compact = compact;
    const double total = s.billTotal();
    const double typed = s.paid();
    p.total = total;
    p.amountText = s.paidDisplay();
    p.channels = s.enabledChannels();
    p.current = s.channel();
    p.message = s.message_;
    p.busy = s.busy_;
    p.sum = s.tendered() + typed;
    // kEps allows for rounding in doubles, such as 0.7 + 0.1 coming out a hair under 0.8. A bill
    // of 0 cannot be confirmed here.
    p.canConfirm = !s.busy_ && total > 0 && p.sum + PaySheetState::kEps >= total;
    p.promptPayId = ctx_.providers().read(shopSettingsProvider).promptPayId;
    p.printQrOnSlip = s.printQrOnSlip_;
    PaySheetState* st = state_;
    p.setPrintQrOnSlip = [this, st](bool on) {
        // Written straight into the state, so the redraw has to be asked for here.
        st->printQrOnSlip_ = on;
        changed();
    };
    p.qrReady = s.imageQrReady() || s.isMerchantQr();
    const CartState& cart = tillController(ctx_.providers()).cart();
    p.memberName = cart.memberName.value_or(QString());
    p.memberPhone = cart.memberPhone.value_or(QString());
    p.memberPoints = s.resolvedMemberPoints(cart);
    p.committed = s.tenders_;
    p.pickMember = [st] { st->pickMember(); };
    // Set only while a member is selected; otherwise the panel gets an empty callback.
    if (s.selectedMember()) p.printMemberCard = [st] { st->printSelectedMemberCard(); };
    p.printingMemberCard = s.printingMemberCard_;
    p.showMemberJoinQr = [st] { st->showMemberJoinQr(); };
    p.clearMember = [st] { st->clearMember(); };
    p.resendPromptPayQr = [st] {
        platform::detach(st->openPromptPayQrAgain(), QStringLiteral("pay promptpay qr"));
    };
    p.sendChannelQr = [st] {
        platform::detach(st->openTransferQr(), QStringLiteral("pay transfer qr"));
    };
    p.openPaymentSettings = [st] {
        platform::detach(st->openEdcSettings(), QStringLiteral("pay payment settings"));
    };
    p.selectChannel = [st](const PaymentChannel& c) { st->selectChannel(c); };
    p.clearAmount = [st] { st->clearCash(); };
    p.key = [st](const QString& k) { st->appendKey(k); };
    p.backspace = [st] { st->backspace(); };
    p.clearKeypad = [st] { st->clearCash(); };
    p.exact = [st] { st->setExact(); };
    p.quick = [st](double q) { st->addQuick(q); };
    p.confirm = [st] { platform::detach(st->confirm(), QStringLiteral("pay confirm")); };

    auto* panel = new PayMainPanel(std::move(p), content);
    styleCard(panel);
    panel->setContentsMargins(compact ? 8 : 16, compact ? 8 : 16, compact ? 8 : 16,
                              compact ? 8 : 16);
    if (compact) {
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(a.margin, a.margin, a.margin, a.margin);
        col->setSpacing(8);
        col->addWidget(compactHeader(content));
        col->addWidget(panel, 1);
        return content;
    }
    const auto direct = [this](std::function<void()> fn) -> std::function<void()> {
        // The sidebar's back action arrives as an empty function, and beside the panel it means
        // closing the pay sheet.
        if (!fn) return [this] { state_->closePay(); };
        return fn;
    };
    auto* sidebar = new OrderSidebar(sidebarModel(a.dense, direct), content);
    styleCard(sidebar);
    QBoxLayout* box = nullptr;
    // sidebarExtent is a width when wide and a height when stacked; the panel takes the space that
    // is left.
    if (a.kind == PaySheetArrangement::Kind::wide) {
        box = new QHBoxLayout(content);
        sidebar->setFixedWidth(a.sidebarExtent);
        box->setSpacing(14);
    } else {
        box = new QVBoxLayout(content);
        sidebar->setFixedHeight(a.sidebarExtent);
        box->setSpacing(12);
    }
    box->setContentsMargins(a.margin, a.margin, a.margin, a.margin);
    box->addWidget(sidebar);
    box->addWidget(panel, 1);
    return content;
}

// Neither a press outside nor the system back closes this dialog, so it stays until the code
// closes it. It opens on the root navigator, and without one nothing is shown.
void PaySheet::showCardWaiting(const QString& channelName, std::function<void()> onCancel) {
    platform::Navigator* nav = platform::Navigator::rootOf(this);
    if (!nav) return;
    QDialog* d = payCardWaitingDialog(channelName, std::move(onCancel));
    platform::RouteSettings settings;
    settings.name = QStringLiteral("pay_card_waiting");
    settings.barrierDismissible = false;
    platform::Route* route = nav->openDialog(d, settings);
    if (route) route->addPopEntry(std::make_shared<platform::PopGuard>(false));
    waiting_ = d;
}

// Does nothing when no dialog is up, so the destructor can call it in either case.
void PaySheet::closeCardWaiting() {
    if (!waiting_) return;
    if (platform::Route* route = platform::Route::of(waiting_)) route->close();
    waiting_.clear();
}

void PaySheet::notice(const QString& t, int durationMs) {
    PosNoticeMessenger* m = PosNotice::maybeOf(this);
    // Without a messenger around the sheet the notice is dropped.
    if (!m) return;
    PosSnackBar bar;
    bar.text = t;
    bar.durationMs = durationMs;
    m->showSnackBar(bar);
}

QCoro::Task<bool> PaySheet::askEdcSettings(QString message) {
    return runAsk(QPointer<PaySheet>(this), std::move(message));
}

// Works through self and its own copy of the message, as the sheet may be destroyed while the
// dialog is open. Closing it without an answer counts as false.
QCoro::Task<bool> PaySheet::runAsk(QPointer<PaySheet> self, QString message) {
    const platform::RouteResult answer =
        co_await showFormDialog(self, [message] { return payEdcSettingsDialog(message); });
    co_return platform::resultAs<bool>(answer).value_or(false);
}

QCoro::Task<void> PaySheet::pushRoute(QString location) {
    return runPush(QPointer<PaySheet>(this), std::move(location));
}

QCoro::Task<void> PaySheet::runPush(QPointer<PaySheet> self, QString location) {
    platform::Router* router = self ? platform::Router::of(self) : nullptr;
    // A sheet that has gone and a sheet without a router end the same way: a log line and no
    // exception.
    if (!router) {
        platform::debugLog(QStringLiteral("pay sheet route push failed: no router"));
        co_return;
    }
    auto task = router->push(location);
    co_await task;
}

void PaySheet::showQrPopup(const PayQrPopup& popup) {
    platform::Navigator* nav = platform::Navigator::rootOf(this);
    if (!nav) return;
    nav->openDialog(payQrPopupDialog(popup),
                    platform::RouteSettings{QStringLiteral("pay_qr_popup")});
}

QCoro::Task<std::optional<double>> PaySheet::editDiscount(double base, QString startText) {
    return runDiscount(QPointer<PaySheet>(this), base, std::move(startText));
}

// nullopt means the dialog closed without a value, which the caller can tell apart from a discount
// of 0.
QCoro::Task<std::optional<double>> PaySheet::runDiscount(QPointer<PaySheet> self, double base,
                                                         QString start) {
    const platform::RouteResult answer =
        co_await showFormDialog(self, [base, start] { return payDiscountDialog(base, start); });
    co_return platform::resultAs<double>(answer);
}

QCoro::Task<std::optional<QString>> PaySheet::editCoupon(QString startText) {
    return runCoupon(QPointer<PaySheet>(this), std::move(startText));
}

// As with the discount, nullopt is no answer, while an empty text is an answer of its own.
QCoro::Task<std::optional<QString>> PaySheet::runCoupon(QPointer<PaySheet> self, QString start) {
    const platform::RouteResult answer =
        co_await showFormDialog(self, [start] { return payCouponDialog(start); });
    co_return platform::resultAs<QString>(answer);
}

// Builds the compact sheet's order page, without a parent; pushPage() receives it. The page can
// outlive the sheet or go before it, so the actions and the refill check both pointers.
QWidget* PaySheet::orderPage() {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(kMobileOrderKey));
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(
        QStringLiteral("QWidget#%1 { background: white; }").arg(page->objectName()));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(8, 8, 8, 8);
    QPointer<QWidget> p(page);
    QPointer<PaySheet> self(this);
    // Every action leaves the order page first, then runs on the sheet; the
    // back action only leaves it.
    const auto closeThen = [p, self](std::function<void()> fn) -> std::function<void()> {
        return [p, self, fn] {
            if (p)
                if (platform::Route* r = platform::Route::of(p)) r->close();
            if (self && fn) fn();
        };
    };
    // Shared, because fill is copied into each listener and all copies must replace the same
    // current sidebar.
    auto shown = std::make_shared<QPointer<OrderSidebar>>();
    const auto fill = [=] {
        if (!p || !self) return;
        // Deleted later, not at once, since a refill may be set off by a press inside this very
        // sidebar.
        if (*shown) (*shown)->deleteLater();
        *shown = new OrderSidebar(self->sidebarModel(true, closeThen), p);
        col->addWidget(*shown);
    };
    platform::ProviderContainer& cells = ctx_.providers();
    // The page listens for itself, since a rebuild of the sheet does not touch its sidebar.
    cells.listen(tillCartProvider, page, [fill] { fill(); });
    cells.listen(deliveryFeeProvider, page, [fill] { fill(); });
    cells.listen(catalogRevisionProvider, page, [fill] { fill(); });
    fill();
    return page;
}

void PaySheet::openMobileOrder() {
    platform::Navigator* nav = platform::Navigator::of(this);
    if (!nav) return;
    platform::RouteSettings settings;
    settings.name = QLatin1String(kMobileOrderKey);
    nav->pushPage(orderPage(), settings);
}

// True means the press was spent on putting the keyboard away. The focus then returns to the
// sheet.
bool PaySheet::dismissKeyboard() {
    if (!PosKeyboardNavigatorObserver::dismissIfNeeded(this)) return false;
    setFocus();
    return true;
}

// A sheet that is the navigator's only page stays where it is.
void PaySheet::leave() {
    platform::Navigator* nav = platform::Navigator::of(this);
    if (!nav || !nav->canPop()) return;
    if (platform::Route* route = platform::Route::of(this)) route->close();
}

}  // namespace korvanta
