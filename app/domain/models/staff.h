#pragma once
// Staff members, their roles and the nineteen rights, the rights in force for
// a staff member and the right each admin page needs.

#include <QString>
#include <optional>
#include <set>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class StaffRole { owner, admin, cashier };
inline constexpr std::pair<StaffRole, const char*> kStaffRoleNames[] = {
    {StaffRole::owner, "owner"},
    {StaffRole::admin, "admin"},
    {StaffRole::cashier, "cashier"},
};
QString toString(StaffRole role);  // "StaffRole.owner"
// "owner" and "admin" exactly; every other name is a cashier.
StaffRole staffRoleFromName(const QString& name);

enum class StaffPermission {
    sell,
    discount,
    changePrice,
    viewHistory,
    editBill,
    voidBill,
    products,
    promotions,
    expenses,
    members,
    reports,
    staff,
    orders,
    settings,
    serviceFees,
    onlineOrders,
    pointsSettings,
    receiptCoupons,
    customerDisplay,
};
inline constexpr int kStaffPermissionCount = 19;
inline constexpr std::pair<StaffPermission, const char*> kStaffPermissionNames[] = {
    {StaffPermission::sell, "sell"},
    {StaffPermission::discount, "discount"},
    {StaffPermission::changePrice, "changePrice"},
    {StaffPermission::viewHistory, "viewHistory"},
    {StaffPermission::editBill, "editBill"},
    {StaffPermission::voidBill, "voidBill"},
    {StaffPermission::products, "products"},
    {StaffPermission::promotions, "promotions"},
    {StaffPermission::expenses, "expenses"},
    {StaffPermission::members, "members"},
    {StaffPermission::reports, "reports"},
    {StaffPermission::staff, "staff"},
    {StaffPermission::orders, "orders"},
    {StaffPermission::settings, "settings"},
    {StaffPermission::serviceFees, "serviceFees"},
    {StaffPermission::onlineOrders, "onlineOrders"},
    {StaffPermission::pointsSettings, "pointsSettings"},
    {StaffPermission::receiptCoupons, "receiptCoupons"},
    {StaffPermission::customerDisplay, "customerDisplay"},
};
QString toString(StaffPermission permission);  // "StaffPermission.sell"
QString staffPermissionLabel(StaffPermission permission);
// "เจ้าของร้าน", "ผู้จัดการ", "แคชเชียร์".
QString staffRoleLabel(StaffRole role);
// "ไม่มีสิทธิ์" followed directly by the label.
QString staffPermissionRefusal(StaffPermission permission);

// Ordered by enumeration value; compared by contents.
using StaffPermissionSet = std::set<StaffPermission>;

StaffPermissionSet allStaffPermissions();
StaffPermissionSet defaultStaffPermissions(StaffRole role);
// A list gives the rights named in it (unknown names, duplicates and
// non-text items ignored); anything else gives no set, which is not the
// empty set: no set means the role's defaults.
std::optional<StaffPermissionSet> parseStaffPermissions(const Json& value);
Json staffPermissionsJson(const StaffPermissionSet& set);
// The right an admin page needs, or none. `path` carries no query or fragment.
std::optional<StaffPermission> permissionForStaffPath(const QString& path);

struct ShopStaff {
    QString id;
    QString storeId;
    QString name;
    StaffRole role = StaffRole::cashier;
    QString pinHash;
    std::optional<StaffPermissionSet> permissions;
    QString code;
    bool active = true;
    DateTime createdAt;

    // Unset values keep the current one, so a held set never goes back to
    // none here; id, storeId and createdAt never change.
    struct Changes {
        std::optional<QString> name{};
        std::optional<StaffRole> role{};
        std::optional<QString> pinHash{};
        std::optional<StaffPermissionSet> permissions{};
        std::optional<QString> code{};
        std::optional<bool> active{};
    };
    ShopStaff copyWith(const Changes& changes) const;
    // The row under another shop id (itself when the id is already equal).
    ShopStaff copyWithStoreId(const QString& id) const {
        if (id == storeId) return *this;
        ShopStaff s = *this;
        s.storeId = id;
        return s;
    }

    bool isAdmin() const { return role == StaffRole::owner || role == StaffRole::admin; }
    StaffPermissionSet effectivePermissions() const;

    Json toJson() const;
    // `now` stands in for a missing or unreadable createdAt.
    static ShopStaff fromJson(const Json& map, const DateTime& now);
    bool operator==(const ShopStaff&) const = default;
};

}  // namespace korvanta
