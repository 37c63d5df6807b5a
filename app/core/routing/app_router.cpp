/*
 * Assembles the router's configuration from the engine and its optional set-up. The launch name
 * decides only the starting page; the access rules come from the redirect.
 */
#include "app/core/routing/app_router.h"

#include "platform/state/engine_context.h"

namespace korvanta {

// The whole route: a page whose path merely ends the same way
// ("/admin/settings/customer-display") is that page, not the display.
bool isCustomerDisplayLaunch(const QString& initialRouteName) {
    return initialRouteName.trimmed() == QLatin1String(kCustomerDisplayRoute);
}

bool isCustomerDisplayLaunch(platform::EngineContext& ctx) {
    const PlatformInitialRoute* route = ctx.find<PlatformInitialRoute>();
    return route && isCustomerDisplayLaunch(route->name);
}

platform::RouterConfig appRouterConfig(platform::EngineContext& ctx, const AppRouterSetup& setup) {
    // An empty source yields an empty set of rights, so staff pages that need one are refused.
    const StaffPermissionsSource permissions =
        setup.permissions ? *setup.permissions : StaffPermissionsSource{};
    platform::RouterConfig config;
    config.routes = appRoutes(ctx, setup.adminObservers);
    // The customer display is a public path, so the redirect leaves it alone even when signed out.
    config.initialLocation =
        QLatin1String(isCustomerDisplayLaunch(ctx) ? kCustomerDisplayRoute : kLoginRoute);
    config.redirect = engineRedirect(ctx, permissions);
    // Uses the same rights source as the redirect, so a change in rights runs the rules that read
    // it.
    config.refreshSources = redirectRefreshSources(ctx, permissions);
    config.observers = setup.rootObservers;
    config.notFound = [](const platform::RouterState& s) { return notFoundPage(s); };
    return config;
}

}  // namespace korvanta
