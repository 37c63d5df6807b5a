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

// True when the trimmed name is "/customer-display" or ends with it.
bool isCustomerDisplayLaunch(const QString& initialRouteName);
bool isCustomerDisplayLaunch(platform::EngineContext& ctx);

// What the engine's set-up hands the router (ctx.set before the first read);
// everything is optional.
struct AppRouterSetup {
    // The session staff's rights; staffPermissionsSource when not given.
    std::optional<StaffPermissionsSource> permissions;
    std::vector<platform::NavigatorObserver*> rootObservers;
    std::vector<platform::NavigatorObserver*> adminObservers;
};

// The session staff's rights as the staff-permissions cell holds them.
StaffPermissionsSource staffPermissionsSource(platform::EngineContext& ctx);

platform::RouterConfig appRouterConfig(platform::EngineContext& ctx, const AppRouterSetup& setup);

// Created on first read, kept for the container's life; the refresh
// subscriptions end with it.
inline const platform::Provider<platform::Router> appRouterProvider{
    "appRouter", [](platform::Ref& ref) {
        platform::EngineContext& ctx = ref.engine();
        const AppRouterSetup* setup = ctx.find<AppRouterSetup>();
        return std::make_shared<platform::Router>(
            appRouterConfig(ctx, setup ? *setup : AppRouterSetup{}));
    }};

}  // namespace korvanta
