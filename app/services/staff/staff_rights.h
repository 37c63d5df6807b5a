#pragma once
// The rights and owner flag of the signed-in session, taken from its roster
// row; the session's own role decides only while this device has never seen
// the shop's roster nor the staff id.

#include "app/domain/models/session_records.h"
#include "app/domain/models/staff.h"

namespace korvanta {

class StaffStore;

// No session: none.
StaffPermissionSet sessionStaffPermissions(const StoreSession* session, const StaffStore& store);
bool sessionIsShopOwner(const StoreSession* session, const StaffStore& store);

}  // namespace korvanta
