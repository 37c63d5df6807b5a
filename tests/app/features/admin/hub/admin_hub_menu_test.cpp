/*
 * Checks the rules that decide which admin tiles a person gets and how those tiles are searched,
 * grouped and highlighted. adminHubEntries turns a permission set, an owner flag and an unread
 * count into a flat list. filterAdminHubEntries narrows that list by a query, groupAdminHubEntries
 * sorts it into titled groups for the hub body or the menu, and adminHubEntrySelected matches one
 * entry against a path. The tests work on plain values without widgets, and several compare whole
 * title lists, so adding, renaming or moving a tile means updating the expected lists here.
 */
#include "app/features/admin/hub/admin_hub_menu.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace korvanta;

namespace {

QStringList titles(const std::vector<AdminHubEntry>& entries) {
    QStringList out;
    for (const AdminHubEntry& e : entries) out << e.title;
    return out;
}

// Returns the first entry with exactly this title, or null. The pointer reaches into the caller's
// vector, so it holds only while that vector lives unchanged.
const AdminHubEntry* find(const std::vector<AdminHubEntry>& entries, const QString& title) {
    for (const AdminHubEntry& e : entries)
        if (e.title == title) return &e;
    return nullptr;
}

// Order matters: the cashier test opens its expected list with these seven titles and compares
// whole lists, so the till functions must be built first and in this order.
const QStringList kTillMenu = {"บริการ", "คิดเลข", "เปิด–ปิดกะ", "เงินเข้าออก",
                               "ลิ้นชัก",  "คีย์ลัด",  "ไทยช่วยไทย"};

}  // namespace

TEST(AdminHubEntriesTest, DefaultCashierSeesOnlyWhatItsRightsOpen) {
    const auto entries = adminHubEntries(defaultStaffPermissions(StaffRole::cashier), false, 0);
    QStringList expected = kTillMenu;
    // Ten more tiles follow the seven till functions, in build order. Tiles a cashier may not open
    // are covered too, because an extra title would break the list comparison.
    expected << "ประวัติการขาย"
             << "โปรโมชั่น"
             << "การแจ้งเตือน"
             << "ช่องทางชำระเงิน"
             << "ค่าบริการ"
             << "ตั้งค่าออนไลน์ / LINE"
             << "อุปกรณ์เชื่อมต่อ"
             << "จอลูกค้า (จอ 2)"
             << "พนักงานส่ง"
             << "เสียง";
    EXPECT_EQ(titles(entries), expected);

    const AdminHubEntry* promo = find(entries, "โปรโมชั่น");
    ASSERT_TRUE(promo);
    // The cashier's tile leads to the coupon page, the same result the rights table further down
    // expects for receiptCoupons without promotions.
    EXPECT_EQ(promo->route, QString("/admin/settings/coupons"));
    EXPECT_EQ(promo->subtitle, "คูปองท้ายสลิป · เงื่อนไขส่วนลดครั้งหน้า");
    // Till functions carry their entry name and no route.
    EXPECT_EQ(entries.front().tillMenu, QString("services"));
    EXPECT_FALSE(entries.front().route);
}

TEST(AdminHubEntriesTest, OwnerOnlyTilesNeedTheOwnerFlagBesideTheRight) {
    const QStringList ownerOnly = {"ข้อมูลร้าน", "ตำแหน่งร้าน"};
    const auto admin = titles(adminHubEntries(allStaffPermissions(), false, 0));
    const auto owner = titles(adminHubEntries(allStaffPermissions(), true, 0));
    // Seven till functions plus twenty management tiles. Without the owner flag two of these 27
    // go, which leaves the admin 25 of them.
    EXPECT_EQ(owner.size(), 7 + 20);
    // Walking the owner's list tests both directions at once: an owner-only title must be missing
    // for the admin, and each other title must be present.
    for (const QString& t : owner)
        EXPECT_EQ(admin.contains(t), !ownerOnly.contains(t)) << t.toStdString();

    // The owner flag alone opens nothing without the settings right.
    StaffPermissionSet noSettings = allStaffPermissions();
    // Taking a single right out of the full set, with the owner flag still true, ties the missing
    // tiles to the settings right alone.
    noSettings.erase(StaffPermission::settings);
    const auto limited = titles(adminHubEntries(noSettings, true, 0));
    for (const QString& t : ownerOnly) EXPECT_FALSE(limited.contains(t)) << t.toStdString();
}

TEST(AdminHubEntriesTest, PromotionsTileFollowsItsTwoRights) {
    using P = StaffPermission;
    // One tile serves two pages. With promotions it opens the promotions page, and receiptCoupons
    // merely adds the coupon text to the subtitle; with receiptCoupons alone the tile opens the
    // coupon page instead.
    const struct {
        StaffPermissionSet rights;
        const char* route;
        const char* subtitle;
    } cases[] = {
        {{P::promotions, P::receiptCoupons},
         "/admin/promotions",
         "ลด % / บาท / ของแถม / ชุด / ขั้นบันได · คูปองท้ายสลิป"},
        {{P::promotions}, "/admin/promotions", "ลด % / บาท / ของแถม / ชุด / ขั้นบันได"},
        {{P::receiptCoupons}, "/admin/settings/coupons", "คูปองท้ายสลิป · เงื่อนไขส่วนลดครั้งหน้า"},
    };
    for (const auto& c : cases) {
        const auto entries = adminHubEntries(c.rights, false, 0);
        const AdminHubEntry* promo = find(entries, "โปรโมชั่น");
        ASSERT_TRUE(promo) << c.route;
        EXPECT_EQ(promo->route, QString(c.route));
        EXPECT_EQ(promo->subtitle, QString(c.subtitle));
    }
    // With neither right the tile is absent. The vector is a temporary here, so the returned
    // pointer is tested for null and not kept.
    EXPECT_FALSE(find(adminHubEntries({P::sell}, false, 0), "โปรโมชั่น"));
}

TEST(AdminHubEntriesTest, NotificationsSubtitleCountsUnread) {
    const auto none = adminHubEntries(allStaffPermissions(), true, 0);
    EXPECT_EQ(find(none, "การแจ้งเตือน")->subtitle,
              "สต็อกใกล้หมด · ใกล้หมดอายุ · เพิ่มสินค้าใหม่ · กะ · ใบเสร็จ");
    // A count above zero puts the number in front and shortens the list of topics after it; zero
    // gives the longer text without a number.
    const auto three = adminHubEntries(allStaffPermissions(), true, 3);
    EXPECT_EQ(find(three, "การแจ้งเตือน")->subtitle, "ยังไม่อ่าน 3 รายการ · สต็อก · หมดอายุ · เพิ่มสินค้า");
}

TEST(AdminHubSearchTest, QueryIsTrimmedCaseFreeAndGroupsWithoutMatchesVanish) {
    const auto all = adminHubEntries(allStaffPermissions(), true, 0);
    // The second query differs from the first just in outer spaces and a tab, so equal results
    // show the trimming.
    for (const char* query : {"สต็อก", "  สต็อก \t"}) {
        const auto found = filterAdminHubEntries(all, QString::fromUtf8(query));
        // The first hit matches by its title, the second by its subtitle, which starts with the
        // queried word while nothing is unread.
        EXPECT_EQ(titles(found), QStringList({"สินค้าและสต็อก", "การแจ้งเตือน"})) << query;
        const auto groups = groupAdminHubEntries(found, adminHubBodyGroups());
        // Five groups exist for the full list, but the two hits lie in two of them, so the other
        // three are left out rather than returned empty.
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].group.title, "สินค้าและการขาย");
        EXPECT_EQ(groups[1].group.title, "ตั้งค่าร้านและอุปกรณ์");
    }
    // Title and subtitle are searched together, lower-cased.
    EXPECT_EQ(titles(filterAdminHubEntries(all, "liff")), QStringList({"ตั้งค่าออนไลน์ / LINE"}));
    // The title has these two words in the opposite order, so the phrase cannot be found in the
    // title alone.
    EXPECT_EQ(titles(filterAdminHubEntries(all, "pos แจ้ง")),
              QStringList({"แจ้งปัญหาการใช้งานระบบ POS"}));
    EXPECT_TRUE(filterAdminHubEntries(all, "ไม่มีเมนูนี้").empty());
    // A query of blanks trims to nothing and counts as no filter, unlike an unknown word, which
    // gives an empty list.
    EXPECT_EQ(filterAdminHubEntries(all, "   ").size(), all.size());
}

TEST(AdminHubGroupsTest, BodyPutsTheTillMenuLastAndMenuFirst) {
    const auto all = adminHubEntries(allStaffPermissions(), true, 0);
    // Both calls group the same entries; the list of groups passed in decides the order of the
    // result.
    const auto body = groupAdminHubEntries(all, adminHubBodyGroups());
    const auto menu = groupAdminHubEntries(all, adminHubGroups());
    ASSERT_EQ(body.size(), 5u);
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(body.back().group.title, "เมนูหน้าขาย");
    EXPECT_EQ(menu.front().group.title, "เมนูหน้าขาย");
    EXPECT_EQ(body.front().group.title, "สินค้าและการขาย");
    // Tiles follow the group's order, not the build order.
    EXPECT_EQ(titles(body.front().entries),
              QStringList({"ประวัติการขาย", "สินค้าและสต็อก", "โปรโมชั่น", "ทำป้ายราคา", "ค่าบริการ"}));
    // Every tile lands in exactly one group.
    int placed = 0;
    for (const auto& g : body) placed += int(g.entries.size());
    EXPECT_EQ(placed, int(all.size()));
}

TEST(AdminHubGroupsTest, ALaterTileOfTheSameTitleWins) {
    // Two hand-built entries differ in their subtitle alone, which tells afterwards which of them
    // was kept.
    std::vector<AdminHubEntry> entries = {
        {MaterialIcon::label, "รายงาน", "old", QString("/admin/reports"), std::nullopt},
        {MaterialIcon::label, "รายงาน", "new", QString("/admin/reports"), std::nullopt},
    };
    const auto groups = groupAdminHubEntries(entries, adminHubGroups());
    // One tile remains, and with it one group, since groups without a tile are dropped.
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].entries.size(), 1u);
    EXPECT_EQ(groups[0].entries[0].subtitle, "new");
}

TEST(AdminHubSelectionTest, RouteOrRouteWithSlashSelects) {
    const auto all = adminHubEntries(allStaffPermissions(), true, 0);
    // A path selects a tile when it equals the tile's route or continues it after a slash. Thus
    // printersx does not select the printers tile, and a parent such as /admin/settings selects
    // nothing, because the match does not run upwards.
    const struct {
        const char* path;
        const char* selected;  // "" = none
    } cases[] = {
        {"/admin/settings/printers", "อุปกรณ์เชื่อมต่อ"},
        {"/admin/settings/printersx", ""},
        {"/admin/products/list", "สินค้าและสต็อก"},
        {"/till/history", "ประวัติการขาย"},
        {"/admin", ""},
        {"/admin/settings", ""},
    };
    for (const auto& c : cases) {
        // Collects each entry that claims the path, so two tiles lit for one path would fail as
        // well as none.
        QStringList selected;
        for (const AdminHubEntry& e : all)
            if (adminHubEntrySelected(e, QString::fromUtf8(c.path))) selected << e.title;
        EXPECT_EQ(selected,
                  c.selected[0] ? QStringList{QString::fromUtf8(c.selected)} : QStringList())
            << c.path;
    }
}
