/*
 * Puts the till screen together and routes what happens on it: keys, menu entries, flash messages,
 * location changes and the services overlay. The constructor copies the hooks, makes the search,
 * watches the cells and builds one of three layouts; the first showEvent adds the listeners for
 * keys, focus and location. rebuild replaces the whole body when the session or the layout
 * changes, while refreshChrome replaces just the header texts and the rail. Work put off to the
 * event loop holds a QPointer, since the page may be gone by then. The overlay follows its open
 * cell in syncOverlay.
 */
#include "app/features/till/till_page.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/app_router.h"
#include "app/core/routing/route_table.h"
#include "app/core/seams/till_cart.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_gradient_surface.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/shop_logo.h"
#include "app/domain/build_settings.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/cart/mobile_cart_bar.h"
#include "app/features/till/history/sales_history_sheet.h"
#include "app/features/till/page/till_background.h"
#include "app/features/till/page/till_compact_header.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/services/shop_services_overlay.h"
#include "app/features/till/sheets/custom_price_dialog.h"
#include "app/features/till/shelf/product_shelf.h"
#include "app/features/till/shelf/till_category_strip.h"
#include "app/features/till/shelf/till_search_block.h"
#include "app/features/till/shift/shift_sheets.h"
#include "app/features/till/status/device_status.h"
#include "app/features/till/status/till_manual_sync.h"
#include "app/features/till/status/till_status_header.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/customer_display_launcher.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/shift/shift_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/till_runtime_cells.h"
#include "app/services/system/app_lifecycle.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

// The hooks are kept in the engine by type and a page copies them in its constructor, so they must
// be installed before the page is created.
void installTillPageHooks(EngineContext& ctx, TillPageHooks hooks) {
    ctx.set(std::make_shared<TillPageHooks>(std::move(hooks)));
}

void registerTillPage(EngineContext& ctx) {
    registerRoutePage(ctx, QString::fromLatin1(kTillRoute),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new TillPage(engine);
                      });
}

namespace {

SessionPtr sessionOf(EngineContext& ctx) { return ctx.providers().read(sessionProvider); }

bool shiftOpen(EngineContext& ctx) {
    return ctx.providers().read(shiftStoreProvider).active().has_value();
}

// Hiding makes a widget vanish at once; deleteLater keeps it alive until control is back in the
// event loop, because the click that led here may come from one of its own buttons. takeAt gives
// the item to the caller, hence the delete.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QCoro::Task<bool> displayClosed() { co_return false; }
QCoro::Task<void> nothing() { co_return; }

}  // namespace

// ---- page --------------------------------------------------------------------

TillPage::TillPage(EngineContext& ctx, QWidget* parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("till_page"));
    if (const TillPageHooks* installed = ctx.find<TillPageHooks>()) hooks_ = *installed;
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    setPalette(palette);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // focusScope_ outlives the rebuilds: rebuild empties scopeLayout_ but keeps the scope itself,
    // so key bindings installed on it once stay in place through layout changes.
    focusScope_ = new QWidget(this);
    focusScope_->setObjectName(QStringLiteral("till_focus_scope"));
    focusScope_->setFocusPolicy(Qt::NoFocus);
    scopeLayout_ = new QVBoxLayout(focusScope_);
    scopeLayout_->setContentsMargins(0, 0, 0, 0);
    scopeLayout_->setSpacing(0);
    root->addWidget(focusScope_);
    search_ = new TillSearch(this, ctx);
    QPointer<TillPage> self(this);
    search_->setOpenPay([self] {
        if (self && self->hooks_.openPay) self->hooks_.openPay(*self);
    });
    if (hooks_.installBindings) hooks_.installBindings(*this, *focusScope_);

    watchCells();
    applyLayout(true);
}

TillPage::~TillPage() {
    *alive_ = false;
    // keys_ holds what the key hub returned in showEvent; it goes before the search is told of the
    // closing, because pageKey works through the search.
    keys_.reset();
    if (search_) search_->pageClosed();
}

void TillPage::watchCells() {
    platform::ProviderContainer& cells = ctx_->providers();
    // The shelf, strip and search keep their state: only the header and
    // the rail follow these cells.
    const auto chrome = [this] { refreshChrome(); };
    // Menu orders are kept per store id, so a new session brings another order cell to watch. A
    // full rebuild is needed here, since a signed-out page has no body for refreshChrome to
    // update.
    cells.watch(sessionProvider, this, [this] {
        if (const SessionPtr s = sessionOf(*ctx_))
            ctx_->providers().watch(tillMenuOrderProvider(s->storeId), this,
                                    [this] { refreshChrome(); });
        rebuild();
    });
    if (const SessionPtr s = sessionOf(*ctx_))
        cells.watch(tillMenuOrderProvider(s->storeId), this, chrome);
    cells.watch(shopSettingsProvider, this, chrome);
    cells.watch(shiftStoreProvider, this, chrome);
    cells.watch(staffPermissionsProvider, this, chrome);
    // The bar shows what the customer pays: the cart, VAT on top and delivery.
    const auto cartBar = [this] {
        // The desktop layout makes no bar, as buildCartBar is called by the two compact ones
        // alone.
        platform::ProviderContainer& c = ctx_->providers();
        if (cartBar_) cartBar_->setCart(c.read(tillCartProvider), tillAmountDue(c));
    };
    cells.listen(tillCartProvider, this, cartBar);
    cells.listen(deliveryFeeProvider, this, cartBar);
    cells.listen(shopSettingsProvider, this, cartBar);
    cells.listen(tillFlashMessageProvider, this, [this] { onFlashMessage(); });
    cells.listen(pendingTillMenuProvider, this, [this] { runPendingMenuLater(); });
    cells.listen(shopServicesOverlayOpenProvider, this, [this] { syncOverlay(); });
}

// The padding is an input of tillLayoutFor, and a negative one counts as 0. The page is rebuilt
// only if the resulting layout differs.
void TillPage::setSystemPadding(int padding) {
    systemPadding_ = std::max(0, padding);
    applyLayout(false);
}

void TillPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout(false);
}

// Resize events come in quick succession while a window is dragged, so the body is rebuilt only
// when the computed layout differs from the current one. layoutKnown_ keeps the initial value of
// layout_ from passing for a built layout, and layout_ is set before rebuild because the builders
// read their sizes from it.
void TillPage::applyLayout(bool force) {
    const TillLayout next = tillLayoutFor(PosResponsive::windowSize(this), systemPadding_,
                                          PosResponsive::textScale(this));
    if (!force && layoutKnown_ && next == layout_) return;
    layout_ = next;
    layoutKnown_ = true;
    rebuild();
}

// Replaces the body for the current session and layout. The strip's scroll offset is read before
// the old widgets go and given to the new strip once the body is placed, so a change of layout
// does not lose the place among the categories.
void TillPage::rebuild() {
    if (strip_) stripOffset_ = strip_->scrollOffset();
    clearLayout(scopeLayout_);
    // These point into the widgets just scheduled for deletion. Without a session they stay null,
    // and refreshChrome then returns on the null body_.
    body_ = nullptr;
    railHolder_ = nullptr;
    rail_ = nullptr;
    headerName_ = nullptr;
    headerSub_ = nullptr;
    railEntries_.clear();
    const SessionPtr session = sessionOf(*ctx_);
    if (!session) {
        // Nothing shows while the sign-in page comes.
        QPointer<TillPage> self(this);
        // The move to the sign-in page waits one event loop turn and checks the session again, so
        // a session that is back by then keeps the till.
        ctx_->timers().singleShot(0, [self] {
            if (!self || sessionOf(*self->ctx_)) return;
            if (platform::Router* router = platform::Router::of(self))
                router->go(QString::fromLatin1(kLoginRoute));
        });
        return;
    }
    switch (layout_.kind) {
        case TillLayoutKind::desktop:
            body_ = buildDesktop();
            break;
        case TillLayoutKind::tallCompact:
            body_ = buildTallCompact();
            break;
        case TillLayoutKind::shortCompact:
            body_ = buildShortCompact();
            break;
    }
    scopeLayout_->addWidget(body_);
    if (strip_) strip_->setScrollOffset(stripOffset_);
    // The overlay is a child of the page, outside the rebuilt content, and has to stay above it.
    if (overlay_) overlay_->raise();
}

// Brings the header texts and the rail up to date without touching the rest of the body. In the
// compact layouts headerName_, headerSub_ and railHolder_ are null, so nothing changes here.
void TillPage::refreshChrome() {
    if (!body_) return;
    if (headerName_) headerName_->setText(headerName());
    if (headerSub_) headerSub_->setText(headerSubtitle());
    if (railHolder_) {
        // The rail is made anew because its entries, their order and the shift label can all have
        // changed. A press on the rail itself may have caused this, so the old one is deleted
        // later.
        if (rail_) {
            railHolder_->removeWidget(rail_);
            rail_->hide();
            rail_->deleteLater();
        }
        railEntries_.clear();
        rail_ = buildRail(railHolder_->parentWidget());
        railHolder_->addWidget(rail_);
    }
}

// ---- pieces ------------------------------------------------------------------

QString TillPage::versionText() { return QStringLiteral("v") + QLatin1String(settings::kVersion); }

QString TillPage::headerName() const {
    const SessionPtr session = sessionOf(*ctx_);
    if (!session) return {};
    return activeShopHeaderName(ctx_->providers().read(shopSettingsProvider), *session);
}

QString TillPage::headerSubtitle() const {
    const QString shift =
        shiftOpen(*ctx_) ? QStringLiteral("จุดขาย · กะเปิดอยู่") : QStringLiteral("จุดขาย · ยังไม่เปิดกะ");
    return shift + QStringLiteral(" · ") + versionText();
}

QString TillPage::railLabel(TillMenu entry) const {
    if (entry == TillMenu::shift)
        return shiftOpen(*ctx_) ? QStringLiteral("ปิดกะ") : QStringLiteral("เปิดกะ");
    return tillMenuLabel(entry);
}

QWidget* TillPage::buildHeaderTools(QWidget* parent) {
    auto* tools = new QWidget(parent);
    tools->setObjectName(QStringLiteral("till_header_tools"));
    auto* h = new QHBoxLayout(tools);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    EngineContext* ctx = ctx_;
    h->addWidget(new StatusHeaderButton(
        *ctx, [ctx] { return shopDeviceProbes(*ctx); }, tools));
    QPointer<TillPage> self(this);
    // Both calls look up the page and its hook when they run. With either missing they still
    // return a task that can be awaited: the display counts as closed and the toggle does nothing.
    DisplayToggleModel::IsOpen isOpen = [self]() -> QCoro::Task<bool> {
        if (self && self->hooks_.displayIsOpen) return self->hooks_.displayIsOpen(*self);
        return displayClosed();
    };
    DisplayToggleModel::Toggle toggle = [self]() -> QCoro::Task<void> {
        if (self && self->hooks_.toggleDisplay) return self->hooks_.toggleDisplay(*self);
        return nothing();
    };
    h->addWidget(
        new CustomerDisplayHeaderButton(*ctx, std::move(isOpen), std::move(toggle), tools));
    auto* history = new QToolButton(tools);
    history->setObjectName(QStringLiteral("tillHistoryButton"));
    history->setToolTip(QStringLiteral("ประวัติการขาย"));
    history->setAccessibleName(QStringLiteral("ประวัติการขาย"));
    history->setIcon(materialIconImage(MaterialIcon::receiptLong, Qt::white, 26));
    history->setIconSize(QSize(30, 30));
    history->setAutoRaise(true);
    connect(history, &QToolButton::clicked, this, [this] { openHistory(); });
    h->addWidget(history);
    h->addWidget(new SyncHeaderButton(
        *ctx,
        [self, ctx] {
            if (self) startTillManualSync(*ctx, self);
        },
        tools));
    return tools;
}

QWidget* TillPage::buildDesktopHeader(QWidget* parent) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 0, 12, 0);
    h->setSpacing(0);
    QPointer<TillPage> self(this);
    auto* logo = new ShopHomeLogo(
        [self] {
            if (self) self->goHome();
        },
        layout_.logoSize, 14, layout_.logoSize * 0.55, row);
    h->addWidget(logo, 0, Qt::AlignVCenter);
    h->addSpacing(16);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    const qreal scale = PosResponsive::textScale(this);
    // Kept in members so that refreshChrome can change the text without rebuilding the header.
    auto* name = headerName_ = new PosElidedLabel(headerName(), 1, row);
    name->setObjectName(QStringLiteral("till_header_name"));
    name->setFont(PosTheme::thai(std::nullopt, 22 * scale, 700).font(font()));
    name->setTextColor(PosTheme::color(PosColors::white));
    auto* sub = headerSub_ = new PosElidedLabel(headerSubtitle(), 1, row);
    sub->setObjectName(QStringLiteral("till_header_subtitle"));
    sub->setFont(PosTheme::thai(std::nullopt, 12 * scale, 500).font(font()));
    QColor faint(Qt::white);
    faint.setAlphaF(0.9);
    sub->setTextColor(faint);
    lines->addStretch(1);
    lines->addWidget(name);
    lines->addWidget(sub);
    lines->addStretch(1);
    h->addLayout(lines, 1);
    h->addWidget(buildHeaderTools(row), 0, Qt::AlignVCenter);
    auto* bar = new PosGradientSurface(row, QMargins(0, 0, 0, 0), 0, PosGradient::header, parent);
    bar->setObjectName(QStringLiteral("till_header"));
    bar->setFixedHeight(layout_.headerHeight);
    return bar;
}

// Builds the rail from the shop's menu order and the staff rights. It needs a session, as the
// order is looked up by the store id.
QWidget* TillPage::buildRail(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("till_rail"));
    scroll->setFixedWidth(layout_.railWidth);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Scrolls by wheel and drag; a bar would eat the narrow rail.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea{background:%1;}").arg(PosTheme::color(PosColors::page).name()));
    auto* column = new QWidget(scroll);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(4, 8, 4, 8);
    v->setSpacing(6);
    const SessionPtr session = sessionOf(*ctx_);
    platform::ProviderContainer& cells = ctx_->providers();
    const QList<TillMenu> order = cells.read(tillMenuOrderProvider(session->storeId));
    const StaffPermissionSet rights = cells.read(staffPermissionsProvider);
    const bool products = rights.count(StaffPermission::products) > 0;
    // The column has margins of 4 on both sides, so a rail 96 wide has items 88 wide.
    const int itemWidth = layout_.railWidth - 8;
    QPointer<TillPage> self(this);
    for (TillMenu entry : order) {
        // Price tags need the products right. The entry is left out of the rail but stays in the
        // order, so it comes back to its place once the right is given.
        if (entry == TillMenu::priceTags && !products) continue;
        railEntries_ << entry;
        auto* item = new TillRailItem(
            railLabel(entry),
            materialIconImage(
                tillMenuIcon(entry),
                entry == TillMenu::sale ? QColor(Qt::white) : PosTheme::color(PosColors::crimson),
                24),
            [self, entry] {
                if (self) self->runTillMenu(entry);
            },
            entry == TillMenu::sale, column);
        item->setObjectName(QStringLiteral("till_rail_") + tillMenuName(entry));
        item->setFixedWidth(itemWidth);
        v->addWidget(item, 0, Qt::AlignHCenter);
    }
    // The arrange button is no TillMenu value, so it comes after the entries whatever their order,
    // and the editor can neither move nor remove it. It is not recorded in railEntries_ either.
    auto* arrange = new TillRailItem(
        QStringLiteral("จัดเมนู"),
        materialIconImage(MaterialIcon::settings, PosTheme::color(PosColors::crimson), 24),
        [self] {
            if (self && self->hooks_.openMenuEditor) self->hooks_.openMenuEditor(*self);
        },
        false, column);
    arrange->setObjectName(QStringLiteral("till_rail_arrange"));
    arrange->setFixedWidth(itemWidth);
    v->addWidget(arrange, 0, Qt::AlignHCenter);
    v->addStretch(1);
    scroll->setWidget(column);
    return scroll;
}

QWidget* TillPage::buildSearchBlock(QWidget* parent) {
    QPointer<TillPage> self(this);
    return new TillSearchBlock(
        *ctx_, *search_,
        [self] {
            if (!self) return;
            // A second guarded pointer goes into the callback because the dialog can finish long
            // after this click, when the page may be gone. detach lets the dialog run on without
            // anyone awaiting it here.
            QPointer<TillPage> page = self;
            platform::detach(openCustomPrice(self,
                                             [page] {
                                                 if (page) page->focusForScanner();
                                             }),
                             QStringLiteral("till custom price"));
        },
        parent);
}

QWidget* TillPage::buildCategoryStrip(QWidget* parent) {
    strip_ = new TillCategoryStrip(*ctx_, parent);
    return strip_;
}

QWidget* TillPage::buildCartPanel(QWidget* parent) {
    QPointer<TillPage> self(this);
    // Makes an action from a member pointer to a hook. The hook is read at the press, so an unset
    // one makes the button do nothing instead of calling an empty std::function, which would
    // throw.
    const auto hook = [self](std::function<void(TillPage&)> TillPageHooks::*which) {
        return [self, which] {
            if (self && (self->hooks_.*which)) (self->hooks_.*which)(*self);
        };
    };
    CartPanel::Actions actions;
    actions.pay = hook(&TillPageHooks::openPay);
    actions.hold = hook(&TillPageHooks::holdBill);
    actions.showHeld = hook(&TillPageHooks::openHeldBills);
    auto* panel = new CartPanel(*ctx_, std::move(actions), layout_.headerHeight, {}, parent);
    panel->setObjectName(QStringLiteral("till_cart_panel"));
    return panel;
}

QWidget* TillPage::buildCartBar(QWidget* parent, bool compact) {
    QPointer<TillPage> self(this);
    cartBar_ = new MobileCartBar(
        ctx_->providers().read(tillCartProvider), tillAmountDue(ctx_->providers()),
        [self] {
            if (self && self->hooks_.openCartPage) self->hooks_.openCartPage(*self);
        },
        compact, parent);
    cartBar_->setObjectName(QStringLiteral("till_cart_bar"));
    return cartBar_;
}

QWidget* TillPage::shelfColumnPieces(QWidget* parent, QBoxLayout* into, bool withShelf) {
    into->addWidget(buildSearchBlock(parent));
    into->addWidget(buildCategoryStrip(parent));
    if (!withShelf) return nullptr;
    into->addSpacing(layout_.isDesktop() ? layout_.shelfGap : 8);
    auto* shelf = new ProductShelf(*ctx_, false, {}, parent);
    into->addWidget(shelf, 1);
    return shelf;
}

// The left side holds the header over the rail and the shelf; the cart panel stands beside it over
// the full height. The rail and the cart panel have fixed widths, so extra window width goes to
// the shelf.
QWidget* TillPage::buildDesktop() {
    auto* page = new QWidget(focusScope_);
    page->setObjectName(QStringLiteral("till_desktop"));
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* left = new QWidget(page);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    leftColumn->addWidget(buildDesktopHeader(left));
    auto* under = new QHBoxLayout;
    under->setContentsMargins(0, 0, 0, 0);
    under->setSpacing(0);
    // The rail gets a box of its own so that refreshChrome can exchange it without disturbing the
    // shelf column.
    auto* railBox = new QWidget(left);
    railHolder_ = new QVBoxLayout(railBox);
    railHolder_->setContentsMargins(0, 0, 0, 0);
    rail_ = buildRail(railBox);
    railHolder_->addWidget(rail_);
    under->addWidget(railBox);
    auto* shelfColumn = new QWidget(left);
    shelfColumn->setObjectName(QStringLiteral("till_shelf_column"));
    auto* v = new QVBoxLayout(shelfColumn);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(0);
    shelfColumnPieces(shelfColumn, v, true);
    under->addWidget(shelfColumn, 1);
    leftColumn->addLayout(under, 1);
    h->addWidget(left, 1);
    auto* divider = new QFrame(page);
    divider->setObjectName(QStringLiteral("till_cart_divider"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(
        QStringLiteral("background:%1;").arg(PosTheme::color(PosColors::line).name()));
    h->addWidget(divider);
    QWidget* cart = buildCartPanel(page);
    cart->setFixedWidth(layout_.cartPanelWidth);
    h->addWidget(cart);
    return page;
}

QWidget* TillPage::buildCompactHeader(QWidget* parent) {
    QPointer<TillPage> self(this);
    TillCompactHeader::Actions actions;
    actions.onLogo = [self] {
        if (self) self->goHome();
    };
    actions.onHub = [self] {
        if (self && self->hooks_.openHub && sessionOf(*self->ctx_)) self->hooks_.openHub(*self);
    };
    return new TillCompactHeader(*ctx_, std::move(actions), buildHeaderTools(nullptr), parent);
}

QWidget* TillPage::buildBottomNavigation(QWidget* parent) {
    QPointer<TillPage> self(this);
    return new TillBottomNavigation(
        [self](TillBottomNavigation::Destination d) {
            if (!self) return;
            switch (d) {
                case TillBottomNavigation::Destination::sale:
                    self->focusForScanner();
                    break;
                case TillBottomNavigation::Destination::cart:
                    if (self->hooks_.openCartPage) self->hooks_.openCartPage(*self);
                    break;
                case TillBottomNavigation::Destination::history:
                    self->openHistory();
                    break;
                case TillBottomNavigation::Destination::admin:
                    if (self->hooks_.openHub && sessionOf(*self->ctx_)) self->hooks_.openHub(*self);
                    break;
            }
        },
        parent);
}

QWidget* TillPage::buildTallCompact() {
    auto* page = new QWidget(focusScope_);
    page->setObjectName(QStringLiteral("till_tall_compact"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildCompactHeader(page));
    shelfColumnPieces(page, v, true);
    v->addWidget(buildCartBar(page, false));
    if (layout_.bottomNavigation) v->addWidget(buildBottomNavigation(page));
    return page;
}

QWidget* TillPage::buildShortCompact() {
    auto* page = new QWidget(focusScope_);
    page->setObjectName(QStringLiteral("till_short_compact"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The header pieces are the shelf's first rows: they scroll away with it.
    auto* shelf = new ProductShelf(
        *ctx_, true,
        {buildCompactHeader(nullptr), buildSearchBlock(nullptr), buildCategoryStrip(nullptr)},
        page);
    shelf->setObjectName(QStringLiteral("till_short_shelf"));
    v->addWidget(shelf, 1);
    // The cart bar stays outside the shelf, so it remains in view while the header rows scroll.
    v->addWidget(buildCartBar(page, true));
    return page;
}

// ---- actions -----------------------------------------------------------------

void TillPage::runTillMenu(TillMenu entry) {
    // Runs an entry from a rail press or from another screen's pending request. A hook that is not
    // set is skipped, so its entry then does nothing.
    const auto hook = [this](const std::function<void(TillPage&)>& fn) {
        if (fn) fn(*this);
    };
    platform::ProviderContainer& cells = ctx_->providers();
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when TillMenu grows.
    switch (entry) {
        case TillMenu::sale:
            focusForScanner();
            return;
        case TillMenu::services:
            openServices();
            return;
        case TillMenu::history:
            openHistory();
            return;
        case TillMenu::admin:
            hook(hooks_.openHub);
            return;
        case TillMenu::priceTags:
            if (platform::Router* router = platform::Router::of(this))
                (void)router->push(QStringLiteral("/admin/price-tags"));
            return;
        case TillMenu::calculator:
            hook(hooks_.openCalculator);
            return;
        case TillMenu::shift:
            platform::detach(openShiftFlow(this, cells), QStringLiteral("till shift flow"));
            return;
        case TillMenu::cashMoves:
            platform::detach(showCashMoveSheet(this, cells), QStringLiteral("till cash moves"));
            return;
        case TillMenu::drawer:
            hook(hooks_.openDrawer);
            return;
        case TillMenu::shortcuts:
            hook(hooks_.showShortcuts);
            return;
        case TillMenu::thaiHelp:
            hook(hooks_.openThaiHelp);
            return;
    }
}

void TillPage::openHistory() {
    platform::detach(showSalesHistorySheet(ctx_->providers(), this),
                     QStringLiteral("till sales history"));
}

ShopServicesOverlay* TillPage::servicesOverlay() const {
    // The cast holds because syncOverlay puts nothing but a ShopServicesOverlay into overlay_.
    return static_cast<ShopServicesOverlay*>(overlay_.data());
}

void TillPage::openServices(std::optional<ShopServiceKind> kind) {
    // Set before anything else, because syncOverlay takes a new overlay's location from it.
    servicesKind_ = kind;
    // Already open (the cell outlives a page rebuilt for a new location):
    // show the asked kind's page rather than whatever was open.
    if (overlay_ && kind && servicesOverlay()->location() != shopServicesLocation(kind)) {
        overlay_->hide();
        overlay_->deleteLater();
        overlay_ = nullptr;
        // With the open cell still true, syncOverlay finds no overlay and builds one for the asked
        // kind.
        syncOverlay();
        return;
    }
    platform::detach(openShopServicesSheet(ctx_->providers()), QStringLiteral("till services"));
}

// Makes the overlay match its open cell: creates it when the cell is true and none exists, removes
// it when the cell is false, and otherwise leaves it alone. Repeated calls therefore do no harm,
// and the cell listener, firstFrame and openServices all use it.
void TillPage::syncOverlay() {
    const bool open = ctx_->providers().read(shopServicesOverlayOpenProvider);
    if (open && !overlay_) {
        overlay_ = new ShopServicesOverlay(*ctx_, shopServicesLocation(servicesKind_), this);
        overlay_->setGeometry(rect());
        overlay_->show();
        overlay_->raise();
        overlay_->setFocus(Qt::OtherFocusReason);
    } else if (!open && overlay_) {
        overlay_->hide();
        overlay_->deleteLater();
        overlay_ = nullptr;
        // Forgotten so that an opening through the cell alone does not start at the last kind.
        servicesKind_.reset();
    }
    // Focus goes back to the scanner on the change from open to closed, not on a call that finds
    // the overlay closed already, such as the first one. The zero timer runs it after the present
    // event has been handled.
    if (!open && overlayWasOpen_) {
        QPointer<TillPage> self(this);
        ctx_->timers().singleShot(0, [self] {
            if (self) self->focusForScanner();
        });
    }
    overlayWasOpen_ = open;
}

// The overlay is closed first, then the routes above are popped down to a router page or the first
// route, and then the router goes to the till. The focus is set last, so that closing those does
// not take it away again.
void TillPage::goHome() {
    ctx_->providers().set(shopServicesOverlayOpenProvider, false);
    if (platform::Navigator* nav = platform::Navigator::rootOf(this))
        nav->popUntil([](const platform::Route& r) { return r.isFirst() || r.isRouterPage(); });
    if (platform::Router* router = platform::Router::of(this))
        router->go(QString::fromLatin1(kTillRoute));
    focusForScanner();
}

void TillPage::focusForScanner() {
    if (search_) search_->focusForScanner();
}

// ---- reactions ---------------------------------------------------------------

void TillPage::onFlashMessage() {
    const std::optional<QString> text = ctx_->providers().read(tillFlashMessageProvider);
    // Clearing the message below changes the cell and can bring this listener back with none,
    // which ends here.
    if (!text || text->isEmpty()) return;
    if (PosNoticeMessenger* notices = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = *text;
        bar.durationMs = kTillFlashMessageMs;
        notices->showSnackBar(bar);
    }
    QPointer<TillPage> self(this);
    const QString shown = *text;
    // The message is cleared even when no messenger was there to show it. With A at 0 s and B at 3
    // s, A's timer at 5 s finds B and leaves it, and B's own at 8 s clears it.
    ctx_->timers().singleShot(kTillFlashMessageMs, [self, shown] {
        if (!self) return;
        platform::ProviderContainer& cells = self->ctx_->providers();
        // A newer message keeps its own five seconds.
        if (cells.read(tillFlashMessageProvider) == std::optional<QString>(shown))
            cells.set(tillFlashMessageProvider, std::optional<QString>());
    });
}

// Only looks at the request; onPendingMenu takes and clears it one turn later. Two timers waiting
// at once run the entry a single time, since the second finds nothing.
void TillPage::runPendingMenuLater() {
    if (!ctx_->providers().read(pendingTillMenuProvider)) return;
    QPointer<TillPage> self(this);
    ctx_->timers().singleShot(0, [self] {
        if (self) self->onPendingMenu();
    });
}

void TillPage::onPendingMenu() {
    if (const std::optional<TillMenu> entry = takePendingTillMenu(ctx_->providers()))
        runTillMenu(*entry);
}

// Offers a key to the page and answers whether it was used. acceptsPageKey can turn it away first;
// then come the search's own keys, the hook, and last captureWedgeKey, so a key the hook uses does
// not reach the capture.
bool TillPage::pageKey(QKeyEvent& event) {
    // The services screen has the keys while it is open.
    if (overlay_ || !isVisible()) return false;
    if (!search_->acceptsPageKey(event)) return false;
    if (search_->handleKey(event)) return true;
    if (hooks_.handleKey && hooks_.handleKey(*this, event)) return true;
    return search_->captureWedgeKey(&event);
}

void TillPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the page is shown again; this lets the setup below run once
    // and not connect everything twice.
    if (firstShown_) return;
    firstShown_ = true;
    connect(&ctx_->get<AppLifecycle>(), &AppLifecycle::resumed, this, [this] { onForeground(); });
    cloudReturn_ = flushOnCloudReturn(*ctx_, this);
    QPointer<TillPage> self(this);
    keys_ = keyHubOf(*ctx_).add([self](QKeyEvent& e) { return self && self->pageKey(e); });
    listenPrimaryWindowFocus(*ctx_, [self] {
        if (self && !self->overlay_) self->search_->restoreScannerFocusIfIdle();
    });
    if (platform::Router* router = platform::Router::of(this))
        connect(router, &platform::Router::locationChanged, this, [this] { readLocation(); });
    ctx_->timers().singleShot(0, [self] {
        if (self) self->firstFrame();
    });
}

// Catches up with what was set before the listeners could see it: a services location, a waiting
// menu request, an open services cell. readLocation comes before syncOverlay so that the asked
// kind is known when the overlay is made.
void TillPage::firstFrame() {
    readLocation();
    search_->restoreScannerFocusIfIdle();
    runPendingMenuLater();
    syncOverlay();
    const SessionPtr session = sessionOf(*ctx_);
    if (!session || session->storeId.isEmpty()) return;
    const TillBackgroundHooks background = defaultTillBackgroundHooks(*ctx_, this);
    // Copied so that the delayed job works for the shop that was signed in when it was scheduled,
    // whatever the session is by then.
    const QString storeId = session->storeId;
    ctx_->providers()
        .read(tillSchedulerProvider)
        .scheduleBackground(
            [background, storeId] { return prepareShopBackground(background, storeId); },
            kTillBackgroundDelayMs, QStringLiteral("till.images_and_alerts"));
}

void TillPage::onForeground() {
    // The overlay is checked again inside the timer, as it may have opened in between. The wake
    // work further down runs whether or not it is open.
    if (!overlay_) {
        QPointer<TillPage> self(this);
        ctx_->timers().singleShot(0, [self] {
            // Typing mode again after the keyboard settings, else scanner focus.
            if (self && !self->overlay_) self->search_->onAppResumed();
        });
    }
    onTillWake();
}

void TillPage::onTillWake() { runTillWake(defaultTillWakeHooks(*ctx_, this)); }

// Opens the services when the till's location carries a services parameter, whose value names the
// kind to show.
void TillPage::readLocation() {
    platform::Router* router = platform::Router::of(this);
    if (!router) return;
    const platform::ParsedLocation at = platform::parseLocation(router->location());
    if (at.path != QLatin1String(kTillRoute) ||
        !at.queryParameters.contains(QStringLiteral("services"))) {
        // Leaving such a location forgets it, so coming back to the same one opens the services
        // again.
        servicesLocationTaken_.clear();
        return;
    }
    // Once per visit of such a location: closing the services must not reopen them.
    if (at.location == servicesLocationTaken_) return;
    servicesLocationTaken_ = at.location;
    const QString name = at.queryParameters.value(QStringLiteral("services"));
    // An unknown name leaves kind empty, and the services are still opened, without a particular
    // kind.
    std::optional<ShopServiceKind> kind;
    for (const auto& [value, text] : kShopServiceKindNames)
        if (name == QLatin1String(text)) kind = value;
    openServices(kind);
}

}  // namespace korvanta
