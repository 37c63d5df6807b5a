/*
 * Builds the engine's single router from a copy of its registered set-up, or from a default one,
 * and takes the staff rights from the permissions cell when the set-up brings none.
 */
#include "app/services/routing/app_router_cell.h"

#include "app/services/staff/staff_cells.h"
#include "platform/state/engine_context.h"

namespace korvanta {

StaffPermissionsSource staffPermissionsSource(platform::EngineContext& ctx) {
    platform::ProviderContainer* cells = &ctx.providers();
    // Reads the cell at each call, so changed rights are seen; the captured container must outlive
    // the source.
    return {[cells] { return cells->read(staffPermissionsProvider); },
            platform::refreshOnCell(*cells, staffPermissionsProvider)};
}

const platform::Provider<platform::Router> appRouterProvider{
    "appRouter", [](platform::Ref& ref) {
        platform::EngineContext& ctx = ref.engine();
        const AppRouterSetup* found = ctx.find<AppRouterSetup>();
        AppRouterSetup setup = found ? *found : AppRouterSetup{};
        // Built only when the set-up names none: reading it creates the roster.
        if (!setup.permissions) setup.permissions = staffPermissionsSource(ctx);
        return std::make_shared<platform::Router>(appRouterConfig(ctx, setup));
    }};

}  // namespace korvanta
