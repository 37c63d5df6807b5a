/*
 * Resolves a location to a chain of pages and makes the navigator stacks agree with it.
 * resolveFull parses, matches and follows redirects, specsFor turns the match into page specs
 * nested by shell, and reconcile keeps the shown pages that still fit and builds the others.
 * records_ ties each page route built here to its state, and the current location is read back
 * from the stacks through it. Watchers report stack changes to stackChanged, which stays silent
 * while quiet_ is raised, so the router's own edits are announced once, after they finish.
 */
#include "platform/router/router.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/log/log.h"

namespace korvanta::platform {

// The four events are treated alike because stackChanged works out the current state from the
// stacks, not from the routes named in the event.
class Router::Watcher : public NavigatorObserver {
public:
    explicit Watcher(Router* router) : router_(router) {}
    void didPush(Route*, Route*) override { changed(); }
    void didPop(Route*, Route*) override { changed(); }
    void didRemove(Route*, Route*) override { changed(); }
    void didReplace(Route*, Route*) override { changed(); }

private:
    void changed() {
        if (router_) router_->stackChanged();
    }
    QPointer<Router> router_;
};

namespace {

// Marks the root navigator with its router, for Router::of.
constexpr char kRouterProperty[] = "_korvanta_router";

// A counter rather than a flag, so scopes can nest; the destructor also lowers it when an
// exception passes through.
struct Quiet {
    explicit Quiet(int& n) : n_(n) { ++n_; }
    ~Quiet() { --n_; }
    int& n_;
};

QWidget* defaultNotFound(const RouterState& state) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("router_not_found"));
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(QStringLiteral("Page Not Found"), page);
    auto* detail = new QLabel(state.error.value_or(state.location), page);
    title->setAlignment(Qt::AlignCenter);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addStretch(1);
    return page;
}

// State for a page lying under the leaf. For "/orders/7?tab=x" the "/orders" level gets location
// "/orders", without query or extra, and that is what state() reports once the leaf is popped.
RouterState levelState(const RouteMatchLevel& level) {
    RouterState s;
    s.location = s.path = s.matchedLocation = level.matchedLocation;
    s.pattern = level.pattern;
    s.pathParameters = level.pathParameters;
    return s;
}

}  // namespace

Router::Router(RouterConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), root_(new Navigator) {
    root_->setObjectName(QStringLiteral("router_root"));
    root_->setProperty(kRouterProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    rootWatcher_ = std::make_shared<Watcher>(this);
    root_->addObserver(rootWatcher_.get());
    for (NavigatorObserver* o : config_.observers) {
        if (Navigator* n = o->navigator()) n->removeObserver(o);
        root_->addObserver(o);
    }
    // Set before the first go(), since buildPage calls notFound without testing it.
    if (!config_.notFound) config_.notFound = defaultNotFound;
    // A source may still hold its callback after the router is gone; the guarded pointer turns
    // such a call into a no-op.
    QPointer<Router> self(this);
    for (const RefreshSource& source : config_.refreshSources)
        if (source)
            subscriptions_.push_back(source([self] {
                if (self) self->scheduleRefresh();
            }));
    // Redirects and page builders already run inside the constructor, and locationChanged for this
    // first location fires before the constructor's caller can connect.
    go(config_.initialLocation);
}

Router::~Router() {
    // Subscriptions end first, so that no source reports into a router being torn down. The root
    // pointer is null if a window has already deleted the navigator, and deleting null does
    // nothing.
    subscriptions_.clear();
    delete root_.data();
}

Router* Router::of(const QWidget* w) {
    const Navigator* root = Navigator::rootOf(w);
    if (!root) return nullptr;
    // A root navigator without the property yields an invalid variant, hence null.
    return qobject_cast<Router*>(root->property(kRouterProperty).value<QObject*>());
}

// ---- resolving ---------------------------------------------------------------

Router::Resolved Router::resolveFull(const QString& location, std::any extra) const {
    QStringList seen;
    QString next = location;
    bool redirected = false;
    int hops = 0;
    while (true) {
        const ParsedLocation parsed = parseLocation(next);
        Resolved r;
        r.redirected = redirected;
        r.state.location = parsed.location;
        r.state.path = parsed.path;
        r.state.queryParameters = parsed.queryParameters;
        r.state.extra = extra;
        r.match = matchRoutes(config_.routes, parsed.path);
        if (r.match.found()) {
            r.state.matchedLocation = r.match.leaf().matchedLocation;
            r.state.pattern = r.match.leaf().pattern;
            r.state.pathParameters = r.match.leaf().pathParameters;
        }
        // Locations are kept in canonical form, so spelling differences such as a trailing slash
        // do not hide a loop.
        seen << parsed.location;

        std::optional<QString> answer;
        try {
            // The global rule also sees locations that match nothing and can send them elsewhere.
            // Its answer keeps the route-level rules from being asked.
            if (config_.redirect) answer = config_.redirect(r.state);
            if (!answer && r.match.found())
                for (const RouteMatchLevel& level : r.match.levels) {
                    if (!level.route->redirect) continue;
                    // Each level sees the full location but its own matchedLocation and pattern;
                    // pathParameters stay those of the leaf. The outermost answer wins.
                    RouterState s = r.state;
                    s.matchedLocation = level.matchedLocation;
                    s.pattern = level.pattern;
                    answer = level.route->redirect(s);
                    if (answer) break;
                }
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("router redirect failed: ") + errorText(e));
            // An empty match makes specsFor choose the not-found page.
            r.match = {};
            r.state.error = QStringLiteral("redirect failed: ") + errorText(e);
            return r;
        }
        QString target;
        if (answer) target = parseLocation(*answer).location;
        // Answering the current location means staying, so a rule that sends everything to
        // "/login" settles there instead of looping.
        if (!answer || target == parsed.location) {
            if (!r.match.found()) r.state.error = QStringLiteral("no route for ") + parsed.location;
            return r;
        }
        QString reason;
        // If "/a" answers "/b" and "/b" answers "/a", the second pass stops with "/a => /b => /a".
        // With a limit of 5, five redirects are followed and the sixth is refused.
        if (seen.contains(target))
            reason = QStringLiteral("redirect loop detected: ");
        else if (++hops > config_.redirectLimit)
            reason = QStringLiteral("too many redirects: ");
        if (!reason.isEmpty()) {
            r.match = {};
            r.state.error =
                reason + seen.join(QStringLiteral(" => ")) + QStringLiteral(" => ") + target;
            debugLog(QStringLiteral("router ") + *r.state.error);
            return r;
        }
        next = target;
        redirected = true;
    }
}

RouterState Router::resolve(const QString& location, std::any extra) const {
    return resolveFull(location, std::move(extra)).state;
}

std::vector<Router::PageSpec> Router::specsFor(const Resolved& r) const {
    // The "!" keeps this key apart from those of matched pages, which begin with "/" or "shell:".
    if (!r.match.found())
        return {PageSpec{QStringLiteral("!") + r.state.location, nullptr, r.state, {}}};
    std::vector<PageSpec> out;
    std::vector<PageSpec>* into = &out;
    const auto& levels = r.match.levels;
    for (size_t i = 0; i < levels.size(); ++i) {
        const RouteMatchLevel& level = levels[i];
        const bool leaf = i + 1 == levels.size();
        PageSpec pageSpec;
        pageSpec.route = level.route;
        if (level.route->kind == RoutePageKind::shell) {
            // The entry's address identifies the shell whatever location is inside, so moving
            // between two of its children keeps the frame. This relies on config_.routes staying
            // unmodified.
            pageSpec.key = QStringLiteral("shell:") +
                           QString::number(reinterpret_cast<quintptr>(level.route), 16);
            pageSpec.state = r.state;
            into->push_back(std::move(pageSpec));
            // Later levels go into this shell. The pointer stays valid because nothing more is
            // added to the outer vector.
            into = &into->back().nested;
            continue;
        }
        // A leaf shown as "/orders?page=2" does not match the "/orders" key it would have as a
        // parent, so going on to "/orders/7" rebuilds it.
        pageSpec.key = leaf ? r.state.location : level.matchedLocation;
        pageSpec.state = leaf ? r.state : levelState(level);
        into->push_back(std::move(pageSpec));
    }
    return out;
}

// ---- showing -----------------------------------------------------------------

const Router::PageRecord* Router::recordOf(const Route* route) const {
    auto it = records_.constFind(route);
    return it == records_.constEnd() ? nullptr : it->get();
}

// Searches from the top down, passing over dialogs and pages that have no record.
Route* Router::topRouterPage(Navigator* nav) const {
    if (!nav) return nullptr;
    const auto routes = nav->routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        if ((*it)->kind() == RouteKind::page && records_.contains(*it)) return *it;
    return nullptr;
}

QWidget* Router::buildPage(const PageSpec& pageSpec, std::shared_ptr<PageRecord> record) {
    // Copied up front so the handler below can add the reason to it.
    RouterState failed = pageSpec.state;
    try {
        if (!pageSpec.route) return config_.notFound(pageSpec.state);
        if (pageSpec.route->kind != RoutePageKind::shell) {
            QWidget* page = pageSpec.route->page ? pageSpec.route->page(pageSpec.state) : nullptr;
            return page ? page : new QWidget;
        }
        auto* nested = new Navigator;
        nested->setObjectName(QStringLiteral("router_shell_navigator"));
        record->watcher = std::make_shared<Watcher>(this);
        nested->addObserver(record->watcher.get());
        for (NavigatorObserver* o : pageSpec.route->observers) {
            if (Navigator* n = o->navigator()) n->removeObserver(o);
            nested->addObserver(o);
        }
        record->nested = nested;
        QWidget* frame = nullptr;
        try {
            frame = pageSpec.route->shell ? pageSpec.route->shell(pageSpec.state, nested) : nullptr;
        } catch (...) {
            // The builder threw before handing back a frame, so the nested navigator is deleted
            // here.
            delete nested;
            throw;
        }
        if (!frame) {
            frame = new QWidget;
            auto* layout = new QVBoxLayout(frame);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(nested);
        }
        // Inner pages are built through their own buildPage calls, so an inner builder that throws
        // a std::exception puts the not-found page inside the frame rather than replacing the
        // shell.
        reconcile(nested, pageSpec.nested);
        return frame;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("router page build failed: ") + errorText(e));
        failed.error = QStringLiteral("page build failed: ") + errorText(e);
    }
    // Without its route the record no longer counts as a shell, and reconcile finds it different
    // from the spec, so the next go() to the same location tries the build again.
    record->route = nullptr;
    record->nested = nullptr;
    record->watcher.reset();
    return config_.notFound(failed);
}

// Call with quiet_ raised: pushPage can notify watchers before the new route has its record.
Route* Router::build(Navigator* nav, const PageSpec& pageSpec) {
    auto record = std::make_shared<PageRecord>();
    record->state = pageSpec.state;
    record->key = pageSpec.key;
    record->route = pageSpec.route;
    QWidget* page = buildPage(pageSpec, record);
    RouteSettings settings;
    settings.name = pageSpec.state.matchedLocation.isEmpty() ? pageSpec.state.location
                                                             : pageSpec.state.matchedLocation;
    settings.routerPage = true;
    Route* route = nav->pushPage(page, settings);
    records_.insert(route, record);
    // The record goes when the route object is destroyed, not when it is popped. Only the
    // pointer's value is used by then.
    connect(route, &QObject::destroyed, this, [this, route] { records_.remove(route); });
    return route;
}

void Router::reconcile(Navigator* nav, const std::vector<PageSpec>& specs) {
    if (!nav) return;
    const QList<Route*> routes = nav->routes();
    QList<Route*> routerPages;
    for (Route* r : routes)
        if (r->kind() == RouteKind::page && records_.contains(r)) routerPages << r;
    size_t keep = 0;
    for (; keep < specs.size() && keep < size_t(routerPages.size()); ++keep) {
        PageRecord* rec = records_.value(routerPages[qsizetype(keep)]).get();
        if (rec->key != specs[keep].key || rec->route != specs[keep].route) break;
        // A kept page is not built again, but its record takes the new state, so a changed extra
        // shows up in state().
        rec->state = specs[keep].state;
        if (rec->nested) reconcile(rec->nested, specs[keep].nested);
    }
    // Nothing differs, so dialogs and directly pushed pages above the kept ones stay.
    if (keep == specs.size() && keep == size_t(routerPages.size())) return;
    // Everything above the last kept page goes, whoever pushed it. With routes A, dialog, B and
    // specs A, C, keep is 1 and cut is 1, so the dialog and B are removed.
    const int cut = keep == 0 ? 0 : int(routes.indexOf(routerPages[qsizetype(keep) - 1])) + 1;
    // Guarded pointers, because removing one route may delete another on the list.
    QList<QPointer<Route>> old;
    for (int i = cut; i < routes.size(); ++i) old << routes[i];
    // New pages come before the removals, so the navigator is not empty in between.
    for (size_t i = keep; i < specs.size(); ++i) build(nav, specs[i]);
    for (auto it = old.rbegin(); it != old.rend(); ++it)
        if (*it) nav->removeRoute(*it);
}

void Router::show(const Resolved& r) {
    if (!root_) return;
    {
        Quiet q(quiet_);
        reconcile(root_, specsFor(r));
    }
    // Must follow the quiet scope, or it would return at once.
    stackChanged();
}

void Router::stackChanged() {
    if (quiet_ || !root_) return;
    const RouterState current = state();
    // The shown shell hears of every location inside it.
    if (Route* top = topRouterPage(root_)) {
        auto it = records_.find(top);
        if (it != records_.end()) {
            PageRecord& rec = **it;
            if (rec.route && rec.route->kind == RoutePageKind::shell &&
                rec.toldLocation != current.location) {
                // toldLocation starts unset, so the first location counts as new. It is stored
                // before the callback, so a stack change made from there does not tell the same
                // location twice.
                rec.toldLocation = current.location;
                rec.state = current;
                if (rec.route->shellUpdate && top->widget())
                    rec.route->shellUpdate(top->widget(), current);
            }
        }
    }
    if (current.location != lastLocation_) {
        lastLocation_ = current.location;
        Q_EMIT locationChanged(lastLocation_);
    }
}

// ---- navigation --------------------------------------------------------------

void Router::go(const QString& location, std::any extra) {
    show(resolveFull(location, std::move(extra)));
}

SharedTask<RouteResult> Router::push(const QString& location, std::any extra) {
    if (!root_) throw StateError(QStringLiteral("router: its navigator is gone"));
    const Resolved r = resolveFull(location, std::move(extra));
    std::vector<PageSpec> specs = specsFor(r);
    Navigator* target = root_;
    // Only the last page is stacked: pushing "/orders/7" does not bring its "/orders" parent
    // along.
    PageSpec pageSpec = specs.back();
    if (specs.front().route && specs.front().route->kind == RoutePageKind::shell) {
        PageSpec shell = specs.front();
        PageSpec leaf = shell.nested.back();
        const PageRecord* top = recordOf(topRouterPage(root_));
        // The shown shell is reused only when it is the very top route; with a dialog over it, the
        // page would land beneath the dialog. Otherwise a new frame is built holding just the
        // leaf.
        if (top && top->route == shell.route && top->nested &&
            root_->currentRoute() == topRouterPage(root_)) {
            target = top->nested;
            pageSpec = leaf;
        } else {
            shell.nested = {leaf};
            pageSpec = shell;
        }
    }
    Route* route = nullptr;
    {
        Quiet q(quiet_);
        route = build(target, pageSpec);
    }
    stackChanged();
    return route->popped();
}

bool Router::pop(RouteResult result) {
    if (!root_) return false;
    Route* top = root_->currentRoute();
    // A dialog over a shell has no record, so the root navigator pops it before the shell's pages
    // are touched.
    if (const PageRecord* rec = recordOf(top); rec && rec->nested && rec->nested->canPop())
        return rec->nested->pop(std::move(result));
    return root_->pop(std::move(result));
}

RouterState Router::state() const {
    Navigator* nav = root_;
    RouterState out;
    // Descends through shells to the innermost page with a record. A shell with no such page
    // inside answers with its own state, and an empty stack gives a default state.
    while (nav) {
        Route* top = topRouterPage(nav);
        const PageRecord* rec = recordOf(top);
        if (!rec) break;
        out = rec->state;
        if (!rec->nested || !topRouterPage(rec->nested)) break;
        nav = rec->nested;
    }
    return out;
}

QWidget* Router::currentPage() const {
    Navigator* nav = root_;
    QWidget* out = nullptr;
    while (nav) {
        Route* top = topRouterPage(nav);
        const PageRecord* rec = recordOf(top);
        if (!rec) break;
        out = top->widget();
        if (!rec->nested || !topRouterPage(rec->nested)) break;
        nav = rec->nested;
    }
    return out;
}

void Router::refresh() {
    // Cleared first, so a change reported while the rules run queues another turn, and a direct
    // call cancels the one already queued.
    refreshQueued_ = false;
    if (!root_) return;
    const RouterState current = state();
    const Resolved r = resolveFull(current.location, current.extra);
    // Without a redirect the pages stay untouched. If the rules now send "/admin" to "/login", the
    // login page is shown.
    if (r.redirected) show(r);
}

void Router::scheduleRefresh() {
    // Several changes within one turn lead to a single refresh.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (refreshQueued_) refresh();
        },
        Qt::QueuedConnection);
}

}  // namespace korvanta::platform
