/*
 * Hosts the counter services as one screen with a replaceable body: the picker while no kind is
 * chosen, otherwise the page of that kind. kind_ is the state that the body and the title are
 * built from, so it is changed before showBody runs. selectKind and clearKind make that change and
 * then push the matching text to the customer display. The app bar's back button and the system
 * back meet in handleServicesBack, and leaving the screen goes through leaveServicesToTill.
 */
#include "app/features/till/counter/shop_services_page.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/keyboard_back_guard.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/till/counter/bill_page.h"
#include "app/features/till/counter/service_display.h"
#include "app/features/till/counter/topup_page.h"
#include "app/features/till/services/service_picker.h"
#include "app/services/sound/sound_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const char* const kOpeningTitle = "บริการหน้าร้าน";
const char* const kOpeningDetail = "โอนเงิน · เติมเงิน · ชำระบิล";

QString detailFor(ShopServiceKind kind) {
    return kind == ShopServiceKind::transfer ? QStringLiteral("อ่านรายละเอียดบนจอลูกค้าก่อนทำรายการ")
                                             : QStringLiteral("กำลังกรอกรายการ…");
}

}  // namespace

// The match is exact and case sensitive; a missing or unknown name gives nullopt, which opens the
// screen on the picker.
std::optional<ShopServiceKind> shopServiceKindFromName(const QString& name) {
    for (const auto& [kind, n] : kShopServiceKindNames)
        if (name == QLatin1String(n)) return kind;
    return std::nullopt;
}

QString ShopServicesPage::titleFor(std::optional<ShopServiceKind> kind) {
    return kind ? thaiName(*kind) : QString::fromUtf8(kOpeningTitle);
}

ShopServicesPage::ShopServicesPage(platform::EngineContext& ctx,
                                   std::optional<ShopServiceKind> initial, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), initial_(initial), firstFrame_(ctx.timers()) {
    setObjectName(QStringLiteral("shop_services_page"));
    platform::EngineContext* engine = &ctx;
    // Captures the engine and not the page. A sound that fails is logged, so it never blocks the
    // way back.
    tap_ = [engine] {
        try {
            platform::detach(engine->providers().read(posSoundServiceProvider).tap(),
                             QStringLiteral("services back tap"));
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("services back tap failed: ") +
                               platform::errorTypeName(e));
        }
    };
    auto* close = new PosAppBarIconButton(
        MaterialIcon::close, [this] { closeToTill(); }, QStringLiteral("ปิดบริการหน้าร้าน"));
    close->setObjectName(QStringLiteral("services_close"));
    PosChromeAppBarOptions bar;
    bar.onBack = [this] { handleServicesBack(); };
    bar.actions = {close};
    bar.centerTitle = true;
    appBar_ = new PosChromeAppBar(titleFor(std::nullopt), bar);
    appBar_->backButton()->button()->setObjectName(QStringLiteral("services_back"));
    appBar_->titleLabel()->setMaxLines(1);

    auto* body = new QWidget;
    bodySlot_ = new QVBoxLayout(body);
    bodySlot_->setContentsMargins(0, 0, 0, 0);
    auto* frame = new PosWorkspace(
        appBar_, body, PosWorkspaceOptions{.backgroundColor = PosTheme::color(PosColors::white)});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    // Needs bodySlot_ and appBar_ to exist, as it fills the one and sets the title of the other.
    // initial_ is not applied yet, so the first body is the picker.
    showBody();

    // The system back never closes the screen by itself.
    QPointer<ShopServicesPage> self(this);
    // Created with false, so the route refuses the pop and reports it with didPop false;
    // onSystemBack then decides what the back means. The guard takes effect only once showEvent
    // has attached it to a route.
    backGuard_ = std::make_shared<platform::PopGuard>(
        false, [self](bool didPop, const platform::RouteResult&) {
            if (!didPop && self) self->onSystemBack();
        });
    ctx.providers().listen(shopSettingsProvider, this, [this] { onSettingsChanged(); });

    // The opening text goes out first so that the text of an initial kind replaces it; the other
    // way round the display would show the opening over a chosen service.
    firstFrame_.start(0, [this] {
        pushOpening();
        if (initial_) selectKind(*initial_);
    });
}

ShopServicesPage::~ShopServicesPage() {
    // The page goes first, while the hooks it holds still reach a whole screen.
    delete body_.data();
    if (platform::Route* route = platform::Route::of(this)) route->removePopEntry(backGuard_.get());
}

// The route is looked up here because the page may be constructed without a parent, when there is
// no route above it to find. A widget can be shown many times, so the guard is added only if the
// route lacks it.
void ShopServicesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (platform::Route* route = platform::Route::of(this);
        route && !route->hasPopEntry(backGuard_.get()))
        route->addPopEntry(backGuard_);
}

void ShopServicesPage::pushOpening() {
    pushServiceCustomerDisplay(ctx_->providers(), QString::fromUtf8(kOpeningDetail),
                               QString::fromUtf8(kOpeningTitle));
}

// An open on-screen keyboard uses up the first back; only the next one moves through the services.
void ShopServicesPage::onSystemBack() {
    if (PosKeyboardNavigatorObserver::dismissIfNeeded(this)) return;
    handleServicesBack();
}

void ShopServicesPage::selectKind(ShopServiceKind kind) {
    kind_ = kind;
    showBody();
    pushServiceCustomerDisplay(ctx_->providers(), detailFor(kind), thaiName(kind));
}

// Back is tried in a fixed order: a handler registered by the transfer wizard takes it whole, then
// the picker closes the screen, and any other page returns to the picker.
void ShopServicesPage::handleServicesBack() {
    tap_();
    if (delegatedBack_) {
        // A copy: the handler may withdraw itself.
        const std::function<void()> handler = delegatedBack_;
        handler();
        return;
    }
    if (!kind_) {
        closeToTill();
        return;
    }
    clearKind();
}

void ShopServicesPage::clearKind() {
    // Dropped before the body is replaced, or the next back would still go to the handler of a
    // page that is on its way out.
    delegatedBack_ = nullptr;
    kind_.reset();
    showBody();
    pushOpening();
}

void ShopServicesPage::closeToTill() { leaveServicesToTill(this, *ctx_); }

// The hooks hold a QPointer, so a call that arrives after this screen is gone does nothing. The
// fees are a copy from the moment of building.
TransferWizardHooks ShopServicesPage::transferHooks() {
    QPointer<ShopServicesPage> self(this);
    TransferWizardHooks hooks;
    hooks.fees = ctx_->providers().read(shopSettingsProvider).serviceFees;
    hooks.cancel = [self] {
        if (self) self->clearKind();
    };
    hooks.close = [self] {
        if (self) self->closeToTill();
    };
    hooks.registerBack = [self](std::function<void()> handler) {
        if (self) self->delegatedBack_ = std::move(handler);
    };
    return hooks;
}

// Returns a new widget without a parent on each call; showBody puts it into the layout, which
// gives it its owner.
QWidget* ShopServicesPage::buildBody() {
    const ShopServiceFees fees = ctx_->providers().read(shopSettingsProvider).serviceFees;
    if (!kind_) {
        auto* box = new QWidget;
        auto* pad = new QVBoxLayout(box);
        pad->setContentsMargins(16, 12, 16, 12);
        auto* picker = new Picker([this](ShopServiceKind kind) { selectKind(kind); });
        picker->setObjectName(QStringLiteral("services_picker"));
        pad->addWidget(picker);
        return box;
    }
    switch (*kind_) {
        case ShopServiceKind::topup:
            return new TopupPage(*ctx_, fees);
        case ShopServiceKind::billPay:
            return new BillPage(*ctx_, fees);
        case ShopServiceKind::transfer:
            // The transfer page is not constructed here. It leaves the switch for the factory
            // lookup below, and the not-found page stands in when the engine has no factory or the
            // factory has no build function.
            break;
    }
    if (auto* factory = ctx_->find<TransferWizardPageFactory>(); factory && factory->build)
        return factory->build(*ctx_, transferHooks());
    platform::RouterState state;
    state.location = state.path = QStringLiteral("/till/services");
    return notFoundPage(state, QStringLiteral("TransferWizardPage"));
}

// Often runs from inside the old body, as when a picker choice calls selectKind or the wizard
// calls cancel. Deleting that body at once would destroy the object whose code is still running,
// so it is hidden now and deleted from the event loop.
void ShopServicesPage::showBody() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = buildBody();
    bodySlot_->addWidget(body_);
    appBar_->titleLabel()->setText(titleFor(kind_));
}

// Hands the new fees to the existing page and does not rebuild it, so typed text survives. The
// casts pick out the top-up and bill pages; the picker and the transfer page are left as they are.
void ShopServicesPage::onSettingsChanged() {
    const ShopServiceFees fees = ctx_->providers().read(shopSettingsProvider).serviceFees;
    if (auto* topup = qobject_cast<TopupPage*>(body_.data()))
        topup->setFees(fees);
    else if (auto* bill = qobject_cast<BillPage*>(body_.data()))
        bill->setFees(fees);
}

// The optional kind parameter picks the starting service: kind=topup opens the top-up form
// directly, and without it the picker shows.
void registerShopServicesPage(platform::EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/till/services"),
        [](platform::EngineContext& engine, const platform::RouterState& state) {
            return new ShopServicesPage(
                engine, shopServiceKindFromName(state.queryParameter(QStringLiteral("kind"))));
        });
}

}  // namespace korvanta
