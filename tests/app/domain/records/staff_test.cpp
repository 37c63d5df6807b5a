/*
 * Checks staff permissions and the staff record that holds them. The permission tests cover the
 * fixed list and its labels, the defaults of each role, parsing, the set that finally applies to a
 * person, and the right a page path asks for. The record tests cover lenient and strict reading,
 * key order and copying. One distinction runs through them: an unset permission set falls back to
 * the role's defaults, while an empty set is a real choice that grants nothing, except to an
 * owner.
 */
#include "app/domain/models/staff.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;
using P = StaffPermission;

namespace {

const DateTime kStaffNow = DateTime::local(2026, 3, 14, 10, 30);

ShopStaff readStaff(const char* text) {
    return ShopStaff::fromJson(jsonParse(QString::fromUtf8(text)), kStaffNow);
}

// Permissions must be passed explicitly, because nullopt and an empty set lead to different
// results in effectivePermissions.
ShopStaff staff(StaffRole role, std::optional<StaffPermissionSet> permissions, bool active = true) {
    ShopStaff s;
    s.role = role;
    s.permissions = std::move(permissions);
    s.active = active;
    return s;
}

}  // namespace

TEST(StaffPermission, NineteenInOrderWithLabels) {
    // The loop below indexes the table up to the count, so a table of another size has to stop the
    // test first.
    ASSERT_EQ(std::size(kStaffPermissionNames), std::size_t(kStaffPermissionCount));
    // Each name must sit at the position of its enumeration value. A permission added in the
    // middle of one list but not the other shifts the pairs and fails here.
    for (int i = 0; i < kStaffPermissionCount; ++i)
        EXPECT_EQ(int(kStaffPermissionNames[i].first), i);
    EXPECT_EQ(allStaffPermissions().size(), 19u);
    EXPECT_STREQ(kStaffPermissionNames[18].second, "customerDisplay");
    EXPECT_EQ(staffPermissionRefusal(P::voidBill), QStringLiteral("ไม่มีสิทธิ์ยกเลิกบิล"));
    EXPECT_EQ(staffPermissionLabel(P::onlineOrders), QStringLiteral("ตั้งค่าออเดอร์ออนไลน์ / LINE"));
    EXPECT_EQ(toString(P::sell), QStringLiteral("StaffPermission.sell"));
    EXPECT_EQ(toString(StaffRole::owner), QStringLiteral("StaffRole.owner"));
}

TEST(StaffPermission, RoleDefaults) {
    EXPECT_EQ(defaultStaffPermissions(StaffRole::owner), allStaffPermissions());
    EXPECT_EQ(defaultStaffPermissions(StaffRole::admin), allStaffPermissions());
    const StaffPermissionSet cashier = defaultStaffPermissions(StaffRole::cashier);
    // The 12 held and the 7 checked as missing make up all 19, so the list below is exactly what a
    // cashier lacks.
    EXPECT_EQ(cashier.size(), 12u);
    for (P p :
         {P::products, P::promotions, P::expenses, P::members, P::reports, P::staff, P::orders})
        EXPECT_FALSE(cashier.count(p)) << toString(p).toStdString();
    for (P p : {P::sell, P::settings, P::customerDisplay}) EXPECT_TRUE(cashier.count(p));
}

TEST(StaffPermission, ParseKeepsKnownNamesInEnumerationOrder) {
    // The repeated sell collapses into one entry, and the unknown name, the number and the null
    // are dropped without an error.
    const auto set = parseStaffPermissions(
        jsonParse(QStringLiteral(R"(["reports","sell","sell","flyToMoon",7,null])")));
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(staffPermissionsJson(*set), jsonParse(QStringLiteral(R"(["sell","reports"])")));

    // An empty list gives an empty set. Anything that is not a list, even a single valid name,
    // gives no set at all.
    EXPECT_EQ(parseStaffPermissions(Json::array()), StaffPermissionSet{});
    for (const Json& none : {Json(nullptr), Json("sell"), Json::object(), Json(3)})
        EXPECT_FALSE(parseStaffPermissions(none).has_value()) << none.dump();
}

TEST(StaffPermission, EffectivePermissions) {
    // Being inactive outranks even the owner role, so that check has to come before the role is
    // looked at.
    EXPECT_EQ(staff(StaffRole::owner, std::nullopt, false).effectivePermissions(),
              StaffPermissionSet{});
    // An owner keeps every right whatever set is stored, so an owner cannot be locked out by an
    // empty one.
    EXPECT_EQ(staff(StaffRole::owner, StaffPermissionSet{}).effectivePermissions(),
              allStaffPermissions());
    EXPECT_EQ(staff(StaffRole::cashier, std::nullopt).effectivePermissions(),
              defaultStaffPermissions(StaffRole::cashier));
    EXPECT_EQ(staff(StaffRole::admin, std::nullopt).effectivePermissions(), allStaffPermissions());
    // An admin is not treated like an owner: a stored set applies in full, and an empty one takes
    // everything away.
    EXPECT_EQ(staff(StaffRole::admin, StaffPermissionSet{}).effectivePermissions(),
              StaffPermissionSet{});
    // The stored set replaces the role's defaults and is not added to them. This cashier can open
    // reports but no longer has sell.
    EXPECT_EQ(staff(StaffRole::cashier, StaffPermissionSet{P::reports}).effectivePermissions(),
              StaffPermissionSet{P::reports});
}

TEST(StaffPermission, PathRights) {
    // An empty right means the path asks for none. The prefix has to end at a slash, so /adminx is
    // not under /admin. Specific settings pages such as points win over the general settings
    // prefix, together with their subpaths. Exactly /admin/settings asks for nothing, yet a
    // trailing slash makes it need settings. Admin paths that match no entry, such as /admin/nope,
    // also require settings.
    const struct {
        const char* path;
        std::optional<P> right;
    } cases[] = {
        {"/admin", std::nullopt},
        {"/adminx", std::nullopt},
        {"/till", std::nullopt},
        {"/", std::nullopt},
        {"/admin/settings", std::nullopt},
        {"/admin/settings/", P::settings},
        {"/admin/settings/shop", P::settings},
        {"/admin/settings/points", P::pointsSettings},
        {"/admin/settings/points/x", P::pointsSettings},
        {"/admin/settings/service-fees", P::serviceFees},
        {"/admin/settings/online-orders", P::onlineOrders},
        {"/admin/settings/coupons", P::receiptCoupons},
        {"/admin/settings/customer-display", P::customerDisplay},
        {"/admin/reports/share-tax", P::reports},
        {"/admin/reports", P::reports},
        {"/admin/coupons", P::settings},
        {"/admin/products/price-check", P::products},
        {"/admin/stock-withdraw", P::products},
        {"/admin/sunk-cost", P::products},
        {"/admin/purchase-tax", P::expenses},
        {"/admin/promotions", P::promotions},
        {"/admin/members", P::members},
        {"/admin/staff", P::staff},
        {"/admin/customer-after-sales", P::orders},
        {"/admin/notifications", P::settings},
        {"/admin/nope", P::settings},
        {"/admin/", P::settings},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permissionForStaffPath(QString::fromUtf8(c.path)), c.right) << c.path;
}

TEST(ShopStaff, ActiveReadings) {
    // Missing and null both mean active. Among the numbers tried only 1 counts as true, and text
    // counts only when it spells true in some letter case, so "1" is inactive while 1 is active.
    const struct {
        const char* json;
        bool active;
    } cases[] = {
        {R"({})", true},
        {R"({"active":null})", true},
        {R"({"active":true})", true},
        {R"({"active":false})", false},
        {R"({"active":1})", true},
        {R"({"active":0})", false},
        {R"({"active":"TRUE"})", true},
        {R"({"active":"True"})", true},
        {R"({"active":"1"})", false},
        {R"({"active":"yes"})", false},
        {R"({"active":2})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(readStaff(c.json).active, c.active) << c.json;
}

TEST(ShopStaff, ReaderRules) {
    // Role names match by exact case, so Owner gives a cashier. A misspelt role thus loses rights
    // and does not gain them.
    EXPECT_EQ(readStaff(R"({"role":"Owner"})").role, StaffRole::cashier);
    EXPECT_EQ(readStaff(R"({"role":"owner"})").role, StaffRole::owner);
    EXPECT_EQ(readStaff(R"({"role":"admin"})").role, StaffRole::admin);
    EXPECT_EQ(readStaff(R"({})").role, StaffRole::cashier);
    EXPECT_EQ(readStaff(R"({"name":"  นิด  "})").name, QStringLiteral("นิด"));
    // Unreadable date text falls back to the given time, while the number 20260314 in the list
    // below is refused.
    EXPECT_EQ(readStaff(R"({"createdAt":"bad"})").createdAt, kStaffNow);
    // A bare name is not read as a list of one; the set stays unset and the role's defaults apply.
    EXPECT_FALSE(readStaff(R"({"permissions":"sell"})").permissions.has_value());
    EXPECT_EQ(readStaff(R"({"permissions":[]})").permissions, StaffPermissionSet{});

    for (const char* bad : {R"({"id":1})", R"({"name":false})", R"({"pinHash":[]})",
                            R"({"role":1})", R"({"code":2})", R"({"createdAt":20260314})"})
        EXPECT_THROW(readStaff(bad), FormatError) << bad;
}

TEST(ShopStaff, WritesKeysInOrderAndRoundTrips) {
    ShopStaff s;
    s.id = QStringLiteral("st_1");
    s.storeId = QStringLiteral("0812345678");
    s.name = QStringLiteral("แดง");
    s.role = StaffRole::admin;
    s.pinHash = QStringLiteral("sha256:ab");
    s.code = QStringLiteral("A1");
    s.createdAt = kStaffNow;

    auto keysOf = [](const Json& j) {
        QStringList keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys << QString::fromStdString(it.key());
        return keys.join(u',');
    };
    // The permissions key is left out while the set is unset. Writing an empty list instead would
    // read back as a person with no rights.
    EXPECT_EQ(keysOf(s.toJson()),
              QStringLiteral("id,storeId,name,role,pinHash,code,active,createdAt"));
    // Given with orders first, but written with sell first, in enumeration order.
    s.permissions = StaffPermissionSet{P::orders, P::sell};
    const Json j = s.toJson();
    EXPECT_EQ(keysOf(j),
              QStringLiteral("id,storeId,name,role,permissions,pinHash,code,active,createdAt"));
    EXPECT_EQ(j["permissions"], jsonParse(QStringLiteral(R"(["sell","orders"])")));
    // The later fallback time would surface as a different creation date if the stored one were
    // lost.
    EXPECT_EQ(ShopStaff::fromJson(j, kStaffNow.addDays(1)), s);
}

TEST(ShopStaff, CopyWithKeepsIdentityAndHeldSet) {
    ShopStaff s = staff(StaffRole::cashier, StaffPermissionSet{P::sell});
    s.id = QStringLiteral("st_1");
    s.createdAt = kStaffNow;
    // Only the named fields change; those left out of the braces keep their current values.
    const ShopStaff c = s.copyWith({.role = StaffRole::admin, .active = false});
    EXPECT_EQ(c.role, StaffRole::admin);
    EXPECT_FALSE(c.active);
    // Changing the role does not reset the stored set. This admin still holds only sell and does
    // not receive the admin defaults, which apply only when the set is unset.
    EXPECT_EQ(c.permissions, s.permissions);
    EXPECT_EQ(c.id, s.id);
    EXPECT_EQ(c.createdAt, s.createdAt);
    EXPECT_TRUE(c.isAdmin());
    // The copy is a separate value, so the original stays a cashier.
    EXPECT_FALSE(s.isAdmin());
}
