#pragma once
// The route table's building blocks and its matching, free of widgets'
// lifetimes: locations are parsed into path, query and fragment; a path is
// matched against the table in order (first match wins, children before the
// next sibling), ":name" segments taking one non-empty segment each.

#include <QMap>
#include <QString>
#include <any>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace korvanta::platform {

class Navigator;
class NavigatorObserver;

// What a page builder, a redirect and the current location see.
struct RouterState {
    // The location as navigated to, in its canonical form (path, then the
    // query and fragment when there are any).
    QString location;
    // The canonical path: no query, no fragment, no trailing slash (but "/").
    QString path;
    // The part of the path matched up to the route being built (the whole
    // path for the route that ends the match).
    QString matchedLocation;
    // The full pattern of that route ("/admin/reports/detail/:kind"); empty
    // when nothing matched.
    QString pattern;
    QMap<QString, QString> pathParameters;
    QMap<QString, QString> queryParameters;
    // Data handed to go/push beside the location; not part of the location.
    std::any extra;
    // Why the not-found page shows (no match, a redirect loop, ...).
    std::optional<QString> error;

    QString pathParameter(const QString& name) const { return pathParameters.value(name); }
    QString queryParameter(const QString& name, const QString& fallback = {}) const {
        return queryParameters.value(name, fallback);
    }
};

// Answers a new location, or none to stay.
using RouteRedirect = std::function<std::optional<QString>(const RouterState&)>;
using PageBuilder = std::function<QWidget*(const RouterState&)>;
// A shell's frame around its nested navigator; the frame takes the navigator.
using ShellBuilder = std::function<QWidget*(const RouterState&, Navigator* nested)>;
// Told of every location shown inside the shell, the first one included.
using ShellUpdate = std::function<void(QWidget* frame, const RouterState&)>;

enum class RoutePageKind { plain, workspace, shell };
inline constexpr std::pair<RoutePageKind, const char*> kRoutePageKindNames[] = {
    {RoutePageKind::plain, "plain"},
    {RoutePageKind::workspace, "workspace"},
    {RoutePageKind::shell, "shell"},
};

struct RouteDef {
    RoutePageKind kind = RoutePageKind::plain;
    // Top level: absolute ("/till", "/:storePhone"); child: relative
    // ("history"); a shell has none and matches through its children.
    QString path;
    PageBuilder page;
    RouteRedirect redirect;
    std::vector<RouteDef> routes;
    // Shells only.
    ShellBuilder shell;
    ShellUpdate shellUpdate;
    std::vector<NavigatorObserver*> observers;

    static RouteDef plain(QString path, PageBuilder page, RouteRedirect redirect = {},
                          std::vector<RouteDef> routes = {});
    static RouteDef workspace(QString path, PageBuilder page, std::vector<RouteDef> routes = {},
                              RouteRedirect redirect = {});
    static RouteDef shellRoute(ShellBuilder build, std::vector<RouteDef> routes,
                               ShellUpdate update = {},
                               std::vector<NavigatorObserver*> observers = {});
};

struct ParsedLocation {
    QString location;  // canonical
    QString path;
    QString query;     // without "?"
    QString fragment;  // without "#"
    QMap<QString, QString> queryParameters;
};

// Adds a leading slash, drops one trailing slash (except for "/"), splits
// off query and fragment and decodes the query ("+" is a space).
ParsedLocation parseLocation(const QString& location);

struct RouteMatchLevel {
    const RouteDef* route = nullptr;
    QString matchedLocation;                // empty for a shell
    QString pattern;                        // full pattern up to here; empty for a shell
    QMap<QString, QString> pathParameters;  // the ones taken up to here
};

struct RouteMatch {
    std::vector<RouteMatchLevel> levels;  // outermost first; empty: no match
    bool found() const { return !levels.empty(); }
    const RouteMatchLevel& leaf() const { return levels.back(); }
};

RouteMatch matchRoutes(const std::vector<RouteDef>& routes, const QString& path);

}  // namespace korvanta::platform
