/*
 * Builds the hub's tiles from the staff member's rights and arranges them under titled groups.
 * adminHubEntries makes the flat list, filterAdminHubEntries narrows it by search text, and
 * groupAdminHubEntries places what it is given under the groups in the order passed in. Tiles and
 * groups are joined by title text alone, so a title spelled differently in adminHubEntries and
 * adminHubGroups drops its tile from the grouped result without an error. The till entries and
 * both group lists are function-local statics, built on the first call and returned by reference.
 */
#include "app/features/admin/hub/admin_hub_menu.h"

#include <QHash>

namespace korvanta {

namespace {

// A route for which permissionForStaffPath names no permission is open to everyone; otherwise the
// set must hold the one it names.
bool allows(const StaffPermissionSet& rights, const QString& route) {
    const std::optional<StaffPermission> needed = permissionForStaffPath(route);
    return !needed || rights.count(*needed) > 0;
}

// The last return also covers a caller with neither right, but adminHubEntries does not show the
// tile in that case, so that text is seen only with coupons alone.
QString promotionsSubtitle(bool promotions, bool coupons) {
    if (promotions && coupons)
        return QStringLiteral("ลด % / บาท / ของแถม / ชุด / ขั้นบันได · คูปองท้ายสลิป");
    if (promotions) return QStringLiteral("ลด % / บาท / ของแถม / ชุด / ขั้นบันได");
    return QStringLiteral("คูปองท้ายสลิป · เงื่อนไขส่วนลดครั้งหน้า");
}

// Zero and negative counts give the general description; a count of 3 puts "ยังไม่อ่าน 3 รายการ"
// in front of a shorter one.
QString notificationsSubtitle(int unread) {
    if (unread <= 0) return QStringLiteral("สต็อกใกล้หมด · ใกล้หมดอายุ · เพิ่มสินค้าใหม่ · กะ · ใบเสร็จ");
    return QStringLiteral("ยังไม่อ่าน ") + QString::number(unread) +
           QStringLiteral(" รายการ · สต็อก · หมดอายุ · เพิ่มสินค้า");
}

}  // namespace

// Each label serves twice, as the tile's title and as the title adminHubGroups looks for, so a
// label changed here stays matched in both places.
const std::vector<AdminTillMenuEntry>& adminHubTillMenuEntries() {
    static const std::vector<AdminTillMenuEntry> entries = {
        {"services", QStringLiteral("บริการ"), MaterialIcon::roomService},
        {"calculator", QStringLiteral("คิดเลข"), MaterialIcon::calculate},
        {"shift", QStringLiteral("เปิด–ปิดกะ"), MaterialIcon::schedule},
        {"cashMoves", QStringLiteral("เงินเข้าออก"), MaterialIcon::swapVert},
        {"drawer", QStringLiteral("ลิ้นชัก"), MaterialIcon::inbox},
        {"shortcuts", QStringLiteral("คีย์ลัด"), MaterialIcon::keyboard},
        {"thaiHelp", QStringLiteral("ไทยช่วยไทย"), MaterialIcon::volunteer},
    };
    return entries;
}

std::vector<AdminHubEntry> adminHubEntries(const StaffPermissionSet& rights, bool isShopOwner,
                                           int unreadCount, bool shopServerJoined) {
    using P = StaffPermission;
    std::vector<AdminHubEntry> out;
    // Till tiles are added without looking at the rights. They carry the entry's name and no
    // route, so adminHubEntrySelected is false for them at any path.
    for (const AdminTillMenuEntry& m : adminHubTillMenuEntries())
        out.push_back({m.icon, m.label, QString(), std::nullopt, QString::fromLatin1(m.name)});

    // The arguments are worked out even when shown is false, so subtitles and routes must be valid
    // to build for a tile that is then left out.
    const auto add = [&](MaterialIcon icon, const char16_t* title, const QString& subtitle,
                         const QString& route, bool shown) {
        if (shown) out.push_back({icon, QString::fromUtf16(title), subtitle, route, std::nullopt});
    };
    // The route that is checked is also the one stored in the tile, so the right tested and the
    // page opened cannot drift apart. ownerOnly adds to the rights check and does not replace it:
    // an owner still needs whatever permission the route asks for.
    const auto routed = [&](MaterialIcon icon, const char16_t* title, const char16_t* subtitle,
                            const char16_t* route, bool ownerOnly = false) {
        const QString r = QString::fromUtf16(route);
        add(icon, title, QString::fromUtf16(subtitle), r,
            (!ownerOnly || isShopOwner) && allows(rights, r));
    };

    routed(MaterialIcon::category, u"สินค้าและสต็อก",
           u"รายการสินค้า · นับสต็อก · ใกล้หมดอายุ · ผูกลัง/แพ็ค · เบิกใช้", u"/admin/products");
    // Passed as shown without a rights check, so the sales history tile is present for any set of
    // rights.
    add(MaterialIcon::receiptLong, u"ประวัติการขาย",
        QStringLiteral("บิลขาย · ยกเลิกบิล / รายสินค้า · พิมพ์สลิป / A4"), QStringLiteral("/till/history"),
        true);
    routed(MaterialIcon::label, u"ทำป้ายราคา", u"เลือกสินค้า · พิมพ์สติกเกอร์ · กำหนดแบบฟอร์มป้ายราคา",
           u"/admin/price-tags");
    // Two separate rights share this tile. Holding promotions, with or without coupons, opens
    // /admin/promotions; holding coupons alone opens /admin/settings/coupons; holding neither
    // hides the tile. That is why it cannot go through routed, which ties a tile to one fixed
    // route.
    const bool promotions = rights.count(P::promotions) > 0;
    const bool coupons = rights.count(P::receiptCoupons) > 0;
    add(MaterialIcon::offerTag, u"โปรโมชั่น", promotionsSubtitle(promotions, coupons),
        promotions ? QStringLiteral("/admin/promotions")
                   : QStringLiteral("/admin/settings/coupons"),
        promotions || coupons);
    routed(MaterialIcon::wallet, u"บันทึกค่าใช้จ่าย", u"ค่าเช่า · ค่าไฟ · ค่าแรง · ของใช้ในร้าน",
           u"/admin/expenses");
    routed(MaterialIcon::supportAgent, u"แจ้งปัญหาการใช้งานระบบ POS",
           u"แจ้งปัญหา KORVANTA · ติดตามการแก้ไข", u"/admin/after-sales");
    // Uses add with its own allows call because the subtitle is put together at run time, while
    // routed takes only UTF-16 literals.
    add(MaterialIcon::notifications, u"การแจ้งเตือน", notificationsSubtitle(unreadCount),
        QStringLiteral("/admin/notifications"),
        allows(rights, QStringLiteral("/admin/notifications")));
    routed(MaterialIcon::group, u"สมาชิก · แต้ม · เงินเซนต์", u"พิมพ์บัตร · QR สมัครเอง · แต้ม · เงินเซนต์",
           u"/admin/members");
    routed(MaterialIcon::badge, u"พนักงานร้าน", u"เพิ่มพนักงาน · PIN · เลือกสิทธิ์รายพนักงาน",
           u"/admin/staff");
    routed(MaterialIcon::barChart, u"รายงาน", u"ยอดขาย · ต้นทุน · กำไร · ภาษี", u"/admin/reports");
    routed(MaterialIcon::deliveryRider, u"ออเดอร์ออนไลน์", u"Inbox · คำสั่งซื้อจาก LINE",
           u"/admin/orders");
    routed(MaterialIcon::storefront, u"ข้อมูลร้าน", u"ชื่อ · ที่อยู่ · เบอร์ · ภาษี/VAT · โลโก้ · ท้ายใบเสร็จ",
           u"/admin/settings/shop", true);
    routed(MaterialIcon::payments, u"ช่องทางชำระเงิน", u"เงินสด · โอน · จัดเรียงช่องทาง",
           u"/admin/settings/payments");
    routed(MaterialIcon::services, u"ค่าบริการ", u"โอนเงิน · เติมเงิน · ชำระบิล (เรทป้ายร้าน)",
           u"/admin/settings/service-fees");
    routed(MaterialIcon::deliveryRiderOutlined, u"ตั้งค่าออนไลน์ / LINE",
           u"LINE ID · LIFF · Channel Token · เปิดรับออเดอร์", u"/admin/settings/online-orders");
    routed(MaterialIcon::devices, u"อุปกรณ์เชื่อมต่อ", u"พิมพ์สลิป · สติ๊กเกอร์ · อ่านบัตรประชาชน",
           u"/admin/settings/printers");
    routed(MaterialIcon::television, u"จอลูกค้า (จอ 2)", u"รูปโฆษณาตอนรอซื้อ · แสดงแทนโลโก้บนจอด้านลูกค้า",
           u"/admin/settings/customer-display");
    routed(MaterialIcon::myLocation, u"ตำแหน่งร้าน", u"บันทึก GPS · กำหนดค่าส่งกม.ละกี่บาท",
           u"/admin/settings/location", true);
    routed(MaterialIcon::deliveryRider, u"พนักงานส่ง", u"รายชื่อคนส่ง · ค่าคอมมิชชั่น % หรือบาท/เที่ยว",
           u"/admin/settings/couriers");
    routed(MaterialIcon::speaker, u"เสียง", u"เอฟเฟกต์ตะกร้า · พูดยอดชำระ · พูดขอบคุณ",
           u"/admin/settings/sound");
    // Being joined is a further condition; the route's own permission is still checked inside
    // routed.
    if (shopServerJoined)
        routed(MaterialIcon::devices, u"เซิร์ฟเวอร์ร้าน", u"เครื่องของร้าน · สร้างรหัสจับคู่ · เพิกถอน",
               u"/admin/settings/shop-server");
    return out;
}

std::vector<AdminHubEntry> filterAdminHubEntries(const std::vector<AdminHubEntry>& entries,
                                                 const QString& searchText) {
    // The whole query must appear as one run of text, not word by word. Since title and subtitle
    // are joined by a space, "รายงาน ยอดขาย" finds the reports tile across the join, while the
    // same words in reverse order do not.
    const QString query = searchText.trimmed().toLower();
    if (query.isEmpty()) return entries;
    std::vector<AdminHubEntry> out;
    for (const AdminHubEntry& e : entries)
        if ((e.title + u' ' + e.subtitle).toLower().contains(query)) out.push_back(e);
    return out;
}

// The order of the titles inside a group sets the order of its tiles on screen, whatever order
// adminHubEntries added them in. A new tile needs its exact title listed here as well, or
// groupAdminHubEntries leaves it out.
const std::vector<AdminHubGroup>& adminHubGroups() {
    static const std::vector<AdminHubGroup> groups = [] {
        QStringList till;
        for (const AdminTillMenuEntry& m : adminHubTillMenuEntries()) till << m.label;
        return std::vector<AdminHubGroup>{
            {QStringLiteral("เมนูหน้าขาย"), MaterialIcon::pointOfSale, till},
            {QStringLiteral("สินค้าและการขาย"),
             MaterialIcon::inventory,
             {QStringLiteral("ประวัติการขาย"), QStringLiteral("สินค้าและสต็อก"),
              QStringLiteral("โปรโมชั่น"), QStringLiteral("ทำป้ายราคา"), QStringLiteral("ค่าบริการ")}},
            {QStringLiteral("ลูกค้าและจัดส่ง"),
             MaterialIcon::groups,
             {QStringLiteral("สมาชิก · แต้ม · เงินเซนต์"), QStringLiteral("ออเดอร์ออนไลน์"),
              QStringLiteral("พนักงานส่ง")}},
            {QStringLiteral("รายงานและการเงิน"),
             MaterialIcon::barChart,
             {QStringLiteral("รายงาน"), QStringLiteral("บันทึกค่าใช้จ่าย"),
              QStringLiteral("ช่องทางชำระเงิน")}},
            {QStringLiteral("ตั้งค่าร้านและอุปกรณ์"),
             MaterialIcon::settings,
             {QStringLiteral("ข้อมูลร้าน"), QStringLiteral("พนักงานร้าน"), QStringLiteral("ตำแหน่งร้าน"),
              QStringLiteral("ตั้งค่าออนไลน์ / LINE"), QStringLiteral("อุปกรณ์เชื่อมต่อ"),
              QStringLiteral("เซิร์ฟเวอร์ร้าน"), QStringLiteral("จอลูกค้า (จอ 2)"),
              QStringLiteral("เสียง"), QStringLiteral("การแจ้งเตือน"),
              QStringLiteral("แจ้งปัญหาการใช้งานระบบ POS")}},
        };
    }();
    return groups;
}

const std::vector<AdminHubGroup>& adminHubBodyGroups() {
    static const std::vector<AdminHubGroup> groups = [] {
        // Taking begin() + 1 and front() relies on adminHubGroups never being empty and on the
        // till's group staying first in it. If another group were put in front, that one would
        // move to the end instead.
        const auto& menu = adminHubGroups();
        // The till's menu moves to the end.
        std::vector<AdminHubGroup> out(menu.begin() + 1, menu.end());
        out.push_back(menu.front());
        return out;
    }();
    return groups;
}

std::vector<AdminHubGroupTiles> groupAdminHubEntries(const std::vector<AdminHubEntry>& entries,
                                                     const std::vector<AdminHubGroup>& order) {
    // The hash serves lookup only, so its unordered storage does not reach the result: groups
    // follow order and tiles follow tileTitles. Titles with no tile, such as those hidden by
    // rights or by the search, are skipped. A title listed in two groups would put its tile in
    // both.
    QHash<QString, AdminHubEntry> byTitle;
    for (const AdminHubEntry& e : entries) byTitle.insert(e.title, e);
    std::vector<AdminHubGroupTiles> out;
    for (const AdminHubGroup& g : order) {
        AdminHubGroupTiles tiles{g, {}};
        for (const QString& title : g.tileTitles)
            if (auto it = byTitle.constFind(title); it != byTitle.constEnd())
                tiles.entries.push_back(*it);
        if (!tiles.entries.empty()) out.push_back(std::move(tiles));
    }
    return out;
}

bool adminHubEntrySelected(const AdminHubEntry& entry, const QString& path) {
    if (!entry.route) return false;
    // The added slash keeps a route from matching a longer sibling: "/admin/staff" is selected at
    // "/admin/staff/12" but not at "/admin/staffing".
    return path == *entry.route || path.startsWith(*entry.route + u'/');
}

}  // namespace korvanta
