/*
 * Decides what a staff member may do and turns staff rows to and from JSON. A row's role and its
 * optional stored set go through effectivePermissions(), which gives the rights in force, while
 * permissionForStaffPath() gives the right an admin page asks for; access is a matter of comparing
 * the two. The name tables in the header drive writing, parsing and the full set of rights, so a
 * new right has to be added there as well as to the label switch.
 */
#include "app/domain/models/staff.h"

#include <QStringList>

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonText;

QString toString(StaffRole role) {
    return QStringLiteral("StaffRole.") + QLatin1String(json::enumName(role, kStaffRoleNames));
}

// The match is case-sensitive, so "Owner" reads as cashier, the role with the narrowest default
// rights.
StaffRole staffRoleFromName(const QString& name) {
    if (name == u"owner") return StaffRole::owner;
    if (name == u"admin") return StaffRole::admin;
    return StaffRole::cashier;
}

QString toString(StaffPermission permission) {
    return QStringLiteral("StaffPermission.") +
           QLatin1String(json::enumName(permission, kStaffPermissionNames));
}

QString staffRoleLabel(StaffRole role) {
    switch (role) {
        case StaffRole::owner:
            return QStringLiteral("เจ้าของร้าน");
        case StaffRole::admin:
            return QStringLiteral("ผู้จัดการ");
        case StaffRole::cashier:
            return QStringLiteral("แคชเชียร์");
    }
    return {};
}

// These labels also end the refusal sentence, so a changed wording shows up in both places.
QString staffPermissionLabel(StaffPermission permission) {
    switch (permission) {
        case StaffPermission::sell:
            return QStringLiteral("ขายสินค้า");
        case StaffPermission::discount:
            return QStringLiteral("ให้ส่วนลด");
        case StaffPermission::changePrice:
            return QStringLiteral("กำหนดราคาเอง");
        case StaffPermission::viewHistory:
            return QStringLiteral("ดูประวัติการขาย");
        case StaffPermission::editBill:
            return QStringLiteral("แก้ไขบิล");
        case StaffPermission::voidBill:
            return QStringLiteral("ยกเลิกบิล");
        case StaffPermission::products:
            return QStringLiteral("จัดการสินค้าและสต็อก");
        case StaffPermission::promotions:
            return QStringLiteral("จัดการโปรโมชั่น");
        case StaffPermission::expenses:
            return QStringLiteral("จัดการค่าใช้จ่าย");
        case StaffPermission::members:
            return QStringLiteral("จัดการสมาชิก");
        case StaffPermission::reports:
            return QStringLiteral("ดูรายงานและยอดขาย");
        case StaffPermission::staff:
            return QStringLiteral("จัดการพนักงาน");
        case StaffPermission::orders:
            return QStringLiteral("จัดการออเดอร์และคืนสินค้า");
        case StaffPermission::settings:
            return QStringLiteral("ตั้งค่าทั่วไปและอุปกรณ์");
        case StaffPermission::serviceFees:
            return QStringLiteral("ตั้งค่าค่าบริการ");
        case StaffPermission::onlineOrders:
            return QStringLiteral("ตั้งค่าออเดอร์ออนไลน์ / LINE");
        case StaffPermission::pointsSettings:
            return QStringLiteral("ดูกติกาแต้มสมาชิก");
        case StaffPermission::receiptCoupons:
            return QStringLiteral("ตั้งค่าคูปองท้ายสลิป");
        case StaffPermission::customerDisplay:
            return QStringLiteral("ตั้งค่าจอลูกค้า (จอ 2)");
    }
    return {};
}

// For voidBill the result is "ไม่มีสิทธิ์ยกเลิกบิล", with no space between the parts.
QString staffPermissionRefusal(StaffPermission permission) {
    return QStringLiteral("ไม่มีสิทธิ์") + staffPermissionLabel(permission);
}

// Built from the name table, so a right left out of that table would be missing even for an owner.
StaffPermissionSet allStaffPermissions() {
    StaffPermissionSet all;
    for (const auto& [p, n] : kStaffPermissionNames) all.insert(p);
    return all;
}

// Owners and admins get everything. Cashiers get twelve of the nineteen, without products,
// promotions, expenses, members, reports, staff and orders.
StaffPermissionSet defaultStaffPermissions(StaffRole role) {
    using P = StaffPermission;
    if (role != StaffRole::cashier) return allStaffPermissions();
    return {P::sell,         P::discount,       P::changePrice,    P::viewHistory,
            P::editBill,     P::voidBill,       P::settings,       P::serviceFees,
            P::onlineOrders, P::pointsSettings, P::receiptCoupons, P::customerDisplay};
}

// For example ["sell", "sell", "fly", 3] gives {sell}, and [] gives a present but empty set, which
// grants nothing.
std::optional<StaffPermissionSet> parseStaffPermissions(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    StaffPermissionSet set;
    for (const auto& e : value) {
        // Must come before get_ref, which throws on an item that is not a string.
        if (!e.is_string()) continue;
        const std::string& name = e.get_ref<const std::string&>();
        for (const auto& [p, n] : kStaffPermissionNames)
            if (name == n) set.insert(p);
    }
    return set;
}

// The set is sorted, so equal sets give the same list whatever order the rights were added in.
Json staffPermissionsJson(const StaffPermissionSet& set) {
    Json list = Json::array();
    for (StaffPermission p : set) list.push_back(json::enumName(p, kStaffPermissionNames));
    return list;
}

// Example: "/admin/settings/points" loses its prefix, splits into "settings" and "points" and
// needs pointsSettings; "/admin/reports/daily" needs reports, as only the first piece counts
// outside settings.
std::optional<StaffPermission> permissionForStaffPath(const QString& path) {
    using P = StaffPermission;
    static const QString kPrefix = QStringLiteral("/admin/");
    // The prefix ends in a slash, so "/admin" itself also needs no right.
    if (!path.startsWith(kPrefix)) return std::nullopt;
    // The router sends the bare settings page on to the hub.
    if (path == u"/admin/settings") return std::nullopt;
    // split() keeps empty pieces and returns at least one, so first() is valid even for "/admin/".
    const QStringList pieces = path.mid(kPrefix.size()).split(u'/');
    const QString& section = pieces.first();
    if (section == u"settings" && pieces.size() > 1) {
        const QString& page = pieces.at(1);
        if (page == u"service-fees") return P::serviceFees;
        if (page == u"online-orders") return P::onlineOrders;
        if (page == u"points") return P::pointsSettings;
        if (page == u"coupons") return P::receiptCoupons;
        if (page == u"customer-display") return P::customerDisplay;
        // Also covers "/admin/settings/", whose second piece is empty; unlike the bare settings
        // path, it needs a right.
        return P::settings;
    }
    static const struct {
        const char16_t* section;
        P right;
    } kSections[] = {
        {u"products", P::products},
        {u"price-tags", P::products},
        {u"stock-count", P::products},
        {u"sunk-cost", P::products},
        {u"expiry-report", P::products},
        {u"pack-stock", P::products},
        {u"stock-withdraw", P::products},
        {u"promotions", P::promotions},
        {u"expenses", P::expenses},
        {u"purchase-tax", P::expenses},
        {u"members", P::members},
        {u"reports", P::reports},
        {u"staff", P::staff},
        {u"orders", P::orders},
        {u"after-sales", P::orders},
        {u"customer-after-sales", P::orders},
    };
    // Whole pieces are compared, so a section that merely starts with "products" does not match.
    for (const auto& s : kSections)
        if (section == QStringView(s.section)) return s.right;
    // A section missing from the table needs the general settings right, so a page that needs
    // another one must be listed in kSections.
    return P::settings;
}

// ---- ShopStaff ---------------------------------------------------------------

ShopStaff ShopStaff::copyWith(const Changes& c) const {
    ShopStaff s = *this;
    if (c.name) s.name = *c.name;
    if (c.role) s.role = *c.role;
    if (c.pinHash) s.pinHash = *c.pinHash;
    // Copied as an optional, since the field is one too. A present empty set counts as a change
    // and takes away every right of a non-owner.
    if (c.permissions) s.permissions = c.permissions;
    if (c.code) s.code = *c.code;
    if (c.active) s.active = *c.active;
    return s;
}

// The order of the checks matters. Inactive staff have no rights, even owners; an owner's stored
// set is ignored; for the others a stored set replaces the defaults and does not add to them, so a
// cashier stored with {reports} cannot sell.
StaffPermissionSet ShopStaff::effectivePermissions() const {
    if (!active) return {};
    if (role == StaffRole::owner) return allStaffPermissions();
    if (permissions) return *permissions;
    return defaultStaffPermissions(role);
}

Json ShopStaff::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["name"] = jsonText(name);
    m["role"] = json::enumName(role, kStaffRoleNames);
    // The key is left out when no set is held, so that reading the row back still means the role's
    // defaults; an empty set is written as [] and stays empty.
    if (permissions) m["permissions"] = staffPermissionsJson(*permissions);
    m["pinHash"] = jsonText(pinHash);
    m["code"] = jsonText(code);
    m["active"] = active;
    m["createdAt"] = jsonText(createdAt.toIso());
    return m;
}

namespace {
// Rows written by older tools hold 1/0 or "true" texts.
bool readActive(const Json& map) {
    const Json* v = json::field(map, "active");
    // A row without the key counts as active.
    if (!v) return true;
    if (v->is_boolean()) return v->get<bool>();
    // Only 1 means active; 0, 2 or 0.5 do not.
    if (v->is_number()) return v->get<double>() == 1.0;
    return platform::jsonTextForm(*v).toLower() == u"true";
}
}  // namespace

ShopStaff ShopStaff::fromJson(const Json& map, const DateTime& now) {
    ShopStaff s;
    s.id = json::textOr(map, "id");
    s.storeId = json::textOr(map, "storeId");
    s.name = json::textOr(map, "name").trimmed();
    s.role = staffRoleFromName(json::textOr(map, "role"));
    s.pinHash = json::textOr(map, "pinHash");
    // A value that is not a list leaves the set absent, so the role's defaults apply.
    if (const Json* p = json::field(map, "permissions")) s.permissions = parseStaffPermissions(*p);
    s.code = json::textOr(map, "code");
    s.active = readActive(map);
    s.createdAt = DateTime::tryParse(json::textOr(map, "createdAt")).value_or(now);
    return s;
}

}  // namespace korvanta
