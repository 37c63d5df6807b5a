/*
 * Holds the app's routes as one tree of path pieces and page names and derives two things from it:
 * the flat list that registration and page names are checked against, and the definitions handed
 * to the router. Both join paths through childPattern, so the pattern a page is registered under
 * is the pattern its route asks the registry for. The registry is asked when a page is built, with
 * an empty box or the not-found page as the fallback. The admin frame is built first and then told
 * which location it shows.
 */
#include "app/core/routing/route_table.h"

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "platform/errors/errors.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::RouteDef;
using platform::RoutePageKind;
using platform::RouterState;

namespace {

// One row of the tree. A path with a leading slash is absolute; without one it continues the
// parent's path.
struct Node {
    const char* path;
    const char* page;  // "" = an empty box
    RoutePageKind kind;
    // The default lets a leaf row leave out its children.
    std::vector<Node> children = {};
};

// The kind matters beyond the router: page names of workspace rows can be opened through
// workspacePage, those of plain rows cannot.
constexpr RoutePageKind P = RoutePageKind::plain;
constexpr RoutePageKind W = RoutePageKind::workspace;

// No row carries this name, because the "/admin" row has an empty one. workspacePageNames adds it
// by hand and workspacePage treats it apart.
const char* const kAdminPage = "AdminPage";

// The admin shell's routes, below "/admin".
const std::vector<Node>& adminChildren() {
    // Local to the function so that the list is filled on first use, which is when kAdminRoot
    // below copies it.
    static const std::vector<Node> nodes = {
        {"products", "ProductsStockHubPage", W},
        {"products/price-check", "PriceCheckSetupPage", W},
        {"products/list", "AdminProductsPage", W},
        {"price-tags", "AdminPriceTagsPage", W},
        {"price-tags/printer", "sticker-printer", W},
        {"promotions", "PromotionsPage", W},
        {"stock-count", "AdminStockCountPage", W},
        {"sunk-cost", "AdminSunkCostPage", W},
        {"expiry-report", "AdminExpiryReportPage", W},
        {"pack-stock", "AdminPackStockPage", W},
        {"stock-withdraw", "AdminStockWithdrawPage", W},
        {"expenses", "AdminExpensesPage", W},
        {"after-sales", "SystemSupportPage", W},
        {"customer-after-sales", "", W},
        {"notifications", "AdminNotificationsPage", W},
        {"purchase-tax", "AdminPurchaseTaxPage", W},
        {"members", "AdminMembersPage", W},
        {"staff", "AdminStaffPage", W},
        {"tax-buyers", "AdminTaxBuyersPage", W},
        {"service-contacts", "AdminServiceContactsPage", W},
        {"settings",
         "",
         W,
         {
             {"shop", "SettingsShopPage", W},
             {"tax", "SettingsTaxPage", W},
             {"promptpay", "SettingsPromptPayPage", W},
             {"payments", "SettingsPaymentsPage", W},
             {"edc", "SettingsEdcPage", W},
             {"service-fees", "SettingsServiceFeesPage", W},
             {"printers", "SettingsPrintersPage", W},
             {"price-tag-form", "SettingsPriceTagFormPage", W},
             {"online-orders", "OnlineOrderSettingsPage", W},
             {"sound", "SettingsSoundPage", W},
             {"points", "SettingsPointsPage", W},
             {"coupons", "SettingsCouponPage", W},
             {"location", "SettingsLocationPage", W},
             {"customer-display", "SettingsCustomerDisplayPage", W},
             {"couriers", "SettingsCouriersPage", W},
             {"shop-server", "ShopServerPage", W},
         }},
        {"reports",
         "AdminReportsPage",
         W,
         {
             {"dashboard", "AdminSalesDashboardPage", W},
             {"detail/:kind", "AdminShopReportPage", W},
             {"sales", "AdminSalesOverviewPage", W},
             {"profit", "AdminSalesProfitPage", W},
             {"shop-services", "AdminShopServicesReportPage", W},
             {"coupons", "AdminCouponReportPage", W},
             {"adjustment-summary", "SalesAdjustmentSummaryPage", W},
             {"sales-tax", "AdminSalesTaxReportPage", W},
             {"share-tax", "AccountingSharePage", W},
         }},
        {"orders", "AdminOrdersPage", W},
    };
    return nodes;
}

// The top-level routes before and after the admin shell.
const std::vector<Node>& routesBeforeShell() {
    // The children of "/till" are relative, so "history" becomes "/till/history", the target of a
    // redirect below.
    static const std::vector<Node> nodes = {
        {"/login", "LoginPage", P},
        {"/boot", "BootLoadingPage", P},
        {"/register-shop", "RegisterShopPage", P},
        {"/join-shop-server", "JoinShopServerPage", P},
        {"/superadmin", "SuperAdminMovedPage", P},
        {"/till",
         "TillPage",
         W,
         {{"history", "SalesHistoryPage", W}, {"services", "ShopServicesPage", W}}},
        {"/customer-display", "CustomerDisplayPage", P},
        {"/share/tax/:token", "AccountingShareViewerPage", P},
        {"/share/tax", "AccountingShareViewerPage", P},
        {"/m/:storeId", "MemberJoinPage", P},
        {"/p/:shortCode", "PriceCheckPage", P},
        {"/price-check/:storeId", "PriceCheckPage", P},
    };
    return nodes;
}
// Its shape also fits other one-segment paths such as "/login" and "/till", so it stays out of the
// lists above and is added last, both to the table and to the router's routes.
const Node kStorePhone{"/:storePhone", "PriceCheckPage", P};
// The empty page name keeps "/admin" itself out of patternsByName; the hub is reached as
// kAdminPage instead.
const Node kAdminRoot{"/admin", "", W, adminChildren()};

// "products" below "/admin" gives "/admin/products", while "/till" stays as it is. Top-level rows
// come with an empty parent and need their leading slash.
QString childPattern(const QString& parent, const char* path) {
    const QString p = QString::fromLatin1(path);
    return p.startsWith(u'/') ? p : parent + u'/' + p;
}

// Walks depth first and adds a row before its children: "/admin/settings" comes first, then
// "/admin/settings/shop" and its siblings, then "/admin/reports".
void flatten(const std::vector<Node>& nodes, const QString& parent,
             std::vector<RouteTableEntry>& out) {
    for (const Node& n : nodes) {
        const QString pattern = childPattern(parent, n.path);
        out.push_back({pattern, QString::fromLatin1(n.page), n.kind});
        flatten(n.children, pattern, out);
    }
}

// Answers the path to go to instead, or nothing to stay. It is only attached to the patterns that
// hasOwnRedirect lists.
std::optional<QString> routeRedirect(const QString& pattern, const RouterState& state) {
    // The path comparison keeps "/superadmin" from redirecting to itself.
    if (pattern == QLatin1String("/superadmin") && state.path != pattern)
        return QStringLiteral("/superadmin");
    if (pattern == QLatin1String("/:storePhone")) {
        // A 0 followed by nine digits, ten in all. Anchoring makes the whole segment count:
        // without it, eleven digits or digits inside other text would pass too. Whatever does not
        // match goes to the login page.
        static const QRegularExpression phone(
            QRegularExpression::anchoredPattern(QStringLiteral("0[0-9]{9}")));
        if (!phone.match(state.pathParameter(QStringLiteral("storePhone"))).hasMatch())
            return QStringLiteral("/login");
    }
    // Unconditional, so the row's own empty box is just a placeholder for the route.
    if (pattern == QLatin1String("/admin/customer-after-sales"))
        return QStringLiteral("/till/history");
    return std::nullopt;
}

// Must list the same patterns as routeRedirect. A case added only there would have no effect,
// since defsOf attaches no redirect to its route.
bool hasOwnRedirect(const QString& pattern) {
    return pattern == QLatin1String("/superadmin") || pattern == QLatin1String("/:storePhone") ||
           pattern == QLatin1String("/admin/customer-after-sales");
}

// Has no parent yet; whoever receives it takes it over.
QWidget* emptyBox() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("route_empty_box"));
    return w;
}

// A registered builder comes first, even for a row with an empty page name. Without one, an empty
// name gives the empty box and any other name the not-found page carrying that name.
QWidget* pageFor(platform::EngineContext& ctx, const QString& pattern, const QString& name,
                 const RouterState& state) {
    if (const RoutePageBuilder* b = ctx.get<RoutePageRegistry>().page(pattern))
        return (*b)(ctx, state);
    if (name.isEmpty()) return emptyBox();
    return notFoundPage(state, name);
}

// Builds the router's definitions level by level. The full pattern is carried down for registry
// and redirect lookups, while the router itself gets each row's own path.
std::vector<RouteDef> defsOf(platform::EngineContext& ctx, const std::vector<Node>& nodes,
                             const QString& parent) {
    std::vector<RouteDef> out;
    // The page functions keep this pointer, so the engine context must outlive the routes.
    platform::EngineContext* engine = &ctx;
    for (const Node& n : nodes) {
        const QString pattern = childPattern(parent, n.path);
        const QString name = QString::fromLatin1(n.page);
        // Pattern and name are captured by value because they are locals of this loop, while the
        // function runs much later.
        platform::PageBuilder page = [engine, pattern, name](const RouterState& s) {
            return pageFor(*engine, pattern, name, s);
        };
        // Stays empty for routes without a redirect of their own.
        platform::RouteRedirect redirect;
        if (hasOwnRedirect(pattern))
            redirect = [pattern](const RouterState& s) { return routeRedirect(pattern, s); };
        auto children = defsOf(ctx, n.children, pattern);
        // A route's own path is relative below the top level.
        const QString path = QString::fromLatin1(n.path);
        // The two factories take their last arguments in opposite order: children before redirect
        // for workspace, redirect before children for plain.
        out.push_back(n.kind == RoutePageKind::workspace
                          ? RouteDef::workspace(path, page, std::move(children), redirect)
                          : RouteDef::plain(path, page, redirect, std::move(children)));
    }
    return out;
}

// Stands in for the management hub until its module registers the frame:
// the hub's place shows the not-found page, the detail shows the navigator.
class PlaceholderAdminFrame : public QWidget {
public:
    // The order of the two addWidget calls fixes the indexes showDetail uses: 0 is the hub's
    // place, 1 the navigator. Adding them to the layout also makes them children of this frame,
    // which then owns them.
    PlaceholderAdminFrame(const RouterState& state, platform::Navigator* detail) {
        setObjectName(QStringLiteral("admin_frame_placeholder"));
        stack_ = new QStackedLayout(this);
        stack_->setContentsMargins(0, 0, 0, 0);
        stack_->addWidget(notFoundPage(state, QLatin1String(kAdminPage)));
        stack_->addWidget(detail);
    }
    // Before the first call the hub's place is shown, as QStackedLayout starts with the first
    // widget added.
    void showDetail(bool on) { stack_->setCurrentIndex(on ? 1 : 0); }

private:
    QStackedLayout* stack_;
};

// Compares whole paths: "/admin/settings" shows the hub, but "/admin/settings/shop" shows the
// detail.
bool detailShown(const RouterState& state) {
    return state.path != QLatin1String("/admin") && state.path != QLatin1String("/admin/settings");
}

// A registered builder is not given the location, so a new frame needs updateAdminFrame before it
// shows the right side.
QWidget* adminFrame(platform::EngineContext& ctx, const RouterState& state,
                    platform::Navigator* detail) {
    if (const AdminFrameBuilder* f = ctx.get<RoutePageRegistry>().adminFrame(); f && f->build)
        return f->build(ctx, detail);
    return new PlaceholderAdminFrame(state, detail);
}

// Asks the frame what it is, not the registry. A placeholder built before the hub was registered
// is still handled here and never reaches the hub's update function, which would not know the
// widget.
void updateAdminFrame(platform::EngineContext& ctx, QWidget* frame, const RouterState& state) {
    if (auto* placeholder = dynamic_cast<PlaceholderAdminFrame*>(frame)) {
        placeholder->showDetail(detailShown(state));
        return;
    }
    // The update function is optional; without one the frame is left as built.
    if (const AdminFrameBuilder* f = ctx.get<RoutePageRegistry>().adminFrame(); f && f->update)
        f->update(frame, detailShown(state), state);
}

// Needs each workspace page name to stand for one route, as a second insert would replace the
// first pattern. PriceCheckPage does name several routes, but they are plain and skipped.
QHash<QString, QString> patternsByName() {
    QHash<QString, QString> out;
    for (const RouteTableEntry& e : routeTableEntries())
        if (e.kind == RoutePageKind::workspace && !e.page.isEmpty()) out.insert(e.page, e.pattern);
    return out;
}

}  // namespace

// ---- registry ------------------------------------------------------------------

void RoutePageRegistry::registerPage(const QString& pattern, RoutePageBuilder builder) {
    // A misspelt pattern fails here at registration; otherwise the page would sit in the registry
    // under a key no route asks for.
    bool known = false;
    for (const RouteTableEntry& e : routeTableEntries()) known = known || e.pattern == pattern;
    if (!known) throw platform::ArgumentError(QStringLiteral("pattern: not a route: ") + pattern);
    // pageFor calls whatever builder it finds without testing it, so an empty one must not get in.
    if (!builder) throw platform::ArgumentError(QStringLiteral("builder: must not be empty"));
    // Registering a pattern again replaces the earlier builder.
    pages_.insert(pattern, std::move(builder));
}

void RoutePageRegistry::registerAdminFrame(AdminFrameBuilder frame) {
    // Only build is required. A later registration replaces the frame, but frames already built
    // stay as they are.
    if (!frame.build) throw platform::ArgumentError(QStringLiteral("frame: must build"));
    frame_ = std::move(frame);
}

// Null when nothing is registered. The pointer leads into the hash, and a later registerPage may
// invalidate it, so look it up again instead of keeping it.
const RoutePageBuilder* RoutePageRegistry::page(const QString& pattern) const {
    auto it = pages_.constFind(pattern);
    return it == pages_.constEnd() ? nullptr : &*it;
}

// Null until a frame is registered; a later registration changes what the pointer leads to.
const AdminFrameBuilder* RoutePageRegistry::adminFrame() const {
    return frame_ ? &*frame_ : nullptr;
}

void registerRoutePage(platform::EngineContext& ctx, const QString& pattern,
                       RoutePageBuilder builder) {
    ctx.get<RoutePageRegistry>().registerPage(pattern, std::move(builder));
}

void registerAdminFrame(platform::EngineContext& ctx, AdminFrameBuilder frame) {
    ctx.get<RoutePageRegistry>().registerAdminFrame(std::move(frame));
}

// ---- table ---------------------------------------------------------------------

const std::vector<RouteTableEntry>& routeTableEntries() {
    // Built once, on the first call, and in the same order as appRoutes. That call must come after
    // static initialisation, because kAdminRoot and kStorePhone are read here and the result is
    // kept.
    static const std::vector<RouteTableEntry> entries = [] {
        std::vector<RouteTableEntry> out;
        flatten(routesBeforeShell(), QString(), out);
        flatten({kAdminRoot}, QString(), out);
        flatten({kStorePhone}, QString(), out);
        return out;
    }();
    return entries;
}

const QStringList& workspacePageNames() {
    // The hub's name first, then the named workspace rows in table order. Rows with an empty name
    // cannot be asked for by name.
    static const QStringList names = [] {
        QStringList out{QLatin1String(kAdminPage)};
        for (const RouteTableEntry& e : routeTableEntries())
            if (e.kind == RoutePageKind::workspace && !e.page.isEmpty()) out << e.page;
        return out;
    }();
    return names;
}

// Opens a page outside the router's own page functions, but through the same pageFor and admin
// frame helpers. detail matters only for the hub.
QWidget* workspacePage(platform::EngineContext& ctx, const QString& name, const RouterState& state,
                       platform::Navigator* detail) {
    // Checked first, so that the pattern lookup below finds an entry for whatever name gets that
    // far.
    if (!workspacePageNames().contains(name))
        throw platform::ArgumentError(QStringLiteral("name: Unknown workspace page"));
    if (name == QLatin1String(kAdminPage)) {
        QWidget* frame = adminFrame(ctx, state, detail);
        // Brings the new frame to its location at once, since building alone does not choose
        // between hub and detail.
        updateAdminFrame(ctx, frame, state);
        return frame;
    }
    // Can be kept for good because the table does not change while the program runs.
    static const QHash<QString, QString> patterns = patternsByName();
    return pageFor(ctx, patterns.value(name), name, state);
}

QWidget* notFoundPage(const RouterState& state, const QString& pageName) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("not_found_page"));
    // Set only when a known page is missing, which tells that case from an address without a
    // route.
    if (!pageName.isEmpty()) page->setProperty("korvanta_page_name", pageName);
    // A child widget does not paint its own background by default, so the palette colour below
    // would not show.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("ไม่พบหน้านี้"), page);
    title->setObjectName(QStringLiteral("not_found_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(title);
    // The router's own error text is English: the address is shown instead.
    auto* detail =
        new QLabel(QStringLiteral("หน้าที่เปิดไม่มีในโปรแกรม หรือยังไม่พร้อมใช้งาน\n") + state.location, page);
    detail->setObjectName(QStringLiteral("not_found_detail"));
    detail->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(detail);
    for (QLabel* l : {title, detail}) l->setAlignment(Qt::AlignCenter);
    auto* back = new PosButton(PosButtonKind::filled, QStringLiteral("กลับหน้าหลัก"), page);
    back->setObjectName(QStringLiteral("not_found_back"));
    // Goes null when the page is destroyed, so the handler does not touch a deleted widget. The
    // router is looked up at the press, when the page has its place in the window, and none found
    // means nothing happens.
    QPointer<QWidget> self(page);
    back->setOnPressed([self] {
        platform::Router* router = self ? platform::Router::of(self) : nullptr;
        if (!router) return;
        // Back where the user came from, else the till (the access rules
        // send a signed-out user to sign in).
        if (!router->pop()) router->go(QStringLiteral("/till"));
    });
    // Equal stretches here and at the end keep the content in the vertical middle.
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addSpacing(8);
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Order: the routes before the shell, the shell with "/admin" inside it, then the phone route.
std::vector<RouteDef> appRoutes(platform::EngineContext& ctx,
                                std::vector<platform::NavigatorObserver*> adminObservers) {
    std::vector<RouteDef> routes = defsOf(ctx, routesBeforeShell(), QString());
    platform::EngineContext* engine = &ctx;
    // The shell gets building and updating as separate functions, unlike workspacePage, which does
    // both in one call.
    routes.push_back(RouteDef::shellRoute(
        [engine](const RouterState& s, platform::Navigator* nested) {
            return adminFrame(*engine, s, nested);
        },
        defsOf(ctx, {kAdminRoot}, QString()),
        [engine](QWidget* frame, const RouterState& s) { updateAdminFrame(*engine, frame, s); },
        std::move(adminObservers)));
    // One row yields exactly one definition, so front() is there to take.
    auto phone = defsOf(ctx, {kStorePhone}, QString());
    routes.push_back(std::move(phone.front()));
    return routes;
}

}  // namespace korvanta
