#pragma once
// The signed-in shop session and the back-office records: the administrator
// session, the shop and branch registry, the back-office settings and the
// central product catalog, with the sample registry rows.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "app/domain/build_settings.h"
#include "app/domain/models/staff.h"
#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

struct StoreSession {
    QString storeId;
    QString storeName;
    QString staffId;
    QString staffName;
    bool isAdmin = false;
    std::optional<StaffRole> staffRole;
    std::optional<StaffPermissionSet> permissions;

    Json toJson() const;
    // Keys the session persistence keeps beside these are ignored.
    static StoreSession fromJson(const Json& map);
    bool operator==(const StoreSession&) const = default;
};

struct SuperAdminSession {
    QString adminId;
    QString displayName;
    DateTime signedInAt;

    Json toJson() const;
    // `now` stands in for a missing or unreadable signedInAt.
    static SuperAdminSession fromJson(const Json& map, const DateTime& now);
    bool operator==(const SuperAdminSession&) const = default;
};

struct PlatformShop {
    QString id;
    QString name;
    QString ownerName;
    QString phone;
    QString email;
    DateTime createdAt;
    QString note;
    QString pinHint = QLatin1String(settings::kDemoCode);

    Json toJson() const;
    static PlatformShop fromJson(const Json& map, const DateTime& now);
    bool operator==(const PlatformShop& o) const { return id == o.id && name == o.name; }
};

enum class BranchStatus { active, inactive, closed };
inline constexpr std::pair<BranchStatus, const char*> kBranchStatusNames[] = {
    {BranchStatus::active, "active"},
    {BranchStatus::inactive, "inactive"},
    {BranchStatus::closed, "closed"},
};
QString toString(BranchStatus status);  // "BranchStatus.closed"

struct PlatformBranch {
    QString id;
    QString shopId;
    QString code = QStringLiteral("00000");  // five digits; head office 00000
    QString name;
    QString address;
    QString phone;
    QString managerName;
    bool isHeadquarters = false;
    BranchStatus status = BranchStatus::active;
    DateTime createdAt;
    QString note;

    Json toJson() const;
    static PlatformBranch fromJson(const Json& map, const DateTime& now);
    bool operator==(const PlatformBranch& o) const {
        return id == o.id && shopId == o.shopId && code == o.code && name == o.name &&
               status == o.status;
    }
};

struct PlatformSettings {
    QString platformName = QLatin1String(settings::kAppName);
    // The operator's contact settings are not in the build settings yet.
    QString supportPhone;
    QString supportLine;
    bool allowShopSelfSignup = true;
    bool maintenanceMode = false;
    QString announcement;

    Json toJson() const;
    static PlatformSettings fromJson(const Json& map);
    bool operator==(const PlatformSettings& o) const {
        return platformName == o.platformName && supportPhone == o.supportPhone &&
               maintenanceMode == o.maintenanceMode && announcement == o.announcement;
    }
};

struct CentralProduct {
    QString id;
    QString name;
    QString category;
    QString unit = QStringLiteral("ชิ้น");
    QString barcode;
    std::optional<QString> imageUrl;
    std::optional<DateTime> updatedAt;

    Json toJson() const;
    static CentralProduct fromJson(const Json& map);
    bool operator==(const CentralProduct& o) const {
        return id == o.id && name == o.name && category == o.category && unit == o.unit &&
               barcode == o.barcode && imageUrl == o.imageUrl;
    }
};

// Seed rows of an empty registry, dated back from `now`.
QList<PlatformShop> defaultPlatformShops(const DateTime& now);
QList<PlatformBranch> defaultPlatformBranches(const DateTime& now);

}  // namespace korvanta
