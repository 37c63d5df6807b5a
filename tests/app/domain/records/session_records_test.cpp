/*
 * Checks how sign-in sessions, platform shops and branches, platform settings and central products
 * survive a trip through JSON, and what the built-in sample shops and branches contain. Most tests
 * feed partial or wrong JSON to fromJson, expecting either a fallback or a FormatError, and then
 * write a record and read it back. Records that need a date take the current time as an argument,
 * so one fixed constant makes the results repeatable. The sample test also ties the two lists
 * together, since a branch repeats data of its shop.
 */
#include "app/domain/models/session_records.h"

#include <gtest/gtest.h>

#include "app/domain/build_settings.h"
#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;

namespace {

// Passed wherever a reader needs a fallback date. Round trips pass a later time instead, so a
// stored date that was lost would show up as a different value.
const DateTime kSessionNow = DateTime::local(2026, 3, 14, 10, 30);

StoreSession readSession(const char* text) {
    return StoreSession::fromJson(jsonParse(QString::fromUtf8(text)));
}

}  // namespace

TEST(StoreSession, RoleAndPermissionReadings) {
    // An unknown role name drops to cashier, the lesser choice, while a missing role stays unset.
    // Callers can therefore tell the two apart.
    EXPECT_EQ(readSession(R"({"staffRole":"manager"})").staffRole, StaffRole::cashier);
    EXPECT_EQ(readSession(R"({"staffRole":"owner"})").staffRole, StaffRole::owner);
    EXPECT_FALSE(readSession(R"({})").staffRole.has_value());
    // Permissions of the wrong shape read as unset and do not throw. An empty list is different:
    // it is a real set that holds nothing.
    EXPECT_FALSE(readSession(R"({"permissions":"sell"})").permissions.has_value());
    EXPECT_EQ(readSession(R"({"permissions":[]})").permissions, StaffPermissionSet{});
    EXPECT_FALSE(readSession(R"({})").isAdmin);

    // These keys are strict about JSON type, unlike permissions above.
    for (const char* bad :
         {R"({"isAdmin":"true"})", R"({"staffRole":1})", R"({"storeId":5})", R"({"staffName":[]})"})
        EXPECT_THROW(readSession(bad), FormatError) << bad;
}

TEST(StoreSession, ExtraKeysStayOutAndOptionalKeysAreOmitted) {
    // The values are given by position, so reordering the struct's fields would change their
    // meaning. The two empty ones leave the role and the permissions unset.
    StoreSession s{QStringLiteral("0812345678"),
                   QStringLiteral("ร้านป้าแดง"),
                   QStringLiteral("st1"),
                   QStringLiteral("แดง"),
                   true,
                   std::nullopt,
                   std::nullopt};
    Json j = s.toJson();
    EXPECT_FALSE(j.contains("staffRole"));
    EXPECT_FALSE(j.contains("permissions"));

    // Stored sessions may carry further keys. The reader skips them, and the second comparison
    // shows that they do not come back out when the session is written again.
    j["savedAt"] = "2026-03-14T10:00:00.000";
    j["sessionVersion"] = 3;
    const StoreSession back = StoreSession::fromJson(j);
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.toJson(), s.toJson());

    s.staffRole = StaffRole::admin;
    // The set is built with reports first but written with sell first, because the output follows
    // the order of the enumeration and not of insertion.
    s.permissions = StaffPermissionSet{StaffPermission::reports, StaffPermission::sell};
    j = s.toJson();
    EXPECT_EQ(j["staffRole"], "admin");
    EXPECT_EQ(j["permissions"], jsonParse(QStringLiteral(R"(["sell","reports"])")));
    EXPECT_EQ(StoreSession::fromJson(j), s);
}

TEST(SuperAdminSession, SignedInAtFallsBackToNow) {
    EXPECT_EQ(SuperAdminSession::fromJson(Json::object(), kSessionNow).signedInAt, kSessionNow);
    // Unreadable date text is treated like a missing date, and both take the time passed in.
    EXPECT_EQ(
        SuperAdminSession::fromJson(jsonParse(QStringLiteral(R"({"signedInAt":"x"})")), kSessionNow)
            .signedInAt,
        kSessionNow);
    const SuperAdminSession s{QStringLiteral("a1"), QStringLiteral("ผู้ดูแล"),
                              DateTime::local(2026, 3, 1, 8)};
    EXPECT_EQ(SuperAdminSession::fromJson(s.toJson(), kSessionNow), s);
    EXPECT_THROW(
        SuperAdminSession::fromJson(jsonParse(QStringLiteral(R"({"adminId":1})")), kSessionNow),
        FormatError);
}

TEST(PlatformShop, ReadsDefaultsAndComparesByIdAndName) {
    const PlatformShop s =
        PlatformShop::fromJson(jsonParse(QStringLiteral(R"({"id":"x"})")), kSessionNow);
    // Only the id is required. The hint and the creation date are filled in when absent, but a
    // phone given as a number is still refused.
    EXPECT_EQ(s.pinHint, QLatin1String(settings::kDemoCode));
    EXPECT_EQ(s.createdAt, kSessionNow);
    EXPECT_THROW(PlatformShop::fromJson(Json::object(), kSessionNow), FormatError);
    EXPECT_THROW(
        PlatformShop::fromJson(jsonParse(QStringLiteral(R"({"id":"x","phone":81})")), kSessionNow),
        FormatError);

    PlatformShop a = s;
    a.name = QStringLiteral("ร้าน");
    PlatformShop b = a;
    b.ownerName = QStringLiteral("คนอื่น");
    // A different owner does not make shops unequal, so the fields lost or kept in the round trip
    // below have to be compared directly.
    EXPECT_EQ(a, b);
    // The fallback time is a day later here. Had createdAt not been written, the record would come
    // back dated 15 March.
    const PlatformShop back = PlatformShop::fromJson(b.toJson(), kSessionNow.addDays(1));
    EXPECT_EQ(back.ownerName, b.ownerName);
    EXPECT_EQ(back.createdAt, b.createdAt);
}

TEST(PlatformBranch, StatusCodeAndDateReadings) {
    auto read = [](const char* text) {
        return PlatformBranch::fromJson(jsonParse(QString::fromUtf8(text)), kSessionNow);
    };
    // Status names match by exact case, so Closed is as unknown as gone, and both read as active.
    // A branch is closed only by the exact word.
    EXPECT_EQ(read(R"({"id":"b","status":"Closed"})").status, BranchStatus::active);
    EXPECT_EQ(read(R"({"id":"b","status":"gone"})").status, BranchStatus::active);
    EXPECT_EQ(read(R"({"id":"b","status":"closed"})").status, BranchStatus::closed);
    const PlatformBranch b = read(R"({"id":"b"})");
    EXPECT_EQ(b.code, QStringLiteral("00000"));
    EXPECT_EQ(b.createdAt, kSessionNow);
    EXPECT_THROW(read(R"({"id":"b","isHeadquarters":"true"})"), FormatError);
    EXPECT_THROW(read(R"({"id":"b","status":2})"), FormatError);
    EXPECT_EQ(toString(BranchStatus::inactive), QStringLiteral("BranchStatus.inactive"));

    const Json j = b.toJson();
    EXPECT_EQ(j["status"], "active");
    // The stored date must win over the fallback, which is two days later.
    EXPECT_EQ(PlatformBranch::fromJson(j, kSessionNow.addDays(2)).createdAt, kSessionNow);
}

TEST(PlatformSettings, Defaults) {
    const PlatformSettings s = PlatformSettings::fromJson(Json::object());
    EXPECT_EQ(s.platformName, QStringLiteral("KORVANTA"));
    EXPECT_TRUE(s.allowShopSelfSignup);
    EXPECT_FALSE(s.maintenanceMode);
    // A number is not accepted as a switch value, so 1 fails instead of turning maintenance on.
    EXPECT_THROW(PlatformSettings::fromJson(jsonParse(QStringLiteral(R"({"maintenanceMode":1})"))),
                 FormatError);
    PlatformSettings t = s;
    t.announcement = QStringLiteral("ปิดปรับปรุง");
    t.maintenanceMode = true;
    EXPECT_EQ(PlatformSettings::fromJson(t.toJson()), t);
}

TEST(CentralProduct, Readings) {
    auto read = [](const char* text) {
        return CentralProduct::fromJson(jsonParse(QString::fromUtf8(text)));
    };
    const CentralProduct p = read(R"({"id":"c1","updatedAt":"not a date"})");
    EXPECT_EQ(p.unit, QStringLiteral("ชิ้น"));
    // No current time is passed to this reader, so an unreadable date leaves the field unset. A
    // date that is not text is an error.
    EXPECT_FALSE(p.updatedAt);
    EXPECT_THROW(read(R"({"id":"c1","updatedAt":5})"), FormatError);
    EXPECT_THROW(read(R"({"name":"x"})"), FormatError);

    CentralProduct q = p;
    q.imageUrl = QStringLiteral("https://example.com/a.png");
    q.updatedAt = kSessionNow;
    const Json j = q.toJson();
    const CentralProduct back = CentralProduct::fromJson(j);
    EXPECT_EQ(back, q);
    EXPECT_EQ(back.updatedAt, kSessionNow);
    // An unset image address is written as an explicit null, unlike the optional session keys,
    // which are left out.
    EXPECT_TRUE(p.toJson()["imageUrl"].is_null());
}

TEST(SampleRegistry, ShopsAndBranches) {
    const QList<PlatformShop> shops = defaultPlatformShops(kSessionNow);
    // Stops the test before the fixed indexes below could run past the end of a shorter list.
    ASSERT_EQ(shops.size(), 4);
    EXPECT_EQ(shops[0].id, QLatin1String(settings::kPartnerStoreId));
    // The partner shop uses its phone number as its id, so the two have to change together.
    EXPECT_EQ(shops[0].phone, shops[0].id);
    EXPECT_EQ(shops[0].name, settings::partnerShopName());
    EXPECT_EQ(shops[0].ownerName, QStringLiteral("เจ้าของร้าน") + settings::partnerShopName());
    // Sample dates are counted back from the time passed in: ten days before 14 March is 4 March.
    EXPECT_EQ(shops[0].createdAt, kSessionNow.addDays(-10));
    EXPECT_EQ(shops[1].id, QStringLiteral("store_demo"));
    EXPECT_EQ(shops[1].phone, QLatin1String(settings::kDemoPlaceholderPhone));
    EXPECT_EQ(shops[3].createdAt, kSessionNow.addDays(-120));
    for (const auto& s : shops) {
        EXPECT_EQ(s.pinHint, QLatin1String(settings::kDemoCode));
        EXPECT_TRUE(s.email.isEmpty());
    }

    const QList<PlatformBranch> branches = defaultPlatformBranches(kSessionNow);
    ASSERT_EQ(branches.size(), 4);
    EXPECT_EQ(branches[0].id, QStringLiteral("br_demo_hq"));
    EXPECT_TRUE(branches[0].isHeadquarters);
    EXPECT_EQ(branches[1].phone, QLatin1String(settings::kDemoBranch1Phone));
    EXPECT_EQ(branches[2].phone, QLatin1String(settings::kDemoBranch2Phone));
    EXPECT_EQ(branches[2].createdAt, kSessionNow.addDays(-10));
    // The fourth branch is the head office of the third sample shop.
    EXPECT_EQ(branches[3].shopId, shops[2].id);
    // These values are compared with the shop entry and not with literals, so editing the third
    // shop without its branch fails here. The creation dates agree because both lists are built
    // from the same time.
    EXPECT_EQ(branches[3].phone, shops[2].phone);
    EXPECT_EQ(branches[3].managerName, shops[2].ownerName);
    EXPECT_EQ(branches[3].createdAt, shops[2].createdAt);
    for (const auto& b : branches) EXPECT_EQ(b.status, BranchStatus::active);
}
