#pragma once
// The router: a route table over the navigator core. go() shows the pages of
// a location (the matched chain: a parent page under its child, a shell's
// frame with the chain inside its own navigator); push() stacks one more
// page and answers its result. Before any location is shown the global
// redirect runs, then the route-level redirects of the matched chain; an
// answer is itself a location and passes the same checks again, at most
// redirectLimit times (more, or a location met twice, shows the not-found
// page with the reason). When a refresh source reports a change, the rules
// run again on the current location on the next event-loop turn.
//
// Pages already shown under the same key (the matched location of their
// level; the leaf also keeps its query) are kept, not rebuilt. The current
// location is that of the topmost page the router built (pages pushed
// directly on a navigator, dialogs and sheets do not count); popping a page
// moves it back.
//
// The router owns its root navigator (navigator()); a host may put it into
// a window, which may also delete it first.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

#include "platform/router/navigator.h"
#include "platform/router/route_match.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {

// Calls onChange for every change it watches until the answered handle ends.
using RefreshSource = std::function<Subscription(std::function<void()> onChange)>;

// A refresh source over one cell of a container.
template <typename P>
RefreshSource refreshOnCell(ProviderContainer& container, const P& provider) {
    return [&container, &provider](std::function<void()> onChange) {
        return container.listen(provider, [onChange = std::move(onChange)] { onChange(); });
    };
}

struct RouterConfig {
    std::vector<RouteDef> routes;
    QString initialLocation = QStringLiteral("/");
    RouteRedirect redirect;
    int redirectLimit = 5;
    // The page for a location that matches nothing (state.error says why);
    // a plain page naming the location when not given.
    PageBuilder notFound;
    std::vector<RefreshSource> refreshSources;
    // Observers of the root navigator.
    std::vector<NavigatorObserver*> observers;
};

class Router : public QObject {
    Q_OBJECT
public:
    // Shows the initial location at once.
    explicit Router(RouterConfig config, QObject* parent = nullptr);
    ~Router() override;

    Navigator* navigator() const { return root_; }
    // The router whose navigator holds w (on any level of its navigators),
    // or null.
    static Router* of(const QWidget* w);

    // Replaces the shown pages by those of location.
    void go(const QString& location, std::any extra = {});
    // Stacks the page of location (inside the shown shell when it belongs
    // there); completes with its result when it leaves.
    SharedTask<RouteResult> push(const QString& location, std::any extra = {});
    // Pops the top route of the innermost navigator that can pop.
    bool pop(RouteResult result = {});

    RouterState state() const;
    // The page of the current location (inside the shown shell), or null.
    QWidget* currentPage() const;
    QString location() const { return state().location; }
    // The state that location leads to after the redirects, without showing it.
    RouterState resolve(const QString& location, std::any extra = {}) const;
    // Runs the rules on the current location now (refresh sources do it on
    // the next event-loop turn).
    void refresh();

Q_SIGNALS:
    void locationChanged(const QString& location);

private:
    struct Resolved {
        RouterState state;
        RouteMatch match;
        bool redirected = false;
    };
    struct PageRecord {
        RouterState state;
        QString key;
        const RouteDef* route = nullptr;  // null: the not-found page
        QPointer<Navigator> nested;       // shells
        std::shared_ptr<NavigatorObserver> watcher;
        std::optional<QString> toldLocation;  // shells: the last location told
    };
    struct PageSpec {
        QString key;
        const RouteDef* route = nullptr;
        RouterState state;
        std::vector<PageSpec> nested;  // shells
    };
    class Watcher;

    Resolved resolveFull(const QString& location, std::any extra) const;
    std::vector<PageSpec> specsFor(const Resolved& r) const;
    void show(const Resolved& r);
    void reconcile(Navigator* nav, const std::vector<PageSpec>& specs);
    Route* build(Navigator* nav, const PageSpec& pageSpec);
    QWidget* buildPage(const PageSpec& pageSpec, std::shared_ptr<PageRecord> record);
    const PageRecord* recordOf(const Route* route) const;
    Route* topRouterPage(Navigator* nav) const;
    void stackChanged();
    void scheduleRefresh();

    RouterConfig config_;
    QPointer<Navigator> root_;
    std::shared_ptr<NavigatorObserver> rootWatcher_;
    QHash<const Route*, std::shared_ptr<PageRecord>> records_;
    std::vector<Subscription> subscriptions_;
    QString lastLocation_;
    int quiet_ = 0;
    bool refreshQueued_ = false;
};

}  // namespace korvanta::platform
