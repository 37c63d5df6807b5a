#pragma once
// Access to the screens: the global redirect as a pure function of its
// inputs, and the wiring that reads those inputs from the engine's cells and
// lists the cells whose changes make the router run the rules again.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/domain/models/staff.h"
#include "platform/router/router.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct RedirectInputs {
    bool signedIn = false;
    bool catalogReady = false;
    // The session staff member's rights in force.
    StaffPermissionSet permissions;
};

// Exactly "/login", "/register-shop" and "/join-shop-server".
bool isSignInPath(const QString& path);
// A shop phone ("/0812345678", also with a trailing slash), exactly
// "/customer-display", or under "/share/", "/price-check/", "/p/", "/m/".
bool isPublicPath(const QString& path);

// Where the rules send path (no query or fragment), or none to stay.
std::optional<QString> appRedirect(const QString& path, const RedirectInputs& inputs);

// The session staff's rights and the changes of them.
struct StaffPermissionsSource {
    std::function<StaffPermissionSet()> current;
    platform::RefreshSource changes;  // may be empty
};

// The inputs as the engine's cells hold them now.
RedirectInputs currentRedirectInputs(platform::EngineContext& ctx,
                                     const StaffPermissionsSource& permissions);
// The router's global redirect over the engine's cells, read on every run.
platform::RouteRedirect engineRedirect(platform::EngineContext& ctx,
                                       StaffPermissionsSource permissions);
// The session, the catalog-ready flag and the staff rights.
std::vector<platform::RefreshSource> redirectRefreshSources(
    platform::EngineContext& ctx, const StaffPermissionsSource& permissions);

}  // namespace korvanta
