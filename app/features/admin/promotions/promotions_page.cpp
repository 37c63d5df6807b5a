/*
 * Builds the promotions admin page: a coupon settings button above two tabs, one for promotion
 * rules and one for per-product promotional prices. Both tabs redraw from watched providers. User
 * actions start detached coroutines that open a route or dialog, wait for its result, write to a
 * store and then touch the catalog. The rules tab saves through the promotion store; the product
 * tab writes a product patch first and updates the catalog index only after that succeeds.
 * Coroutines hold their tab through a QPointer, because the tab can be destroyed while they wait.
 */
#include "app/features/admin/promotions/promotions_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/promotions/promotion_texts.h"
#include "app/features/admin/promotions/rule_editor_sheet.h"
#include "app/features/admin/promotions/sku_promo_list.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shelf_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_cells.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

constexpr auto kTicketIcon = MaterialIcon(0xE638);  // confirmation_number
constexpr auto kAddIcon = MaterialIcon(0xE145);
constexpr auto kEditIcon = MaterialIcon(0xE3C9);
constexpr auto kDeleteIcon = MaterialIcon(0xE872);
constexpr auto kSyncIcon = MaterialIcon(0xE627);
constexpr auto kToggleOnIcon = MaterialIcon(0xE9F6);
constexpr auto kToggleOffIcon = MaterialIcon(0xE9F5);
// Compared with the product tab's width in placeHeader: at 600 the title and buttons share a row,
// at 599 they stack.
constexpr int kHeaderOneRowWidth = 600;

MaterialIcon typeIcon(PromoType type) {
    switch (type) {
        case PromoType::percentOff:
            return MaterialIcon::offerTag;
        case PromoType::amountOff:
            return MaterialIcon::payments;
        case PromoType::freeGift:
            return MaterialIcon(0xE8F6);  // card_giftcard
        case PromoType::billSpendGift:
            return MaterialIcon::receiptLong;
        case PromoType::timeCategory:
            return MaterialIcon(0xE855);  // alarm
        case PromoType::bundleSet:
            return MaterialIcon(0xE1A1);  // inventory_2
        case PromoType::qtyLadderBill:
            return MaterialIcon(0xE9E6);  // stacked_bar_chart
    }
    // Fallback for a value outside the listed cases, so a badge still gets an icon.
    return MaterialIcon::offerTag;
}

// The name carries the enumerator's numeric value, so reordering PromoType changes the object
// names of the rows in the type list.
QString typeIndexName(PromoType type) { return QString::number(int(type)); }

QLabel* typeBadge(PromoType type) {
    QLabel* label =
        materialIconLabel(typeIcon(type), PosTheme::color(PosColors::crimson), 22, nullptr);
    label->setObjectName(QStringLiteral("promo_badge"));
    label->setFixedSize(40, 40);
    label->setAlignment(Qt::AlignCenter);
    // The object name in the selector keeps the background on this label alone. A radius of 20 on
    // a 40 by 40 label makes a circle.
    label->setStyleSheet(
        QStringLiteral("QLabel#promo_badge { background: %1; border-radius: 20px; }")
            .arg(PosTheme::color(PosColors::paleRose).name()));
    return label;
}

// Returns a button without a parent; the caller has to give it one or place it in a widget's
// layout. The button shows no text, so the tip also serves as its accessible name.
QToolButton* iconButton(MaterialIcon icon, const QString& tip, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(materialIconImage(icon, PosTheme::color(PosColors::slate), 22));
    button->setIconSize({22, 22});
    button->setAutoRaise(true);
    button->setMinimumSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    return button;
}

// Hands back three linked objects: the scroll area as the result, and its content widget and that
// widget's layout through the reference arguments. The scroll area owns the other two, so callers
// keep plain pointers that stay good only as long as it lives.
QScrollArea* listScroll(QWidget*& host, QVBoxLayout*& list, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    host = new QWidget(scroll);
    list = new QVBoxLayout(host);
    list->setContentsMargins(0, 0, 0, 16);
    list->setSpacing(8);
    scroll->setWidget(host);
    return scroll;
}

// Empties the layout completely, including the trailing stretch, which is an item without a
// widget. takeAt passes ownership of the item to the caller, so the item is deleted here as well
// as its widget.
void clearList(QVBoxLayout* list) {
    while (QLayoutItem* item = list->takeAt(0)) {
        // Deletion waits for the event loop because a rebuild can be set off from a handler of a
        // button inside one of these rows; deleting at once would destroy the sender during its
        // own signal.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

// Ends the route that holds the page and passes the result to whoever awaits it. With the default
// argument no value is handed over, which the awaiting coroutines here treat as a cancel. A page
// outside any route is left alone.
void closeRoute(QWidget* page, RouteResult result = {}) {
    if (platform::Route* route = platform::Route::of(page)) route->close(std::move(result));
}

// Accepts a null context, so a coroutine can pass its QPointer after an await without checking
// whether the tab still exists. Without a messenger around the context the text is dropped.
void showNotice(QWidget* context, const QString& text) {
    if (!context) return;
    if (PosNoticeMessenger* notices = PosNotice::maybeOf(context)) {
        PosSnackBar bar;
        bar.text = text;
        notices->showSnackBar(bar);
    }
}

// A refusal speaks Thai; anything else is logged by type only.
QString saveFailure(const QString& what, const std::exception& e) {
    // The message of a StateError is shown to the user as it stands, so whoever throws one toward
    // this page must word it for them.
    if (auto* refusal = dynamic_cast<const platform::StateError*>(&e)) return refusal->message();
    platform::debugLog(what + QStringLiteral(" failed (%1)").arg(platform::errorTypeName(e)));
    return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ");
}

// Gives empty text when nobody is signed in.
QString sessionStoreId(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

// Handed to awaitLogged so that a failure is described by its type, in line with saveFailure.
QString describeType(std::exception_ptr e) { return platform::errorTypeName(std::move(e)); }

// "ลบโปรโมชั่น?" with cancel (false) and delete (true).
QDialog* deleteDialog(const QString& name) {
    return posDeleteDialog(QStringLiteral("promo"), QStringLiteral("ลบโปรโมชั่น?"), name);
}

// The full-screen list of the seven types; closes with the chosen type.
QWidget* typeList() {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("promo_type_list"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    for (PromoType type : kPromoTypesShown) {
        PosRecordTileOptions options;
        options.framed = true;
        options.leading = typeBadge(type);
        options.titleText = promoTypeTitle(type);
        options.subtitleText = promoTypeDescription(type);
        options.trailing = materialIconLabel(MaterialIcon::chevronRight,
                                             PosTheme::color(PosColors::slate), 22, nullptr);
        // The tap handler outlives this function, so it holds the page weakly and does nothing
        // once the page is gone. The type travels out as the route result, which runAdd picks up.
        QPointer<QWidget> page(body);
        options.onTap = [page, type] {
            if (page) closeRoute(page, RouteResult(type));
        };
        auto* row = new PosRecordTile(options, body);
        row->setObjectName(QStringLiteral("promo_type_") + typeIndexName(type));
        column->addWidget(row);
    }
    column->addStretch(1);
    return body;
}

}  // namespace

// The factory builds a new PromotionsPage from the engine it is handed at call time, so nothing
// from this call is captured.
void registerPromotionsPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/promotions"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new PromotionsPage(engine);
                      });
}

// ---- page ------------------------------------------------------------------

PromotionsPage::PromotionsPage(EngineContext& ctx, QWidget* parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("promotions_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 0);
    column->setSpacing(10);

    coupons_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ตั้งค่าคูปองท้ายสลิป"), body);
    coupons_->setObjectName(QStringLiteral("promotion_receipt_coupons"));
    coupons_->setMaterialIcon(kTicketIcon, 18);
    coupons_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    coupons_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    coupons_->setOnPressed([this] { openCouponSettings(); });
    column->addWidget(coupons_);

    tabs_ = new QTabBar(body);
    tabs_->setObjectName(QStringLiteral("promo_tabs"));
    tabs_->addTab(QStringLiteral("กฎโปรโมชั่น"));
    tabs_->addTab(QStringLiteral("ราคาโปรรายสินค้า"));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    tabs_->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; border: none; padding: 10px 12px;"
                       " border-bottom: 2px solid %1; color: %2; }"
                       "QTabBar::tab:selected { border-bottom: 3px solid %3; color: %3; }")
            .arg(PosTheme::color(PosColors::paleRose).name(),
                 PosTheme::color(PosColors::slate).name(),
                 PosTheme::color(PosColors::crimson).name()));
    column->addWidget(tabs_);

    // The tab index is used directly as the stack index, so widgets must be added in the order of
    // the tabs: rules at 0, product prices at 1. Adding a tab means adding its widget at the same
    // position.
    stack_ = new QStackedWidget(body);
    rules_ = new PromotionRulesTab(ctx, stack_);
    sku_ = new SkuPromoTab(ctx, stack_);
    stack_->addWidget(rules_);
    stack_->addWidget(sku_);
    column->addWidget(stack_, 1);
    connect(tabs_, &QTabBar::currentChanged, stack_, &QStackedWidget::setCurrentIndex);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    auto* workspace = new PosWorkspace(new PosChromeAppBar(QStringLiteral("โปรโมชั่น"), bar), body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // The watcher covers later permission changes, and the direct call sets the button's first
    // state. Both need coupons_ to exist already.
    ctx.providers().watch(staffPermissionsProvider, this, [this] { rebuild(); });
    rebuild();
}

PromotionsPage::~PromotionsPage() = default;

// Only the coupon button depends on permissions here; the tabs refresh themselves through their
// own watchers.
void PromotionsPage::rebuild() {
    const bool coupons =
        ctx_->providers().read(staffPermissionsProvider).count(StaffPermission::receiptCoupons) > 0;
    coupons_->setVisible(coupons);
}

void PromotionsPage::openCouponSettings() {
    if (!isVisible()) return;
    // The permission is asked for again at the press, because hiding the button only follows the
    // last rebuild and is not itself the gate.
    if (!allowStaffSetting(ctx_->providers(), this, StaffPermission::receiptCoupons)) return;
    ctx_->providers().read(appRouterProvider).push(QStringLiteral("/admin/settings/coupons"));
}

// ---- rules tab -------------------------------------------------------------

PromotionRulesTab::PromotionRulesTab(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("promo_rules_tab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);

    auto* statusRow = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("promo_status"));
    status_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(status_);
    statusRow->addWidget(status_, 1);
    QToolButton* syncButton =
        iconButton(kSyncIcon, QStringLiteral("ซิงค์โปรโมชั่น"), QStringLiteral("promo_sync"));
    syncButton->setParent(this);
    connect(syncButton, &QToolButton::clicked, this, [this] { sync(); });
    statusRow->addWidget(syncButton);
    column->addLayout(statusRow);

    auto* addButton = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มโปรโมชั่น"), this);
    addButton->setObjectName(QStringLiteral("promo_add"));
    addButton->setMaterialIcon(kAddIcon, 20);
    addButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    addButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addButton->setOnPressed([this] { add(); });
    column->addWidget(addButton);

    // Fills listHost_ and list_, which rebuild() uses, so this must come before the first rebuild
    // at the end of the constructor.
    scroll_ = listScroll(listHost_, list_, this);
    column->addWidget(scroll_, 1);
    // Shares its place with the scroll area: both take the stretch of the column, and rebuild()
    // shows exactly one of them.
    empty_ = new QLabel(QStringLiteral("ยังไม่มีกฎโปรโมชั่น\nกด \"เพิ่มโปรโมชั่น\" เพื่อเริ่ม"), this);
    empty_->setObjectName(QStringLiteral("promo_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    platform::ProviderContainer& cells = ctx.providers();
    // Four sources feed the rows: the store drives the status line, the promotions give the rules,
    // and categories and products supply the names in the summaries. Leaving one out would let
    // that part of the text go out of date until another source changed.
    cells.watch(promotionStoreProvider, this, [this] { rebuild(); });
    cells.watch(promotionsProvider, this, [this] { rebuild(); });
    cells.watch(systemCategoriesProvider, this, [this] { rebuild(); });
    cells.watch(catalogRevisionProvider, this, [this] { rebuild(); });
    rebuild();
}

// The order of the checks sets the priority. An error comes before the loading text, so a store
// that failed to load shows why instead of seeming to load forever. Next comes the pending count:
// 3 reads "รอซิงค์ 3 รายการ", while 0 gives the saved text.
QString PromotionRulesTab::statusText() const {
    const PromotionStore& store = ctx_->providers().read(promotionStoreProvider);
    if (const std::optional<QString> error = store.lastError()) return *error;
    if (!store.loaded()) return QStringLiteral("กำลังโหลดโปรโมชั่น");
    const int pending = store.pendingCount();
    if (pending < 1) return QStringLiteral("บันทึกในเครื่องแล้ว · รับการเปลี่ยนแปลงจากคลาวด์อัตโนมัติ");
    return QStringLiteral("รอซิงค์ %1 รายการ").arg(pending);
}

// Discards every row and builds them again from the current provider values instead of comparing
// old and new. No row state survives a rebuild, so anything that must last belongs in the store.
void PromotionRulesTab::rebuild() {
    platform::ProviderContainer& cells = ctx_->providers();
    status_->setText(statusText());
    // The lists are held as local copies, so the loop does not depend on the providers' values
    // staying put while rows are created.
    const QList<Promotion> rules = cells.read(promotionsProvider);
    const QList<Product> products = cells.read(catalogIndexProvider).products();
    const QList<Category> categories = cells.read(systemCategoriesProvider);
    clearList(list_);
    const QPointer<PromotionRulesTab> self(this);
    for (const Promotion& rule : rules) {
        auto* title = new QLabel(rule.name);
        title->setObjectName(QStringLiteral("promo_rule_title"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(title);
        auto* detail = new QLabel(promoTypeTitle(rule.type) + u'\n' +
                                  promotionSummary(rule, products, categories));
        detail->setObjectName(QStringLiteral("promo_rule_detail"));
        detail->setWordWrap(true);
        detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 3 + 4);
        PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(detail);

        auto* trailing = new QWidget;
        auto* row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        auto* toggle = new QCheckBox(trailing);
        toggle->setObjectName(QStringLiteral("promo_switch_") + rule.id);
        toggle->setAccessibleName(QStringLiteral("เปิดใช้งาน"));
        // Set before the handler is connected; otherwise building the row of an enabled rule would
        // emit toggled and save the rule again on each rebuild.
        toggle->setChecked(rule.enabled);
        // Each handler captures its own copy of the rule, as it was at this rebuild. A reference
        // to the loop variable would dangle once rebuild() returns.
        connect(toggle, &QCheckBox::toggled, this, [self, rule](bool on) {
            if (self) self->setRuleEnabled(rule, on);
        });
        QToolButton* editButton =
            iconButton(kEditIcon, QStringLiteral("แก้ไข"), QStringLiteral("promo_edit_") + rule.id);
        connect(editButton, &QToolButton::clicked, this, [self, rule] {
            if (self) self->edit(rule);
        });
        QToolButton* deleteButton = iconButton(kDeleteIcon, QStringLiteral("ลบ"),
                                               QStringLiteral("promo_delete_") + rule.id);
        connect(deleteButton, &QToolButton::clicked, this, [self, rule] {
            if (self) self->confirmDelete(rule);
        });
        row->addWidget(toggle);
        row->addWidget(editButton);
        row->addWidget(deleteButton);

        PosRecordTileOptions options;
        options.framed = true;
        options.threeLine = true;
        options.leading = typeBadge(rule.type);
        options.title = title;
        options.subtitle = detail;
        options.trailing = trailing;
        options.onTap = [self, rule] {
            if (self) self->edit(rule);
        };
        auto* tile = new PosRecordTile(options, listHost_);
        tile->setObjectName(QStringLiteral("promo_rule_") + rule.id);
        list_->addWidget(tile);
    }
    // Takes up the spare height so that a few rows stay at the top. clearList removes it again, so
    // stretches do not pile up.
    list_->addStretch(1);
    scroll_->setVisible(!rules.isEmpty());
    empty_->setVisible(rules.isEmpty());
}

void PromotionRulesTab::sync() {
    // The button handler returns at once while the refresh goes on by itself.
    platform::detach(runSync(ctx_), QStringLiteral("promotion refresh"));
}

// Works only with the context it is given and touches no widget, so the refresh can finish after
// the tab has closed. The context itself has to outlive the task.
QCoro::Task<void> PromotionRulesTab::runSync(EngineContext* ctx) {
    // The outcome reaches the user through the status row.
    co_await platform::awaitLogged(ctx->providers().read(promotionStoreProvider).refresh(),
                                   QStringLiteral("promotion refresh"), describeType);
}

void PromotionRulesTab::add() {
    platform::detach(runAdd(QPointer<PromotionRulesTab>(this), ctx_),
                     QStringLiteral("promotion add"));
}

// An existing rule is passed without a separate type, the reverse of runAdd, which passes a type
// and no rule.
void PromotionRulesTab::edit(const Promotion& rule) {
    platform::detach(runEdit(QPointer<PromotionRulesTab>(this), ctx_, std::nullopt, rule),
                     QStringLiteral("promotion edit"));
}

// Adding takes two screens in turn: the type list, then the editor opened for the chosen type.
// Awaiting runEdit keeps both inside the one detached task.
QCoro::Task<void> PromotionRulesTab::runAdd(QPointer<PromotionRulesTab> self, EngineContext* ctx) {
    auto opened = pushPosFullScreen(self, QStringLiteral("เลือกประเภทโปรโมชั่น"), typeList());
    const RouteResult answer = co_await opened;
    const std::optional<PromoType> type = platform::resultAs<PromoType>(answer);
    // Checked after the await because the tab may have been destroyed while the list was open.
    // Leaving the list without a choice gives no type and ends here too.
    if (!self || !type) co_return;
    co_await runEdit(self, ctx, type, std::nullopt);
}

// Shared by add and edit: an add fills type and leaves existing empty, an edit does the opposite.
// The title depends only on whether a rule exists.
QCoro::Task<void> PromotionRulesTab::runEdit(QPointer<PromotionRulesTab> self, EngineContext* ctx,
                                             std::optional<PromoType> type,
                                             std::optional<Promotion> existing) {
    const QString title = RuleEditorSheet::titleFor(existing.has_value());
    auto opened = pushPosFullScreen(self, title, new RuleEditorSheet(*ctx, type, existing));
    const RouteResult answer = co_await opened;
    // From here on self is not used, so a finished rule is saved even if the tab went away while
    // the editor was open.
    const std::optional<Promotion> rule = platform::resultAs<Promotion>(answer);
    if (!rule) co_return;
    // A refusal shows through the store's status row.
    const bool saved =
        co_await platform::awaitLogged(ctx->providers().read(promotionStoreProvider).upsert(*rule),
                                       QStringLiteral("promotion save"), describeType);
    // Touching the catalog only after a reported success avoids making its watchers redo work when
    // nothing was stored.
    if (saved) touchCatalog(ctx->providers());
}

void PromotionRulesTab::setRuleEnabled(const Promotion& rule, bool on) {
    // The row's captured rule is const, so the switch changes a copy. The store receives the
    // complete rule with only enabled different, through the same upsert as the editor.
    Promotion next = rule;
    next.enabled = on;
    platform::detach(ctx_->providers().read(promotionStoreProvider).upsert(next),
                     QStringLiteral("promotion switch"));
    touchCatalog(ctx_->providers());
}

void PromotionRulesTab::confirmDelete(const Promotion& rule) {
    platform::detach(runDelete(QPointer<PromotionRulesTab>(this), ctx_, rule),
                     QStringLiteral("promotion delete"));
}

// Takes the rule by value, so the coroutine owns it across both awaits. The row it came from may
// be rebuilt and its captured copy destroyed in the meantime.
QCoro::Task<void> PromotionRulesTab::runDelete(QPointer<PromotionRulesTab> self, EngineContext* ctx,
                                               Promotion rule) {
    const QString name = rule.name;
    const RouteResult answer = co_await showFormDialog(self, [name] { return deleteDialog(name); });
    // Comparing the optional with true covers both ways out: a dialog closed without an answer and
    // an explicit false each count as a refusal.
    if (platform::resultAs<bool>(answer) != true) co_return;
    const bool removed = co_await platform::awaitLogged(
        ctx->providers().read(promotionStoreProvider).remove(rule.id),
        QStringLiteral("promotion delete"), describeType);
    if (removed) touchCatalog(ctx->providers());
}

// ---- per-product price tab -------------------------------------------------

SkuPromoTab::SkuPromoTab(EngineContext& ctx, QWidget* parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("sku_promo_tab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(8);

    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("sku_promo_header"));
    header_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(header_);
    auto* on = new PosButton(PosButtonKind::text, QStringLiteral("เปิดทั้งหมด"), this);
    on->setObjectName(QStringLiteral("sku_promo_all_on"));
    on->setMaterialIcon(kToggleOnIcon, 18);
    on->setOnPressed([this] { setAll(true); });
    auto* off = new PosButton(PosButtonKind::text, QStringLiteral("ปิดทั้งหมด"), this);
    off->setObjectName(QStringLiteral("sku_promo_all_off"));
    off->setMaterialIcon(kToggleOffIcon, 18);
    off->setOnPressed([this] { setAll(false); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(on);
    buttons->addWidget(off);
    buttons->addStretch(1);
    // The starting direction is provisional; placeHeader() sets the real one below and again at
    // each resize.
    headerRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    headerRow_->setSpacing(8);
    headerRow_->addWidget(header_, 1);
    headerRow_->addLayout(buttons);
    column->addLayout(headerRow_);

    auto* note = new QLabel(QStringLiteral("ใช้เมื่อต้องการตั้งราคาโปรต่อชิ้นโดยตรง (เช่น ลดเหลือ 25 บาท) — "
                                           "แยกจากกฎโปรโมชั่นด้านบน"),
                            this);
    note->setObjectName(QStringLiteral("sku_promo_note"));
    note->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(note);
    column->addWidget(note);

    model_ = new SkuPromoModel(ctx.providers().read(catalogIndexProvider), this, &ctx.timers());
    view_ = new SkuPromoListView(model_, this);
    view_->setObjectName(QStringLiteral("sku_promo_list"));
    view_->setAccessibleName(QStringLiteral("ราคาโปรรายสินค้า"));
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int part) {
        // Copied out of the model, because the actions below can change the model while the
        // product is still in use. An empty id means the row has no product to act on, so the tap
        // is ignored.
        const Product product = model_->productAt(row);
        if (product.id.isEmpty()) return;
        if (part == SkuPromoListView::kSwitchPart)
            setPromo(product, !model_->switchOn(row));
        else
            editSkuPromo(product);
    });
    column->addWidget(view_, 1);

    // Built when first shown.
    ctx.providers().watch(catalogRevisionProvider, this, [this] { refresh(); });
    // A large catalog's order comes later, from the worker.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { showCount(); });
    // Gives the header a direction before any resize event has arrived.
    placeHeader();
}

void SkuPromoTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHeader();
}

void SkuPromoTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes that refresh() only noted while the tab was hidden are applied here, so several of
    // them cost one refresh.
    if (stale_) refresh();
}

void SkuPromoTab::placeHeader() {
    headerRow_->setDirection(width() >= kHeaderOneRowWidth ? QBoxLayout::LeftToRight
                                                           : QBoxLayout::TopToBottom);
}

QString SkuPromoTab::rowDetail(const Product& product) { return skuPromoDetail(product); }

// Text that readDecimal refuses keeps the stored promotional price: "25" gives 25, while "abc" or
// an empty field changes nothing.
double SkuPromoTab::editedPrice(const Product& product, const QString& text) {
    return readDecimal(text).value_or(product.promoPrice);
}

QList<Product> SkuPromoTab::shownProducts() const { return model_->products(); }

void SkuPromoTab::refresh() {
    // A hidden tab only notes the change; showing it catches up once.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    // Cleared before the model refreshes, so that showing the tab again does not repeat the work.
    stale_ = false;
    model_->refresh();
    showCount();
}

void SkuPromoTab::showCount() {
    header_->setText(
        QStringLiteral("ราคาโปรรายสินค้า (SKU) · เปิดอยู่ %1 รายการ").arg(model_->enabledCount()));
}

void SkuPromoTab::setPromo(const Product& product, bool on) {
    Product next = product;
    next.enablePromo = on;
    // Records the wanted state before the write begins, so the switch can follow the tap without
    // waiting for storage. runSetPromo must clear this mark on success as well as on failure, or
    // the row would keep showing it.
    model_->setPending(product.id, on);
    platform::detach(runSetPromo(QPointer<SkuPromoTab>(this), ctx_, next),
                     QStringLiteral("product promotion switch"));
}

// Stored as a patch first: the index is rebuilt from the patches at every
// sign-in, so a change made in the index alone would come back undone.
QCoro::Task<void> SkuPromoTab::runSetPromo(QPointer<SkuPromoTab> self, EngineContext* ctx,
                                           Product product) {
    // Doubles as the outcome: text left empty after the try block means the patch was stored.
    QString failure;
    try {
        co_await ShopProductPatchStore::upsert(*ctx, sessionStoreId(*ctx), product);
    } catch (const std::exception& e) {
        failure = saveFailure(QStringLiteral("product promotion switch"), e);
    }
    if (!failure.isEmpty()) {
        // The switch goes back to what is stored.
        if (self) {
            // The index has not been changed at this point, so dropping the pending mark is enough
            // to bring the old state back; there is nothing else to undo.
            self->model_->clearPending(product.id);
            showNotice(self, failure);
        }
        co_return;
    }
    // Runs whether or not the tab still exists, because the patch is already stored and the index
    // should agree with it.
    ctx->providers().read(catalogIndexProvider).upsert(product);
    touchCatalog(ctx->providers());
    // Cleared last on purpose: before the index holds the new value, clearing the mark would let
    // the switch fall back to the old state for a moment.
    if (self) self->model_->clearPending(product.id);
}

void SkuPromoTab::setAll(bool on) {
    platform::detach(runSetAll(QPointer<SkuPromoTab>(this), ctx_, on),
                     QStringLiteral("product promotion switch all"));
}

// Switches all rows of the model in one batch: it collects the products that need a change, stores
// their patches with a single call, then updates the index. Unlike setPromo it sets no pending
// marks, so the switches follow the index.
QCoro::Task<void> SkuPromoTab::runSetAll(QPointer<SkuPromoTab> self, EngineContext* ctx, bool on) {
    QList<Product> changed;
    // QCoro tasks run at once up to their first suspension, so this loop still executes inside
    // setAll() and self is known to exist. After the await below that no longer holds.
    for (int row = 0; row < self->model_->rowCount(); ++row) {
        const Product& p = self->model_->productAt(row);
        // Rows already in the wanted state are left out and get no patch. With 5 rows of which 3
        // are on, switching all on writes 2.
        if (p.id.isEmpty() || p.enablePromo == on) continue;
        Product next = p;
        next.enablePromo = on;
        changed.append(next);
    }
    QStringList skipped;
    QString failure;
    // With nothing to change the store is not called, but the run still continues to the closing
    // notice, so the press gets an answer.
    if (!changed.isEmpty()) {
        try {
            skipped =
                co_await ShopProductPatchStore::upsertMany(*ctx, sessionStoreId(*ctx), changed);
        } catch (const std::exception& e) {
            failure = saveFailure(QStringLiteral("product promotion switch all"), e);
        }
    }
    if (!failure.isEmpty()) {
        // self may be null by now, which showNotice accepts.
        showNotice(self, failure);
        co_return;
    }
    // The ids the store passed over must stay out of the index, or it would show a change that has
    // no patch behind it. If 10 products changed and 2 were skipped, 8 reach the index.
    const QSet<QString> gone(skipped.cbegin(), skipped.cend());
    // Read after the await, so no reference into the container is held while the task is
    // suspended.
    CatalogIndex& index = ctx->providers().read(catalogIndexProvider);
    for (const Product& p : changed)
        if (!gone.contains(p.id)) index.upsert(p);
    touchCatalog(ctx->providers());
    // The success notice is dropped when the tab is gone or hidden, whereas the stored changes
    // above apply either way.
    if (self && self->isVisible())
        showNotice(self, on ? QStringLiteral("เปิดโปรรายสินค้าทั้งหมดแล้ว")
                            : QStringLiteral("ปิดโปรรายสินค้าทั้งหมดแล้ว"));
}

void SkuPromoTab::editSkuPromo(const Product& product) {
    platform::detach(runEdit(QPointer<SkuPromoTab>(this), ctx_, product),
                     QStringLiteral("product promotion price"));
}

// Edits one product in its own page. The product is taken by value because the coroutine needs it
// after the editor closes, both as the base for the new record and as the price to fall back on.
QCoro::Task<void> SkuPromoTab::runEdit(QPointer<SkuPromoTab> self, EngineContext* ctx,
                                       Product product) {
    auto opened = pushPosPage(self, [product] { return new SkuPromoEditor(product); });
    const RouteResult answer = co_await opened;
    const std::optional<SkuPromoEdit> edit = platform::resultAs<SkuPromoEdit>(answer);
    // Cancelling closes the route without an edit, so nothing is written.
    if (!edit) co_return;
    // Starts from the product as it was when tapped and replaces just the switch and the price.
    Product next = product;
    next.enablePromo = edit->enablePromo;
    next.promoPrice = editedPrice(product, edit->priceText);
    QString failure;
    try {
        co_await ShopProductPatchStore::upsert(*ctx, sessionStoreId(*ctx), next);
    } catch (const std::exception& e) {
        failure = saveFailure(QStringLiteral("product promotion price"), e);
    }
    if (!failure.isEmpty()) {
        showNotice(self, failure);
        co_return;
    }
    // Same order as runSetPromo: the patch has to be stored before the index changes. No pending
    // mark is involved, since the row was not altered while the editor was open.
    ctx->providers().read(catalogIndexProvider).upsert(next);
    touchCatalog(ctx->providers());
}

// Lays out a form for the switch and the price and returns both through the route. It writes
// nothing itself; runEdit does the parsing and saving after the page closes.
SkuPromoEditor::SkuPromoEditor(const Product& product, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sku_promo_editor"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    enable_ = new QCheckBox(QStringLiteral("เปิดราคาโปร"), body);
    enable_->setObjectName(QStringLiteral("sku_promo_enable"));
    enable_->setMinimumHeight(PosTheme::kMinTouch);
    enable_->setChecked(product.enablePromo);
    column->addWidget(enable_);
    auto* caption = new QLabel(QStringLiteral("ราคาโปร (บาท)"), body);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12, 600).applyTo(caption);
    column->addWidget(caption);
    price_ =
        promoNumberField(QStringLiteral("ราคาโปร (บาท)"), QStringLiteral("sku_promo_price"), body);
    // The start text keeps its thousands separator, as the list shows it.
    price_->blockSignals(true);
    // Without a promotional price the field starts from the normal price: a promoPrice of 0 and a
    // price of 30 start it at 30. Signals are blocked around this call so that listeners on the
    // field do not treat the start text as typing.
    price_->setText(formatSlipMoney(product.promoPrice > 0 ? product.promoPrice : product.price));
    price_->blockSignals(false);
    column->addWidget(price_);

    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"));
    cancel->setObjectName(QStringLiteral("sku_promo_cancel"));
    cancel->setOnPressed([this] { closeRoute(this); });
    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"));
    save->setObjectName(QStringLiteral("sku_promo_save"));
    // Hands over the text exactly as typed, leaving editedPrice to decide whether it is a usable
    // number. The values are read at the press, while the editor's widgets still exist.
    save->setOnPressed([this] {
        closeRoute(this, RouteResult(SkuPromoEdit{enable_->isChecked(), price_->text()}));
    });
    auto* title = new QLabel(product.name);
    auto* page = new PosEditorPage(title, body, {cancel, save}, true, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

}  // namespace korvanta
