#pragma once
// What the management hub offers: the tiles the signed-in staff member may
// use, their groups, the search over them and which menu entry a location
// selects. Pure rules; the hub's widgets are built from them.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/core/ui/material_icons.h"
#include "app/domain/models/staff.h"

namespace korvanta {

// Glyphs of the hub's tiles, groups and menu.
namespace adminhubicons {
inline constexpr MaterialIcon pointOfSale = MaterialIcon(0xF17E);
inline constexpr MaterialIcon inventory = MaterialIcon(0xE1A1);
inline constexpr MaterialIcon groups = MaterialIcon(0xF233);
inline constexpr MaterialIcon barChart = MaterialIcon(0xE26B);
inline constexpr MaterialIcon settings = MaterialIcon(0xE8B8);
inline constexpr MaterialIcon category = MaterialIcon(0xE574);
inline constexpr MaterialIcon receiptLong = MaterialIcon(0xEF6E);
inline constexpr MaterialIcon label = MaterialIcon(0xE892);
inline constexpr MaterialIcon offerTag = MaterialIcon(0xE54E);
inline constexpr MaterialIcon wallet = MaterialIcon(0xE850);
inline constexpr MaterialIcon supportAgent = MaterialIcon(0xF0E2);
inline constexpr MaterialIcon notifications = MaterialIcon(0xE7F4);
inline constexpr MaterialIcon group = MaterialIcon(0xE7EF);
inline constexpr MaterialIcon badge = MaterialIcon(0xEA67);
inline constexpr MaterialIcon deliveryRider = MaterialIcon(0xEA72);
inline constexpr MaterialIcon deliveryRiderOutlined = MaterialIcon(0xEB28);
inline constexpr MaterialIcon storefront = MaterialIcon(0xEA12);
inline constexpr MaterialIcon payments = MaterialIcon(0xEF63);
inline constexpr MaterialIcon services = MaterialIcon(0xF10C);
inline constexpr MaterialIcon devices = MaterialIcon(0xE1B1);
inline constexpr MaterialIcon television = MaterialIcon(0xE333);
inline constexpr MaterialIcon myLocation = MaterialIcon(0xE55C);
inline constexpr MaterialIcon speaker = MaterialIcon(0xE050);
inline constexpr MaterialIcon dashboard = MaterialIcon(0xE871);
inline constexpr MaterialIcon privacy = MaterialIcon(0xF0DC);
inline constexpr MaterialIcon logout = MaterialIcon(0xE9BA);
inline constexpr MaterialIcon search = MaterialIcon(0xE8B6);
inline constexpr MaterialIcon menu = MaterialIcon(0xE5D2);
inline constexpr MaterialIcon chevronRight = MaterialIcon(0xE5CC);
inline constexpr MaterialIcon roomService = MaterialIcon(0xEB49);
inline constexpr MaterialIcon calculate = MaterialIcon(0xEA5F);
inline constexpr MaterialIcon schedule = MaterialIcon(0xE8B5);
inline constexpr MaterialIcon swapVert = MaterialIcon(0xE8D5);
inline constexpr MaterialIcon inbox = MaterialIcon(0xE156);
inline constexpr MaterialIcon keyboard = MaterialIcon(0xE312);
inline constexpr MaterialIcon volunteer = MaterialIcon(0xEA70);
}  // namespace adminhubicons

// One hub tile as the rules see it: a route for the management pages, a
// till-menu entry name for the till's functions.
struct AdminHubEntry {
    MaterialIcon icon{};
    QString title;
    QString subtitle;
    std::optional<QString> route;
    std::optional<QString> tillMenu;  // the entry's value name ("services")

    bool operator==(const AdminHubEntry&) const = default;
};

// A till-menu entry the hub hands to the till.
struct AdminTillMenuEntry {
    const char* name;  // value name, what the pending-menu cell holds
    QString label;
    MaterialIcon icon;
};
// services, calculator, shift, cashMoves, drawer, shortcuts, thaiHelp.
const std::vector<AdminTillMenuEntry>& adminHubTillMenuEntries();

// Every tile the rights allow, in the hub's order. unreadCount feeds the
// notifications tile's subtitle.
std::vector<AdminHubEntry> adminHubEntries(const StaffPermissionSet& rights, bool isShopOwner,
                                           int unreadCount);

// The query trimmed and lower-cased; an empty one passes everything, else a
// tile passes when "title subtitle" contains it.
std::vector<AdminHubEntry> filterAdminHubEntries(const std::vector<AdminHubEntry>& entries,
                                                 const QString& searchText);

struct AdminHubGroup {
    QString title;
    MaterialIcon icon;
    QStringList tileTitles;
};
// In the side menu's order (the till's menu first).
const std::vector<AdminHubGroup>& adminHubGroups();
// The hub body's order of the same groups (the till's menu last).
const std::vector<AdminHubGroup>& adminHubBodyGroups();

struct AdminHubGroupTiles {
    AdminHubGroup group;
    std::vector<AdminHubEntry> entries;  // in the group's order
};
// The groups, in the given order, with their present tiles; groups without
// any are left out. A later tile of the same title replaces an earlier one.
std::vector<AdminHubGroupTiles> groupAdminHubEntries(const std::vector<AdminHubEntry>& entries,
                                                     const std::vector<AdminHubGroup>& order);

// Whether the menu entry of a tile is selected at path: its route exactly,
// or the route followed by "/".
bool adminHubEntrySelected(const AdminHubEntry& entry, const QString& path);

}  // namespace korvanta
