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
// notifications tile's subtitle; the shop server's tile shows only on a
// till joined to one.
std::vector<AdminHubEntry> adminHubEntries(const StaffPermissionSet& rights, bool isShopOwner,
                                           int unreadCount, bool shopServerJoined = false);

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
