/*
 * Converts the signed-in session and the back-office records to and from JSON, and builds the
 * sample shops and branches. Each reader starts from a default record and fills it key by key,
 * with fallbacks for most fields; shops, branches and catalog products must bring their own id.
 * Where a creation or sign-in date cannot be read, the caller's `now` takes its place, so the
 * readers never consult the clock themselves. Branches point to shops by id alone, which ties the
 * two sample lists together: an id changed in one must be changed in the other.
 */
#include "app/domain/models/session_records.h"

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonText;

namespace {

// A date that must be text when present; unreadable text gives `fallback`.
DateTime textDateOr(const Json& map, const char* key, const DateTime& fallback) {
    // Parsing yields an optional, so a failed parse ends at `fallback` and does not stop the rest
    // of the record from being read.
    return DateTime::tryParse(json::textOr(map, key)).value_or(fallback);
}

// Writes none as an explicit null: the key stays in the map, and an unset value remains distinct
// from empty text.
Json optTextJson(const std::optional<QString>& v) { return v ? jsonText(*v) : Json(nullptr); }

}  // namespace

// ---- StoreSession ------------------------------------------------------------

Json StoreSession::toJson() const {
    Json m = Json::object();
    m["storeId"] = jsonText(storeId);
    m["storeName"] = jsonText(storeName);
    m["staffId"] = jsonText(staffId);
    m["staffName"] = jsonText(staffName);
    m["isAdmin"] = isAdmin;
    // An unset role or permission set leaves its key out, which `fromJson` reads back as unset.
    // The test is whether the optional holds a value, not whether the set has entries, so an empty
    // permission set is still written.
    if (staffRole) m["staffRole"] = json::enumName(*staffRole, kStaffRoleNames);
    if (permissions) m["permissions"] = staffPermissionsJson(*permissions);
    return m;
}

StoreSession StoreSession::fromJson(const Json& map) {
    StoreSession s;
    s.storeId = json::textOr(map, "storeId");
    s.storeName = json::textOr(map, "storeName");
    s.staffId = json::textOr(map, "staffId");
    s.staffName = json::textOr(map, "staffName");
    s.isAdmin = json::flagOr(map, "isAdmin", false);
    // Without the key the role stays unset; how a stored name maps to a role is up to
    // `staffRoleFromName`.
    if (const auto role = json::optText(map, "staffRole")) s.staffRole = staffRoleFromName(*role);
    // The raw JSON value is handed over without a type check, so `parseStaffPermissions` has to
    // cope with whatever was stored. A missing key leaves the permissions unset, which is not the
    // same as an empty set.
    if (const Json* p = json::field(map, "permissions")) s.permissions = parseStaffPermissions(*p);
    return s;
}

// ---- SuperAdminSession -------------------------------------------------------

Json SuperAdminSession::toJson() const {
    Json m = Json::object();
    m["adminId"] = jsonText(adminId);
    m["displayName"] = jsonText(displayName);
    m["signedInAt"] = jsonText(signedInAt.toIso());
    return m;
}

SuperAdminSession SuperAdminSession::fromJson(const Json& map, const DateTime& now) {
    SuperAdminSession s;
    s.adminId = json::textOr(map, "adminId");
    s.displayName = json::textOr(map, "displayName");
    // With `now` supplied by the caller, the same map and time give equal sessions. Once such a
    // session is written back, the substitute becomes its stored sign-in time.
    s.signedInAt = json::lenientDate(map, "signedInAt").value_or(now);
    return s;
}

// ---- PlatformShop ------------------------------------------------------------

Json PlatformShop::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["name"] = jsonText(name);
    m["ownerName"] = jsonText(ownerName);
    m["phone"] = jsonText(phone);
    m["email"] = jsonText(email);
    m["createdAt"] = jsonText(createdAt.toIso());
    m["note"] = jsonText(note);
    m["pinHint"] = jsonText(pinHint);
    return m;
}

PlatformShop PlatformShop::fromJson(const Json& map, const DateTime& now) {
    PlatformShop s;
    // The id has no fallback, because branches refer to a shop by it and equality compares it. Two
    // rows given the same made-up id could not be told apart by either.
    s.id = json::requireText(map, "id");
    s.name = json::textOr(map, "name");
    s.ownerName = json::textOr(map, "ownerName");
    s.phone = json::textOr(map, "phone");
    s.email = json::textOr(map, "email");
    s.createdAt = textDateOr(map, "createdAt", now);
    s.note = json::textOr(map, "note");
    // `textOr` overwrites the member, so the struct's default has to be passed again here; change
    // both together.
    s.pinHint = json::textOr(map, "pinHint", QLatin1String(settings::kDemoCode));
    return s;
}

// ---- PlatformBranch ----------------------------------------------------------

QString toString(BranchStatus status) {
    return QStringLiteral("BranchStatus.") +
           QLatin1String(json::enumName(status, kBranchStatusNames));
}

Json PlatformBranch::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["shopId"] = jsonText(shopId);
    m["code"] = jsonText(code);
    m["name"] = jsonText(name);
    m["address"] = jsonText(address);
    m["phone"] = jsonText(phone);
    m["managerName"] = jsonText(managerName);
    m["isHeadquarters"] = isHeadquarters;
    // Writing and reading share `kBranchStatusNames`, so renaming an entry there changes both what
    // is stored and which stored names are recognised.
    m["status"] = json::enumName(status, kBranchStatusNames);
    m["createdAt"] = jsonText(createdAt.toIso());
    m["note"] = jsonText(note);
    return m;
}

PlatformBranch PlatformBranch::fromJson(const Json& map, const DateTime& now) {
    PlatformBranch b;
    b.id = json::requireText(map, "id");
    b.shopId = json::textOr(map, "shopId");
    // The head office code is also the fallback, matching the struct's default. It does not mark
    // the branch as head office: `isHeadquarters` is read from its own key, so a row with neither
    // key gets code 00000 and the flag false.
    b.code = json::textOr(map, "code", QStringLiteral("00000"));
    b.name = json::textOr(map, "name");
    b.address = json::textOr(map, "address");
    b.phone = json::textOr(map, "phone");
    b.managerName = json::textOr(map, "managerName");
    b.isHeadquarters = json::flagOr(map, "isHeadquarters", false);
    b.status = json::enumOr(map, "status", kBranchStatusNames, BranchStatus::active);
    // A row without a readable date counts as created at `now`, and writing it back makes that its
    // stored date.
    b.createdAt = textDateOr(map, "createdAt", now);
    b.note = json::textOr(map, "note");
    return b;
}

// ---- PlatformSettings --------------------------------------------------------

Json PlatformSettings::toJson() const {
    Json m = Json::object();
    m["platformName"] = jsonText(platformName);
    m["supportPhone"] = jsonText(supportPhone);
    m["supportLine"] = jsonText(supportLine);
    m["allowShopSelfSignup"] = allowShopSelfSignup;
    m["maintenanceMode"] = maintenanceMode;
    m["announcement"] = jsonText(announcement);
    return m;
}

PlatformSettings PlatformSettings::fromJson(const Json& map) {
    // A default record supplies the fallbacks, so the member initialisers are the one place to
    // change them. An empty map therefore gives self-signup on, maintenance mode off and the app
    // name as platform name.
    const PlatformSettings d;
    PlatformSettings s;
    s.platformName = json::textOr(map, "platformName", d.platformName);
    s.supportPhone = json::textOr(map, "supportPhone", d.supportPhone);
    s.supportLine = json::textOr(map, "supportLine", d.supportLine);
    s.allowShopSelfSignup = json::flagOr(map, "allowShopSelfSignup", d.allowShopSelfSignup);
    s.maintenanceMode = json::flagOr(map, "maintenanceMode", d.maintenanceMode);
    s.announcement = json::textOr(map, "announcement", d.announcement);
    return s;
}

// ---- CentralProduct ----------------------------------------------------------

Json CentralProduct::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["name"] = jsonText(name);
    m["category"] = jsonText(category);
    m["unit"] = jsonText(unit);
    m["barcode"] = jsonText(barcode);
    // Both optional fields write null when unset, unlike the session's role and permissions, whose
    // keys are left out.
    m["imageUrl"] = optTextJson(imageUrl);
    m["updatedAt"] = updatedAt ? jsonText(updatedAt->toIso()) : Json(nullptr);
    return m;
}

CentralProduct CentralProduct::fromJson(const Json& map) {
    CentralProduct p;
    p.id = json::requireText(map, "id");
    p.name = json::textOr(map, "name");
    p.category = json::textOr(map, "category");
    // Repeats the struct's default unit, which the assignment would otherwise overwrite; keep the
    // two the same.
    p.unit = json::textOr(map, "unit", QStringLiteral("ชิ้น"));
    p.barcode = json::textOr(map, "barcode");
    p.imageUrl = json::optText(map, "imageUrl");
    // No `now` stands in here, unlike the shop and branch dates: a missing or unreadable date
    // leaves `updatedAt` unset, so a product never looks freshly updated just because it was read.
    if (const auto at = json::optText(map, "updatedAt")) p.updatedAt = DateTime::tryParse(*at);
    return p;
}

// ---- sample registry rows ------------------------------------------------------

namespace {
// Shared by the sample shop and its head office branch below, so the id, phone and owner agree in
// both lists.
const char* const kSampleShopId = "store_baanrak";
const char* const kSampleShopPhone = "0891234567";
// A function, so that no global QString has to be constructed before main.
QString sampleShopOwner() { return QStringLiteral("สมชาย ใจดี"); }
}  // namespace

QList<PlatformShop> defaultPlatformShops(const DateTime& now) {
    const QString demoCode = QLatin1String(settings::kDemoCode);
    const QString partnerId = QLatin1String(settings::kPartnerStoreId);
    const QString partnerName = settings::partnerShopName();
    // Values go in by position and must follow the field order of `PlatformShop`. Several
    // neighbours are plain strings, so a swapped pair would still compile; the `QString()` before
    // each date is the empty email. In the first row the partner id serves as both id and phone.
    return {
        PlatformShop{partnerId, partnerName, QStringLiteral("เจ้าของร้าน") + partnerName, partnerId,
                     QString(), now.addDays(-10), QStringLiteral("ร้านนำเข้าสินค้า/สมาชิกจากไฟล์ Excel"),
                     demoCode},
        PlatformShop{QStringLiteral("store_demo"), QLatin1String(settings::kAppName),
                     QStringLiteral("ผู้ดูแลระบบ"), QLatin1String(settings::kDemoPlaceholderPhone),
                     QString(), now.addDays(-40), QStringLiteral("ร้านเดโม่ในเครื่อง"), demoCode},
        PlatformShop{QLatin1String(kSampleShopId), QStringLiteral("ร้านบ้านรักษ์ของชำ"),
                     sampleShopOwner(), QLatin1String(kSampleShopPhone), QString(), now.addDays(-3),
                     QString(), demoCode},
        PlatformShop{QStringLiteral("store_chaba"), QStringLiteral("ร้านชบาคาเฟ่"),
                     QStringLiteral("สุดารัตน์ มีสุข"), QStringLiteral("0867654321"), QString(),
                     now.addDays(-120), QString(), demoCode},
    };
}

QList<PlatformBranch> defaultPlatformBranches(const DateTime& now) {
    // Must match the id of the demo shop in `defaultPlatformShops`, where it is spelled out again;
    // a mismatch would leave these three branches without their shop.
    const QString demoStore = QStringLiteral("store_demo");
    const QString headOffice = QStringLiteral("สำนักงานใหญ่");
    // Each shop listed here has one head office row with code 00000 and the flag set, dated the
    // same number of days back as its shop: 40 for the demo shop, 3 for the other. The demo shop's
    // further branches are numbered on from 00001 and opened later, 20 and 10 days back. Values
    // are again placed by position.
    return {
        PlatformBranch{QStringLiteral("br_demo_hq"), demoStore, QStringLiteral("00000"), headOffice,
                       QStringLiteral("กรุงเทพฯ"), QLatin1String(settings::kDemoPlaceholderPhone),
                       QStringLiteral("ผู้ดูแลระบบ"), true, BranchStatus::active, now.addDays(-40),
                       QString()},
        PlatformBranch{QStringLiteral("br_demo_01"), demoStore, QStringLiteral("00001"),
                       QStringLiteral("สาขาลาดพร้าว"), QStringLiteral("ลาดพร้าว 101 กรุงเทพฯ"),
                       QLatin1String(settings::kDemoBranch1Phone), QStringLiteral("วิภาวดี ศรีสุข"),
                       false, BranchStatus::active, now.addDays(-20), QString()},
        PlatformBranch{QStringLiteral("br_demo_02"), demoStore, QStringLiteral("00002"),
                       QStringLiteral("สาขาบางนา"), QStringLiteral("บางนา กม.5 สมุทรปราการ"),
                       QLatin1String(settings::kDemoBranch2Phone), QStringLiteral("ประเสริฐ แสงทอง"),
                       false, BranchStatus::active, now.addDays(-10), QString()},
        PlatformBranch{QStringLiteral("br_baanrak_hq"), QLatin1String(kSampleShopId),
                       QStringLiteral("00000"), headOffice, QString(),
                       QLatin1String(kSampleShopPhone), sampleShopOwner(), true,
                       BranchStatus::active, now.addDays(-3), QString()},
    };
}

}  // namespace korvanta
