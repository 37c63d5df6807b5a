#pragma once
// The demo shop: its ids, its day, its roster and the guards every store
// consults before touching the cloud, outside services or account security.

#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/session_records.h"
#include "app/domain/models/staff.h"
#include "platform/time/date_time.h"

namespace korvanta {

class DemoShop {
public:
    static QString storeId();  // the fixed demo id of the build
    static bool isDemo(const QString& storeId);
    static QString dailyStoreId(const platform::DateTime& instant);
    // The daily id followed by 20 secure-random digits.
    static QString newTrialStoreId(const platform::DateTime& instant);
    static bool isIsolated(const QString& storeId);
    static QString entitlementStoreId(const QString& storeId);
    static bool sameDay(const QString& a, const QString& b);
    static bool isCurrentDay(const QString& storeId, const platform::DateTime& now);
    // 17:00 UTC of the shop date: the next shop-day midnight.
    static platform::DateTime nextMidnight(const platform::DateTime& instant);
    static QList<ShopStaff> staffRoster(const QString& pinHash,
                                        const std::optional<QString>& scope = std::nullopt);
    static StoreSession currentSession(const StoreSession& session, const platform::DateTime& now);

    static void requireCloudFeature(const QString& storeId);
    static void requireExternalConnection(const QString& storeId);
    static void requireMutableAccount(const QString& storeId);

    static QString cloudFeatureMessage();
    static QString externalConnectionMessage();
    static QString mutableAccountMessage();
};

}  // namespace korvanta
