#pragma once
// The engine's one router, wired to the staff-rights cell of the signed-in
// session unless the engine's set-up names other rights.

#include "app/core/routing/app_router.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// The session staff's rights as the staff-permissions cell holds them.
StaffPermissionsSource staffPermissionsSource(platform::EngineContext& ctx);

// Created on first read, kept for the container's life; the refresh
// subscriptions end with it.
extern const platform::Provider<platform::Router> appRouterProvider;

}  // namespace korvanta
