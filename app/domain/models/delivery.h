#pragma once
// Couriers paid a commission per delivery, and the shop's delivery prices
// by distance from its map pin.

#include <QString>
#include <optional>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class CourierCommissionKind { percent, fixed };
inline constexpr std::pair<CourierCommissionKind, const char*> kCourierCommissionKindNames[] = {
    {CourierCommissionKind::percent, "percent"},
    {CourierCommissionKind::fixed, "fixed"},
};
QString toString(CourierCommissionKind k);  // "CourierCommissionKind.fixed"

struct DeliveryCourier {
    QString id;
    QString storeId;
    QString name;
    QString phone;
    CourierCommissionKind commissionKind = CourierCommissionKind::percent;
    double commissionValue = 30;  // percent, or baht per delivery
    bool active = true;
    DateTime createdAt = DateTime::fromMillis(0, false);  // device-local

    Json toJson() const;
    static DeliveryCourier fromJson(const Json& map);

    // Whole baht, halves away from zero.
    double commissionForFee(double fee) const;
    QString commissionLabel() const;  // "30%", "40 บาท/เที่ยว"

    // createdAt is not compared.
    bool operator==(const DeliveryCourier& o) const {
        return id == o.id && storeId == o.storeId && name == o.name && phone == o.phone &&
               commissionKind == o.commissionKind && commissionValue == o.commissionValue &&
               active == o.active;
    }
};

// Compared by identity only, so no operator==.
struct DeliveryMapSettings {
    std::optional<double> shopLat;
    std::optional<double> shopLng;
    double baseFee = 20;
    double perKm = 10;
    double freeKm = 0;
    double minFee = 30;

    Json toJson() const;
    static DeliveryMapSettings fromJson(const Json& map);

    bool hasShopPin() const;
    // Great-circle distance on a 6371 km sphere, degrees in.
    static double haversineKm(double lat1, double lng1, double lat2, double lng2);
};

}  // namespace korvanta
