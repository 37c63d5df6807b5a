#pragma once
// The one router of the main window's engine: the route table, the access
// rules re-run when the session, the staff rights or the catalog-ready flag
// change, and its initial location.

#include <QString>
#include <optional>
#include <vector>

#include "app/core/routing/redirect_rules.h"
#include "app/core/routing/route_table.h"
#include "platform/router/router.h"

namespace korvanta {

inline constexpr const char* kCustomerDisplayRoute = "/customer-display";
inline constexpr const char* kLoginRoute = "/login";

// The route name the platform launched this engine with; installed by the
// start-up (ctx.set) before the router is first read. None: an empty name.
struct PlatformInitialRoute {
    QString name;
};

// True when the trimmed name is "/customer-display", the whole of it.
bool isCustomerDisplayLaunch(const QString& initialRouteName);
bool isCustomerDisplayLaunch(platform::EngineContext& ctx);

// What the engine's set-up hands the router (ctx.set before the first read);
// everything is optional.
struct AppRouterSetup {
    // The session staff's rights; the engine's router cell fills them in from
    // the staff-rights cell when not given.
    std::optional<StaffPermissionsSource> permissions;
    std::vector<platform::NavigatorObserver*> rootObservers;
    std::vector<platform::NavigatorObserver*> adminObservers;
};

// The router's configuration. The staff rights are injected through the
// setup (the staff-rights cell lives with the staff store, above this layer);
// without them every right is refused.
platform::RouterConfig appRouterConfig(platform::EngineContext& ctx, const AppRouterSetup& setup);

}  // namespace korvanta
