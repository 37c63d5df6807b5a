#include "app/features/till/pay/pay_sheet.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/providers/app_providers.h"
#include "app/core/ui/keyboard_back_guard.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/features/till/pay/pay_dialogs.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

QLabel* text(const QString& t, int size, int weight, QWidget* parent) {
    auto* l = new QLabel(t, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    return l;
}

PosButton* action(PosButtonKind kind, const QString& label, const QString& name, QWidget* parent,
                  std::function<void()> fn) {
    auto* b = new PosButton(kind, label, parent);
    b->setObjectName(name);
    b->setOnPressed(std::move(fn));
    return b;
}

}  // namespace

PaySheet::PaySheet(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), state_(new PaySheetState(ctx, *this, this)) {
    setObjectName(QStringLiteral("pay_sheet"));
    setStyleSheet(QStringLiteral("QWidget#pay_sheet { background: #F5F6FA; }"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    // The cart, its totals and the offered channels redraw the column.
    platform::ProviderContainer& cells = ctx.providers();
    cells.listen(tillCartProvider, this, [this] { changed(); });
    cells.listen(shopSettingsProvider, this, [this] { changed(); });
    rebuild();
}

PaySheet::~PaySheet() {
    state_->dispose();
    // A waiting dialog on the root navigator must not outlive the sheet.
    closeCardWaiting();
}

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
        }
    }
}

void PaySheet::changed() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildQueued_ = false;
        rebuild();
    });
}

void PaySheet::rebuild() {
    if (body_) body_->deleteLater();
    body_ = new QWidget(this);
    column_->addWidget(body_);
    auto* col = new QVBoxLayout(body_);
    col->setSpacing(10);
    PaySheetState& s = *state_;
    if (s.done_) {
        col->addWidget(text(QStringLiteral("ชำระเงินสำเร็จ"), 24, 800, body_));
        col->addWidget(
            text(QStringLiteral("เลขที่บิล ") + s.receiptNo_.value_or(QString()), 16, 600, body_));
        col->addWidget(
            text(QStringLiteral("เงินทอน ") + paySheetMoney(s.change_.value_or(0)), 20, 700, body_));
        if (s.message_) col->addWidget(text(*s.message_, 14, 400, body_));
        col->addWidget(action(PosButtonKind::filled, QStringLiteral("ลูกค้าถัดไป"),
                              QStringLiteral("pay_next_customer"), body_,
                              [this] { state_->closePay(); }));
        col->addStretch(1);
        return;
    }
    col->addWidget(text(QStringLiteral("ยอดชำระ ") + paySheetMoney(s.billTotal()), 28, 800, body_));
    auto* channels = new QGridLayout;
    const QString current = s.channel().id;
    int n = 0;
    for (const PaymentChannel& c : s.enabledChannels()) {
        auto* b = action(c.id == current ? PosButtonKind::filled : PosButtonKind::outlined, c.name,
                         QStringLiteral("pay_channel_") + c.id, body_,
                         [this, c] { state_->selectChannel(c); });
        channels->addWidget(b, n / 5, n % 5);
        ++n;
    }
    col->addLayout(channels);
    for (int i = 0; i < s.tenders_.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(text(s.tenders_[i].channel.name + QStringLiteral(" ") +
                                paySheetMoney(s.tenders_[i].amount),
                            15, 500, body_),
                       1);
        row->addWidget(action(PosButtonKind::text, QStringLiteral("ลบ"),
                              QStringLiteral("pay_tender_remove_%1").arg(i), body_,
                              [this, i] { state_->removeTender(i); }));
        col->addLayout(row);
    }
    auto* amount = new QLineEdit(s.amountText_, body_);
    amount->setObjectName(QStringLiteral("pay_amount"));
    amount->setPlaceholderText(QStringLiteral("รับเงิน"));
    connect(amount, &QLineEdit::textEdited, this,
            [this](const QString& t) { state_->amountText_ = t; });
    col->addWidget(amount);
    if (s.message_) {
        auto* m = text(*s.message_, 14, 600, body_);
        m->setObjectName(QStringLiteral("pay_message"));
        col->addWidget(m);
    }
    auto* promos = new QHBoxLayout;
    promos->addWidget(action(
        PosButtonKind::outlined, QStringLiteral("ส่วนลด"), QStringLiteral("pay_discount"), body_,
        [this] { platform::detach(state_->editDiscount(), QStringLiteral("pay discount")); }));
    promos->addWidget(
        action(PosButtonKind::outlined, QStringLiteral("คูปอง"), QStringLiteral("pay_coupon"), body_,
               [this] { platform::detach(state_->editCoupon(), QStringLiteral("pay coupon")); }));
    const CartState& cart = tillController(ctx_.providers()).cart();
    if (cart.cartDiscount > 0 || (cart.couponCode && !cart.couponCode->isEmpty()))
        promos->addWidget(action(PosButtonKind::text, QStringLiteral("ล้างส่วนลด"),
                                 QStringLiteral("pay_clear_discount"), body_,
                                 [this] { state_->clearDiscount(); }));
    promos->addWidget(action(PosButtonKind::text, QStringLiteral("รายการ"),
                             QStringLiteral("pay_mobile_order"), body_,
                             [this] { state_->openMobileOrder(); }));
    promos->addStretch(1);
    col->addLayout(promos);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(action(PosButtonKind::text, QStringLiteral("ปิด"), QStringLiteral("pay_close"),
                             body_, [this] { state_->closePay(); }));
    bottom->addStretch(1);
    auto* ok = action(
        PosButtonKind::filled, QStringLiteral("ยืนยันชำระเงิน"), QStringLiteral("pay_confirm"), body_,
        [this] { platform::detach(state_->confirm(), QStringLiteral("pay confirm")); });
    ok->setEnabled(!s.busy_);
    bottom->addWidget(ok);
    col->addLayout(bottom);
    col->addStretch(1);
}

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

void PaySheet::closeCardWaiting() {
    if (!waiting_) return;
    if (platform::Route* route = platform::Route::of(waiting_)) route->close();
    waiting_.clear();
}

void PaySheet::notice(const QString& t, int durationMs) {
    PosNoticeMessenger* m = PosNotice::maybeOf(this);
    if (!m) return;
    PosSnackBar bar;
    bar.text = t;
    bar.durationMs = durationMs;
    m->showSnackBar(bar);
}

QCoro::Task<bool> PaySheet::askEdcSettings(QString message) {
    return runAsk(QPointer<PaySheet>(this), std::move(message));
}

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

QCoro::Task<std::optional<double>> PaySheet::runDiscount(QPointer<PaySheet> self, double base,
                                                         QString start) {
    const platform::RouteResult answer =
        co_await showFormDialog(self, [base, start] { return payDiscountDialog(base, start); });
    co_return platform::resultAs<double>(answer);
}

QCoro::Task<std::optional<QString>> PaySheet::editCoupon(QString startText) {
    return runCoupon(QPointer<PaySheet>(this), std::move(startText));
}

QCoro::Task<std::optional<QString>> PaySheet::runCoupon(QPointer<PaySheet> self, QString start) {
    const platform::RouteResult answer =
        co_await showFormDialog(self, [start] { return payCouponDialog(start); });
    co_return platform::resultAs<QString>(answer);
}

QWidget* PaySheet::orderPage() {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(kMobileOrderKey));
    auto* col = new QVBoxLayout(page);
    QPointer<QWidget> p(page);
    QPointer<PaySheet> self(this);
    // Every action leaves the order page first, then runs on the sheet.
    const auto closeThen = [p, self](std::function<void(PaySheetState&)> fn) {
        return [p, self, fn] {
            if (p)
                if (platform::Route* r = platform::Route::of(p)) r->close();
            if (self && fn) fn(*self->state_);
        };
    };
    const auto fill = [=] {
        if (!p || !self) return;
        while (QLayoutItem* item = col->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        PaySheetState& s = *self->state_;
        const double total = s.billTotal();
        const double sum = s.tendered() + s.paid();
        col->addWidget(text(QStringLiteral("ยอดชำระ ") + paySheetMoney(total), 22, 800, p));
        col->addWidget(text(QStringLiteral("คงเหลือ ") + paySheetMoney(std::max(0.0, total - sum)),
                            16, 600, p));
        col->addWidget(text(QStringLiteral("เงินทอน ") + paySheetMoney(std::max(0.0, sum - total)),
                            16, 600, p));
        for (int i = 0; i < s.tenders_.size(); ++i)
            col->addWidget(action(PosButtonKind::text,
                                  s.tenders_[i].channel.name + QStringLiteral(" ") +
                                      paySheetMoney(s.tenders_[i].amount) + QStringLiteral(" · ลบ"),
                                  QStringLiteral("order_tender_remove_%1").arg(i), p,
                                  closeThen([i](PaySheetState& st) { st.removeTender(i); })));
        if (s.paid() > PaySheetState::kEps)
            col->addWidget(
                text(s.channel().name + QStringLiteral(" ") + paySheetMoney(s.paid()), 15, 400, p));
        col->addWidget(action(PosButtonKind::outlined, QStringLiteral("ส่วนลด"),
                              QStringLiteral("order_discount"), p, closeThen([](PaySheetState& st) {
                                  platform::detach(st.editDiscount(),
                                                   QStringLiteral("pay discount"));
                              })));
        const CartState& cart = tillController(self->ctx_.providers()).cart();
        if (cart.cartDiscount > 0 || (cart.couponCode && !cart.couponCode->isEmpty()))
            col->addWidget(action(PosButtonKind::text, QStringLiteral("ล้างส่วนลด"),
                                  QStringLiteral("order_clear_discount"), p,
                                  closeThen([](PaySheetState& st) { st.clearDiscount(); })));
        col->addWidget(action(PosButtonKind::outlined, QStringLiteral("คูปอง"),
                              QStringLiteral("order_coupon"), p, closeThen([](PaySheetState& st) {
                                  platform::detach(st.editCoupon(), QStringLiteral("pay coupon"));
                              })));
        col->addWidget(action(PosButtonKind::text, QStringLiteral("ปิด"),
                              QStringLiteral("order_close"), p, closeThen({})));
        col->addStretch(1);
    };
    platform::ProviderContainer& cells = ctx_.providers();
    cells.listen(tillCartProvider, page, [fill] { fill(); });
    cells.listen(deliveryFeeProvider, page, [fill] { fill(); });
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

bool PaySheet::dismissKeyboard() {
    if (!PosKeyboardNavigatorObserver::dismissIfNeeded(this)) return false;
    setFocus();
    return true;
}

void PaySheet::leave() {
    platform::Navigator* nav = platform::Navigator::of(this);
    if (!nav || !nav->canPop()) return;
    if (platform::Route* route = platform::Route::of(this)) route->close();
}

}  // namespace korvanta
