/*
 * Decides a session's rights and owner flag from its roster row, and falls back to what the
 * session itself carries only when the store knows neither the roster nor the id. Both functions
 * follow the same order, so a change to one usually belongs in the other.
 */
#include "app/services/staff/staff_rights.h"

#include "app/services/staff/staff_store.h"

namespace korvanta {

namespace {
std::optional<ShopStaff> rosterRow(const StoreSession& session, const StaffStore& store) {
    for (const ShopStaff& r : store.forStore(session.storeId))
        if (r.id == session.staffId) return r;
    return std::nullopt;
}

// Neither the shop's roster nor the id was ever seen here.
bool unseen(const StoreSession& session, const StaffStore& store) {
    return !store.hasKnownRoster(session.storeId) && !store.containsId(session.staffId);
}
}  // namespace

StaffPermissionSet sessionStaffPermissions(const StoreSession* session, const StaffStore& store) {
    if (!session) return {};
    if (const auto row = rosterRow(*session, store)) return row->effectivePermissions();
    // A known roster that lacks this id gives no rights, whatever role the session carries.
    if (!unseen(*session, store)) return {};
    const StaffRole role =
        session->staffRole.value_or(session->isAdmin ? StaffRole::admin : StaffRole::cashier);
    if (role == StaffRole::owner) return allStaffPermissions();
    return session->permissions.value_or(defaultStaffPermissions(role));
}

bool sessionIsShopOwner(const StoreSession* session, const StaffStore& store) {
    if (!session) return false;
    if (const auto row = rosterRow(*session, store))
        return row->active && row->role == StaffRole::owner;
    // An empty staffRole compares unequal to owner, and isAdmin plays no part here.
    return unseen(*session, store) && session->staffRole == StaffRole::owner;
}

}  // namespace korvanta
