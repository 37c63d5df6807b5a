#pragma once
// The engine's staff roster and the signed-in session's rights and owner
// flag, recomputed on every session or roster change (the rights cell
// notifies only when the set itself changes).

#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_rights.h"
#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Hydrating from creation on; reaches the owner accounts through their cell.
inline const platform::StoreProvider<StaffStore> staffStoreProvider{
    "staffStore", [](platform::Ref& ref) {
        const platform::Ref cell = ref;
        auto store = std::make_unique<StaffStore>(ref.engine(), [cell]() -> ShopAuthStore* {
            try {
                return &cell.read(shopAuthStoreProvider);
            } catch (const std::exception&) {
                return nullptr;
            }
        });
        platform::detach(store->hydrate(), QStringLiteral("staff hydrate"));
        return store;
    }};

inline const platform::DerivedProvider<StaffPermissionSet> staffPermissionsProvider{
    "staffPermissions", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        return sessionStaffPermissions(session.get(), ref.watch(staffStoreProvider));
    }};

inline const platform::DerivedProvider<bool> isShopOwnerProvider{
    "isShopOwner", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        return sessionIsShopOwner(session.get(), ref.watch(staffStoreProvider));
    }};

}  // namespace korvanta
