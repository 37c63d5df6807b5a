#pragma once
// The main window's route table: every screen's path, the admin shell that
// frames the management pages, and the registry through which each screen's
// own module hands in its page. A route whose page is not registered (yet)
// shows the not-found page, named after the page it stands for.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/router/router.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using RoutePageBuilder =
    std::function<QWidget*(platform::EngineContext&, const platform::RouterState&)>;

// The management hub around the admin pages.
struct AdminFrameBuilder {
    // Once per visit of the admin shell; the frame takes detail, the shell's
    // navigator holding the admin page being shown.
    std::function<QWidget*(platform::EngineContext&, platform::Navigator* detail)> build;
    // Every location inside the shell, the first one included. showDetail is
    // false on exactly "/admin" and "/admin/settings": the hub shows its tiles.
    std::function<void(QWidget* frame, bool showDetail, const platform::RouterState&)> update;
};

// One per engine (ctx.get<RoutePageRegistry>()); read when a page is built,
// so a page registered after the router was made is used from then on.
class RoutePageRegistry {
public:
    // pattern is a full route pattern of the table ("/admin/reports/detail/:kind");
    // any other fails with ArgumentError.
    void registerPage(const QString& pattern, RoutePageBuilder builder);
    void registerAdminFrame(AdminFrameBuilder frame);
    const RoutePageBuilder* page(const QString& pattern) const;
    const AdminFrameBuilder* adminFrame() const;

private:
    QHash<QString, RoutePageBuilder> pages_;
    std::optional<AdminFrameBuilder> frame_;
};

void registerRoutePage(platform::EngineContext& ctx, const QString& pattern,
                       RoutePageBuilder builder);
void registerAdminFrame(platform::EngineContext& ctx, AdminFrameBuilder frame);

struct RouteTableEntry {
    QString pattern;
    QString page;  // the page's name; empty: an empty box
    platform::RoutePageKind kind;
};
// Every route of the table with a pattern, in table order (parents before
// their children), the admin shell's routes where the shell stands.
const std::vector<RouteTableEntry>& routeTableEntries();

// The page names workspacePage knows.
const QStringList& workspacePageNames();
// A workspace page by name for the route state: the registered page of its
// route, or the not-found page. "AdminPage" builds the hub's frame around
// detail. An unknown name fails with ArgumentError "name: Unknown workspace page".
QWidget* workspacePage(platform::EngineContext& ctx, const QString& name,
                       const platform::RouterState& state, platform::Navigator* detail = nullptr);

// The page for a location that matches no route, and the stand-in for a page
// not built yet (pageName then names it).
QWidget* notFoundPage(const platform::RouterState& state, const QString& pageName = {});

// The routes, in order; adminObservers watch the admin shell's navigator.
std::vector<platform::RouteDef> appRoutes(
    platform::EngineContext& ctx, std::vector<platform::NavigatorObserver*> adminObservers = {});

}  // namespace korvanta
